// Growable byte buffers recycled through one pool, and the FIFO queues that carry them
// between threads. Values are 4-byte little-endian items; buffers are length-prefixed,
// NUL-terminated and padded with zeros to 4 bytes. An absent buffer is the length -1 alone.
#pragma once
#include <cstdint>
#include <SDL.h>

enum {
    THREADSTREAM_INITIAL_CAPACITY = 1024,
    // Idle streams the pool keeps for reuse; a stream freed beyond these is released, so a
    // backlog of scenes (a render thread held up for a while) does not keep its memory.
    THREADSTREAM_POOL_KEEP = 8,
};

struct ThreadStream {
    uint8_t *data;
    uint64_t read_pos;
    uint64_t write_pos;     // also the number of valid bytes
    uint64_t capacity;      // only ever doubled, never shrunk
    uint8_t error;          // set by a failed growth or a read past write_pos; cleared by threadstream_free
    uint8_t carry;          // made by a bounded queue's overflow (below); cleared by threadstream_free
    ThreadStream *next;     // pool or queue link; null while a stream is held
    // Streams an overflow dropped and left with this carry for the consumer, newest first,
    // linked by `next`; freed with the carry when nobody took them.
    ThreadStream *dropped;
};

// A bounded queue's overflow, called by the producer with the queue's lock held when the queue
// is full: `oldest` has been taken out of the queue and is the function's to dispose of; `carry`
// is the stream at the head that earlier calls returned, or none. Returns the carry that holds
// what must survive of the dropped streams (the same one, a new one, or none when there is
// nothing to keep); it may keep `oldest` itself on its `dropped` list.
typedef ThreadStream *(*threadstreamqueue_overflow_fn)(ThreadStream *carry, ThreadStream *oldest);

struct ThreadStreamQueue {
    SDL_mutex *mutex;
    ThreadStream *head;
    ThreadStream *tail;
    SDL_atomic_t count;
    SDL_atomic_t refcount;
    int limit;                             // streams held before the overflow runs; 0: unbounded
    threadstreamqueue_overflow_fn overflow;
};

ThreadStream *threadstream_allocate();
void threadstream_free(ThreadStream *stream);
// Make room for n more bytes at write_pos (for writers that append raw items themselves).
bool threadstream_reserve(ThreadStream *stream, uint64_t n);
bool threadstream_pack_int(ThreadStream *stream, int32_t value);
bool threadstream_pack_float(ThreadStream *stream, float value);
// nullptr bytes packs the absent item; lengths above INT32_MAX are refused (error flag set).
bool threadstream_pack_buffer(ThreadStream *stream, const void *bytes, uint32_t len);
bool threadstream_pack_string(ThreadStream *stream, const char *text);
int32_t threadstream_read_int(ThreadStream *stream);
float threadstream_read_float(ThreadStream *stream);
// Pointer into the stream (NUL-terminated there) and its length; the absent item gives
// nullptr with length 0; a failed read gives "" with length 0 and sets the error flag.
const char *threadstream_read_buffer(ThreadStream *stream, uint32_t *len_out);

ThreadStreamQueue *threadstreamqueue_create();
// Puts a stream at the tail. On a bounded queue that already holds `limit` streams besides a
// carry, the oldest of them goes to the overflow first, so that the queue never holds more
// than `limit` streams and one carry; the carry stays at the head, ahead of everything newer.
void threadstreamqueue_putitem(ThreadStreamQueue *queue, ThreadStream *stream);
void threadstreamqueue_set_limit(ThreadStreamQueue *queue, int limit, threadstreamqueue_overflow_fn overflow);
ThreadStream *threadstreamqueue_dequeue(ThreadStreamQueue *queue);
int threadstreamqueue_count(ThreadStreamQueue *queue);
void threadstreamqueue_ref(ThreadStreamQueue *queue);
void threadstreamqueue_unref(ThreadStreamQueue *queue);

bool threadstream_pool_init();
void threadstream_pool_free_all();
