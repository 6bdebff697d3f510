// The moving-sprite benchmark (tests/games/bench_moving_sprites) for 10,000, 20,000, 30,000 and
// 40,000 sprites. For each count it prints:
//  - live: the whole engine with its threads (simulation at 60 Hz, render thread drawing with
//    the offscreen video driver's OpenGL renderer, or the dummy driver's software renderer when
//    offscreen cannot start), run in a child process of this program: ticks per second,
//    rendered frames per second, and the game's own Ruby loop per sprite, over a steady window;
//  - step: the same game stepped on this thread without the render thread: the runtime's tick
//    (the game's loop, the runtime's own work around it and the incremental collection) and the
//    scene builder reading the real runtime's outputs, each per sprite.
//  - frame: the render thread's share of one tick, the built scene drawn, presented and
//    waited for until the GL driver has finished it; and, for comparison, the same count of 32x32
//    alpha-blended sprites of one texture drawn by SDL alone (SDL_RenderCopyF), also waited for:
//    the renderer's own limit on this machine, whatever the engine does.
// Targets: 30,000 sprites at 60 ticks and 60 rendered frames per second; the builder at or under
// 100 ns per sprite.
#include <SDL.h>
#include <mruby.h>
#include <mruby/variable.h>
#include <physfs.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_engine.h"
#include "draw/scene_builder.h"
#include "engine_runner.h"
#include "host/cvar.h"
#include "app/simulation.h"
#include "host/log.h"
#include "app/main.h"
#include "host/metadata.h"
#include "host/symbols.h"
#include "render/render_context.h"
#include "render/scene_interpreter.h"

static const int live_warmup_ms = 2500;
static const int live_window_ms = 6000;
static const int step_warmup = 10;
static const int step_measured = 60;

// The tenth percentile: on a shared machine the steps least disturbed by other work.
static double low_percentile(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 10];
}

// "ticks microseconds" as the game writes it every 60 ticks.
static bool read_ruby_stats(const std::string &path, long long *ticks, long long *us)
{
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return false;
    bool ok = fscanf(f, "%lld %lld", ticks, us) == 2;
    fclose(f);
    return ok;
}

// ---- live: the whole engine, in a child process -------------------------------------------

// Runs the engine in this process on a copy of the game and writes one line to `result_path`:
// "ticks_per_s fps ruby_us_per_tick".
static int live_child(int n, const char *result_path)
{
    std::string dir = engine_temp_game("bench_moving_sprites");
    engine_write_file(dir + "/bench_count.txt", std::to_string(n) + " 0");
    std::string exe = QUILLMOSS_EXE;
    std::vector<std::string> args = {exe, dir};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    engine_start((int)args.size(), argv.data());
    render_context *ctx = current_render_context;
    double start = bench_now_ms(), window_start = 0;
    int32_t ticks0 = 0;
    uint32_t frames0 = 0;
    long long rticks0 = 0, rus0 = 0;
    bool in_window = false;
    for (;;) {
        if (engine_frame()) break;
        double t = bench_now_ms() - start;
        if (!in_window && t >= live_warmup_ms) {
            // The game's stats file moves every 60 ticks; take the window from one update.
            long long rt = 0, ru = 0;
            read_ruby_stats(dir + "/bench_ruby.txt", &rt, &ru);
            if (rt != rticks0 && rticks0 != 0) {
                in_window = true;
                window_start = bench_now_ms();
                ticks0 = ctx->global_tick_count.load();
                frames0 = ctx->frame_count;
            }
            rticks0 = rt;
            rus0 = ru;
        }
        if (in_window && bench_now_ms() - window_start >= live_window_ms) break;
        if (t > 60000) break;
    }
    double span_s = (bench_now_ms() - window_start) / 1000.0;
    int32_t ticks1 = ctx->global_tick_count.load();
    uint32_t frames1 = ctx->frame_count;
    current_clock.quit = 1;
    engine_finish();
    long long rticks1 = 0, rus1 = 0;
    read_ruby_stats(dir + "/bench_ruby.txt", &rticks1, &rus1);
    engine_remove_tree(dir);
    FILE *out = fopen(result_path, "w");
    if (!out || !in_window) return 1;
    double ruby_us = rticks1 > rticks0 ? (double)(rus1 - rus0) / (double)(rticks1 - rticks0) : 0;
    fprintf(out, "%.2f %.2f %.1f\n", (ticks1 - ticks0) / span_s, (frames1 - frames0) / span_s, ruby_us);
    fclose(out);
    return 0;
}

