// The stuck-tick report: when a simulation step has run for 5 seconds (a tick that never
// returns), the main thread logs once where the simulation is (the game's file and line) and
// keeps a notice for the window's error strip until the step returns.
#pragma once
#include <cstddef>
#include <cstdint>

struct mrb_state;

enum { STUCK_TICK_AFTER_MS = 5000 };

// The interpreter the simulation runs, or none while one is closed and the next is made.
// Called by the thread that opens or closes interpreters.
void stuck_tick_set_interpreter(mrb_state *mrb);

// Main thread, once a frame. `step` names the running step (its start as the simulation clock
// published it; 0: no step yet) and `step_ms` is how long it has run. True when the notice
// should be (re)drawn now; it is then in `notice`. The first call after 5 s asks the interpreter
// where it is; the answer (or, from native code, none within a quarter second) is logged once
// per stuck step.
bool stuck_tick_frame(uint64_t now_ms, uint64_t step, uint64_t step_ms, char *notice, size_t size);

// "app/main.rb:4 (in tick)" for a position, or the engine's own frame when no game file is on
// the stack (pure; for tests): the innermost frame of a file outside quill/ wins.
struct stuck_tick_frame_info {
    const char *file;
    int32_t line;
    const char *method;   // may be null
};
void stuck_tick_describe(const stuck_tick_frame_info *frames, int count, char *out, size_t size);
