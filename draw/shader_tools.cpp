// The outside shader tools and the SPIR-V input scan. Tools run through platform/spawn with an
// argument list in the game folder; nothing here builds a command line.
#include "draw/shader_tools.h"

#include <SDL.h>
#include <cerrno>
#include <cstring>
#include <mruby/array.h>
#include <mruby/string.h>

#include "host/util.h"
#include "platform/spawn.h"

int shadertools_timeout_ms = 20000;

static char *shadertools_game_dir;

// ---- SPIR-V -------------------------------------------------------------------------------

enum {
    SPIRV_MAGIC = 0x07230203,
    SPIRV_OP_VARIABLE = 59,
    SPIRV_OP_DECORATE = 71,
    SPIRV_OP_DECORATE_STRING = 5632,
    SPIRV_STORAGE_INPUT = 1,
    SPIRV_DECORATION_BUILTIN = 11,
    SPIRV_DECORATION_LOCATION = 30,
    SPIRV_DECORATION_USER_SEMANTIC = 5635,
    SPIRV_MAX_IDS = 1 << 22,
};

struct spirv_id_info {
    int32_t location;
    bool input, builtin;
    uint32_t semantic_word;   // index of the semantic's first word; 0 when none
    uint32_t semantic_words;  // words the semantic's literal may span
    uint32_t order;           // declaration order among the inputs
};

// Copies a SPIR-V literal string (NUL-terminated, packed little-endian into words) of at most
// `words` words into out.
static void spirv_copy_string(const uint32_t *words, uint32_t count, char *out, size_t out_size)
{
    size_t n = 0;
    for (uint32_t w = 0; w < count && n + 1 < out_size; w++) {
        for (int b = 0; b < 4 && n + 1 < out_size; b++) {
            char c = (char)((words[w] >> (8 * b)) & 0xFF);
            if (!c) {
                out[n] = '\0';
                return;
            }
            out[n++] = c;
        }
    }
    out[n] = '\0';
}

int shadertools_spirv_inputs(const uint32_t *words, size_t count, shadertools_input *out, int max)
{
    if (!words || count < 5 || words[0] != SPIRV_MAGIC) return -1;
    uint32_t bound = words[3];
    if (bound == 0 || bound > SPIRV_MAX_IDS) return -1;
    spirv_id_info *ids = (spirv_id_info *)SDL_calloc(bound, sizeof(spirv_id_info));
    if (!ids) return -1;
    uint32_t inputs = 0;
    size_t at = 5;
    bool bad = false;
    while (at < count) {
        uint32_t op = words[at] & 0xFFFF, len = words[at] >> 16;
        if (len == 0 || at + len > count) {
            bad = true;
            break;
        }
        const uint32_t *w = words + at;
        if (op == SPIRV_OP_VARIABLE && len >= 4 && w[2] < bound && w[3] == SPIRV_STORAGE_INPUT) {
            ids[w[2]].input = true;
            ids[w[2]].order = inputs++;
        } else if (op == SPIRV_OP_DECORATE && len >= 3 && w[1] < bound) {
            if (w[2] == SPIRV_DECORATION_BUILTIN) ids[w[1]].builtin = true;
            if (w[2] == SPIRV_DECORATION_LOCATION && len >= 4) ids[w[1]].location = (int32_t)w[3] + 1;
        } else if (op == SPIRV_OP_DECORATE_STRING && len >= 4 && w[1] < bound && w[2] == SPIRV_DECORATION_USER_SEMANTIC) {
            ids[w[1]].semantic_word = (uint32_t)(at + 3);
            ids[w[1]].semantic_words = len - 3;
        }
        at += len;
    }
    int found = 0;
    // Inputs in declaration order; location is stored plus one so that zeroed means none.
    for (uint32_t k = 0; !bad && k < inputs; k++) {
        for (uint32_t id = 0; id < bound; id++) {
            const spirv_id_info &info = ids[id];
            if (!info.input || info.order != k || info.builtin) continue;
            if (found < max) {
                shadertools_input *in = &out[found];
                in->location = info.location - 1;
                in->semantic[0] = '\0';
                if (info.semantic_word)
                    spirv_copy_string(words + info.semantic_word, info.semantic_words, in->semantic, sizeof in->semantic);
                found++;
            }
            break;
        }
    }
    SDL_free(ids);
    return bad ? -1 : found;
}

