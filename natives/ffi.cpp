// The native hub and FFI::File. Natives read their arguments first, work on plain C values and
// raise last: mruby raises by longjmp, so nothing with a destructor may live in these frames.
#include "natives/ffi.h"
#include "natives/misc.h"
#include "natives/array_fn.h"
#include "natives/codegen.h"
#include "natives/hash_ext.h"

#include <SDL.h>
#include <physfs.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <cstdio>
#include <cstring>

#include "host/game.h"
#include "host/log.h"
#include "host/util.h"
#include "geometry/matrix.h"
#include "geometry/perlin.h"
#include "geometry/rect.h"

uint32_t ffi_init_ticks;
mrb_sym ffi_sym_strip_bang, ffi_sym_empty_p;
mrb_sym ffi_sym_http_response_header, ffi_sym_http_response_data, ffi_sym_http_done;
game *ffi_game;
render_context *ffi_render_context;
char *ffi_game_dir;
char *ffi_base_dir;
const char *ffi_save_data_folder = "__save_data__";

static mrb_sym ffi_sym_call, ffi_sym_to_enum;

bool ffi_file_name_is_safe(const char *name)
{
    return name && util_safe_relative_path(name);
}

static const char *const physfs_error_names[] = {
    nullptr,
    "PHYSFS_ERR_OTHER_ERROR", "PHYSFS_ERR_OUT_OF_MEMORY", "PHYSFS_ERR_NOT_INITIALIZED",
    "PHYSFS_ERR_IS_INITIALIZED", "PHYSFS_ERR_ARGV0_IS_NULL", "PHYSFS_ERR_UNSUPPORTED",
    "PHYSFS_ERR_PAST_EOF", "PHYSFS_ERR_FILES_STILL_OPEN", "PHYSFS_ERR_INVALID_ARGUMENT",
    "PHYSFS_ERR_NOT_MOUNTED", "PHYSFS_ERR_NOT_FOUND", "PHYSFS_ERR_SYMLINK_FORBIDDEN",
    "PHYSFS_ERR_NO_WRITE_DIR", "PHYSFS_ERR_OPEN_FOR_READING", "PHYSFS_ERR_OPEN_FOR_WRITING",
    "PHYSFS_ERR_NOT_A_FILE", "PHYSFS_ERR_READ_ONLY", "PHYSFS_ERR_CORRUPT",
    "PHYSFS_ERR_SYMLINK_LOOP", "PHYSFS_ERR_IO", "PHYSFS_ERR_PERMISSION", "PHYSFS_ERR_NO_SPACE",
    "PHYSFS_ERR_BAD_FILENAME", "PHYSFS_ERR_BUSY", "PHYSFS_ERR_DIR_NOT_EMPTY",
    "PHYSFS_ERR_OS_ERROR", "PHYSFS_ERR_DUPLICATE", "PHYSFS_ERR_BAD_PASSWORD",
    "PHYSFS_ERR_APP_CALLBACK",
};

const char *ffi_file_delete_error_message(int code)
{
    static char buf[96];
    int count = (int)(sizeof(physfs_error_names) / sizeof(physfs_error_names[0]));
    if (code <= 0 || code >= count) {
        return "Unknown error occurred in delete_file.";
    }
    SDL_snprintf(buf, sizeof(buf), "Error occurred in delete_file: %s", physfs_error_names[code]);
    return buf;
}

// ---- FFI::File -----------------------------------------------------------------------------

static mrb_value ffi_file_mtime(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    PHYSFS_Stat st;
    if (!PHYSFS_stat(path, &st)) {
        return mrb_fixnum_value(-1);
    }
    return mrb_int_value(mrb, (mrb_int)st.modtime);
}

static mrb_value ffi_file_path_exists(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    return mrb_bool_value(PHYSFS_exists(path) != 0);
}

