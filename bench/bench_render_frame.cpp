// The render thread alone: a scene of N moving sprites (tests/games/bench_moving_sprites, one
// texture, no rotation) is recorded by stepping the game on this thread, then drawn here as the
// render thread draws the newest scene of a frame, presented and waited for, so that the GL
// driver (llvmpipe rasterises on threads of its own) has finished it before the clock stops.
// The window is 1280 x 720, the game's logical size, as in the frame comparison on Xvfb.
// For each count it prints:
//  - read: walking the scene's records alone;
//  - skipped: the scene interpreted as an older scene of a frame (its commands take effect,
//    its top-level passes draw nothing), what a render thread that fell behind pays per scene;
//  - frame: the scene drawn, presented and finished by the driver, and that time per sprite;
//    frame cpu: the processor time of this thread in it (the rest is waiting for the
//    rasteriser's threads);
//  - SDL alone: the same sprites drawn by plain SDL, one SDL_RenderCopyF each, straight into
//    the window, presented and finished.
// Figures are the 10th percentile and the median of the measured frames (on a shared machine
// the 10th percentile is the frame least disturbed by other work).
// Target: 300 ns of render-thread time per 2 px sprite.
//
// Usage: bench_render_frame [--size PX] [N...]   (default: 2 px; 10,000, 30,000 and 60,000)
//        bench_render_frame --png OUT_DIR GAME_DIR RECORDING
//          draws every scene of a render-stream recording (the cvar renderstream.filename) of
//          the game in GAME_DIR as the newest of a frame and writes each drawn window as
//          OUT_DIR/scene-NNNN.png, so that two builds can be compared pixel for pixel.
#include <SDL.h>
#include <mruby.h>
#include <physfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_engine.h"
#include "scene/scene_format.h"
#include "engine_runner.h"
#include "render/frame.h"
#include "render/scene_interpreter.h"
#include "render/sprite_batch.h"
#include "render/texture_cache.h"

static const int warmup_frames = 10;
static const int measured_frames = 60;

struct percentiles {
    double low = 0, median = 0;
};

static percentiles percentiles_of(std::vector<double> v)
{
    percentiles p;
    if (v.empty()) return p;
    std::sort(v.begin(), v.end());
    p.low = v[v.size() / 10];
    p.median = v[v.size() / 2];
    return p;
}

// The window's pixels as RGBA rows; empty when they cannot be read.
static std::vector<uint8_t> read_window(render_context *ctx, int *w, int *h)
{
    *w = *h = 0;
    if (SDL_GetRendererOutputSize(ctx->renderer, w, h) != 0 || *w <= 0 || *h <= 0) return {};
    std::vector<uint8_t> px((size_t)*w * *h * 4);
    if (SDL_RenderReadPixels(ctx->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, px.data(), *w * 4) != 0) return {};
    return px;
}


// ---- timing -----------------------------------------------------------------------------------

struct frame_figures {
    percentiles read_ms, skipped_ms, frame_ms, frame_cpu_ms, sdl_ms;
};

// One scene of n sprites of `size` px, as the game's first step builds it.
static ThreadStream *record_scene(render_context *ctx, const std::string &dir, int n, int size)
{
    engine_write_file(dir + "/bench_count.txt", std::to_string(n) + " 0 " + std::to_string(size));
    game_boot(ctx, "/opt/loom/quillmoss", "quillmoss", dir.c_str(), dir.c_str());
    double tick = 0, build = 0;
    ThreadStream *scene = nullptr;
    // A few steps, so that the runtime's first-tick work is behind it; the older scenes are
    // interpreted as skipped, so that their commands (the grid of the first tick) take effect.
    for (uint64_t ms = 100000; ms < 100000 + 16 * 4; ms += 16) {
        if (scene) draw_scene(ctx, scene, true);
        threadstream_free(scene);
        scene = bench_step(ms, &tick, &build);
    }
    bench_close_game();
    return scene;
}

static double time_read(ThreadStream *scene)
{
    double t0 = bench_now_ms();
    scene_read(scene->data, scene->write_pos, [](const scene_record *, void *) { return true; }, nullptr);
    return bench_now_ms() - t0;
}

