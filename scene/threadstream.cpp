// Thread streams: byte buffers packed by one thread and read back in order by another,
// recycled through a process-wide pool, and handed over through mutex-guarded FIFO queues.
#include "scene/threadstream.h"

#include <cstring>

// The pool's free list. Every access to the head happens under pool_mutex; before
// threadstream_pool_init (or after threadstream_pool_free_all) there is only one thread.
static SDL_mutex *pool_mutex;
static ThreadStream *pool_head;
static int pool_count;

static const char empty_text[1] = {0};

static void pool_lock()
{
    if (pool_mutex) SDL_LockMutex(pool_mutex);
}

static void pool_unlock()
{
    if (pool_mutex) SDL_UnlockMutex(pool_mutex);
}

static uint64_t align4(uint64_t n)
{
    return (n + 3) & ~(uint64_t)3;
}

static ThreadStream *threadstream_create()
{
    ThreadStream *stream = (ThreadStream *)SDL_calloc(1, sizeof(ThreadStream));
    if (!stream) return nullptr;
    stream->data = (uint8_t *)SDL_malloc(THREADSTREAM_INITIAL_CAPACITY);
    if (!stream->data) {
        SDL_free(stream);
        return nullptr;
    }
    stream->capacity = THREADSTREAM_INITIAL_CAPACITY;
    return stream;
}

ThreadStream *threadstream_allocate()
{
    pool_lock();
    ThreadStream *stream = pool_head;
    if (stream) {
        pool_head = stream->next;
        pool_count--;
    }
    pool_unlock();
    if (!stream) return threadstream_create();
    stream->next = nullptr;
    return stream;
}

void threadstream_free(ThreadStream *stream)
{
    if (!stream) return;
    ThreadStream *dropped = stream->dropped;
    stream->dropped = nullptr;
    while (dropped) {
        ThreadStream *next = dropped->next;
        dropped->next = nullptr;
        threadstream_free(dropped);
        dropped = next;
    }
    // The caller still holds the stream alone: reset it before it becomes visible in the pool.
    stream->error = 0;
    stream->carry = 0;
    stream->read_pos = 0;
    stream->write_pos = 0;
    pool_lock();
    bool keep = pool_count < THREADSTREAM_POOL_KEEP;
    if (keep) {
        stream->next = pool_head;
        pool_head = stream;
        pool_count++;
    }
    pool_unlock();
    if (keep) return;
    SDL_free(stream->data);
    SDL_free(stream);
}

// Grow the buffer so that `end` bytes fit. Failure sets the error flag and keeps the old buffer.
static bool threadstream_grow_to(ThreadStream *stream, uint64_t end)
{
    if (end <= stream->capacity) return true;
    uint64_t capacity = stream->capacity ? stream->capacity : THREADSTREAM_INITIAL_CAPACITY;
    while (capacity < end) {
        if (capacity > UINT64_MAX / 2 || capacity > SIZE_MAX / 2) {
            stream->error = 1;
            return false;
        }
        capacity *= 2;
    }
    uint8_t *data = (uint8_t *)SDL_realloc(stream->data, (size_t)capacity);
    if (!data) {
        stream->error = 1;
        return false;
    }
    stream->data = data;
    stream->capacity = capacity;
    return true;
}

// Room for n bytes at the write position, in checked 64-bit arithmetic.
static bool threadstream_make_room(ThreadStream *stream, uint64_t n)
{
    if (!stream || stream->error) return false;
    if (n > UINT64_MAX - stream->write_pos) {
        stream->error = 1;
        return false;
    }
    return threadstream_grow_to(stream, stream->write_pos + n);
}

bool threadstream_reserve(ThreadStream *stream, uint64_t n)
{
    return threadstream_make_room(stream, n);
}

bool threadstream_pack_int(ThreadStream *stream, int32_t value)
{
    if (!threadstream_make_room(stream, 4)) return false;
    SDL_memcpy(stream->data + stream->write_pos, &value, 4);
    stream->write_pos += 4;
    return true;
}

