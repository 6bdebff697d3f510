// The native hub: installs every native class the runtime and games use into a fresh VM,
// and FFI::File, the runtime's window on the virtual and the native file system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mruby.h>
#include "host/ffi_state.h"
#include "render/render_context.h"

extern mrb_sym ffi_sym_strip_bang, ffi_sym_empty_p;
extern mrb_sym ffi_sym_http_response_header, ffi_sym_http_response_data, ffi_sym_http_done;

void ffi_init(game *g, const char *game_dir, const char *base_dir, mrb_state *mrb, render_context *ctx);

// True when a file name may be written for a game: relative, no "." or ".." segment, no
// backslash. Every native write checks it so a game cannot write outside its folder.
bool ffi_file_name_is_safe(const char *name);
// The virtual file system's error code that names an errno value of a failed delete.
int ffi_file_errno_code(int err);
// "Error occurred in delete_file: PHYSFS_ERR_..." or the unknown-error text (static strings).
const char *ffi_file_delete_error_message(int physfs_error_code);
// MRB: evaluate and syntax-check Ruby text with the interpreter's own compiler.
void ffi_init_mrb(mrb_state *mrb);
// Syntax check of a Ruby text: "Syntax OK" or its errors as reload_format_parser_errors gives
// them for the path (may be null). Returns a SDL_malloc'd string (nullptr when out of memory).
char *ffi_parse_ruby(mrb_state *mrb, const char *code, size_t len, const char *path);