static double time_skipped(render_context *ctx, ThreadStream *scene)
{
    double t0 = bench_now_ms();
    draw_scene(ctx, scene, true);
    SDL_RenderFlush(ctx->renderer);
    bench_finish_frame(ctx->renderer);
    return bench_now_ms() - t0;
}

// This thread's own processor time, in milliseconds.
static double thread_cpu_ms()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static double time_frame(render_context *ctx, ThreadStream *scene, double *cpu_ms)
{
    double t0 = bench_now_ms(), c0 = thread_cpu_ms();
    frame_draw_newest(ctx, scene);
    SDL_RenderPresent(ctx->renderer);
    bench_finish_frame(ctx->renderer);
    *cpu_ms = thread_cpu_ms() - c0;
    return bench_now_ms() - t0;
}

// The scene's sprites as window rectangles (the game's grid has its origin at the bottom left,
// and the window shows it at scale 1).
static std::vector<SDL_FRect> scene_sprite_rects(render_context *ctx, ThreadStream *scene)
{
    std::vector<SDL_FRect> rects;
    float height = (float)ctx->logical_h;
    scene_read_each(scene->data, scene->write_pos, [&](const scene_record &rec) {
        if (rec.layout_id != SCENE_TAG_SPRITE) return true;
        const scene_value *f = rec.fields;
        rects.push_back({f[SCENE_SPRITE_x].f, height - f[SCENE_SPRITE_y].f - f[SCENE_SPRITE_h].f, f[SCENE_SPRITE_w].f,
                         f[SCENE_SPRITE_h].f});
        return true;
    });
    return rects;
}

// Plain SDL drawing the same sprites: one SDL_RenderCopyF each, straight into the window.
static double time_sdl_alone(render_context *ctx, const std::vector<SDL_FRect> &rects)
{
    texture_ref tex;
    lookup_texture(ctx, "sprites/bunny.png", &tex);
    SDL_Renderer *r = ctx->renderer;
    double t0 = bench_now_ms();
    SDL_SetRenderTarget(r, nullptr);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    for (const SDL_FRect &dst : rects) SDL_RenderCopyF(r, tex.texture, nullptr, &dst);
    SDL_RenderPresent(r);
    bench_finish_frame(ctx->renderer);
    return bench_now_ms() - t0;
}

static frame_figures measure(render_context *ctx, ThreadStream *scene)
{
    std::vector<double> read, skipped, frame, frame_cpu, sdl;
    std::vector<SDL_FRect> rects = scene_sprite_rects(ctx, scene);
    for (int i = 0; i < warmup_frames + measured_frames; i++) {
        double r = time_read(scene);
        double s = time_skipped(ctx, scene);
        double cpu = 0;
        double f = time_frame(ctx, scene, &cpu);
        double a = time_sdl_alone(ctx, rects);
        if (i < warmup_frames) continue;
        read.push_back(r);
        skipped.push_back(s);
        frame.push_back(f);
        frame_cpu.push_back(cpu);
        sdl.push_back(a);
    }
    return {percentiles_of(read), percentiles_of(skipped), percentiles_of(frame), percentiles_of(frame_cpu), percentiles_of(sdl)};
}

static const char *renderer_name(render_context *ctx)
{
    SDL_RendererInfo info;
    if (!ctx->renderer || SDL_GetRendererInfo(ctx->renderer, &info) != 0) return "none";
    return info.name;
}

// ---- pixels of a recording --------------------------------------------------------------------

static bool write_png(const std::string &path, const std::vector<uint8_t> &px, int w, int h)
{
    size_t len = 0;
    uint8_t *png = encode_png(px.data(), w, h, w, h, &len);
    if (!png) return false;
    FILE *f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(png, 1, len, f) == len;
    if (f) fclose(f);
    SDL_free(png);
    return ok;
}

