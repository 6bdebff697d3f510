// The engine opened headless in the benchmark's own process: SDL video, the game folder and the
// executable's folder mounted (the default font ships there), logging, the cvars and a render
// context without a window shown. Null, with SDL's error text, when something cannot start.
#pragma once
#include <SDL.h>
#include <mruby.h>
#include <physfs.h>
#include <chrono>
#include <string>
#include "draw/scene_builder.h"
#include "draw/threadstream.h"
#include "host/cvar.h"
#include "host/simulation.h"
#include "host/log.h"
#include "host/metadata.h"
#include "host/symbols.h"
#include "render/render_context.h"

inline render_context *bench_open_headless_engine(const std::string &dir, bool shaders = false)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
    PHYSFS_init(nullptr);
    PHYSFS_mount(dir.c_str(), nullptr, 0);
    std::string exe = QUILLMOSS_EXE;
    PHYSFS_mount(exe.substr(0, exe.rfind('/')).c_str(), nullptr, 1);
    PHYSFS_setWriteDir(dir.c_str());
    log_init();
    if (!register_metadata_cvars() || !register_renderer_cvars()) return nullptr;
    cvar_set("renderer.start_headless", "true");
    cvar_set("renderer.vsync", "false");
    if (shaders) cvar_force_set("game_metadata.shaders", "true");
    render_context *ctx = render_context_new(false, false);
    if (ctx) current_render_context = ctx;
    return ctx;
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
    draw_build_scene(&current_game);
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
