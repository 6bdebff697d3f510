// The renderer's natives on FFI::Misc: measuring a text in a font and a sprite file.
#include "render/render_natives.h"

#include <mruby/array.h>

#include "render/font_atlas.h"
#include "render/texture_cache.h"

// The render context whose fonts and textures the natives measure (null: none).
static render_context *render_natives_context;

mrb_value ffi_misc_calcstringbox(mrb_state *mrb, mrb_value self)
{
    char *text = nullptr, *font_path = nullptr;
    mrb_float size_enum = 0;
    mrb_get_args(mrb, "zfz", &text, &size_enum, &font_path);
    float size = (float)(size_enum * 2.0 + 22.0);
    float width = 0, height = 0;
    font_atlas *atlas = lookup_font(render_natives_context, font_path);
    if (atlas) fontatlas_calcstringrect_uncached(atlas, text, &width, &height, size);
    mrb_value pair[2] = {mrb_float_value(mrb, width), mrb_float_value(mrb, height)};
    return mrb_ary_new_from_values(mrb, 2, pair);
}

// The size of a sprite: the loaded texture's when the render thread has it, else the image
// file's header; [256, 256] (the missing pattern) when the file cannot be read. The texture
// map belongs to the render thread, so it is only read under its lock and never added to.
static mrb_value ffi_misc_calcspritebox(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    int32_t w = 0, h = 0;
    if (!render_natives_context || !texture_cache_peek_size(render_natives_context, path, &w, &h)) {
        int iw = 0, ih = 0;
        if (!load_image_only_dimensions(path, &iw, &ih)) {
            iw = 256;
            ih = 256;
        }
        w = iw;
        h = ih;
    }
    if (w == -1) return mrb_nil_value();
    mrb_value pair[2] = {mrb_int_value(mrb, w), mrb_int_value(mrb, h)};
    return mrb_ary_new_from_values(mrb, 2, pair);
}

void render_natives_bind(render_context *ctx)
{
    render_natives_context = ctx;
}

void render_natives_define(mrb_state *mrb, struct RClass *misc, render_context *ctx)
{
    render_natives_bind(ctx);
    mrb_define_method(mrb, misc, "calcstringbox", ffi_misc_calcstringbox, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc, "calcspritebox", ffi_misc_calcspritebox, MRB_ARGS_REQ(1));
}
