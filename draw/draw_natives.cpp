// FFI::Draw: the class the runtime draws and commands the window through.
// Every method exists from the first boot so the runtime can call it; the ones that pack
// scene records are filled in by the draw module, the rest answer nil.
#include "draw/draw_natives.h"

#include <SDL.h>
#include <mruby/class.h>

static mrb_value draw_native_nop(mrb_state *mrb, mrb_value self)
{
    return mrb_nil_value();
}

static mrb_value draw_native_nop_noargs(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    return mrb_nil_value();
}

static const char *const draw_methods[] = {
    "draw", "draw_triangle", "draw_triangle_2", "draw_solid", "draw_solid_2", "draw_solid_3", "draw_sprite",
    "draw_sprite_2", "draw_sprite_3", "draw_sprite_4", "draw_sprite_5", "draw_sprite_6", "draw_sprite_hash",
    "draw_sprite_ivar", "draw_label_ivar", "draw_label", "draw_label_2", "draw_label_3", "draw_label_4",
    "draw_label_5", "draw_line", "draw_line_2", "draw_border", "draw_border_2", "draw_border_3",
    "draw_screenshot", "set_grid", "set_aspect", "unload_sprite", "reset_texture_cache", "set_cursor",
    "set_system_cursor", "toggle_cursor", "raise_window", "set_mouse_grab", "toggle_fullscreen",
    "set_window_scale", "set_window_size", "set_window_position", "set_window_title",
    "move_window_to_next_display", "maximize_window", "toggle_orientation", "toggle_orientation_no_resize",
    "set_scale_quality", "set_hd_max_scale", "toggle_hd_letterbox", "upload_pixel_array", "openurl",
    "simulate_render_targets_reset", "simulate_render_device_reset", "draw_a11ys", "start_text_input",
    "stop_text_input", "draw_vr_border", "draw_vr_line", "draw_vr_solid", "draw_vr_sprite", "draw_vr_label",
    "draw_vr_triangle",
};

// Methods that take no arguments refuse any with ArgumentError.
static const char *const draw_methods_without_args[] = {
    "reset_texture_cache", "raise_window", "move_window_to_next_display", "maximize_window",
    "toggle_orientation", "toggle_orientation_no_resize", "toggle_hd_letterbox",
    "simulate_render_targets_reset", "simulate_render_device_reset", "start_text_input", "stop_text_input",
};

static bool draw_method_takes_no_args(const char *name)
{
    for (const char *n : draw_methods_without_args)
        if (SDL_strcmp(n, name) == 0) return true;
    return false;
}

void draw_natives_define(mrb_state *mrb)
{
    struct RClass *ffi = mrb_define_module(mrb, "FFI");
    struct RClass *draw = mrb_define_class_under(mrb, ffi, "Draw", mrb->object_class);
    for (const char *name : draw_methods) {
        if (draw_method_takes_no_args(name)) mrb_define_method(mrb, draw, name, draw_native_nop_noargs, MRB_ARGS_NONE());
        else mrb_define_method(mrb, draw, name, draw_native_nop, MRB_ARGS_ANY());
    }
}