// Every scene of the recording, in order, drawn as the newest of a frame.
static int png_run(const std::string &out_dir, const std::string &game_dir, const std::string &recording)
{
    std::string data = engine_read_file(recording);
    if (data.size() < 12 || memcmp(data.data(), "QMRENDER", 8) != 0) {
        fprintf(stderr, "%s is not a render-stream recording\n", recording.c_str());
        return 1;
    }
    render_context *ctx = bench_open_headless_engine(game_dir, false, true);
    if (!ctx) {
        fprintf(stderr, "render context: %s\n", SDL_GetError());
        return 1;
    }
    ctx->game_dir = nullptr;  // scenes that take screenshots write nothing here
    size_t pos = 12;
    int index = 0, written = 0;
    while (pos + 4 <= data.size()) {
        uint32_t len = 0;
        memcpy(&len, data.data() + pos, 4);
        pos += 4;
        if (pos + len > data.size()) break;
        ThreadStream *scene = threadstream_allocate();
        threadstream_reserve(scene, len);
        memcpy(scene->data, data.data() + pos, len);
        scene->write_pos = len;
        pos += len;
        frame_draw_newest(ctx, scene);
        int w = 0, h = 0;
        std::vector<uint8_t> px = read_window(ctx, &w, &h);
        SDL_RenderPresent(ctx->renderer);
        threadstream_free(scene);
        char name[32];
        snprintf(name, sizeof name, "/scene-%04d.png", index++);
        if (!px.empty() && write_png(out_dir + name, px, w, h)) written++;
    }
    printf("%s: %d scenes, %d written (%s renderer)\n", recording.c_str(), index, written, renderer_name(ctx));
    bench_close_headless_engine(ctx);
    return written == index && index > 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc == 5 && std::string(argv[1]) == "--png") return png_run(argv[2], argv[3], argv[4]);
    int size = 2;
    std::vector<int> counts;
    for (int i = 1; i < argc; i++) {
        if (std::string(argv[i]) == "--size" && i + 1 < argc) size = atoi(argv[++i]);
        else counts.push_back(atoi(argv[i]));
    }
    if (counts.empty()) counts = {10000, 30000, 60000};
    if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::string dir = engine_temp_game("bench_moving_sprites");
    render_context *ctx = bench_open_headless_engine(dir);
    if (!ctx || !ctx->renderer) {
        fprintf(stderr, "render context: %s\n", SDL_GetError());
        return 1;
    }
    // The window of the frame comparison (a 1280 x 720 screen), whatever display the driver
    // reports: the game's logical size at scale 1.
    SDL_SetWindowSize(ctx->window, 1280, 720);
    render_context_update_sizes(ctx);
    printf("target: <= 300 ns of render-thread time per 2 px sprite\n");
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(ctx->renderer, &out_w, &out_h);
    printf("%s renderer, %s video driver, %d x %d window, %d px sprites of one texture; 10th percentile / median of %d frames\n",
           renderer_name(ctx), getenv("SDL_VIDEODRIVER"), out_w, out_h, size, measured_frames);
    printf("%7s | %17s | %17s | %17s %9s | %17s %9s | %17s\n", "sprites", "read ms", "skipped ms", "frame ms", "ns/sprite",
           "frame cpu ms", "ns/sprite", "SDL alone ms");
    fflush(stdout);
    for (int n : counts) {
        ThreadStream *scene = record_scene(ctx, dir, n, size);
        frame_figures f = measure(ctx, scene);
        threadstream_free(scene);
        printf("%7d | %7.2f / %7.2f | %7.2f / %7.2f | %7.2f / %7.2f %9.0f | %7.2f / %7.2f %9.0f | %7.2f / %7.2f\n", n,
               f.read_ms.low, f.read_ms.median, f.skipped_ms.low, f.skipped_ms.median, f.frame_ms.low, f.frame_ms.median,
               f.frame_ms.low * 1e6 / n, f.frame_cpu_ms.low, f.frame_cpu_ms.median, f.frame_cpu_ms.low * 1e6 / n,
               f.sdl_ms.low, f.sdl_ms.median);
        fflush(stdout);
    }
    bench_close_headless_engine(ctx);
    engine_remove_tree(dir);
    return 0;
}
