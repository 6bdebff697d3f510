// The audio module's native on the runtime.
#pragma once
#include <mruby.h>
#include "scene/render_view.h"

// Defines runtime_class#update_simulation_audio_state: one synchronisation (audio_bridge_sync)
// with the view's global tick as the new entries' global_queued_at.
void audio_natives_define(mrb_state *mrb, struct RClass *runtime_class, const render_view *view);
