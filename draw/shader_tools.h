// The outside tools behind game shaders: glslangValidator and spirv-cross run in the game folder
// from an argument list (never a shell). A shader's compile (HLSL to SPIR-V, the SPIR-V's stage
// inputs and outputs, its reflection, and its GLSL translation) runs on a thread of its own,
// bounded in time as a whole, so the simulation never waits for the tools unless it asks to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mruby.h>

// How long one shader's compile (all its tool runs together) may take before it is stopped.
extern int shadertools_timeout_ms;
// Bytes of one tool's output that are kept; the rest is dropped with a note saying so.
enum { SHADERTOOLS_MAX_OUTPUT = 64 * 1024 };

enum { SHADERTOOLS_MAX_INPUTS = 32, SHADERTOOLS_SEMANTIC_MAX = 32 };

// One user stage input (built-ins such as SV_Position are left out).
struct shadertools_input {
    int32_t location;                        // -1 when it has none
    char semantic[SHADERTOOLS_SEMANTIC_MAX]; // empty when the compiler recorded none
};

// The Input variables of a fragment shader's SPIR-V words, in the order declared; at most max.
// -1 when the words are not a SPIR-V module or an instruction runs past the end.
int shadertools_spirv_inputs(const uint32_t *words, size_t count, shadertools_input *out, int max);
// The Output variables of the module (what the shader writes: a shader without a main writes
// nothing); -1 when the words are not a SPIR-V module.
int shadertools_spirv_outputs(const uint32_t *words, size_t count);
// The name the renderer's vertex stage gives an input of this semantic: "qm_color" for COLOR0,
// "qm_uv" for TEXCOORD0 (any case, the 0 optional); nullptr for any other.
const char *shadertools_input_name(const char *semantic);
// The argument a tool gets for a file of the game: "./" before the relative path, so a name
// that begins with a dash is never read as an option. SDL_malloc'd.
char *shadertools_file_argument(const char *path);

// Defines on the runtime class, for the runtime's Shaders module (paths are relative to
// game_dir, the tools' working folder):
//   __shader_tool__(argv) -> [output with standard error merged, exit status, error or nil]
//     (the error says why the tool did not run or did not finish: missing, out of time);
//   __shader_compile_start__(hlsl path) -> job id: the compile runs on its own thread, its
//     SPIR-V and GLSL written beside the shader under names of the job's own;
//   __shader_compile_result__(id, wait) -> nil while it runs (unless wait), else
//     [glslang step, reflection step, GLSL step, inputs, output count], a step being
//     [output, exit status, error or nil] or nil when it did not run, inputs
//     [[location, semantic or nil, vertex-stage name or nil], ...] or nil when the SPIR-V was
//     unreadable;
//   __shader_compile_finish__(id, commit) -> true when committed: with commit the job's SPIR-V
//     and GLSL replace the shader's, else they are deleted; the job is forgotten;
//   __shader_file_stamp__(path) -> [modification time in ns, size], nil for a missing file.
// A boot abandons the jobs of the previous interpreter: they clean up after themselves.
void shadertools_define(mrb_state *mrb, struct RClass *runtime_class, const char *game_dir);
