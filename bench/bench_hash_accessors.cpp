// Prints the cost of one Hash property access ({x: 1}.x, h.x = 2) in the engine's runtime: the
// readers and writers defined at boot for the primitive keys (x), those defined on first use
// (vx), and Hash#[] / Hash#[]= for comparison, each net of an empty loop of the same length, and
// the moving-sprite benchmark's loop body per sprite.
// Target: the property readers and writers at least 1.5 times faster per call than before the
// fast path (the figures before and after are in the closing note of the change).
#include <SDL.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <physfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "engine_runner.h"
#include "host/cvar.h"
#include "app/simulation.h"
#include "host/log.h"
#include "host/metadata.h"

static const char *bench_ruby = R"RUBY(
def bench_empty h, n
  i = 0
  while i < n
    i += 1
  end
end

def bench_sprite_body h, n
  i = 0
  while i < n
    h.x += h.vx
    h.y += h.vy
    h.vx = -h.vx if h.x < 0 || h.x > 1248
    h.vy = -h.vy if h.y < 0 || h.y > 688
    i += 1
  end
end

def bench_hash
  h = { x: 10.5, y: 20.5, w: 32, h: 32, path: "sprites/bunny.png", vx: 1.25, vy: -0.75 }
  h.vx
  h.vy
  h.vx = 1.25
  h.vy = -0.75
  h
end
)RUBY";

// The best of 15 runs: the least disturbed by other work on the machine.
// The timed loops: each iteration makes the call 8 times, so the loop's own cost weighs less.
static const struct {
    const char *label, *method, *call;
} bench_cases[] = {
    {"h.x      (reader defined at boot)", "bench_x", "h.x"},
    {"h.x = v  (writer defined at boot)", "bench_x_set", "h.x = i"},
    {"h.vx     (reader defined on first use)", "bench_vx", "h.vx"},
    {"h.vx = v (writer defined on first use)", "bench_vx_set", "h.vx = i"},
    {"h[:x]    (Hash#[], for comparison)", "bench_index", "h[:x]"},
    {"h[:x] = v (Hash#[]=, for comparison)", "bench_index_set", "h[:x] = i"},
};

static std::string bench_loops_ruby()
{
    std::string ruby;
    for (const auto &c : bench_cases) {
        ruby += std::string("def ") + c.method + " h, n\n  i = 0\n  while i < n\n    ";
        for (int k = 0; k < 8; k++) ruby += std::string(k ? "; " : "") + c.call;
        ruby += "\n    i += 1\n  end\nend\n";
    }
    return ruby;
}

static double time_call(mrb_state *mrb, const char *method, mrb_value hash, mrb_int n)
{
    double best = 1e30;
    for (int rep = 0; rep < 15; rep++) {
        mrb_value args[2] = {hash, mrb_int_value(mrb, n)};
        auto t0 = std::chrono::steady_clock::now();
        mrb_funcall_argv(mrb, mrb_top_self(mrb), mrb_intern_cstr(mrb, method), 2, args);
        auto t1 = std::chrono::steady_clock::now();
        if (mrb->exc) {
            fprintf(stderr, "%s raised\n", method);
            mrb->exc = nullptr;
            return -1;
        }
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / (double)n);
    }
    return best;
}

int main()
{
    std::string dir = engine_temp_game();
    engine_write_file(dir + "/app/main.rb", "def tick args; end\n");
    PHYSFS_init(nullptr);
    PHYSFS_mount(dir.c_str(), nullptr, 0);
    PHYSFS_setWriteDir(dir.c_str());
    log_init();
    if (!register_metadata_cvars()) return 1;
    game_boot(nullptr, "/opt/loom/quillmoss", "quillmoss", dir.c_str(), dir.c_str());
    mrb_state *mrb = current_game.mrb;
    mrb_load_string(mrb, bench_ruby);
    mrb_load_string(mrb, bench_loops_ruby().c_str());
    if (mrb->exc) return 1;
    mrb_value hash = mrb_funcall_argv(mrb, mrb_top_self(mrb), mrb_intern_lit(mrb, "bench_hash"), 0, nullptr);
    mrb_gc_register(mrb, hash);
    const mrb_int n = 500000;
    double empty = time_call(mrb, "bench_empty", hash, n);
    printf("Hash property accessors, ns per call: loops of %lld iterations of 8 calls, best of 15, net of the empty\n"
           "loop (%.1f ns per iteration):\n",
           (long long)n, empty);
    for (const auto &c : bench_cases) printf("  %-42s %6.1f ns\n", c.label, (time_call(mrb, c.method, hash, n) - empty) / 8);
    printf("  %-42s %6.1f ns\n", "moving-sprite loop body (per sprite)", time_call(mrb, "bench_sprite_body", hash, n) - empty);
    mrb_gc_unregister(mrb, hash);
    mrb_close(mrb);
    current_game.mrb = nullptr;
    log_free_entries(log_detach_queue());
    log_quit();
    cvar_quit();
    PHYSFS_deinit();
    engine_remove_tree(dir);
    return 0;
}
