// Native extensions: a game's shared objects under native/linux-x86_64/, loaded from a private
// in-memory copy (so the game can rebuild the file while it runs) and handed the engine's C API
// table, whose slot order is an application binary interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mruby.h>
#include <mruby/data.h>

#include "natives/extension_loader_elf.h"

enum { QMS_API_SLOTS = 512 };
typedef void (*qms_api_function)(void);

// The table as extensions receive it; filled before every call of an extension's
// qms_register_c_extensions_with_api.
extern qms_api_function qms_api[QMS_API_SLOTS];
void extension_api_fill(qms_api_function table[QMS_API_SLOTS]);
// The slot's name as extensions know it; nullptr past the table.
const char *extension_api_slot_name(int slot);

// A record an extension allocates with the system allocator to wrap a payload.
struct qms_foreign_object {
    int32_t kind;     // 1: the payload is a block of the system allocator
    void *payload;
    int32_t owned;    // non-zero: releasing the record releases the payload too
};

// The engine's own functions in the table, exported by the executable under these names
// (the names are part of the extension interface, hence no module prefix).
extern "C" {
qms_api_function qms_api_lookup(const char *name);
void qms_free_foreign_object(mrb_state *mrb, qms_foreign_object *object);
void qms_typecheck_float(mrb_state *mrb, mrb_value value);
void qms_typecheck_int(mrb_state *mrb, mrb_value value);
void qms_typecheck_bool(mrb_state *mrb, mrb_value value);
mrb_value qms_float_value(mrb_state *mrb, double value);
struct RClass *qms_getruntime_error(mrb_state *mrb);
struct RClass *qms_getargument_error(mrb_state *mrb);
void qms_typecheck_aggregate(mrb_state *mrb, mrb_value value, struct RClass *expected, const mrb_data_type *type);
void qms_upload_pixel_array(const char *name, int width, int height, const uint32_t *pixels);
uint8_t *qms_load_image(const char *path, int *width, int *height);
void qms_free_image(uint8_t *pixels);
void qms_log_write(const char *subsystem, int32_t level, const char *text);
void *qms_android_get_jni_env(void);
void *qms_android_get_sdl_activity(void);
void *qms_android_get_bridge(void);
}

// True for an extension name of letters, digits, "_" and "-" only (so it names one file in the
// platform folder and nothing else).
bool extension_name_is_valid(const char *name);
// "native/linux-x86_64/<name>.so", or the folder when name is null; SDL_malloc'd.
char *extension_path(const char *name);

// Checks the bytes of the library at `path` (a game file's name, for log lines) and loads them
// as a private copy, or answers the library already loaded from the same path and bytes. Null
// when the bytes are refused or the system loader fails, with the reason logged.
void *extension_load_bytes(const char *path, const char *bytes, size_t len);

// How many distinct libraries have been loaded in this process (the same unchanged file loaded
// again counts once).
int extension_library_count();

// FFI::Misc#loom_dlopen and #get_dlopen_path.
void ffi_init_extension_loader(mrb_state *mrb, struct RClass *misc_class);