static mrb_value ffi_file_read(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    size_t len = 0;
    char *data = loadfile(path, &len);
    if (!data) {
        return mrb_nil_value();
    }
    mrb_value result = mrb_str_new(mrb, data, (mrb_int)len);
    SDL_free(data);
    return result;
}

// Every native write goes through here: an unsafe name is refused before anything is created.
static bool ffi_file_write_checked(bool append, const char *folder, const char *name, const char *data, mrb_int len)
{
    if (!ffi_file_name_is_safe(name)) {
        log_warn("Game", "Refusing to write '%s': file names must be relative, without '.' or '..' segments or backslashes.", name);
        return false;
    }
    if (!folder || len < 0) {
        return false;
    }
    return write_native_file(append, folder, name, data, (size_t)len);
}

static mrb_value ffi_file_write_common(mrb_state *mrb, bool append, const char *folder)
{
    const char *path;
    const char *data;
    mrb_int len;
    mrb_get_args(mrb, "zs", &path, &data, &len);
    return mrb_bool_value(ffi_file_write_checked(append, folder, path, data, len));
}

static mrb_value ffi_file_write(mrb_state *mrb, mrb_value self) { return ffi_file_write_common(mrb, false, ffi_game_dir); }
static mrb_value ffi_file_append(mrb_state *mrb, mrb_value self) { return ffi_file_write_common(mrb, true, ffi_game_dir); }
static mrb_value ffi_file_write_root(mrb_state *mrb, mrb_value self) { return ffi_file_write_common(mrb, false, ffi_base_dir); }
static mrb_value ffi_file_append_root(mrb_state *mrb, mrb_value self) { return ffi_file_write_common(mrb, true, ffi_base_dir); }

static mrb_value ffi_file_read_save_data(mrb_state *mrb, mrb_value self)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    if (!ffi_file_name_is_safe(name)) {
        return mrb_nil_value();
    }
    char *path = sprintf_alloc("%s/%s", ffi_save_data_folder, name);
    if (!path) {
        return mrb_nil_value();
    }
    size_t len = 0;
    char *data = loadfile(path, &len);
    SDL_free(path);
    if (!data) {
        return mrb_nil_value();
    }
    mrb_value result = mrb_str_new(mrb, data, (mrb_int)len);
    SDL_free(data);
    return result;
}

// Save data goes to a temporary file first and is renamed into place, so a failed write never
// leaves a half-written save behind.
static bool ffi_file_save_data_write(const char *name, const char *data, mrb_int len)
{
    if (!ffi_game_dir || !ffi_file_name_is_safe(name)) {
        return false;
    }
    char *folder = sprintf_alloc("%s/%s", ffi_game_dir, ffi_save_data_folder);
    char *tmp_name = sprintf_alloc("%s.tmp", name);
    char *tmp_path = sprintf_alloc("%s/%s/%s.tmp", ffi_game_dir, ffi_save_data_folder, name);
    char *final_path = sprintf_alloc("%s/%s/%s", ffi_game_dir, ffi_save_data_folder, name);
    bool ok = folder && tmp_name && tmp_path && final_path &&
              ffi_file_write_checked(false, folder, tmp_name, data, len) &&
              rename(tmp_path, final_path) == 0;
    if (!ok && tmp_path) {
        remove(tmp_path);
    }
    SDL_free(folder);
    SDL_free(tmp_name);
    SDL_free(tmp_path);
    SDL_free(final_path);
    return ok;
}

static mrb_value ffi_file_write_save_data(mrb_state *mrb, mrb_value self)
{
    const char *name;
    const char *data;
    mrb_int len;
    mrb_get_args(mrb, "zs", &name, &data, &len);
    return mrb_bool_value(ffi_file_save_data_write(name, data, len));
}

static mrb_value ffi_file_get_base_dir(mrb_state *mrb, mrb_value self)
{
    return mrb_str_new_cstr(mrb, ffi_base_dir ? ffi_base_dir : "");
}

