// Prints, for 1,000, 10,000 and 50,000 moving sprites (Hashes with x, y, w, h, path), the
// median and 99th-percentile time of the simulation step (the game's Ruby plus building the
// scene), the scene builder's own cost per sprite, the time to decode the scene with the reader,
// and the render thread's frame: interpreting the scene and drawing it with SDL's software
// renderer under the dummy video driver, then presenting.
// Targets: 10,000 sprites within 8 ms per step; the builder under 300 ns per sprite.
#include <SDL.h>
#include <lodepng.h>
#include <mruby.h>
#include <physfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_engine.h"
#include "draw/scene_builder.h"
#include "scene/scene_format.h"
#include "host/cvar.h"
#include "app/simulation.h"
#include "host/log.h"
#include "host/metadata.h"
#include "host/symbols.h"
#include "render/render_context.h"
#include "render/scene_interpreter.h"

static int warmup_steps = 20;
static int measured_steps = 120;

static double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = (size_t)(p * (double)(v.size() - 1) + 0.5);
    return v[i];
}

// A 16 x 16 sprite image with an opaque border and a translucent middle, so the renderer blends.
static bool write_sprite_png(const std::string &path)
{
    std::vector<uint8_t> px;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            bool edge = x == 0 || y == 0 || x == 15 || y == 15;
            px.insert(px.end(), {(uint8_t)(x * 16), (uint8_t)(y * 16), 200, (uint8_t)(edge ? 255 : 160)});
        }
    return lodepng::encode(path, px, 16, 16) == 0;
}

static void run(render_context *ctx, int n, const char *dir)
{
    char main_rb[1024];
    // The game tells the renderer its grid origin once, as the runtime's grid does for a game.
    SDL_snprintf(main_rb, sizeof main_rb,
                 "def tick args\n"
                 "  $loom.ffi_draw.set_grid(false) if Kernel.tick_count == 0\n"
                 "  args.state.sprites ||= %d.times.map { |i| { x: i %% 1280, y: i %% 720, w: 16, h: 16, path: 'sprites/s.png' } }\n"
                 "  args.state.sprites.each { |s| s[:x] = (s[:x] + 1) %% 1280 }\n"
                 "  args.outputs.sprites << args.state.sprites\n"
                 "end\n",
                 n);
    std::string app = std::string(dir) + "/app";
    std::ofstream(app + "/main.rb") << main_rb;
    game_boot(ctx, "/opt/loom/quillmoss", "quillmoss", dir, dir);
    uint64_t ms = 100000;
    std::vector<double> step_ms, build_ms, decode_ms, frame_ms;
    for (int i = 0; i < warmup_steps + measured_steps; i++) {
        double tick = 0, build = 0;
        ThreadStream *s = bench_step(ms += 16, &tick, &build);
        double t2 = bench_now_ms();
        scene_read_result r = scene_read_stream(s, nullptr, nullptr);
        double t3 = bench_now_ms();
        ctx->window_uncleared = 1;
        draw_scene(ctx, s, false);
        SDL_RenderPresent(ctx->renderer);
        double t4 = bench_now_ms();
        threadstream_free(s);
        if (i < warmup_steps) continue;  // boot, first ticks, buffer growth, texture load
        if (r.records < n) fprintf(stderr, "  warning: %d records for %d sprites\n", r.records, n);
        step_ms.push_back(tick + build);
        build_ms.push_back(build);
        decode_ms.push_back(t3 - t2);
        frame_ms.push_back(t4 - t3);
    }
    double build = percentile(build_ms, 0.5);
    printf("%6d sprites | step median %6.2f ms, p99 %6.2f ms | builder median %6.2f ms = %4.0f ns/sprite | "
           "decode median %5.2f ms | render frame median %7.2f ms, p99 %7.2f ms\n",
           n, percentile(step_ms, 0.5), percentile(step_ms, 0.99), build, build * 1e6 / n, percentile(decode_ms, 0.5),
           percentile(frame_ms, 0.5), percentile(frame_ms, 0.99));
    fflush(stdout);
    bench_close_game();
}

// Arguments, for profiling short runs: [sprite count [measured steps]].
int main(int argc, char **argv)
{
    std::vector<int> counts = {1000, 10000, 50000};
    if (argc > 1) counts = {atoi(argv[1])};
    if (argc > 2) measured_steps = std::max(1, atoi(argv[2]));
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    char dir[] = "/tmp/loom_bench_sprites_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string cmd = std::string("mkdir -p '") + dir + "/app' '" + dir + "/sprites'";
    if (system(cmd.c_str()) != 0 || !write_sprite_png(std::string(dir) + "/sprites/s.png")) return 1;
    render_context *ctx = bench_open_headless_engine(dir);
    if (!ctx) {
        fprintf(stderr, "render context: %s\n", SDL_GetError());
        return 1;
    }
    int ww = 0, wh = 0;
    SDL_GetWindowSize(ctx->window, &ww, &wh);
    printf("targets: 10,000 sprites within 8 ms per simulation step; builder under 300 ns per sprite\n");
    SDL_RendererInfo info;
    SDL_zero(info);
    SDL_GetRendererInfo(ctx->renderer, &info);
    printf("render frame: %s renderer (%s video), window %dx%d, logical %dx%d; %d steps measured after %d\n",
           info.name ? info.name : "?", SDL_GetCurrentVideoDriver(), ww, wh, (int)ctx->logical_w, (int)ctx->logical_h, measured_steps, warmup_steps);
    for (int n : counts) run(ctx, n, dir);
    bench_close_headless_engine(ctx);
    cmd = std::string("rm -rf '") + dir + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
