// The native hub: installs every native class the runtime and games use into a fresh VM.
#pragma once
#include <mruby.h>
#include "render/render_context.h"

struct game;

void ffi_init(game *g, const char *game_dir, const char *base_dir, mrb_state *mrb, render_context *ctx);
