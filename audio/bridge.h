// Keeps the runtime's audio hash and the native sources in step every simulation step.
#pragma once
#include <cstdint>
#include <mruby.h>

struct audio_source;

// One synchronisation: `runtime` answers `audio`; new entries get `global_tick` as
// `global_queued_at`. An exception raised while walking the hash is logged and cleared; a call
// made while a synchronisation is already running (from a generator) does nothing.
void audio_bridge_sync(mrb_state *mrb, mrb_value runtime, int32_t global_tick);

// The generator of every streamed source; `userdata` points at the source's callable field.
float *audio_procedural_callback(void *userdata, uint32_t *count);
