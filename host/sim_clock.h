// The clock the main thread and the simulation thread share: the timing each step publishes for
// the renderer's frame pacing, and the flags one thread sets for the other.
#pragma once
#include <atomic>
#include <cstdint>

struct sim_perf_counters {
    uint64_t start;
    uint64_t deadline;
    int32_t tick;
};

// One timing slot; its fields are atomics so that the sequence-counter pattern below is free of
// data races by the memory model (each read may tear across fields; the counter detects that).
struct sim_clock_slot {
    std::atomic<uint64_t> start;
    std::atomic<uint64_t> deadline;
    std::atomic<int32_t> tick;
};

struct sim_clock {
    std::atomic<int> quit;              // either loop ends the other
    std::atomic<int> sleep_occurred;    // in the background: no steps, every frame is drawn
    std::atomic<int> wake_occurred;     // back in the foreground: the step deadline restarts
    std::atomic<int> first_iteration;   // 1 until the first step, which yields once first
    std::atomic<int> a11y_changed;      // 1 turned off, 2 turned on; taken by the next step
    std::atomic<int64_t> perf_counts_per_ms;   // set by the boot, read by the renderer
    uint32_t first_scene_ticks;         // SDL ticks of the first scene; a scene carries the ticks since
    // Two timing slots: the step writes one while the renderer reads the other.
    sim_clock_slot slots[2];
    uint32_t slot_index;
    std::atomic<uint32_t> sequence;     // odd while a slot is being written
    std::atomic<sim_clock_slot *> published;
};

extern sim_clock current_clock;

// Write -1 into both timing slots and publish the first (start-up).
void sim_clock_reset();
// Publish a timing slot; the reader sees either the old or the new slot, whole.
void sim_clock_publish(uint64_t start, uint64_t deadline, int32_t tick);
sim_perf_counters sim_clock_read();
// True once a slot was published (sim_clock_reset publishes the first).
bool sim_clock_published();
