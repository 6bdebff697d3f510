// The engine opened headless in the benchmark's own process: SDL video, the game folder and the
// executable's folder mounted (the default font ships there), logging, the cvars and a render
// context without a window shown. Null, with SDL's error text, when something cannot start.
#pragma once
#include <SDL.h>
#include <physfs.h>
#include <string>
#include "host/cvar.h"
#include "host/log.h"
#include "host/metadata.h"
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
