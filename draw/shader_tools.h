// The outside tools behind game shaders: glslangValidator and spirv-cross run in the game folder
// from an argument list (never a shell) under a time limit, and the stage inputs of the SPIR-V
// they produce, so the runtime can check a shader's Input declaration.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mruby.h>

// How long one tool may run before it is stopped.
extern int shadertools_timeout_ms;

enum { SHADERTOOLS_MAX_INPUTS = 32, SHADERTOOLS_SEMANTIC_MAX = 32 };

// One user stage input (built-ins such as SV_Position are left out).
struct shadertools_input {
    int32_t location;                        // -1 when it has none
    char semantic[SHADERTOOLS_SEMANTIC_MAX]; // empty when the compiler recorded none
};

// The Input variables of a fragment shader's SPIR-V words, in the order declared; at most max.
// -1 when the words are not a SPIR-V module or an instruction runs past the end.
int shadertools_spirv_inputs(const uint32_t *words, size_t count, shadertools_input *out, int max);

// Defines on the runtime class, for the runtime's Shaders module:
//   __shader_tool__(argv) -> [output with standard error merged, exit status, error or nil]
//     (the error says why the tool did not run or did not finish: missing, out of time);
//   __shader_inputs__(spv path) -> [[location, semantic or nil], ...], nil when unreadable.
// Paths are relative to game_dir, the tools' working folder.
void shadertools_define(mrb_state *mrb, struct RClass *runtime_class, const char *game_dir);
