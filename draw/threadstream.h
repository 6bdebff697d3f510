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
    ThreadStream *next;     // pool or queue link; null while a stream is held
};

struct ThreadStreamQueue {
    SDL_mutex *mutex;
    ThreadStream *head;
    ThreadStream *tail;
    SDL_atomic_t count;
    SDL_atomic_t refcount;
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
void threadstreamqueue_putitem(ThreadStreamQueue *queue, ThreadStream *stream);
ThreadStream *threadstreamqueue_dequeue(ThreadStreamQueue *queue);
int threadstreamqueue_count(ThreadStreamQueue *queue);
void threadstreamqueue_ref(ThreadStreamQueue *queue);
void threadstreamqueue_unref(ThreadStreamQueue *queue);

bool threadstream_pool_init();
void threadstream_pool_free_all();
