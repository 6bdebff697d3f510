// The clock shared by the main thread and the simulation thread (see sim_clock.h).
#include "host/sim_clock.h"

sim_clock current_clock;

void sim_clock_reset()
{
    current_clock.slots[0] = sim_perf_counters{0, 0, -1};
    current_clock.slots[1] = sim_perf_counters{0, 0, -1};
    current_clock.slot_index = 0;
    current_clock.published.store(&current_clock.slots[0]);
}

void sim_clock_publish(uint64_t start, uint64_t deadline, int32_t tick)
{
    sim_clock *c = &current_clock;
    c->slot_index ^= 1;
    sim_perf_counters *slot = &c->slots[c->slot_index];
    c->sequence.fetch_add(1, std::memory_order_acq_rel);
    slot->start = start;
    slot->deadline = deadline;
    slot->tick = tick;
    c->sequence.fetch_add(1, std::memory_order_acq_rel);
    c->published.store(slot, std::memory_order_release);
}

sim_perf_counters sim_clock_read()
{
    sim_clock *c = &current_clock;
    for (;;) {
        uint32_t before = c->sequence.load(std::memory_order_acquire);
        if (before & 1) continue;
        sim_perf_counters copy = *c->published.load(std::memory_order_acquire);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (c->sequence.load(std::memory_order_acquire) == before) return copy;
    }
}

bool sim_clock_published()
{
    return current_clock.published.load() != nullptr;
}
