// The input module's natives on FFI::Misc: close_raw_joystick, raw_joystick_axes,
// add_controller_config and convert_rawjoystick_to_controller, for the game the natives were
// installed with.
#pragma once
#include <mruby.h>

void input_natives_define(mrb_state *mrb, struct RClass *misc);