bool threadstream_pack_float(ThreadStream *stream, float value)
{
    int32_t bits;
    SDL_memcpy(&bits, &value, 4);
    return threadstream_pack_int(stream, bits);
}

bool threadstream_pack_buffer(ThreadStream *stream, const void *bytes, uint32_t len)
{
    if (!bytes) return threadstream_pack_int(stream, -1);
    if (!stream || stream->error) return false;
    // The length is read back as a signed 32-bit value; a larger one would read as negative
    // and the rest of the stream would be misread, so the stream is marked broken instead.
    if (len > (uint32_t)INT32_MAX) {
        stream->error = 1;
        return false;
    }
    uint64_t item = align4(4 + (uint64_t)len + 1);
    if (!threadstream_make_room(stream, item)) return false;
    uint8_t *at = stream->data + stream->write_pos;
    int32_t slen = (int32_t)len;
    SDL_memcpy(at, &slen, 4);
    if (len) SDL_memcpy(at + 4, bytes, len);
    // The NUL and the padding are zeros, so no bytes of an earlier stream leak through.
    SDL_memset(at + 4 + len, 0, (size_t)(item - 4 - len));
    stream->write_pos += item;
    return true;
}

bool threadstream_pack_string(ThreadStream *stream, const char *text)
{
    if (!text) return threadstream_pack_buffer(stream, nullptr, 0);
    size_t len = SDL_strlen(text);
    if (len > (size_t)INT32_MAX) {
        if (stream) stream->error = 1;
        return false;
    }
    return threadstream_pack_buffer(stream, text, (uint32_t)len);
}

static uint64_t threadstream_remaining(const ThreadStream *stream)
{
    if (stream->read_pos >= stream->write_pos) return 0;
    return stream->write_pos - stream->read_pos;
}

int32_t threadstream_read_int(ThreadStream *stream)
{
    if (!stream) return 0;
    if (threadstream_remaining(stream) < 4) {
        stream->error = 1;
        return 0;
    }
    int32_t value;
    SDL_memcpy(&value, stream->data + stream->read_pos, 4);
    stream->read_pos += 4;
    return value;
}

float threadstream_read_float(ThreadStream *stream)
{
    int32_t bits = threadstream_read_int(stream);
    float value;
    SDL_memcpy(&value, &bits, 4);
    return value;
}

const char *threadstream_read_buffer(ThreadStream *stream, uint32_t *len_out)
{
    if (len_out) *len_out = 0;
    if (!stream) return empty_text;
    if (threadstream_remaining(stream) < 4) {
        stream->error = 1;
        return empty_text;
    }
    int32_t len = threadstream_read_int(stream);
    if (len == -1) return nullptr;
    uint64_t start = stream->read_pos;
    // Negative lengths other than -1, bytes that run past the valid data, or a missing NUL
    // terminator: nothing outside the valid bytes is handed out.
    if (len < 0 || (uint64_t)len + 1 > threadstream_remaining(stream) || stream->data[start + (uint64_t)len] != 0) {
        stream->error = 1;
        return empty_text;
    }
    stream->read_pos = align4(start + (uint64_t)len + 1);
    if (len_out) *len_out = (uint32_t)len;
    return (const char *)(stream->data + start);
}

ThreadStreamQueue *threadstreamqueue_create()
{
    ThreadStreamQueue *queue = (ThreadStreamQueue *)SDL_calloc(1, sizeof(ThreadStreamQueue));
    if (!queue) return nullptr;
    queue->mutex = SDL_CreateMutex();
    if (!queue->mutex) {
        SDL_free(queue);
        return nullptr;
    }
    SDL_AtomicSet(&queue->refcount, 1);
    return queue;
}