static mrb_value ffi_file_get_game_dir(mrb_state *mrb, mrb_value self)
{
    return mrb_str_new_cstr(mrb, ffi_game_dir ? ffi_game_dir : "");
}

static mrb_value ffi_file_list(mrb_state *mrb, mrb_value self)
{
    const char *dir;
    mrb_get_args(mrb, "z", &dir);
    mrb_value result = mrb_ary_new(mrb);
    char **names = PHYSFS_enumerateFiles(dir);
    if (!names) {
        return result;
    }
    int arena = mrb_gc_arena_save(mrb);
    for (char **n = names; *n; n++) {
        mrb_ary_push(mrb, result, mrb_str_new_cstr(mrb, *n));
        mrb_gc_arena_restore(mrb, arena);
    }
    PHYSFS_freeList(names);
    return result;
}

static mrb_value ffi_file_delete(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    if (PHYSFS_delete(path)) {
        return mrb_nil_value();
    }
    const char *message = ffi_file_delete_error_message((int)PHYSFS_getLastErrorCode());
    mrb_raise(mrb, E_RUNTIME_ERROR, message);
    return mrb_nil_value();
}

static mrb_value ffi_file_stat(mrb_state *mrb, mrb_value self)
{
    mrb_value path_obj;
    mrb_get_args(mrb, "S", &path_obj);
    PHYSFS_Stat st;
    if (!PHYSFS_stat(RSTRING_CSTR(mrb, path_obj), &st)) {
        return mrb_nil_value();
    }
    static const char *const types[] = {"regular", "directory", "symlink", "other"};
    int type = (st.filetype >= 0 && st.filetype <= 3) ? (int)st.filetype : 3;
    mrb_value h = mrb_hash_new(mrb);
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "path")), path_obj);
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "file_size")), mrb_int_value(mrb, (mrb_int)st.filesize));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "mod_time")), mrb_int_value(mrb, (mrb_int)st.modtime));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "create_time")), mrb_int_value(mrb, (mrb_int)st.createtime));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "access_time")), mrb_int_value(mrb, (mrb_int)st.accesstime));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "readonly")), mrb_bool_value(st.readonly != 0));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "file_type")), mrb_symbol_value(mrb_intern_cstr(mrb, types[type])));
    return h;
}

static mrb_value ffi_file_mount(mrb_state *mrb, mrb_value self)
{
    mrb_value dir;
    mrb_get_args(mrb, "S", &dir);
    const char *path = RSTRING_CSTR(mrb, dir);
    PHYSFS_mount(path, path, 0);
    return mrb_nil_value();
}

// ---- Hub speed-ups on core classes ---------------------------------------------------------

static mrb_value string_include_multibyte_char_p(mrb_state *mrb, mrb_value self)
{
    mrb_value str;
    mrb_get_args(mrb, "S", &str);
    const unsigned char *p = (const unsigned char *)RSTRING_PTR(str);
    mrb_int len = RSTRING_LEN(str);
    for (mrb_int i = 0; i < len; i++) {
        if (p[i] >= 0x80) {
            return mrb_true_value();
        }
    }
    return mrb_false_value();
}

static mrb_value enumerable_find_all(mrb_state *mrb, mrb_value self)
{
    mrb_value array, block;
    mrb_get_args(mrb, "A&", &array, &block);
    if (mrb_nil_p(block)) {
        return mrb_funcall_argv(mrb, array, ffi_sym_to_enum, 0, nullptr);
    }
    mrb_value result = mrb_ary_new(mrb);
    int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(array); i++) {
        mrb_value element = mrb_ary_ref(mrb, array, i);
        mrb_value keep = mrb_funcall_argv(mrb, block, ffi_sym_call, 1, &element);
        if (mrb_test(keep)) {
            mrb_ary_push(mrb, result, element);
        }
        mrb_gc_arena_restore(mrb, arena);
    }
    return result;
}

