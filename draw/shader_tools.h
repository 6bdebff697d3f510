// The outside tools behind game shaders: glslangValidator and spirv-cross run in the game folder
// from an argument list (never a shell). A shader's compile (HLSL to SPIR-V, the SPIR-V's stage
// inputs and outputs, its reflection, and its GLSL translation) runs on a thread of its own,
// bounded in time as a whole, so the simulation never waits for the tools unless it asks to.
#pragma once
#include <cstddef>
#include <cstdint>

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

// One tool run as the runtime sees it.
struct shadertools_step {
    bool ran;
    char *output;        // SDL_malloc'd; the kept output and, when cut, a note saying so
    size_t len;
    int exit_status;
    const char *error;   // static text; nullptr when the tool ran to its end
};

// Every boot: the game folder the tools run in (paths are relative to it), and the jobs of the
// previous interpreter abandoned: they finish on their own and clean up after themselves.
void shadertools_boot(const char *game_dir);
// One tool in the game folder, bounded and capped like a compile's; r->output is SDL_malloc'd.
// The error says why the tool did not run or did not finish: missing, out of time.
void shadertools_run_tool(const char *const *argv, shadertools_step *r);
// True for a relative .hlsl path inside the game: the only shaders a compile takes.
bool shadertools_hlsl_path_ok(const char *path);
// Starts the compile of a shader (its path checked by shadertools_hlsl_path_ok) on a thread of
// its own, its SPIR-V and GLSL written beside the shader under names of the job's own: the
// job's id, or 0 with the reason in *refusal (no game folder, out of memory).
int32_t shadertools_compile_start(const char *path, const char **refusal);
enum { SHADERTOOLS_STEP_GLSLANG, SHADERTOOLS_STEP_REFLECT, SHADERTOOLS_STEP_GLSL, SHADERTOOLS_STEP_COUNT };
// A finished compile: glslang, reflection and GLSL steps (a step that did not run has ran
// false), and the SPIR-V's inputs (input_count -1: unreadable) and output count.
struct shadertools_result {
    const shadertools_step *steps;
    const shadertools_input *inputs;
    int input_count;
    int output_count;
};
// The compile with that id once it is done (waiting for it when asked); false while it runs or
// when there is none. The result stays valid until the compile is finished.
bool shadertools_compile_result(int32_t id, bool wait, shadertools_result *out);
// Commits the job's SPIR-V and GLSL over the shader's (true when both moved) or deletes them,
// and forgets the job; false for an id that is unknown or still running.
bool shadertools_compile_finish(int32_t id, bool commit);
// The modification time in nanoseconds and the size of a file of the game; false when missing.
bool shadertools_file_stamp(const char *path, int64_t *mtime_ns, int64_t *size);