// The queue is full: the oldest stream behind the carry goes to the overflow, and the carry it
// returns takes the head. Called with the lock held, so that nothing newer is taken before
// what the oldest leaves behind.
static void threadstreamqueue_make_room(ThreadStreamQueue *queue)
{
    ThreadStream *carry = queue->head && queue->head->carry ? queue->head : nullptr;
    ThreadStream *oldest = carry ? carry->next : queue->head;
    if (!oldest) return;
    if (carry) carry->next = oldest->next;
    else queue->head = oldest->next;
    if (queue->tail == oldest) queue->tail = carry;
    oldest->next = nullptr;
    SDL_AtomicAdd(&queue->count, -1);
    ThreadStream *kept = queue->overflow(carry, oldest);
    if (!kept || kept == carry) return;
    kept->carry = 1;
    kept->next = queue->head;
    queue->head = kept;
    if (!queue->tail) queue->tail = kept;
    SDL_AtomicAdd(&queue->count, 1);
}

void threadstreamqueue_set_limit(ThreadStreamQueue *queue, int limit, threadstreamqueue_overflow_fn overflow)
{
    if (!queue) return;
    SDL_LockMutex(queue->mutex);
    queue->limit = overflow ? limit : 0;
    queue->overflow = overflow;
    SDL_UnlockMutex(queue->mutex);
}

void threadstreamqueue_putitem(ThreadStreamQueue *queue, ThreadStream *stream)
{
    if (!queue || !stream) return;
    stream->next = nullptr;
    SDL_LockMutex(queue->mutex);
    int held = SDL_AtomicGet(&queue->count) - (queue->head && queue->head->carry ? 1 : 0);
    if (queue->limit > 0 && held >= queue->limit) threadstreamqueue_make_room(queue);
    if (queue->tail) {
        queue->tail->next = stream;
    } else {
        queue->head = stream;
    }
    queue->tail = stream;
    // Counted while the mutex is held, so a reader never sees more than it can dequeue.
    SDL_AtomicAdd(&queue->count, 1);
    SDL_UnlockMutex(queue->mutex);
}

ThreadStream *threadstreamqueue_dequeue(ThreadStreamQueue *queue)
{
    if (!queue) return nullptr;
    SDL_LockMutex(queue->mutex);
    ThreadStream *stream = queue->head;
    if (stream) {
        queue->head = stream->next;
        if (!queue->head) queue->tail = nullptr;
        stream->next = nullptr;
        SDL_AtomicAdd(&queue->count, -1);
    }
    SDL_UnlockMutex(queue->mutex);
    return stream;
}

int threadstreamqueue_count(ThreadStreamQueue *queue)
{
    if (!queue) return 0;
    return SDL_AtomicGet(&queue->count);
}

void threadstreamqueue_ref(ThreadStreamQueue *queue)
{
    if (!queue) return;
    SDL_AtomicAdd(&queue->refcount, 1);
}

void threadstreamqueue_unref(ThreadStreamQueue *queue)
{
    if (!queue) return;
    if (SDL_AtomicAdd(&queue->refcount, -1) != 1) return;
    // Last reference: nobody else can reach the queue, so its streams are walked unlocked.
    ThreadStream *stream = queue->head;
    while (stream) {
        ThreadStream *next = stream->next;
        threadstream_free(stream);
        stream = next;
    }
    SDL_DestroyMutex(queue->mutex);
    SDL_free(queue);
}

bool threadstream_pool_init()
{
    if (pool_mutex) return true;
    pool_mutex = SDL_CreateMutex();
    return pool_mutex != nullptr;
}

void threadstream_pool_free_all()
{
    // Every other thread has ended: the list is walked without the mutex.
    ThreadStream *stream = pool_head;
    while (stream) {
        ThreadStream *next = stream->next;
        SDL_free(stream->data);
        SDL_free(stream);
        stream = next;
    }
    pool_head = nullptr;
    pool_count = 0;
    if (pool_mutex) SDL_DestroyMutex(pool_mutex);
    pool_mutex = nullptr;
}