// ---- natives ------------------------------------------------------------------------------

struct shadertools_run_result {
    char *output;
    size_t len;
    int exit_status;
    const char *error;   // static text; nullptr when the tool ran to its end
};

static mrb_value shadertools_result_value(mrb_state *mrb, const shadertools_run_result *r)
{
    mrb_value parts[3] = {mrb_str_new(mrb, r->output ? r->output : "", r->output ? (mrb_int)r->len : 0),
                          mrb_fixnum_value(r->exit_status), r->error ? mrb_str_new_cstr(mrb, r->error) : mrb_nil_value()};
    return mrb_ary_new_from_values(mrb, 3, parts);
}

static void shadertools_run(const char *const *argv, shadertools_run_result *r)
{
    spawn_options options = {shadertools_game_dir, true, shadertools_timeout_ms};
    bool timed_out = false;
    int error = 0;
    bool started = spawn_capture_with(argv, &options, &r->output, &r->len, &r->exit_status, &timed_out, &error);
    if (!started) {
        r->exit_status = 127;
        r->error = error == ENOENT ? "it was not found on PATH" : strerror(error);
    } else if (timed_out) {
        r->error = "it did not finish in time and was stopped";
    }
}

// __shader_tool__(argv): the argument list must be Strings without NUL bytes.
static mrb_value shadertools_tool(mrb_state *mrb, mrb_value self)
{
    mrb_value list;
    mrb_get_args(mrb, "A", &list);
    mrb_int argc = RARRAY_LEN(list);
    if (argc == 0) mrb_raise(mrb, E_ARGUMENT_ERROR, "__shader_tool__ needs the program to run");
    for (mrb_int i = 0; i < argc; i++) {
        mrb_value arg = RARRAY_PTR(list)[i];
        if (!mrb_string_p(arg)) mrb_raise(mrb, E_TYPE_ERROR, "__shader_tool__ takes an Array of Strings");
        mrb_string_value_cstr(mrb, &arg);  // raises for a String holding a NUL byte
    }
    const char **argv = (const char **)SDL_calloc((size_t)argc + 1, sizeof(char *));
    if (!argv) mrb_raise(mrb, E_RUNTIME_ERROR, "__shader_tool__: out of memory");
    for (mrb_int i = 0; i < argc; i++) argv[i] = RSTRING_CSTR(mrb, RARRAY_PTR(list)[i]);
    shadertools_run_result r = {nullptr, 0, -1, nullptr};
    shadertools_run(argv, &r);
    SDL_free(argv);
    mrb_value result = shadertools_result_value(mrb, &r);
    SDL_free(r.output);
    return result;
}

// __shader_inputs__(path): the stage inputs of a SPIR-V file of the game.
static mrb_value shadertools_inputs(mrb_state *mrb, mrb_value self)
{
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    if (!util_safe_relative_path(path)) return mrb_nil_value();
    size_t len = 0;
    char *bytes = loadfile(path, &len);
    if (!bytes) return mrb_nil_value();
    shadertools_input inputs[SHADERTOOLS_MAX_INPUTS];
    // loadfile's buffer comes from SDL_malloc, which is aligned for 32-bit words.
    int n = shadertools_spirv_inputs((const uint32_t *)bytes, len / 4, inputs, SHADERTOOLS_MAX_INPUTS);
    SDL_free(bytes);
    if (n < 0) return mrb_nil_value();
    mrb_value list = mrb_ary_new_capa(mrb, n);
    for (int i = 0; i < n; i++) {
        mrb_value pair[2] = {mrb_fixnum_value(inputs[i].location),
                             inputs[i].semantic[0] ? mrb_str_new_cstr(mrb, inputs[i].semantic) : mrb_nil_value()};
        mrb_ary_push(mrb, list, mrb_ary_new_from_values(mrb, 2, pair));
    }
    return list;
}

void shadertools_define(mrb_state *mrb, struct RClass *runtime_class, const char *game_dir)
{
    SDL_free(shadertools_game_dir);
    shadertools_game_dir = game_dir ? SDL_strdup(game_dir) : nullptr;
    if (!runtime_class) return;
    mrb_define_method(mrb, runtime_class, "__shader_tool__", shadertools_tool, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, runtime_class, "__shader_inputs__", shadertools_inputs, MRB_ARGS_REQ(1));
}
