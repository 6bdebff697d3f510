// The end-of-pass shader record (tag 36): which compiled shader, textures and uniforms a
// pass's target uses this tick, or that it has none.
#pragma once
#include <mruby.h>

#include "scene/threadstream.h"

// target: the pass's target (nil for the window pass); shaders_disabled: the runtime's
// shaders_disabled?; shader_disabled: the pass's shader_disabled?; metadata: the runtime's
// shader_metadata entry for the shader's path (nil when none); shader: the pass's shader.
void threadstream_pack_shader(ThreadStream *stream, mrb_state *mrb, mrb_value target, mrb_value shaders_disabled,
                              mrb_value shader_disabled, mrb_value metadata, mrb_value shader);
// A String's text, a Symbol's name, else the empty text.
void threadstream_pack_shader_target(ThreadStream *stream, mrb_state *mrb, mrb_value target);