struct live_figures {
    bool ok = false;
    double ticks_per_s = 0, fps = 0, ruby_us = 0;
};

static live_figures live_run(int n, const char *video_driver)
{
    live_figures f;
    char result[] = "/tmp/quillmoss-bench-live-XXXXXX";
    int fd = mkstemp(result);
    if (fd < 0) return f;
    close(fd);
    std::string count = std::to_string(n);
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return f;
    self[len] = 0;
    char *argv[] = {self, (char *)"--live", count.data(), result, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    setenv("SDL_VIDEODRIVER", video_driver, 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) == 0 && waitpid(pid, &status, 0) == pid &&
        WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        FILE *in = fopen(result, "r");
        if (in) {
            f.ok = fscanf(in, "%lf %lf %lf", &f.ticks_per_s, &f.fps, &f.ruby_us) == 3;
            fclose(in);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    unlink(result);
    return f;
}

// ---- step: the simulation's work on this thread ----------------------------------------------

struct step_figures {
    double tick_ms = 0, ruby_ms = 0, build_ms = 0, render_ms = 0, sdl_ms = 0;
};

static step_figures step_run(render_context *ctx, int n, const std::string &dir)
{
    engine_write_file(dir + "/bench_count.txt", std::to_string(n) + " 0");
    game_boot(ctx, "/opt/loom/quillmoss", "quillmoss", dir.c_str(), dir.c_str());
    mrb_state *mrb = current_game.mrb;
    mrb_sym ruby_us = mrb_intern_lit(mrb, "$bench_ruby_us");
    uint64_t ms = 100000;
    std::vector<double> tick_ms, ruby_ms, build_ms, render_ms;
    for (int i = 0; i < step_warmup + step_measured; i++) {
        mrb_value before = mrb_gv_get(mrb, ruby_us);
        double tick = 0, build = 0;
        ThreadStream *s = bench_step(ms += 16, &tick, &build);
        mrb_value after = mrb_gv_get(mrb, ruby_us);
        // The render thread's share: the scene drawn and presented, waited for so that the frame
        // is finished by the GL driver (llvmpipe draws on threads of its own) before the clock stops.
        double t3 = bench_now_ms();
        if (ctx->renderer) {
            draw_scene(ctx, s, false);
            SDL_RenderPresent(ctx->renderer);
            bench_finish_frame(ctx->renderer);
        }
        double t4 = bench_now_ms();
        threadstream_free(s);
        if (i < step_warmup) continue;
        tick_ms.push_back(tick);
        build_ms.push_back(build);
        render_ms.push_back(t4 - t3);
        if (mrb_integer_p(before) && mrb_integer_p(after))
            ruby_ms.push_back((double)(mrb_integer(after) - mrb_integer(before)) / 1000.0);
    }
    bench_close_game();
    return {low_percentile(tick_ms), low_percentile(ruby_ms), low_percentile(build_ms), low_percentile(render_ms)};
}

// Milliseconds for plain SDL to draw `n` 32x32 sprites of one alpha-blended texture into the
// window, present and read one pixel back (the median of 15 frames).
static double sdl_reference_ms(render_context *ctx, int n)
{
    SDL_Renderer *r = ctx->renderer;
    if (!r) return 0;
    SDL_Texture *tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 32, 32);
    if (!tex) return 0;
    std::vector<uint32_t> pixels(32 * 32);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = i % 7 ? 0xff4080ffu : 0;
    SDL_UpdateTexture(tex, nullptr, pixels.data(), 32 * 4);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    std::vector<double> frames;
    uint32_t seed = 20;
    for (int f = 0; f < 15; f++) {
        double t0 = bench_now_ms();
        SDL_SetRenderTarget(r, nullptr);
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        for (int i = 0; i < n; i++) {
            seed = seed * 1664525u + 1013904223u;
            SDL_FRect dst = {(float)(seed >> 8) / (float)(1u << 24) * 1248.0f, (float)(seed & 0xffff) / 65536.0f * 688.0f, 32, 32};
            SDL_RenderCopyF(r, tex, nullptr, &dst);
        }
        SDL_RenderPresent(r);
        bench_finish_frame(r);
        frames.push_back(bench_now_ms() - t0);
    }
    SDL_DestroyTexture(tex);
    std::sort(frames.begin(), frames.end());
    return frames[frames.size() / 2];
}

// The offscreen driver when it starts here (OpenGL on EGL), else the dummy driver.
static const char *video_driver_choose()
{
    const char *set = getenv("SDL_VIDEODRIVER");
    if (set && *set) return set;
    if (SDL_VideoInit("offscreen") == 0) {
        SDL_Window *w = SDL_CreateWindow("probe", 0, 0, 64, 64, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
        bool ok = w != nullptr;
        if (w) SDL_DestroyWindow(w);
        SDL_VideoQuit();
        if (ok) return "offscreen";
    }
    return "dummy";
}

// Arguments: [--step] [sprite count...]: only those counts; --step leaves out the live runs (for
// profiling the simulation's work). `--live N result` is the child mode.
int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--live") return live_child(atoi(argv[2]), argv[3]);
    std::vector<int> counts = {10000, 20000, 30000, 40000};
    bool step_only = argc > 1 && std::string(argv[1]) == "--step";
    if (argc > (step_only ? 2 : 1)) {
        counts.clear();
        for (int i = step_only ? 2 : 1; i < argc; i++) counts.push_back(atoi(argv[i]));
    }
    const char *driver = video_driver_choose();
    printf("targets: 30,000 sprites at 60 ticks/s and 60 rendered fps; builder <= 100 ns per sprite\n");
    printf("live: whole engine, %s video driver, %d ms window after %d ms; step: one thread, 10th percentile of %d steps\n",
           driver, live_window_ms, live_warmup_ms, step_measured);
    printf("%6s | %8s %8s %10s | %9s %10s %12s %10s %10s %10s\n", "sprites", "ticks/s", "fps", "ruby/spr", "step tick",
           "ruby/spr", "runtime/spr", "build/spr", "frame", "SDL alone");
    fflush(stdout);
    std::string dir = engine_temp_game("bench_moving_sprites");
    setenv("SDL_VIDEODRIVER", driver, 1);
    render_context *ctx = bench_open_headless_engine(dir);
    if (!ctx) {
        fprintf(stderr, "render context: %s\n", SDL_GetError());
        return 1;
    }
    std::vector<step_figures> steps;
    for (int n : counts) {
        steps.push_back(step_run(ctx, n, dir));
        steps.back().sdl_ms = sdl_reference_ms(ctx, n);
    }
    bench_close_headless_engine(ctx);
    engine_remove_tree(dir);
    int failures = 0;
    for (size_t i = 0; i < counts.size(); i++) {
        int n = counts[i];
        live_figures live = step_only ? live_figures{} : live_run(n, driver);
        if (!live.ok && !step_only) failures++;
        const step_figures &s = steps[i];
        printf("%6d | %8.2f %8.2f %7.0f ns | %6.2f ms %7.0f ns %9.0f ns %7.0f ns %7.2f ms %7.2f ms\n", n, live.ticks_per_s,
               live.fps, live.ruby_us * 1000.0 / n, s.tick_ms, s.ruby_ms * 1e6 / n, (s.tick_ms - s.ruby_ms) * 1e6 / n,
               s.build_ms * 1e6 / n, s.render_ms, s.sdl_ms);
        fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
