// Prints the render thread's frame time on SDL's "opengl" renderer (offscreen video driver: EGL
// on Mesa) in a 1280x720 window, for two scenes, each without and with a game shader (the
// inverting HLSL shader of tests/games/shader_e2e, compiled by the runtime with the real tools):
//   - 10,000 moving sprites with the shader on the top-level pass (one full-screen shaded draw);
//   - 2,000 sprites of one 16x16 render target whose pass has the shader, so every sprite is a
//     shaded draw; the difference of the medians over 2,000 is the cost of one shaded draw.
// The frame is: interpret the scene, composite the top level (through the shader or not),
// present and wait for the GL work.
// Targets: the shaded full-screen frame fits a 60 Hz frame (16.7 ms); a shaded render-target
// draw costs under 5 us.
#include <SDL.h>
#include <lodepng.h>
#include <mruby.h>
#include <mruby/compile.h>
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
#include "host/cvar.h"
#include "app/simulation.h"
#include "host/log.h"
#include "host/metadata.h"
#include "host/symbols.h"
#include "render/game_shaders.h"
#include "render/render_context.h"
#include "render/scene_interpreter.h"

static const int warmup_steps = 30, measured_steps = 240, sprite_count = 10000, target_sprite_count = 2000;


static const char *const main_rb = R"(require "shaders/invert.hlsl"
def tick args
  if $targets
    rt = args.outputs[:rt]
    rt.w = 16
    rt.h = 16
    rt.sprites << { x: 0, y: 0, w: 16, h: 16, path: 'sprites/s.png' }
    rt.shader = { path: "shaders/invert.hlsl" } if $shaded
    args.state.rts ||= 2000.times.map { |i| { x: (i * 37) % 1264, y: (i * 53) % 704, w: 16, h: 16, path: :rt } }
    args.outputs.sprites << args.state.rts
    return
  end
  args.state.sprites ||= 10000.times.map { |i| { x: i % 1280, y: i % 720, w: 16, h: 16, path: 'sprites/s.png' } }
  args.state.sprites.each { |s| s[:x] = (s[:x] + 1) % 1280 }
  args.outputs.sprites << args.state.sprites
  args.outputs.shader = { path: "shaders/invert.hlsl" } if $shaded
end
)";

static double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[(size_t)(p * (double)(v.size() - 1) + 0.5)];
}

// Runs the game for warm-up and measured steps; answers the render frame times.
static std::vector<double> measure(render_context *ctx, bool targets, bool shaded, bool *applied)
{
    mrb_state *mrb = current_game.mrb;
    mrb_load_string(mrb, shaded ? "$shaded = true" : "$shaded = false");
    mrb_load_string(mrb, targets ? "$targets = true" : "$targets = false");
    static uint64_t ms = 100000;
    std::vector<double> frame_ms;
    *applied = false;
    for (int i = 0; i < warmup_steps + measured_steps; i++) {
        ThreadStream *s = threadstream_allocate();
        scene_write_header(s);
        current_scene_stream = s;
        int ai = mrb_gc_arena_save(mrb);
        mrb_value t = mrb_int_value(mrb, (mrb_int)(ms += 16));
        game_call_runtime(sym___sdl_tick__, 1, &t);
        mrb_gc_arena_restore(mrb, ai);
        mrb_incremental_gc(mrb);
        draw_build_scene(&current_game, s);
        current_scene_stream = nullptr;
        double t0 = now_ms();
        ctx->window_uncleared = 1;
        draw_scene(ctx, s, false);
        SDL_RenderPresent(ctx->renderer);
        bench_finish_frame(ctx->renderer);
        double t1 = now_ms();
        threadstream_free(s);
        shader_info info;
        if (draw_shader_info(targets ? "rt" : "", &info) && info.built) *applied = true;
        if (i >= warmup_steps) frame_ms.push_back(t1 - t0);
    }
    return frame_ms;
}

