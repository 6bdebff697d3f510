// Growable byte buffers recycled through one pool, and the FIFO queues that carry them
// between threads. Values are 4-byte little-endian items; buffers are length-prefixed,
// NUL-terminated and padded to 4 bytes.
#pragma once
#include <cstdint>
#include <SDL.h>

struct ThreadStream {
    uint8_t *data;
    uint32_t read_pos;
    uint32_t write_pos;
    uint32_t capacity;
    uint8_t error;
    ThreadStream *next;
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
bool threadstream_reserve(ThreadStream *stream, uint64_t n);
bool threadstream_pack_int(ThreadStream *stream, int32_t value);
bool threadstream_pack_float(ThreadStream *stream, float value);
bool threadstream_pack_buffer(ThreadStream *stream, const void *bytes, uint32_t len);
bool threadstream_pack_string(ThreadStream *stream, const char *text);
int32_t threadstream_read_int(ThreadStream *stream);
float threadstream_read_float(ThreadStream *stream);
const char *threadstream_read_buffer(ThreadStream *stream, uint32_t *len_out);

ThreadStreamQueue *threadstreamqueue_create();
void threadstreamqueue_putitem(ThreadStreamQueue *queue, ThreadStream *stream);
ThreadStream *threadstreamqueue_dequeue(ThreadStreamQueue *queue);
int threadstreamqueue_count(ThreadStreamQueue *queue);
void threadstreamqueue_ref(ThreadStreamQueue *queue);
void threadstreamqueue_unref(ThreadStreamQueue *queue);

bool threadstream_pool_init();
void threadstream_pool_free_all();
