// The platform layer's natives on FFI::Misc. FFI::Misc's methods come from several modules in
// one order (app/natives_table): each function here installs one run of that order.
#pragma once
#include <mruby.h>

// get_thermal_state
void platform_natives_define_thermal_state(mrb_state *mrb, struct RClass *misc);
// getclipboard, setclipboard
void platform_natives_define_clipboard(mrb_state *mrb, struct RClass *misc);
// device_size
void platform_natives_define_device_size(mrb_state *mrb, struct RClass *misc);
// touch_enabled?, get_locale, android_get_sharedPreferences, ios_get_standardUserDefaults,
// request_quit_fatal, create_uuid, say, open_path, setenv, getenv, run_program
void platform_natives_define_system(mrb_state *mrb, struct RClass *misc);
