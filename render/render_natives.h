// The renderer's natives on FFI::Misc: calcstringbox and calcspritebox.
#pragma once
#include <mruby.h>
#include "render/render_context.h"

// Defines them on misc for the context ctx (may be null: no fonts, no textures loaded).
void render_natives_define(mrb_state *mrb, struct RClass *misc, render_context *ctx);
// The context they measure in from now on.
void render_natives_bind(render_context *ctx);

// FFI::Misc#calcstringbox(text, size_enum, font_path) -> [width, height] in the font at
// (size_enum * 2 + 22) pixels; [0, 0] without a render context or font.
mrb_value ffi_misc_calcstringbox(mrb_state *mrb, mrb_value self);
