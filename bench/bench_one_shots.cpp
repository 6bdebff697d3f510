// Prints how long one simulation step takes when the game pushes 30,000 one-shot sounds in one
// tick: the runtime's tick (queueing the sounds) and the audio synchronisation (starting the
// first 256, dropping the rest). Target: under 100 ms for the step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <physfs.h>

#include "audio/bridge.h"
#include "audio/sources.h"
#include "app/simulation.h"
#include "host/log.h"
#include "host/ruby_call.h"
#include "host/symbols.h"

// Reads the steady clock, so a change of the wall clock during a step cannot distort the figure;
// the result keeps fractions of a millisecond.
static double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int main()
{
    // mkdtemp writes the unique suffix over the X's in place, so this has to be a writable array.
    char dir[] = "/tmp/quillmoss-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    // The trailing "/." copies the contents of the game directory, not the directory itself, so
    // the game's files land directly in the mounted root.
    std::string copy = std::string("cp -r '") + LOOM_TESTS_DIR + "/games/bench_one_shots/.' '" + dir + "/'";
    if (system(copy.c_str()) != 0) return 1;
    if (!PHYSFS_init(nullptr) || !PHYSFS_mount(dir, nullptr, 0) || !PHYSFS_setWriteDir(dir)) return 1;
    if (!log_init() || !audio_init_loopback(false)) return 1;
    game_boot(nullptr, "/opt/loom/quillmoss", "/opt/loom/quillmoss bench_one_shots", dir, dir);
    if (!current_game.mrb) return 1;
    mrb_state *mrb = current_game.mrb;
    uint64_t ms = 100000;
    std::vector<double> steps;
    for (int tick = 0; tick < 27; tick++) {
        // Values created from C stay in mruby's arena until it is restored; doing that every tick
        // keeps it from growing over the loop.
        int arena = mrb_gc_arena_save(mrb);
        auto t0 = std::chrono::steady_clock::now();
        // Game time is simulated: it advances 16 ms per pass (100016, 100032, ...) however long
        // the pass really took.
        mrb_value now = mrb_int_value(mrb, (mrb_int)(ms += 16));
        game_call_runtime(sym___sdl_tick__, 1, &now);
        double tick_ms = ms_since(t0);
        auto t1 = std::chrono::steady_clock::now();
        audio_bridge_sync(mrb, current_game.runtime, tick);
        double sync_ms = ms_since(t1);
        mrb_gc_arena_restore(mrb, arena);
        int playing = 0;
        for (audio_source *s = audio_playlist; s; s = s->next) playing++;
        std::string dropped;
        // Emptied on every tick, quiet ones included, so a message found here belongs to this
        // tick; its text is copied before the entries are freed.
        log_entry *lines = log_detach_queue();
        for (log_entry *e = lines; e; e = e->next)
            if (strstr(e->text, "were not played")) dropped = e->text;
        log_free_entries(lines);
        if (tick_ms + sync_ms < 10) continue;  // a tick without sounds
        steps.push_back(tick_ms + sync_ms);
        printf("30,000 one-shots: runtime tick %.1f ms, audio sync %.1f ms, step %.1f ms; %d sources playing; log: %s\n",
               tick_ms, sync_ms, tick_ms + sync_ms, playing, dropped.c_str());
    }
    // The median, front and back below need at least one element.
    if (steps.empty()) return 1;
    std::sort(steps.begin(), steps.end());
    printf("step with 30,000 one-shots: median %.1f ms (min %.1f, max %.1f) over %zu steps; target under 100 ms\n",
           steps[steps.size() / 2], steps.front(), steps.back(), steps.size());
    audio_quit();
    std::string rm = std::string("rm -rf '") + dir + "'";
    return system(rm.c_str()) == 0 ? 0 : 1;
}
