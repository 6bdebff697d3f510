// FFI::Draw: the natives the runtime calls to draw and to command the window.
#pragma once
#include <mruby.h>

// Defines FFI::Draw and its methods on a freshly booted VM (the primitive natives here, the
// window commands of draw/window_natives), and Loom::OutputsArray#resolved? and #add_dwim.
void draw_natives_define(mrb_state *mrb);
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
void draw_natives_define_shader_tools(mrb_state *mrb, struct RClass *runtime_class, const char *game_dir);
