// The audio module's native on the runtime: update_simulation_audio_state, the runtime's own
// synchronisation of its audio hash with the sources.
#include "audio/audio_natives.h"

#include "audio/bridge.h"

// Where the global tick comes from that new entries are stamped with (null: tick 0).
static const render_view *audio_natives_view;

static mrb_value audio_natives_update_simulation_audio_state(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    int32_t tick = audio_natives_view ? audio_natives_view->global_tick_count.load(std::memory_order_relaxed) : 0;
    audio_bridge_sync(mrb, self, tick);
    return mrb_nil_value();
}

void audio_natives_define(mrb_state *mrb, struct RClass *runtime_class, const render_view *view)
{
    audio_natives_view = view;
    if (!runtime_class) return;
    mrb_define_method(mrb, runtime_class, "update_simulation_audio_state", audio_natives_update_simulation_audio_state,
                      MRB_ARGS_NONE());
}
