// The shader record: packed at the end of every pass while game_metadata.shaders is on.
#include "draw/shader_record.h"

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "draw/primitive_readers.h"
#include "scene/scene_format.h"

// Writes one shader record into the scene stream for a pass's target. threadstream_pack_shader
// decides whether the shader is usable and then follows one of two branches, which pack the same
// run of fields: four ints, three path buffers and two counts. Only the enabled branch goes on to
// texture names and uniforms. The small helpers turn missing or wrongly typed Ruby values into
// empty text, nil or zero, so a field is still packed and the ones after it keep their place.
static void pack_text(ThreadStream *stream, draw_text t)
{
    threadstream_pack_buffer(stream, t.ptr ? t.ptr : "", t.ptr ? (uint32_t)t.len : 0);
}

void threadstream_pack_shader_target(ThreadStream *stream, mrb_state *mrb, mrb_value target)
{
    pack_text(stream, draw_text_from_value(mrb, target, draw_text_of("")));
}

static mrb_value hash_value(mrb_state *mrb, mrb_value hash, mrb_sym key)
{
    // Metadata and shader come from Ruby and may be nil; answering nil here lets the callers chain
    // lookups without checking each Hash first.
    if (!mrb_hash_p(hash)) return mrb_nil_value();
    return mrb_hash_fetch(mrb, hash, mrb_symbol_value(key), mrb_nil_value());
}

static mrb_int array_length(mrb_value v)
{
    return mrb_array_p(v) ? RARRAY_LEN(v) : 0;
}

static void pack_path(ThreadStream *stream, mrb_state *mrb, mrb_value path)
{
    // Stricter than a target: a Symbol is packed as empty text here, since only a String counts as
    // a path.
    pack_text(stream, mrb_string_p(path) ? draw_text_from_value(mrb, path, draw_text_of("")) : draw_text_of(""));
}

static void pack_uniform(ThreadStream *stream, mrb_state *mrb, mrb_value uniform)
{
    // A malformed uniform still takes its two fields, because its place was already promised by
    // the packed count.
    if (!mrb_hash_p(uniform)) {
        threadstream_pack_int(stream, 0);
        threadstream_pack_int(stream, 0);
        return;
    }
    mrb_value type = hash_value(mrb, uniform, draw_sym_type);
    mrb_value value = hash_value(mrb, uniform, draw_sym_value);
    // The first field tells how to read the second: a :float uniform of 0.5 packs 1 and then the
    // float 0.5, while another type packs 0 and then an int.
    if (mrb_symbol_p(type) && mrb_symbol(type) == draw_sym_float) {
        threadstream_pack_int(stream, 1);
        threadstream_pack_float(stream, draw_value_f32(value, 0.0f));
        return;
    }
    threadstream_pack_int(stream, 0);
    threadstream_pack_int(stream, draw_value_i32(value, 0));
}

void threadstream_pack_shader(ThreadStream *stream, mrb_state *mrb, mrb_value target, mrb_value shaders_disabled,
                              mrb_value shader_disabled, mrb_value metadata, mrb_value shader)
{
    if (!stream || stream->error) return;
    // The nil test on metadata covers a shader with no entry, and a failed compile ends up in the
    // disabled branch too.
    bool enabled = !mrb_test(shaders_disabled) && !mrb_nil_p(metadata) && !mrb_test(shader_disabled) &&
                   mrb_test(hash_value(mrb, metadata, draw_sym_compilation_succeeded));
    threadstream_pack_int(stream, SCENE_TAG_SHADER);
    threadstream_pack_shader_target(stream, mrb, target);
    if (!enabled) {
        threadstream_pack_int(stream, 1);
        threadstream_pack_int(stream, 1);
        threadstream_pack_int(stream, 0);
        // -1 stands where the enabled branch puts compiled_global_at, whose own fallback is 0.
        threadstream_pack_int(stream, -1);
        for (int k = 0; k < 3; k++) threadstream_pack_buffer(stream, "", 0);
        threadstream_pack_int(stream, 0);
        threadstream_pack_int(stream, 0);
        return;
    }
    threadstream_pack_int(stream, 0);
    threadstream_pack_int(stream, 0);
    threadstream_pack_int(stream, 1);
    threadstream_pack_int(stream, draw_value_i32(hash_value(mrb, metadata, draw_sym_compiled_global_at), 0));
    pack_path(stream, mrb, hash_value(mrb, metadata, draw_sym_dxil_path));
    pack_path(stream, mrb, hash_value(mrb, metadata, draw_sym_msl_path));
    pack_path(stream, mrb, hash_value(mrb, metadata, draw_sym_spv_path));
    mrb_value textures = hash_value(mrb, shader, draw_sym_textures);
    mrb_value uniforms = hash_value(mrb, shader, draw_sym_uniforms);
    // The counts are packed first; the elements are read again by index, so a count never
    // promises more elements than are packed.
    mrb_int texture_count = array_length(textures), uniform_count = array_length(uniforms);
    threadstream_pack_int(stream, (int32_t)texture_count);
    threadstream_pack_int(stream, (int32_t)uniform_count);
    for (mrb_int i = 0; i < texture_count; i++) threadstream_pack_shader_target(stream, mrb, mrb_ary_ref(mrb, textures, i));
    for (mrb_int i = 0; i < uniform_count; i++) pack_uniform(stream, mrb, mrb_ary_ref(mrb, uniforms, i));
}
