// The clock shared by the main thread and the simulation thread (see sim_clock.h).
#include "host/sim_clock.h"

// Hands each step's start, deadline and tick to the reader as one consistent set, without a lock.
// sim_clock_publish fills the slot not last published between two counter increments, and
// sim_clock_read copies the published slot and retries if the counter moved. There can be only one
// writer, as slot_index is a plain integer. sim_clock_reset must come before the first read, since
// published starts out null.
sim_clock current_clock;

static void sim_clock_slot_store(sim_clock_slot *slot, uint64_t start, uint64_t deadline, int32_t tick)
{
    slot->start.store(start, std::memory_order_relaxed);
    slot->deadline.store(deadline, std::memory_order_relaxed);
    slot->tick.store(tick, std::memory_order_relaxed);
}

// Leaves the counter alone, so a concurrent reader would not notice these stores.
void sim_clock_reset()
{
    sim_clock_slot_store(&current_clock.slots[0], 0, 0, -1);
    sim_clock_slot_store(&current_clock.slots[1], 0, 0, -1);
    current_clock.slot_index = 0;
    current_clock.published.store(&current_clock.slots[0]);
}

void sim_clock_publish(uint64_t start, uint64_t deadline, int32_t tick)
{
    sim_clock *c = &current_clock;
    c->slot_index ^= 1;
    sim_clock_slot *slot = &c->slots[c->slot_index];
    c->sequence.fetch_add(1, std::memory_order_relaxed);
    // Keeps the odd count ahead of the slot's stores: a reader that sees a new field also sees the
    // count changed.
    std::atomic_thread_fence(std::memory_order_release);
    sim_clock_slot_store(slot, start, deadline, tick);
    c->sequence.fetch_add(1, std::memory_order_release);
    c->published.store(slot, std::memory_order_release);
}

sim_perf_counters sim_clock_read()
{
    sim_clock *c = &current_clock;
    for (;;) {
        uint32_t before = c->sequence.load(std::memory_order_acquire);
        if (before & 1) continue;
        const sim_clock_slot *slot = c->published.load(std::memory_order_acquire);
        sim_perf_counters copy = {slot->start.load(std::memory_order_relaxed), slot->deadline.load(std::memory_order_relaxed),
                                  slot->tick.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        // A reader delayed across two publishes may find its own slot being rewritten; the count
        // has then gone from 4 to 7, say, and the copy is dropped.
        if (c->sequence.load(std::memory_order_relaxed) == before) return copy;
    }
}

bool sim_clock_published()
{
    return current_clock.published.load() != nullptr;
}
