// The stuck-tick report. Where the interpreter is can only be read on its own thread: the main
// thread sets the interpreter's code-fetch hook (which the VM checks at jumps, calls and returns,
// mruby/patches/0006), and the hook, running on the simulation thread, writes down the position,
// clears itself and answers. Code that stays in C never reaches the hook; the report then says
// only that the tick has not returned.
#include "host/stuck_tick.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/debug.h>
#include <mruby/proc.h>

#include <atomic>

#include "host/log.h"

enum { STUCK_TICK_ANSWER_WAIT_MS = 250, STUCK_TICK_REDRAW_MS = 500, STUCK_TICK_FRAMES = 64 };

// The interpreter in use, guarded so that the hook is never set in one being closed.
static SDL_SpinLock stuck_tick_lock;
static mrb_state *stuck_tick_mrb;

// The hook's answer: written on the simulation thread, then `answered` is released.
static char stuck_tick_where[256];
static std::atomic<int> stuck_tick_answered{0};

// Main thread only.
static uint64_t stuck_tick_step;        // the step asked about (its start), 0: none
static uint64_t stuck_tick_asked_at;
static bool stuck_tick_reported;
static uint64_t stuck_tick_drawn_at;
static char stuck_tick_notice[512];

void stuck_tick_set_interpreter(mrb_state *mrb)
{
    SDL_AtomicLock(&stuck_tick_lock);
    stuck_tick_mrb = mrb;
    SDL_AtomicUnlock(&stuck_tick_lock);
}

static bool stuck_tick_engine_file(const char *file)
{
    return SDL_strncmp(file, "quill/", 6) == 0;
}

void stuck_tick_describe(const stuck_tick_frame_info *frames, int count, char *out, size_t size)
{
    const stuck_tick_frame_info *chosen = nullptr;
    for (int i = 0; i < count && !chosen; i++)
        if (frames[i].file && !stuck_tick_engine_file(frames[i].file)) chosen = &frames[i];
    if (!chosen && count > 0) chosen = &frames[0];
    if (!chosen || !chosen->file) {
        SDL_snprintf(out, size, "%s", "");
        return;
    }
    if (chosen->method && chosen->method[0])
        SDL_snprintf(out, size, "%s:%d (in %s)", chosen->file, (int)chosen->line, chosen->method);
    else SDL_snprintf(out, size, "%s:%d", chosen->file, (int)chosen->line);
}

// The frames of the running interpreter, innermost first: the instruction about to run, then
// each caller at its call.
static int stuck_tick_frames(mrb_state *mrb, const mrb_irep *irep, const mrb_code *pc, stuck_tick_frame_info *out, int max)
{
    int n = 0;
    mrb_context *c = mrb->c;
    for (mrb_callinfo *ci = c->ci; ci >= c->cibase && n < max; ci--) {
        const mrb_irep *frame_irep = irep;
        const mrb_code *frame_pc = pc;
        if (ci != c->ci) {
            if (!ci->proc || MRB_PROC_CFUNC_P(ci->proc) || !ci->pc) continue;
            frame_irep = ci->proc->body.irep;
            frame_pc = ci->pc - 1;
        }
        if (!frame_irep || frame_pc < frame_irep->iseq) continue;
        uint32_t at = (uint32_t)(frame_pc - frame_irep->iseq);
        const char *file = mrb_debug_get_filename(mrb, frame_irep, at);
        int32_t line = mrb_debug_get_line(mrb, frame_irep, at);
        if (!file || line < 0) continue;
        mrb_int len = 0;
        const char *method = ci->mid ? mrb_sym_name_len(mrb, ci->mid, &len) : nullptr;
        out[n++] = {file, line, method};
    }
    return n;
}

// Runs on the simulation thread, inside the VM, at the next jump, call or return.
static void stuck_tick_hook(mrb_state *mrb, const mrb_irep *irep, const mrb_code *pc, mrb_value *)
{
    __atomic_store_n(&mrb->code_fetch_hook, nullptr, __ATOMIC_RELAXED);
    stuck_tick_frame_info frames[STUCK_TICK_FRAMES];
    int count = stuck_tick_frames(mrb, irep, pc, frames, STUCK_TICK_FRAMES);
    stuck_tick_describe(frames, count, stuck_tick_where, sizeof stuck_tick_where);
    stuck_tick_answered.store(1, std::memory_order_release);
}

static void stuck_tick_ask()
{
    stuck_tick_answered.store(0);
    SDL_AtomicLock(&stuck_tick_lock);
    if (stuck_tick_mrb) __atomic_store_n(&stuck_tick_mrb->code_fetch_hook, &stuck_tick_hook, __ATOMIC_RELAXED);
    SDL_AtomicUnlock(&stuck_tick_lock);
}

// A question the simulation never answered is withdrawn, so that the hook does not fire later.
static void stuck_tick_withdraw()
{
    SDL_AtomicLock(&stuck_tick_lock);
    if (stuck_tick_mrb) __atomic_store_n(&stuck_tick_mrb->code_fetch_hook, nullptr, __ATOMIC_RELAXED);
    SDL_AtomicUnlock(&stuck_tick_lock);
}

static void stuck_tick_report(bool answered)
{
    int seconds = STUCK_TICK_AFTER_MS / 1000;
    if (answered && stuck_tick_where[0])
        SDL_snprintf(stuck_tick_notice, sizeof stuck_tick_notice,
                     "The game's tick has not returned for %d seconds: it is running %s.", seconds, stuck_tick_where);
    else
        SDL_snprintf(stuck_tick_notice, sizeof stuck_tick_notice,
                     "The game's tick has not returned for %d seconds (it is in native code).", seconds);
    log_error("Engine", "%s", stuck_tick_notice);
    // Published from here: the simulation thread, which publishes the log each step, is the one stuck.
    log_publish_detached(log_detach_queue());
}

bool stuck_tick_frame(uint64_t now_ms, uint64_t step, uint64_t step_ms, char *notice, size_t size)
{
    bool stuck = step != 0 && step_ms >= STUCK_TICK_AFTER_MS;
    if (!stuck || step != stuck_tick_step) {
        // The step returned (or another one is running): forget the last one.
        if (stuck_tick_step != 0 && !stuck_tick_reported) stuck_tick_withdraw();
        stuck_tick_step = 0;
        stuck_tick_reported = false;
        if (!stuck) return false;
        stuck_tick_step = step;
        stuck_tick_asked_at = now_ms;
        stuck_tick_ask();
        return false;
    }
    if (!stuck_tick_reported) {
        bool answered = stuck_tick_answered.load(std::memory_order_acquire) != 0;
        if (!answered && now_ms - stuck_tick_asked_at < STUCK_TICK_ANSWER_WAIT_MS) return false;
        if (!answered) stuck_tick_withdraw();
        stuck_tick_report(answered);
        stuck_tick_reported = true;
        stuck_tick_drawn_at = 0;
    }
    if (stuck_tick_drawn_at != 0 && now_ms - stuck_tick_drawn_at < STUCK_TICK_REDRAW_MS) return false;
    stuck_tick_drawn_at = now_ms;
    SDL_snprintf(notice, size, "%s", stuck_tick_notice);
    return true;
}
