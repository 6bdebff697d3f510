/*
 * Checks a growable byte stream for ints, floats and length-prefixed buffers, the pool that
 * recycles such streams, and the first-in-first-out queue that passes them between threads.
 * Packing appends at write_pos and reading advances read_pos; a refused pack or a bad read sets
 * the error flag, which freeing clears. A producer allocates, packs and queues a stream; the
 * consumer dequeues it, reads in the order of packing and frees it back to the pool. The tests
 * share one pool, so a stream may arrive with a buffer grown by an earlier test, and helpers
 * replace it where its size matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <vector>

#include "scene/threadstream.h"

namespace {

// Bytes from write_pos on are leftovers of earlier use and stay out of the comparison.
std::vector<uint8_t> stream_bytes(const ThreadStream *s)
{
    return std::vector<uint8_t>(s->data, s->data + s->write_pos);
}

// A stream with the capacity of a new one, whatever earlier users left in the pool.
ThreadStream *fresh_stream()
{
    // The pool keeps grown buffers, so a stream of another capacity gets a new buffer here. The
    // old content can go because nothing has been packed yet, but data and capacity must change
    // together.
    ThreadStream *s = threadstream_allocate();
    if (!s || s->capacity == 1024) return s;
    SDL_free(s->data);
    s->data = (uint8_t *)SDL_malloc(1024);
    s->capacity = 1024;
    return s;
}

// A stream whose buffer is dirty, as a recycled one would be.
ThreadStream *dirty_stream()
{
    ThreadStream *s = fresh_stream();
    // A non-zero filler exposes padding that was skipped instead of cleared: it would read 0xAA
    // where 0 is expected.
    if (s) memset(s->data, 0xAA, (size_t)s->capacity);
    return s;
}

// Back to the pool with a buffer of the usual size, so a test's growth does not linger.
void release_to_pool(ThreadStream *s)
{
    // The buffer is exchanged before threadstream_free, while the caller still owns the stream;
    // afterwards the pool may hand it to someone else.
    SDL_free(s->data);
    s->data = (uint8_t *)SDL_malloc(1024);
    s->capacity = 1024;
    threadstream_free(s);
}

}  // namespace

// An item is a four-byte length, lowest byte first, then the bytes, a NUL and zeros up to a
// multiple of four. "abc" takes 4 + 3 + 1 = 8 bytes, while "abcd" needs 9 and is padded to 12. A
// null string is the length -1 with nothing behind it, which keeps it distinct from "".
TEST(ThreadStream, PacksItemsWithLengthNulAndZeroPadding)
{
    struct Case {
        const char *text;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"abc", {3, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"abcd", {4, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0}},
        {"a", {1, 0, 0, 0, 'a', 0, 0, 0}},
        {nullptr, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        ThreadStream *s = dirty_stream();
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(threadstream_pack_string(s, c.text));
        EXPECT_EQ(stream_bytes(s), c.bytes) << (c.text ? c.text : "(null)");
        threadstream_free(s);
    }

    ThreadStream *s = dirty_stream();
    EXPECT_TRUE(threadstream_pack_int(s, -2));
    EXPECT_TRUE(threadstream_pack_float(s, 1.5f));
    // -2 is FE FF FF FF, and 1.5f has the bits 0x3FC00000, also stored lowest byte first.
    const std::vector<uint8_t> expected = {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0, 0x3F};
    EXPECT_EQ(stream_bytes(s), expected);
    threadstream_free(s);
}

TEST(ThreadStream, RoundTripsValuesInOrder)
{
    ThreadStream *s = threadstream_allocate();
    ASSERT_NE(s, nullptr);
    // The NUL in the middle proves that the stored length counts, not the first NUL: strlen would
    // give 1.
    const char bin[] = {'x', 0, 'y'};
    ASSERT_TRUE(threadstream_pack_int(s, 42));
    ASSERT_TRUE(threadstream_pack_string(s, "hello"));
    ASSERT_TRUE(threadstream_pack_string(s, nullptr));
    ASSERT_TRUE(threadstream_pack_string(s, ""));
    ASSERT_TRUE(threadstream_pack_buffer(s, bin, 3));
    ASSERT_TRUE(threadstream_pack_float(s, -0.25f));
    ASSERT_TRUE(threadstream_pack_int(s, INT32_MIN));

    // Starts at a value no item has, so a length left unwritten would be noticed.
    uint32_t len = 99;
    EXPECT_EQ(threadstream_read_int(s), 42);
    const char *text = threadstream_read_buffer(s, &len);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(threadstream_read_buffer(s, &len), nullptr);  // absent, not empty
    EXPECT_EQ(len, 0u);
    text = threadstream_read_buffer(s, &len);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    text = threadstream_read_buffer(s, &len);
    ASSERT_EQ(len, 3u);
    EXPECT_EQ(memcmp(text, bin, 3), 0);
    EXPECT_EQ(text[3], 0);
    EXPECT_FLOAT_EQ(threadstream_read_float(s), -0.25f);
    EXPECT_EQ(threadstream_read_int(s), INT32_MIN);
    // Equal positions mean the reads also stepped over all the padding.
    EXPECT_EQ(s->read_pos, s->write_pos);
    EXPECT_EQ(s->error, 0);
    // Strings are handed out in place, not copied.
    s->read_pos = 4;
    // The int fills bytes 0 to 3 and the length of "hello" bytes 4 to 7, so the text starts at 8.
    // A pointer into the buffer must not be used after the stream grows or is freed.
    EXPECT_EQ(threadstream_read_buffer(s, &len), (const char *)s->data + 8);
    threadstream_free(s);
}

// An item ends at write_pos + 4 + len + 1, rounded up to a multiple of four. From 1020 with 10
// bytes that is 1035, rounded to 1036, so 1024 doubles once; 5000 bytes end at 5008 and take three
// doublings to 8192.
TEST(ThreadStream, GrowsByDoublingOnlyWhenTheItemDoesNotFit)
{
    struct Case {
        uint64_t write_pos;
        uint32_t len;
        uint64_t capacity_after;
        uint64_t write_pos_after;
    };
    const Case cases[] = {
        {1020, 10, 2048, 1036},  // needs 1035
        {1016, 3, 1024, 1024},   // ends exactly at the capacity
        {1020, 0, 2048, 1028},
        {0, 5000, 8192, 5008},   // doubles more than once
    };
    std::vector<char> payload(5000, 'p');
    for (const Case &c : cases) {
        ThreadStream *s = fresh_stream();
        ASSERT_NE(s, nullptr);
        // Filling the buffer and moving write_pos by hand stands in for earlier packing, which
        // makes the exact starting offset easy to choose.
        memset(s->data, 'q', 1024);
        s->write_pos = c.write_pos;
        EXPECT_TRUE(threadstream_pack_buffer(s, payload.data(), c.len));
        EXPECT_EQ(s->capacity, c.capacity_after) << c.write_pos << "+" << c.len;
        EXPECT_EQ(s->write_pos, c.write_pos_after);
        // Content before the item survives the reallocation.
        if (c.write_pos) {
            EXPECT_EQ(s->data[c.write_pos - 1], 'q');
        }
        // Reading must begin at the item itself, because the filler before it is not a packed
        // value.
        s->read_pos = c.write_pos;
        uint32_t len = 0;
        threadstream_read_buffer(s, &len);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(s->error, 0);
        release_to_pool(s);
    }
}

TEST(ThreadStream, FailedGrowthRefusesEveryLaterPackUntilFreed)
{
    ThreadStream *s = fresh_stream();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(threadstream_pack_int(s, 7));
    // 4 bytes are used, so 3004 are needed and the capacity goes from 1024 over 2048 to 4096.
    ASSERT_TRUE(threadstream_reserve(s, 3000));
    ASSERT_EQ(s->capacity, 4096u);
    EXPECT_EQ(s->write_pos, 4u) << "reserving writes nothing";
    // Kept to show that a failed growth leaves the old buffer in place, with its content still
    // readable.
    uint8_t *old_data = s->data;

    // No allocator can give this much: the growth fails and marks the stream.
    EXPECT_FALSE(threadstream_reserve(s, (uint64_t)1 << 62));
    EXPECT_EQ(s->error, 1);
    EXPECT_EQ(s->data, old_data);
    EXPECT_EQ(s->capacity, 4096u);

    // These would easily fit into the 4096 bytes; the flag alone refuses them. Otherwise a stream
    // could go on after a lost item and its reader would take later values for the wrong ones.
    EXPECT_FALSE(threadstream_pack_int(s, 8));
    EXPECT_FALSE(threadstream_pack_string(s, "x"));
    EXPECT_FALSE(threadstream_pack_string(s, nullptr));
    EXPECT_FALSE(threadstream_reserve(s, 4));
    EXPECT_EQ(s->write_pos, 4u);
    EXPECT_EQ(threadstream_read_int(s), 7) << "earlier content is kept";

    // Freeing clears the flag and positions but keeps the grown capacity.
    threadstream_free(s);
    // The stream can still be inspected after the free because the pool has kept it and no other
    // thread is allocating.
    EXPECT_EQ(s->error, 0);
    EXPECT_EQ(s->read_pos, 0u);
    EXPECT_EQ(s->write_pos, 0u);
    EXPECT_EQ(s->capacity, 4096u);
    ThreadStream *again = threadstream_allocate();
    EXPECT_EQ(again, s) << "the pool hands back the stream just returned";
    // The link must be cleared when a stream leaves the pool, or it would still lead to other
    // pooled streams.
    EXPECT_EQ(again->next, nullptr);
    EXPECT_TRUE(threadstream_pack_int(again, 1));
    release_to_pool(again);
}

// As a signed number 0x80000000 is INT32_MIN. Just one byte lies behind the pointer, so the
// refusal has to come before any copying.
TEST(ThreadStream, OversizedLengthIsRefused)
{
    ThreadStream *s = threadstream_allocate();
    ASSERT_NE(s, nullptr);
    const char byte = 'z';
    // A length that would read back as negative must not be written.
    EXPECT_FALSE(threadstream_pack_buffer(s, &byte, 0x80000000u));
    EXPECT_EQ(s->write_pos, 0u);
    EXPECT_EQ(s->error, 1);
    threadstream_free(s);
}

// A failed int read gives 0 and leaves read_pos alone; a bad buffer gives "" and leaves read_pos
// behind its length, at 4. Of the negative lengths -1 means a null string, so the -2 used here is
// an error.
TEST(ThreadStream, ReadsPastTheEndYieldDefaultsAndSetTheFlag)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool read_as_buffer;
        uint64_t read_pos_after;
    };
    const Case cases[] = {
        {"int on an empty stream", {}, false, 0},
        {"int with 3 bytes left", {1, 2, 3}, false, 0},
        {"buffer with no length", {}, true, 0},
        {"buffer longer than the data", {9, 0, 0, 0, 'a', 'b', 'c', 0}, true, 4},
        {"buffer missing its NUL", {3, 0, 0, 0, 'a', 'b', 'c'}, true, 4},
        {"NUL position holds data", {3, 0, 0, 0, 'a', 'b', 'c', 'd'}, true, 4},
        {"negative length", {0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true, 4},
    };
    for (const Case &c : cases) {
        ThreadStream *s = threadstream_allocate();
        ASSERT_NE(s, nullptr);
        // An empty vector may have a null data(), which memcpy does not accept even for a size of
        // 0.
        if (!c.bytes.empty()) memcpy(s->data, c.bytes.data(), c.bytes.size());
        s->write_pos = c.bytes.size();
        if (c.read_as_buffer) {
            uint32_t len = 77;
            const char *text = threadstream_read_buffer(s, &len);
            // Damaged data yields an empty string rather than null, which is the answer for a
            // packed null; the error flag tells damage from a real "".
            ASSERT_NE(text, nullptr) << c.name;
            EXPECT_STREQ(text, "") << c.name;
            EXPECT_EQ(len, 0u) << c.name;
        } else {
            EXPECT_EQ(threadstream_read_int(s), 0) << c.name;
        }
        EXPECT_EQ(s->error, 1) << c.name;
        EXPECT_EQ(s->read_pos, c.read_pos_after) << c.name;
        threadstream_free(s);
    }
}

TEST(ThreadStream, NullArgumentsAreIgnored)
{
    threadstream_free(nullptr);
    threadstreamqueue_unref(nullptr);
    EXPECT_FALSE(threadstream_pack_int(nullptr, 1));
    EXPECT_FALSE(threadstream_pack_string(nullptr, "a"));
    EXPECT_FALSE(threadstream_pack_buffer(nullptr, nullptr, 0));
    EXPECT_FALSE(threadstream_reserve(nullptr, 4));
    EXPECT_EQ(threadstream_read_int(nullptr), 0);
}

// Null arguments change nothing: c, offered to a null queue, still belongs to the test and can be
// queued later. A stream leaves with next cleared, so it can be put into a queue again.
TEST(ThreadStreamQueue, IsFirstInFirstOut)
{
    ThreadStreamQueue *q = threadstreamqueue_create();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(threadstreamqueue_dequeue(q), nullptr);
    EXPECT_EQ(q->head, nullptr);
    EXPECT_EQ(q->tail, nullptr);
    EXPECT_EQ(threadstreamqueue_count(q), 0);

    ThreadStream *a = threadstream_allocate();
    ThreadStream *b = threadstream_allocate();
    ThreadStream *c = threadstream_allocate();
    threadstreamqueue_putitem(q, a);
    threadstreamqueue_putitem(q, b);
    threadstreamqueue_putitem(nullptr, c);
    threadstreamqueue_putitem(q, nullptr);
    EXPECT_EQ(threadstreamqueue_count(q), 2);
    EXPECT_EQ(threadstreamqueue_dequeue(q), a);
    EXPECT_EQ(a->next, nullptr);
    threadstreamqueue_putitem(q, c);
    EXPECT_EQ(threadstreamqueue_dequeue(q), b);
    EXPECT_EQ(threadstreamqueue_dequeue(q), c);
    EXPECT_EQ(threadstreamqueue_dequeue(q), nullptr);
    // Both ends must be reset when the last stream leaves; a stale tail would make the next put
    // link to a stream that is no longer queued.
    EXPECT_EQ(q->head, nullptr);
    EXPECT_EQ(q->tail, nullptr);
    EXPECT_EQ(threadstreamqueue_count(q), 0);
    // Usable again after it ran empty.
    threadstreamqueue_putitem(q, a);
    EXPECT_EQ(q->head, a);
    EXPECT_EQ(q->tail, a);
    EXPECT_EQ(threadstreamqueue_dequeue(q), a);

    // Dequeuing passed ownership to the test, so the last unref would not return these three.
    threadstream_free(a);
    threadstream_free(b);
    threadstream_free(c);
    threadstreamqueue_unref(q);
}

TEST(ThreadStreamQueue, LastUnrefReturnsQueuedStreamsToThePool)
{
    ThreadStreamQueue *q = threadstreamqueue_create();
    ASSERT_NE(q, nullptr);
    // Sets compare which streams come back without depending on the order in which the pool
    // returns them.
    std::set<ThreadStream *> queued;
    for (int i = 0; i < 3; i++) {
        ThreadStream *s = threadstream_allocate();
        ASSERT_NE(s, nullptr);
        threadstream_pack_int(s, i);
        // Moves read_pos off zero, as the packed int did with write_pos, so the zeros checked
        // later prove a reset.
        s->read_pos = 4;
        queued.insert(s);
        threadstreamqueue_putitem(q, s);
    }
    threadstreamqueue_ref(q);
    threadstreamqueue_unref(q);
    EXPECT_EQ(threadstreamqueue_count(q), 3) << "one reference left: the queue lives on";
    threadstreamqueue_unref(q);

    std::set<ThreadStream *> recycled;
    for (int i = 0; i < 3; i++) {
        ThreadStream *s = threadstream_allocate();
        EXPECT_EQ(s->write_pos, 0u);
        EXPECT_EQ(s->read_pos, 0u);
        recycled.insert(s);
    }
    EXPECT_EQ(recycled, queued);
    for (ThreadStream *s : recycled) threadstream_free(s);
}

namespace {

// Lives on the test's stack, so the thread using it must be joined before the test returns.
struct Handover {
    ThreadStreamQueue *queue;
    int count;
};

// Once a stream is queued the consumer may read and free it at any moment, so the producer does
// not touch it again. The return value reaches the test through SDL_WaitThread.
int producer(void *data)
{
    Handover *h = (Handover *)data;
    for (int i = 0; i < h->count; i++) {
        ThreadStream *s = threadstream_allocate();
        if (!s) return 1;
        threadstream_pack_int(s, i);
        threadstream_pack_string(s, "payload");
        threadstreamqueue_putitem(h->queue, s);
    }
    return 0;
}

}  // namespace

TEST(ThreadStreamQueue, CarriesStreamsBetweenThreadsInOrder)
{
    ASSERT_TRUE(threadstream_pool_init());
    ThreadStreamQueue *q = threadstreamqueue_create();
    ASSERT_NE(q, nullptr);
    Handover h = {q, 20000};
    SDL_Thread *t = SDL_CreateThread(producer, "producer", &h);
    ASSERT_NE(t, nullptr);

    int expected = 0;
    bool in_order = true;
    while (expected < h.count) {
        // This thread is the sole consumer, so the queue can grow but not shrink after the count
        // is taken, and that many dequeues must succeed.
        int available = threadstreamqueue_count(q);
        for (int i = 0; i < available; i++) {
            ThreadStream *s = threadstreamqueue_dequeue(q);
            ASSERT_NE(s, nullptr) << "the count never promises more than the queue holds";
            uint32_t len = 0;
            // Mismatches are gathered in a flag, so one early slip does not print thousands of
            // failures and the loop still reaches the join.
            if (threadstream_read_int(s) != expected) in_order = false;
            if (SDL_strcmp(threadstream_read_buffer(s, &len), "payload") != 0) in_order = false;
            expected++;
            threadstream_free(s);
        }
    }
    int status = -1;
    // Joined before the unref, because the producer works on the queue until it returns.
    SDL_WaitThread(t, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(threadstreamqueue_count(q), 0);
    threadstreamqueue_unref(q);
}

TEST(ThreadStream, PoolFreeAllReleasesPooledStreams)
{
    ASSERT_TRUE(threadstream_pool_init());
    ThreadStream *s = threadstream_allocate();
    ASSERT_NE(s, nullptr);
    threadstream_free(s);
    // This ends the life of s as well, so the pointer must not be used from here on.
    threadstream_pool_free_all();
    // The pool is empty and can be set up again.
    ASSERT_TRUE(threadstream_pool_init());
    ThreadStream *fresh = threadstream_allocate();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->capacity, 1024u);
    EXPECT_EQ(fresh->write_pos, 0u);
    threadstream_free(fresh);
}

TEST(ThreadStream, PoolKeepsABoundedNumberOfIdleStreams)
{
    ASSERT_TRUE(threadstream_pool_init());
    // A backlog, as when the render thread is held up: many scene-sized streams at once.
    std::vector<ThreadStream *> backlog;
    for (int i = 0; i < 100; i++) {
        ThreadStream *s = threadstream_allocate();
        ASSERT_NE(s, nullptr);
        // 262,144 bytes are far above the initial capacity, which marks these streams for the
        // count below.
        ASSERT_TRUE(threadstream_reserve(s, 256 * 1024));
        backlog.push_back(s);
    }
    for (ThreadStream *s : backlog) threadstream_free(s);
    // Streams handed out again keep their grown buffers; only the pool's share come back.
    std::vector<ThreadStream *> again;
    int recycled = 0;
    // All 100 are held at once; freeing them inside the loop would let one recycled stream be
    // counted again and again.
    for (int i = 0; i < 100; i++) {
        again.push_back(threadstream_allocate());
        if (again.back()->capacity > THREADSTREAM_INITIAL_CAPACITY) recycled++;
    }
    EXPECT_EQ(recycled, THREADSTREAM_POOL_KEEP);
    for (ThreadStream *s : again) threadstream_free(s);
    // Drops the large buffers so that later tests do not receive them.
    threadstream_pool_free_all();
}

namespace {

// An overflow that keeps the first int of every dropped stream, in order, in its carry.
std::atomic<int> overflow_calls;

// The overflow owns oldest and must free it or keep it; what it returns becomes the carry. On the
// first call there is no carry yet, so one is allocated, and later calls append to it.
ThreadStream *keep_first_int(ThreadStream *carry, ThreadStream *oldest)
{
    overflow_calls++;
    ThreadStream *out = carry ? carry : threadstream_allocate();
    oldest->read_pos = 0;
    threadstream_pack_int(out, threadstream_read_int(oldest));
    threadstream_free(oldest);
    return out;
}

// Returns the carry it was given, null here, so the queue gains no extra stream.
ThreadStream *keep_nothing(ThreadStream *carry, ThreadStream *oldest)
{
    overflow_calls++;
    threadstream_free(oldest);
    return carry;
}

ThreadStream *stream_of(int value)
{
    ThreadStream *s = threadstream_allocate();
    threadstream_pack_int(s, value);
    return s;
}

// Every int a consumer sees, a carry's in its order, and whether any was a carry.
std::vector<int> ints_of(ThreadStream *s)
{
    std::vector<int> v;
    // Rewinds so that a stream can be looked at more than once. It must hold nothing but ints: a
    // failed read would not advance read_pos and the loop would not end.
    s->read_pos = 0;
    while (s->read_pos < s->write_pos) v.push_back(threadstream_read_int(s));
    return v;
}

struct BoundedHandover {
    ThreadStreamQueue *queue;
    int count;
};

// Does not wait when the queue is full; the overflow makes the room instead.
int bounded_producer(void *data)
{
    BoundedHandover *h = (BoundedHandover *)data;
    for (int i = 0; i < h->count; i++) threadstreamqueue_putitem(h->queue, stream_of(i));
    return 0;
}

}  // namespace

// With a limit of 3 the values 0, 1 and 2 fit. Putting 3 moves 0 into the carry, and so on until 9
// moves 6: seven calls, a carry of 0 to 6 at the front, and 7, 8 and 9 behind it. The carry does
// not count towards the limit.
TEST(ThreadStreamQueue, ABoundedQueueHandsItsOldestToTheOverflowAndKeepsTheCarryAhead)
{
    ThreadStreamQueue *q = threadstreamqueue_create();
    ASSERT_NE(q, nullptr);
    threadstreamqueue_set_limit(q, 3, keep_first_int);
    // The counter is shared by the tests and has to start from zero in each part.
    overflow_calls = 0;
    for (int i = 0; i < 10; i++) {
        threadstreamqueue_putitem(q, stream_of(i));
        EXPECT_LE(threadstreamqueue_count(q), 4) << "three streams and a carry at most";
    }
    EXPECT_EQ(overflow_calls, 7);
    ThreadStream *carry = threadstreamqueue_dequeue(q);
    ASSERT_NE(carry, nullptr);
    EXPECT_TRUE(carry->carry);
    EXPECT_EQ(ints_of(carry), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    for (int i = 7; i < 10; i++) {
        ThreadStream *s = threadstreamqueue_dequeue(q);
        ASSERT_NE(s, nullptr);
        EXPECT_FALSE(s->carry);
        EXPECT_EQ(ints_of(s), std::vector<int>{i});
        threadstream_free(s);
    }
    EXPECT_EQ(threadstreamqueue_dequeue(q), nullptr);
    EXPECT_EQ(q->tail, nullptr);
    threadstream_free(carry);
    EXPECT_FALSE(carry->carry) << "a recycled stream is an ordinary one";

    // With nothing to keep the oldest is simply dropped; an unbounded queue never drops.
    threadstreamqueue_set_limit(q, 2, keep_nothing);
    overflow_calls = 0;
    for (int i = 0; i < 5; i++) threadstreamqueue_putitem(q, stream_of(i));
    // The streams 0, 1 and 2 are dropped, which leaves 3 at the head and 4 behind it.
    EXPECT_EQ(overflow_calls, 3);
    EXPECT_EQ(threadstreamqueue_count(q), 2);
    EXPECT_EQ(ints_of(q->head), std::vector<int>{3});
    threadstreamqueue_set_limit(q, 0, nullptr);
    for (int i = 0; i < 5; i++) threadstreamqueue_putitem(q, stream_of(i));
    // A limit of 0 lifts the bound: the two streams left over and five new ones all stay.
    EXPECT_EQ(threadstreamqueue_count(q), 7);
    threadstreamqueue_unref(q);
}

TEST(ThreadStreamQueue, ABoundedQueueKeepsEveryValueInOrderBetweenThreads)
{
    ASSERT_TRUE(threadstream_pool_init());
    ThreadStreamQueue *q = threadstreamqueue_create();
    ASSERT_NE(q, nullptr);
    threadstreamqueue_set_limit(q, 4, keep_first_int);
    overflow_calls = 0;
    BoundedHandover h = {q, 20000};
    SDL_Thread *t = SDL_CreateThread(bounded_producer, "producer", &h);
    ASSERT_NE(t, nullptr);
    // A slow consumer: the producer keeps running into the bound.
    std::vector<int> seen;
    int largest_queue = 0, taken = 0;
    // Counts values, not streams, because one carry can bring many values at once.
    while ((int)seen.size() < h.count) {
        largest_queue = std::max(largest_queue, threadstreamqueue_count(q));
        ThreadStream *s = threadstreamqueue_dequeue(q);
        // An empty queue just means that the producer is behind, so the loop tries again.
        if (!s) continue;
        for (int v : ints_of(s)) seen.push_back(v);
        threadstream_free(s);
        if (++taken % 8 == 0) SDL_Delay(1);
    }
    int status = -1;
    SDL_WaitThread(t, &status);
    EXPECT_EQ(status, 0);
    EXPECT_GT(overflow_calls, 0);
    // Four streams and the carry.
    EXPECT_LE(largest_queue, 5);
    // The length is compared first, so a value delivered twice shows up as a surplus; after that
    // each value must equal its index.
    bool in_order = seen.size() == (size_t)h.count;
    for (size_t i = 0; in_order && i < seen.size(); i++) in_order = seen[i] == (int)i;
    EXPECT_TRUE(in_order);
    threadstreamqueue_unref(q);
}