// Argument "targets": only the render-target scene (for profiling it alone).
int main(int argc, char **argv)
{
    bool targets_only = argc > 1 && std::string(argv[1]) == "targets";
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    char dir[] = "/tmp/loom_bench_shader_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string cmd = std::string("mkdir -p '") + dir + "/app' '" + dir + "/sprites' '" + dir + "/shaders'";
    if (system(cmd.c_str()) != 0) return 1;
    std::vector<uint8_t> px;
    for (int k = 0; k < 16 * 16; k++) px.insert(px.end(), {(uint8_t)(k * 7), 120, 200, 255});
    if (lodepng::encode(std::string(dir) + "/sprites/s.png", px, 16, 16) != 0) return 1;
    // The inverting shader of the whole-engine test's fixture game.
    std::ifstream shader(std::string(LOOM_TESTS_DIR) + "/games/shader_e2e/shaders/invert.hlsl");
    std::ofstream(std::string(dir) + "/shaders/invert.hlsl") << shader.rdbuf();
    std::ofstream(std::string(dir) + "/app/main.rb") << main_rb;
    render_context *ctx = bench_open_headless_engine(dir, true);
    if (!ctx) {
        fprintf(stderr, "render context: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SetWindowSize(ctx->window, 1280, 720);
    render_context_update_sizes(ctx);
    game_boot(ctx, "/opt/loom/quillmoss", "quillmoss", dir, dir);
    // The boot scene's grid record turns placement on; the boot scene is not drawn here, and
    // without it every sprite would be placed at size 0 and skipped.
    ctx->size_events_enabled = 1;
    SDL_RendererInfo info;
    SDL_zero(info);
    SDL_GetRendererInfo(ctx->renderer, &info);
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(ctx->renderer, &ow, &oh);
    printf("render frame: %s renderer (%s video), output %dx%d, %d sprites; %d frames measured after %d\n",
           info.name ? info.name : "?", SDL_GetCurrentVideoDriver(), ow, oh, sprite_count, measured_steps, warmup_steps);
    int status = 0;
    for (bool targets : {false, true}) {
        if (targets_only && !targets) continue;
        printf("%s\n", targets ? "2,000 sprites of a 16x16 render target, its pass shaded or not:"
                               : "10,000 sprites, the top-level pass shaded or not:");
        double medians[2] = {0, 0};
        for (bool shaded : {false, true}) {
            bool applied = false;
            std::vector<double> f = measure(ctx, targets, shaded, &applied);
            medians[shaded] = percentile(f, 0.5);
            printf("  %-22s median %6.2f ms, p99 %6.2f ms%s\n", shaded ? "with the shader:" : "without a shader:",
                   percentile(f, 0.5), percentile(f, 0.99), shaded && !applied ? "  (the shader was NOT applied)" : "");
            if (shaded && !applied) status = 1;
            fflush(stdout);
        }
        if (targets)
            printf("  per draw: %.2f us plain, %.2f us shaded: a shaded draw costs %.2f us more\n",
                   medians[0] * 1000.0 / target_sprite_count, medians[1] * 1000.0 / target_sprite_count,
                   (medians[1] - medians[0]) * 1000.0 / target_sprite_count);
    }
    for (log_entry *e = log_detach_queue(); e;) {
        log_entry *next = e->next;
        if (e->level >= LOG_LEVEL_WARN) fprintf(stderr, "%s\n", e->text);
        e->next = nullptr;
        log_free_entries(e);
        e = next;
    }
    draw_shader_quit();
    mrb_close(current_game.mrb);
    current_game.mrb = nullptr;
    current_render_context = nullptr;
    render_context_delete(ctx);
    log_quit();
    cvar_quit();
    PHYSFS_deinit();
    SDL_Quit();
    cmd = std::string("rm -rf '") + dir + "'";
    return system(cmd.c_str()) == 0 ? status : 1;
}