static mrb_value array_value(mrb_state *mrb, mrb_value self)
{
    mrb_int index;
    mrb_get_args(mrb, "i", &index);
    mrb_int len = RARRAY_LEN(self);
    if (index < 0) {
        index += len;
    }
    if (index < 0 || index >= len) {
        return mrb_nil_value();
    }
    return RARRAY_PTR(self)[index];
}

// ---- The hub -------------------------------------------------------------------------------

static void ffi_init_file(mrb_state *mrb, struct RClass *ffi_module)
{
    struct RClass *c = mrb_define_class_under(mrb, ffi_module, "File", mrb->object_class);
    mrb_define_method(mrb, c, "mtime", ffi_file_mtime, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "path_exists", ffi_file_path_exists, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "path_exist?", ffi_file_path_exists, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "read", ffi_file_read, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "write", ffi_file_write, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "append", ffi_file_append, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "write_root", ffi_file_write_root, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "append_root", ffi_file_append_root, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "read_save_data", ffi_file_read_save_data, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "write_save_data", ffi_file_write_save_data, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "get_base_dir", ffi_file_get_base_dir, MRB_ARGS_ANY());
    mrb_define_method(mrb, c, "get_game_dir", ffi_file_get_game_dir, MRB_ARGS_ANY());
    mrb_define_method(mrb, c, "list", ffi_file_list, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "delete", ffi_file_delete, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "stat", ffi_file_stat, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "mount", ffi_file_mount, MRB_ARGS_REQ(1));
}

static void ffi_replace_string(char **slot, const char *value)
{
    SDL_free(*slot);
    *slot = value ? SDL_strdup(value) : nullptr;
}

void ffi_init(game *g, const char *game_dir, const char *base_dir, mrb_state *mrb, render_context *ctx)
{
    ffi_init_ticks = (uint32_t)SDL_GetTicks64();
    ffi_sym_strip_bang = mrb_intern_lit(mrb, "strip!");
    ffi_sym_empty_p = mrb_intern_lit(mrb, "empty?");
    ffi_sym_http_response_header = mrb_intern_lit(mrb, "http_response_header");
    ffi_sym_http_response_data = mrb_intern_lit(mrb, "http_response_data");
    ffi_sym_http_done = mrb_intern_lit(mrb, "http_done");
    ffi_sym_call = mrb_intern_lit(mrb, "call");
    ffi_sym_to_enum = mrb_intern_lit(mrb, "to_enum");

    ffi_game = g;
    ffi_render_context = ctx;
    ffi_replace_string(&ffi_base_dir, base_dir);
    ffi_replace_string(&ffi_game_dir, game_dir);

    struct RClass *ffi_module = mrb_define_module(mrb, "FFI");
    ffi_init_file(mrb, ffi_module);
    ffi_init_misc(mrb, ffi_module);
    ffi_init_mrb(mrb);
    ffi_init_cptr(mrb, ffi_module);

    ffi_init_codegen(mrb, game_dir, base_dir);
    ffi_init_fn(mrb);
    ffi_init_geometry(mrb);
    ffi_init_geometry_perlin(mrb);
    // The outputs natives (ffi_init_outputs) come here in the designed order; the draw natives
    // install them for now, together with FFI::Draw.
    ffi_init_matrix(mrb);
    ffi_init_array_ext(mrb);

    mrb_define_class_method(mrb, mrb->string_class, "include_multibyte_char?", string_include_multibyte_char_p, MRB_ARGS_REQ(1));

    ffi_init_hash_ext(mrb);

    struct RClass *enumerable = mrb_module_get(mrb, "Enumerable");
    mrb_define_class_method(mrb, enumerable, "find_all", enumerable_find_all, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, enumerable, "select", enumerable_find_all, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());

    ffi_init_zlib(mrb);

    mrb_define_method(mrb, mrb->array_class, "value", array_value, MRB_ARGS_REQ(1));
}
