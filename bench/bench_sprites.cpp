// Prints, for 1,000, 10,000 and 50,000 moving sprites (Hashes with x, y, w, h, path), the
// median and 99th-percentile time of the simulation step (the game's Ruby plus building the
// scene) and the scene builder's own cost per sprite. The render thread's frame needs a
// window; headless, the time to decode the scene with the reader stands in for it.
// Targets: 10,000 sprites within 8 ms per step; the builder under 300 ns per sprite.
#include <SDL.h>
#include <physfs.h>
#include <mruby.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "draw/scene_builder.h"
#include "draw/scene_format.h"
#include "host/cvar.h"
#include "host/game.h"
#include "host/log.h"
#include "host/symbols.h"

static double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = (size_t)(p * (double)(v.size() - 1));
    return v[i];
}

static void run(int n, const char *dir)
{
    char main_rb[1024];
    SDL_snprintf(main_rb, sizeof main_rb,
                 "def tick args\n"
                 "  args.state.sprites ||= %d.times.map { |i| { x: i %% 1280, y: i %% 720, w: 16, h: 16, path: 'sprites/s.png' } }\n"
                 "  args.state.sprites.each { |s| s[:x] = (s[:x] + 1) %% 1280 }\n"
                 "  args.outputs.sprites << args.state.sprites\n"
                 "end\n",
                 n);
    std::string app = std::string(dir) + "/app";
    std::string cmd = "mkdir -p '" + app + "'";
    if (system(cmd.c_str()) != 0) return;
    std::ofstream(app + "/main.rb") << main_rb;
    game_boot(nullptr, "/opt/loom/quillmoss", "quillmoss", dir, dir);
    mrb_state *mrb = current_game.mrb;
    uint64_t ms = 100000;
    std::vector<double> step_ms, build_ms, decode_ms;
    for (int i = 0; i < 180; i++) {
        ThreadStream *s = threadstream_allocate();
        scene_write_header(s);
        current_scene_stream = s;
        int ai = mrb_gc_arena_save(mrb);
        double t0 = now_ms();
        mrb_value t = mrb_int_value(mrb, (mrb_int)(ms += 16));
        game_call_runtime(sym___sdl_tick__, 1, &t);
        mrb_gc_arena_restore(mrb, ai);
        mrb_incremental_gc(mrb);
        double t1 = now_ms();
        draw_build_scene();
        double t2 = now_ms();
        current_scene_stream = nullptr;
        scene_read_result r = scene_read_stream(s, nullptr, nullptr);
        double t3 = now_ms();
        threadstream_free(s);
        if (i < 30) continue;  // boot, first ticks, buffer growth
        if (r.records < n) fprintf(stderr, "  warning: %d records for %d sprites\n", r.records, n);
        step_ms.push_back(t2 - t0);
        build_ms.push_back(t2 - t1);
        decode_ms.push_back(t3 - t2);
    }
    printf("%6d sprites: step median %.2f ms, p99 %.2f ms | builder median %.2f ms = %.0f ns/sprite | "
           "scene decode median %.2f ms, p99 %.2f ms\n",
           n, percentile(step_ms, 0.5), percentile(step_ms, 0.99), percentile(build_ms, 0.5),
           percentile(build_ms, 0.5) * 1e6 / n, percentile(decode_ms, 0.5), percentile(decode_ms, 0.99));
    mrb_close(current_game.mrb);
    current_game.mrb = nullptr;
    current_game.runtime = mrb_nil_value();
}

int main()
{
    char dir[] = "/tmp/loom_bench_sprites_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    SDL_Init(0);
    PHYSFS_init(nullptr);
    PHYSFS_mount(dir, nullptr, 0);
    PHYSFS_setWriteDir(dir);
    log_init();
    printf("targets: 10,000 sprites within 8 ms per simulation step; builder under 300 ns per sprite\n");
    for (int n : {1000, 10000, 50000}) run(n, dir);
    printf("render frame: not measured headless (needs the renderer's window); decode time shown instead\n");
    log_free_entries(log_detach_queue());
    log_quit();
    PHYSFS_deinit();
    std::string cmd = std::string("rm -rf '") + dir + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
