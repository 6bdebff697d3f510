// The native layer's own natives: FFI::File, the runtime's window on the virtual and the native
// file system; MRB; and speed-ups on core classes. The composition root installs them with
// every other module's natives (app/natives_table).
#pragma once
#include <cstddef>
#include <cstdint>
#include <mruby.h>
#include "host/ffi_state.h"

extern mrb_sym ffi_sym_strip_bang, ffi_sym_empty_p;
extern mrb_sym ffi_sym_http_response_header, ffi_sym_http_response_data, ffi_sym_http_done;

// The symbols the natives below cache (every boot).
void ffi_intern_symbols(mrb_state *mrb);
// FFI::File under the module FFI.
void ffi_init_file(mrb_state *mrb, struct RClass *ffi_module);
// String.include_multibyte_char?(text).
void ffi_init_string_ext(mrb_state *mrb);
// Enumerable.find_all(array) { ... } and Enumerable.select, one Array walk without an Enumerator.
void ffi_init_enumerable_ext(mrb_state *mrb);
// Array#value(index): the element or nil, never raising for an index out of range.
void ffi_init_array_value(mrb_state *mrb);

// True when a file name may be written for a game: relative, no "." or ".." segment, no
// backslash. Every native write checks it so a game cannot write outside its folder.
bool ffi_file_name_is_safe(const char *name);
// The virtual file system's error code that names an errno value of a failed delete.
int ffi_file_errno_code(int err);
// "Error occurred in delete_file: PHYSFS_ERR_..." or the unknown-error text (static strings).
const char *ffi_file_delete_error_message(int physfs_error_code);
// Why a write failed, for a message that goes on "Nothing was written to x: ...": the errno
// value in plain words (static text); nullptr for 0.
const char *ffi_file_error_text(int err);
// MRB: evaluate and syntax-check Ruby text with the interpreter's own compiler.
void ffi_init_mrb(mrb_state *mrb);
// Syntax check of a Ruby text: "Syntax OK" or its errors as reload_format_parser_errors gives
// them for the path (may be null). Returns a SDL_malloc'd string (nullptr when out of memory).
char *ffi_parse_ruby(mrb_state *mrb, const char *code, size_t len, const char *path);
