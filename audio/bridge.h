// Keeps the runtime's audio hash and the native sources in step every simulation step.
#pragma once
#include <mruby.h>

void audio_sync_simulation_state();
// LoomRuntime#update_simulation_audio_state
mrb_value loom_runtime_update_simulation_audio_state(mrb_state *mrb, mrb_value self);
