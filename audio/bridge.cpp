// Placeholder until the audio module lands.
#include "audio/bridge.h"
void audio_sync_simulation_state() { }
mrb_value loom_runtime_update_simulation_audio_state(mrb_state *mrb, mrb_value self) { return mrb_nil_value(); }
