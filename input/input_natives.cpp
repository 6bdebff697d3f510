// The input module's natives on FFI::Misc: raw joysticks and controller mappings.
#include "input/input_natives.h"

#include <SDL.h>
#include <mruby/array.h>

#include "host/ffi_state.h"
#include "host/log.h"
#include "input/controller_config.h"
#include "input/events.h"

static mrb_value ffi_misc_close_raw_joystick(mrb_state *mrb, mrb_value self)
{
    mrb_int id;
    mrb_get_args(mrb, "i", &id);
    SDL_Joystick *joystick = SDL_JoystickFromInstanceID((SDL_JoystickID)id);
    if (joystick) {
        SDL_JoystickClose(joystick);
    }
    return mrb_nil_value();
}

// raw_joystick_axes(jid): the value of every axis of an open joystick, as SDL has it now; nil
// when no joystick has that id. The controller configuration screen reads where the sticks
// rest from it, so that no push has to come first.
static mrb_value ffi_misc_raw_joystick_axes(mrb_state *mrb, mrb_value self)
{
    mrb_int id;
    mrb_get_args(mrb, "i", &id);
    SDL_Joystick *joystick = SDL_JoystickFromInstanceID((SDL_JoystickID)id);
    if (!joystick) return mrb_nil_value();
    int count = SDL_max(SDL_JoystickNumAxes(joystick), 0);
    mrb_value axes = mrb_ary_new_capa(mrb, count);
    for (int i = 0; i < count; i++) mrb_ary_push(mrb, axes, mrb_fixnum_value(SDL_JoystickGetAxis(joystick, i)));
    return axes;
}

static mrb_value ffi_misc_convert_rawjoystick_to_controller(mrb_state *mrb, mrb_value self)
{
    mrb_int id;
    mrb_get_args(mrb, "i", &id);
    SDL_Joystick *joystick = SDL_JoystickFromInstanceID((SDL_JoystickID)id);
    if (!joystick) return mrb_nil_value();
    SDL_JoystickClose(joystick);
    int index = events_device_index_for_instance((int32_t)id);
    if (index >= 0 && ffi_game && SDL_IsGameController(index)) events_open_game_controller((int32_t)id, ffi_game);
    else log_error("Engine", "Joystick jid=%d could not be opened as a game controller.", (int)id);
    return mrb_nil_value();
}

// The line is checked and saved by the controller_config module; a line SDL refuses now is
// still kept for later runs (another SDL may take it).
static mrb_value ffi_misc_add_controller_config(mrb_state *mrb, mrb_value self)
{
    const char *line;
    mrb_get_args(mrb, "z", &line);
    controller_config_add(ffi_base_dir, line);
    return mrb_nil_value();
}

void input_natives_define(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "close_raw_joystick", ffi_misc_close_raw_joystick, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "raw_joystick_axes", ffi_misc_raw_joystick_axes, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "add_controller_config", ffi_misc_add_controller_config, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "convert_rawjoystick_to_controller", ffi_misc_convert_rawjoystick_to_controller, MRB_ARGS_REQ(1));
}
