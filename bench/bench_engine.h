// The engine opened headless in the benchmark's own process: SDL video, the game folder and the
// executable's folder mounted (the default font ships there), logging, the cvars (and the game's
// metadata when asked) and a render context without a window shown. Null, with SDL's error
// text, when something cannot start.
#pragma once
#include <SDL.h>
#include <SDL_opengl.h>
#include <mruby.h>
#include <physfs.h>
#include <chrono>
#include <string>
#include "draw/scene_builder.h"
#include "scene/threadstream.h"
#include "host/cvar.h"
#include "app/simulation.h"
#include "host/log.h"
#include "host/metadata.h"
#include "host/symbols.h"
#include "devservices/httpserver.h"
#include "render/render_context.h"

inline render_context *bench_open_headless_engine(const std::string &dir, bool shaders = false, bool game_metadata = false)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
    PHYSFS_init(nullptr);
    PHYSFS_mount(dir.c_str(), nullptr, 0);
    std::string exe = QUILLMOSS_EXE;
    PHYSFS_mount(exe.substr(0, exe.rfind('/')).c_str(), nullptr, 1);
    PHYSFS_setWriteDir(dir.c_str());
    log_init();
    if (!register_metadata_cvars() || !register_renderer_cvars() || !httpserver_register_cvars()) return nullptr;
    if (game_metadata) load_metadata("metadata/game_metadata.txt");
    cvar_set("renderer.start_headless", "true");
    cvar_set("renderer.vsync", "false");
    if (shaders) cvar_force_set("game_metadata.shaders", "true");
    render_context *ctx = render_context_new(false, false);
    if (ctx) current_render_context = ctx;
    return ctx;
}

// Stops a frame's clock only when the GL driver has finished it: everything drawn and presented
// so far. A read-back of the window after SDL_RenderPresent reads the next back buffer, which
// need not wait for the frame just presented (llvmpipe rasterises on threads of its own), so
// the read alone can stop the clock early; glFinish waits for all of it. Without OpenGL (the
// software renderer draws before it returns) the one-pixel read is all there is.
inline void bench_finish_frame(SDL_Renderer *renderer)
{
    typedef void(APIENTRY * finish_fn)();
    uint32_t pixel = 0;
    SDL_Rect one = {0, 0, 1, 1};
    SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_ABGR8888, &pixel, 4);
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || SDL_strcmp(info.name, "opengl") != 0) return;
    finish_fn finish = (finish_fn)SDL_GL_GetProcAddress("glFinish");
    if (finish) finish();
}

// Closes what bench_open_headless_engine opened.
inline void bench_close_headless_engine(render_context *ctx)
{
    current_render_context = nullptr;
    render_context_delete(ctx);
    log_free_entries(log_detach_queue());
    log_quit();
    cvar_quit();
    PHYSFS_deinit();
    SDL_Quit();
}

inline double bench_now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One simulation step of the booted game as the simulation thread takes it, without the render
// thread: the runtime's tick at `at_ms` (the game's code, the runtime's own work, then the
// collector's incremental step), then the scene built into a fresh stream, which the caller
// frees. `tick_ms` and `build_ms` receive the two parts' times.
inline ThreadStream *bench_step(uint64_t at_ms, double *tick_ms, double *build_ms)
{
    mrb_state *mrb = current_game.mrb;
    ThreadStream *s = threadstream_allocate();
    scene_write_header(s);
    current_scene_stream = s;
    int ai = mrb_gc_arena_save(mrb);
    double t0 = bench_now_ms();
    mrb_value t = mrb_int_value(mrb, (mrb_int)at_ms);
    game_call_runtime(sym___sdl_tick__, 1, &t);
    mrb_gc_arena_restore(mrb, ai);
    mrb_incremental_gc(mrb);
    double t1 = bench_now_ms();
    draw_build_scene(&current_game, s);
    double t2 = bench_now_ms();
    current_scene_stream = nullptr;
    *tick_ms = t1 - t0;
    *build_ms = t2 - t1;
    return s;
}

// Closes the game bench_step ran, so that the next can boot.
inline void bench_close_game()
{
    mrb_close(current_game.mrb);
    current_game.mrb = nullptr;
    current_game.runtime = mrb_nil_value();
}
