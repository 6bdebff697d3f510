// FFI::Misc (host services for the runtime) and MRB (evaluate and syntax-check Ruby text).
#pragma once
#include <cstddef>
#include <mruby.h>

void ffi_init_misc(mrb_state *mrb, struct RClass *ffi_module);
void ffi_init_mrb(mrb_state *mrb);

// FFI::Misc#calcstringbox(text, size_enum, font_path) -> [width, height] in the font at
// (size_enum * 2 + 22) pixels; [0, 0] without a render context or font.
mrb_value ffi_misc_calcstringbox(mrb_state *mrb, mrb_value self);

// Cvar type names used by Ruby ("string", "int", "uint", "float", "bool"); 0 for any other.
int misc_cvar_type_from_name(const char *type_name);
// 36 characters in 8-4-4-4-12 lower-case hex groups, version 4, RFC 4122 variant.
void misc_format_uuid(const unsigned char bytes[16], char out[37]);
// Syntax check of a Ruby text: "Syntax OK" or its errors as reload_format_parser_errors gives
// them for the path (may be null). Returns a SDL_malloc'd string (nullptr when out of memory).
char *misc_parse_ruby(mrb_state *mrb, const char *code, size_t len, const char *path);
