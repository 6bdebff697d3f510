// Native extensions and the C API table. An extension is loaded from a private copy in memory
// (memfd), never from its own path: the game may rebuild the file while it runs, and a rebuilt
// file is a fresh library rather than dlopen's cached handle of the same path. The table is built
// from one list (natives/extension_api.def); names this platform lacks are served by the small
// wrappers below, which keep the signatures extensions were built against.
//
// The loader native reads its argument first and raises only for a malformed name; an
// extension's registration function runs as part of the Ruby call and may raise through it.
#include "natives/extension_loader.h"

#include <SDL.h>
#include <cerrno>
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/data.h>
#include <mruby/debug.h>
#include <mruby/dump.h>
#include <mruby/error.h>
#include <mruby/gc.h>
#include <mruby/hash.h>
#include <mruby/irep.h>
#include <mruby/numeric.h>
#include <mruby/object.h>
#include <mruby/proc.h>
#include <mruby/range.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <physfs.h>
#include <zlib.h>

#include "draw/window_natives.h"
#include "host/log.h"
#include "host/util.h"
#include "render/texture_cache.h"

#define EXTENSION_FOLDER "native/linux-x86_64"
#define EXTENSION_SUFFIX ".so"

qms_api_function qms_api[QMS_API_SLOTS];

// ---- wrappers for names the interpreter no longer exports ---------------------------------

static mrb_value extension_api_mrb_Float(mrb_state *mrb, mrb_value val) { return mrb_ensure_float_type(mrb, val); }
static mrb_value extension_api_mrb_Integer(mrb_state *mrb, mrb_value val) { return mrb_ensure_int_type(mrb, val); }
static mrb_value extension_api_mrb_ary_ref(mrb_state *mrb, mrb_value ary, mrb_int n) { return mrb_ary_entry(ary, n); }
static mrb_value extension_api_mrb_convert_to_integer(mrb_state *mrb, mrb_value val, mrb_int base)
{
    if (mrb_string_p(val)) return mrb_str_to_integer(mrb, val, base, TRUE);
    return mrb_ensure_int_type(mrb, val);
}
static double extension_api_mrb_cstr_to_dbl(mrb_state *mrb, const char *s, mrb_bool badcheck)
{
    return mrb_str_to_dbl(mrb, mrb_str_new_cstr(mrb, s), badcheck);
}
static mrb_value extension_api_mrb_cstr_to_inum(mrb_state *mrb, const char *s, mrb_int base, mrb_bool badcheck)
{
    return mrb_str_to_integer(mrb, mrb_str_new_cstr(mrb, s), base, badcheck);
}
static mrb_value extension_api_mrb_fixnum_to_str(mrb_state *mrb, mrb_value x, mrb_int base) { return mrb_integer_to_str(mrb, x, base); }
static mrb_value extension_api_mrb_flo_to_fixnum(mrb_state *mrb, mrb_value val) { return mrb_float_to_integer(mrb, val); }
static int extension_api_mrb_float_to_cstr(mrb_state *mrb, char *buf, size_t len, const char *fmt, mrb_float f)
{
    return snprintf(buf, len, fmt ? fmt : "%.17g", (double)f);
}
static mrb_value extension_api_mrb_str_to_inum(mrb_state *mrb, mrb_value str, mrb_int base, mrb_bool badcheck)
{
    return mrb_str_to_integer(mrb, str, base, badcheck);
}
static mrb_value extension_api_mrb_string_type(mrb_state *mrb, mrb_value str) { return mrb_ensure_string_type(mrb, str); }
static mrb_value extension_api_mrb_to_str(mrb_state *mrb, mrb_value str) { return mrb_ensure_string_type(mrb, str); }
static mrb_value extension_api_mrb_to_int(mrb_state *mrb, mrb_value val) { return mrb_ensure_int_type(mrb, val); }
static mrb_float extension_api_mrb_to_flo(mrb_state *mrb, mrb_value val) { return mrb_as_float(mrb, val); }
static mrb_value extension_api_mrb_word_boxing_int_value(mrb_state *mrb, mrb_int i) { return mrb_int_value(mrb, i); }
static mrb_value extension_api_mrb_word_boxing_cptr_value(mrb_state *mrb, void *p) { return mrb_cptr_value(mrb, p); }
static mrb_value extension_api_mrb_word_boxing_float_value(mrb_state *mrb, mrb_float f) { return mrb_float_value(mrb, f); }

// The value constructors the interpreter's headers define inline.
static mrb_value extension_api_mrb_obj_value(void *p) { return mrb_obj_value(p); }
static mrb_value extension_api_mrb_nil_value(void) { return mrb_nil_value(); }
static mrb_value extension_api_mrb_int_value(mrb_state *mrb, mrb_int i) { return mrb_int_value(mrb, i); }
static mrb_value extension_api_mrb_float_value(mrb_state *mrb, mrb_float f) { return mrb_float_value(mrb, f); }
static mrb_value extension_api_mrb_symbol_value(mrb_sym sym) { return mrb_symbol_value(sym); }

// mrb_protect, mrb_ensure, mrb_rescue and mrb_rescue_exceptions over mrb_protect_error.
struct extension_api_body {
    mrb_func_t body;
    mrb_value data;
};

static mrb_value extension_api_run_body(mrb_state *mrb, void *data)
{
    extension_api_body *b = (extension_api_body *)data;
    return b->body(mrb, b->data);
}

static mrb_value extension_api_mrb_protect(mrb_state *mrb, mrb_func_t body, mrb_value data, mrb_bool *state)
{
    extension_api_body b = {body, data};
    mrb_bool raised = FALSE;
    mrb_value result = mrb_protect_error(mrb, extension_api_run_body, &b, &raised);
    if (state) *state = raised;
    return result;
}

static mrb_value extension_api_mrb_ensure(mrb_state *mrb, mrb_func_t body, mrb_value b_data, mrb_func_t ensure,
                                          mrb_value e_data)
{
    mrb_bool raised = FALSE;
    mrb_value result = extension_api_mrb_protect(mrb, body, b_data, &raised);
    ensure(mrb, e_data);
    if (raised) mrb_exc_raise(mrb, result);
    return result;
}

static mrb_value extension_api_mrb_rescue_exceptions(mrb_state *mrb, mrb_func_t body, mrb_value b_data,
                                                     mrb_func_t rescue, mrb_value r_data, mrb_int len,
                                                     struct RClass **classes)
{
    mrb_bool raised = FALSE;
    mrb_value result = extension_api_mrb_protect(mrb, body, b_data, &raised);
    if (!raised) return result;
    for (mrb_int i = 0; i < len; i++) {
        if (mrb_obj_is_kind_of(mrb, result, classes[i])) return rescue(mrb, r_data);
    }
    mrb_exc_raise(mrb, result);
    return mrb_nil_value();
}

static mrb_value extension_api_mrb_rescue(mrb_state *mrb, mrb_func_t body, mrb_value b_data, mrb_func_t rescue,
                                          mrb_value r_data)
{
    struct RClass *standard_error = mrb_class_get(mrb, "StandardError");
    return extension_api_mrb_rescue_exceptions(mrb, body, b_data, rescue, r_data, 1, &standard_error);
}

// SDL 3 names over SDL 2.
static int extension_api_SDL_GetAtomicInt(SDL_atomic_t *a) { return SDL_AtomicGet(a); }
static int extension_api_SDL_SetAtomicInt(SDL_atomic_t *a, int v) { return SDL_AtomicSet(a, v); }
static int extension_api_SDL_AtomicGet_renamed_SDL_GetAtomicInt(SDL_atomic_t *a) { return SDL_AtomicGet(a); }
static int extension_api_SDL_AtomicSet_renamed_SDL_SetAtomicInt(SDL_atomic_t *a, int v) { return SDL_AtomicSet(a, v); }
static SDL_threadID extension_api_SDL_GetCurrentThreadID(void) { return SDL_ThreadID(); }
static const char *extension_api_SDL_getenv_unsafe(const char *name) { return SDL_getenv(name); }
static int extension_api_SDL_setenv_unsafe(const char *name, const char *value, int overwrite)
{
    return SDL_setenv(name, value, overwrite);
}
static char *extension_api_SDL_strtokr_renamed_SDL_strtok_r(char *s1, const char *s2, char **saveptr)
{
    return SDL_strtokr(s1, s2, saveptr);
}

// miniz's compress and uncompress have zlib's signatures.
static int extension_api_mz_compress(unsigned char *dest, unsigned long *dest_len, const unsigned char *source,
                                     unsigned long source_len)
{
    return compress(dest, dest_len, source, source_len);
}
static int extension_api_mz_uncompress(unsigned char *dest, unsigned long *dest_len, const unsigned char *source,
                                       unsigned long source_len)
{
    return uncompress(dest, dest_len, source, source_len);
}

// ---- the engine's own functions -----------------------------------------------------------

extern "C" void qms_free_foreign_object(mrb_state *mrb, qms_foreign_object *object)
{
    if (!object) return;
    if (object->kind == 1 && object->owned) free(object->payload);
    free(object);
}

extern "C" void qms_typecheck_float(mrb_state *mrb, mrb_value value) { mrb_check_type(mrb, value, MRB_TT_FLOAT); }
extern "C" void qms_typecheck_int(mrb_state *mrb, mrb_value value) { mrb_check_type(mrb, value, MRB_TT_INTEGER); }

// "nil", "Fixnum", "Symbol", an immediate's own text, or the class name.
static mrb_value extension_type_description(mrb_state *mrb, mrb_value value)
{
    if (mrb_nil_p(value)) return mrb_str_new_lit(mrb, "nil");
    if (mrb_integer_p(value)) return mrb_str_new_lit(mrb, "Fixnum");
    if (mrb_symbol_p(value)) return mrb_str_new_lit(mrb, "Symbol");
    if (mrb_immediate_p(value)) return mrb_inspect(mrb, value);
    return mrb_str_new_cstr(mrb, mrb_obj_classname(mrb, value));
}

extern "C" void qms_typecheck_bool(mrb_state *mrb, mrb_value value)
{
    if (mrb_nil_p(value) || mrb_false_p(value) || mrb_true_p(value)) return;
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %S (expected true or false)", extension_type_description(mrb, value));
}

extern "C" mrb_value qms_float_value(mrb_state *mrb, double value) { return mrb_float_value(mrb, value); }
extern "C" struct RClass *qms_getruntime_error(mrb_state *mrb) { return E_RUNTIME_ERROR; }
extern "C" struct RClass *qms_getargument_error(mrb_state *mrb) { return E_ARGUMENT_ERROR; }

// Data types are compared by name, so equal names from different libraries match.
extern "C" void qms_typecheck_aggregate(mrb_state *mrb, mrb_value value, struct RClass *expected, const mrb_data_type *type)
{
    if (mrb_data_p(value)) {
        const mrb_data_type *actual = DATA_TYPE(value);
        if (actual && type && actual->struct_name && type->struct_name && strcmp(actual->struct_name, type->struct_name) == 0)
            return;
    }
    mrb_value expected_name = expected ? mrb_class_path(mrb, expected) : mrb_nil_value();
    if (mrb_nil_p(expected_name)) expected_name = mrb_str_new_cstr(mrb, type && type->struct_name ? type->struct_name : "?");
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %S (expected %S)", extension_type_description(mrb, value), expected_name);
}

extern "C" void qms_upload_pixel_array(const char *name, int width, int height, const uint32_t *pixels)
{
    if (!name || !pixels) return;
    window_pack_pixel_array(name, width, height, pixels);
}

extern "C" uint8_t *qms_load_image(const char *path, int *width, int *height) { return load_image(path, width, height); }
extern "C" void qms_free_image(uint8_t *pixels) { SDL_free(pixels); }
// The log names a line without a subsystem "???".
extern "C" void qms_log_write(const char *subsystem, int32_t level, const char *text)
{
    log_write(subsystem, level, text ? text : "");
}

// Mobile-platform hooks: nothing to hand out on this platform.
extern "C" void *qms_android_get_jni_env(void) { return nullptr; }
extern "C" void *qms_android_get_sdl_activity(void) { return nullptr; }
extern "C" void *qms_android_get_bridge(void) { return nullptr; }

// ---- the table ----------------------------------------------------------------------------

#define EXTENSION_API(name, target) #name,
static const char *const extension_api_names[] = {
#include "natives/extension_api.def"
};
#undef EXTENSION_API

#define EXTENSION_API(name, target) reinterpret_cast<qms_api_function>(&target),
static const qms_api_function extension_api_functions[] = {
#include "natives/extension_api.def"
};
#undef EXTENSION_API

static_assert(sizeof extension_api_names / sizeof extension_api_names[0] == QMS_API_SLOTS, "the table has 512 slots");
static_assert(sizeof extension_api_functions / sizeof extension_api_functions[0] == QMS_API_SLOTS, "one function a slot");

void extension_api_fill(qms_api_function table[QMS_API_SLOTS])
{
    for (int i = 0; i < QMS_API_SLOTS; i++) table[i] = extension_api_functions[i];
}

const char *extension_api_slot_name(int slot)
{
    if (slot < 0 || slot >= QMS_API_SLOTS) return nullptr;
    return extension_api_names[slot];
}

extern "C" qms_api_function qms_api_lookup(const char *name)
{
    if (!name) return nullptr;
    for (int i = 0; i < QMS_API_SLOTS; i++) {
        if (strcmp(extension_api_names[i], name) == 0) return extension_api_functions[i];
    }
    return nullptr;
}

// ---- loading ------------------------------------------------------------------------------

bool extension_name_is_valid(const char *name)
{
    if (!name || !*name) return false;
    for (const char *c = name; *c; c++) {
        bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' || *c == '-';
        if (!ok) return false;
    }
    return true;
}

char *extension_path(const char *name)
{
    if (!name) return SDL_strdup(EXTENSION_FOLDER);
    return sprintf_alloc(EXTENSION_FOLDER "/%s" EXTENSION_SUFFIX, name);
}

// A library loaded from a game file. Libraries stay loaded for the rest of the process (the
// natives they defined point into them), and each keeps its in-memory copy open: the loader
// knows libraries by device and inode, and a closed copy's inode number can be handed to the
// next copy, which would then be taken for the library already loaded. Loading the same file
// with the same bytes again reuses the library, so a game that loads its extension every tick
// holds one copy, not one per call.
struct extension_library {
    char *path;
    int fd;             // the in-memory copy the library was loaded from; its bytes are the key
    size_t len;
    void *handle;
    extension_library *next;
};

static extension_library *extension_libraries;   // simulation thread only
static int extension_library_total;

int extension_library_count() { return extension_library_total; }

static bool extension_copy_matches(int fd, const char *bytes, size_t len)
{
    char chunk[65536];
    for (size_t at = 0; at < len;) {
        size_t want = SDL_min(sizeof chunk, len - at);
        ssize_t got = pread(fd, chunk, want, (off_t)at);
        if (got != (ssize_t)want || memcmp(chunk, bytes + at, want) != 0) return false;
        at += want;
    }
    return true;
}

static void *extension_find_loaded(const char *path, const char *bytes, size_t len)
{
    for (extension_library *lib = extension_libraries; lib; lib = lib->next)
        if (lib->len == len && strcmp(lib->path, path) == 0 && extension_copy_matches(lib->fd, bytes, len))
            return lib->handle;
    return nullptr;
}

// Loads the bytes as a library through an anonymous in-memory file and remembers it. Null on
// failure, with the reason logged.
static void *extension_load_private_copy(const char *path, const char *bytes, size_t len)
{
    extension_library *lib = (extension_library *)SDL_calloc(1, sizeof *lib);
    char *path_copy = lib ? SDL_strdup(path) : nullptr;
    int fd = path_copy ? memfd_create("quillmoss-extension", MFD_CLOEXEC) : -1;
    if (fd < 0) {
        log_error("Engine", "Native extension '%s' could not be copied for loading.", path);
        SDL_free(path_copy);
        SDL_free(lib);
        return nullptr;
    }
    size_t written = 0;
    while (written < len) {
        ssize_t n = write(fd, bytes + written, len - written);
        if (n <= 0) break;
        written += (size_t)n;
    }
    void *handle = nullptr;
    if (written == len) {
        char fd_path[64];
        snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
        handle = dlopen(fd_path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) log_error("Engine", "Native extension '%s' could not be loaded: %s", path, dlerror());
    } else {
        log_error("Engine", "Native extension '%s' could not be copied for loading.", path);
    }
    if (!handle) {
        close(fd);
        SDL_free(path_copy);
        SDL_free(lib);
        return nullptr;
    }
    *lib = {path_copy, fd, len, handle, extension_libraries};
    extension_libraries = lib;
    extension_library_total++;
    return handle;
}

void *extension_load_bytes(const char *path, const char *bytes, size_t len)
{
    const char *problem = extension_elf_problem((const uint8_t *)bytes, len);
    if (problem) {
        log_error("Engine", "Native extension '%s' %s.", path, problem);
        return nullptr;
    }
    void *handle = extension_find_loaded(path, bytes, len);
    return handle ? handle : extension_load_private_copy(path, bytes, len);
}

// What a symbolic link in a folder mounted into the game's file system leads to. The file
// system does not follow links (they could lead out of the game folder), so the link is looked
// at where it lies on disk.
static const char *extension_link_reason(const char *path)
{
    char **mounts = PHYSFS_getSearchPath();
    const char *reason = "is a symbolic link; links are not followed in the game's files, so put the library itself there";
    for (char **m = mounts; m && *m; m++) {
        // The root's mount point is "/", others' are "folder/".
        const char *point = PHYSFS_getMountPoint(*m);
        if (!point) continue;
        if (strcmp(point, "/") == 0) point = "";
        size_t point_len = strlen(point);
        if (strncmp(path, point, point_len) != 0) continue;
        char *real = sprintf_alloc("%s/%s", *m, path + point_len);
        struct stat link_st, target_st;
        bool is_link = real && lstat(real, &link_st) == 0 && S_ISLNK(link_st.st_mode);
        int target_errno = 0;
        if (is_link && stat(real, &target_st) != 0) target_errno = errno;
        SDL_free(real);
        if (!is_link) continue;
        if (target_errno == ELOOP) reason = "is a symbolic link that loops back on itself";
        else if (target_errno == ENOENT) reason = "is a symbolic link to something that does not exist";
        break;
    }
    PHYSFS_freeList(mounts);
    return reason;
}

// Why the path could not be read as a library file, as the end of a sentence after its name.
static const char *extension_unreadable_reason(const char *path)
{
    PHYSFS_Stat st;
    bool found = PHYSFS_stat(path, &st) != 0;
    PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
    if (found && st.filetype == PHYSFS_FILETYPE_DIRECTORY) return "is a folder, not a library file";
    if ((found && st.filetype == PHYSFS_FILETYPE_SYMLINK) || code == PHYSFS_ERR_SYMLINK_FORBIDDEN)
        return extension_link_reason(path);
    if (code == PHYSFS_ERR_SYMLINK_LOOP) return "is a symbolic link that loops back on itself";
    if (found || (code != PHYSFS_ERR_NOT_FOUND && code != PHYSFS_ERR_OK)) return "could not be read";
    return "was not found";
}

// The library at path in the game's file system, or null with the reason logged.
static void *extension_open(const char *path)
{
    size_t len = 0;
    char *bytes = loadfile(path, &len);
    if (!bytes) {
        log_error("Engine", "Native extension '%s' %s.", path, extension_unreadable_reason(path));
        return nullptr;
    }
    void *handle = extension_load_bytes(path, bytes, len);
    SDL_free(bytes);
    return handle;
}

typedef void (*extension_register_lookup_fn)(qms_api_function (*lookup)(const char *), mrb_state *mrb, struct RClass *ffi_module);
typedef void (*extension_register_api_fn)(mrb_state *mrb, qms_api_function *api);

static mrb_value ffi_misc_loom_dlopen(mrb_state *mrb, mrb_value self)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    if (!extension_name_is_valid(name))
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "~dlopen~ takes the name of a library in " EXTENSION_FOLDER
                   "/ made of letters, digits, '_' and '-' (got %S).", mrb_str_new_cstr(mrb, name));
    char *path = extension_path(name);
    if (!path) return mrb_nil_value();
    void *handle = extension_open(path);
    log_info("Engine", "* INFO - dlsymfile");
    if (!handle) {
        log_info("Engine", "* INFO - lib was NULL!");
        log_info("Engine", "* INFO - dlsymfile");
        log_info("Engine", "* INFO - lib was NULL!");
        SDL_free(path);
        return mrb_nil_value();
    }
    // The library stays loaded for the rest of the process: its natives point into it.
    extension_register_lookup_fn with_lookup = (extension_register_lookup_fn)dlsym(handle, "qms_register_c_extensions");
    extension_register_api_fn with_api = (extension_register_api_fn)dlsym(handle, "qms_register_c_extensions_with_api");
    if (!with_lookup && !with_api)
        log_error("Engine", "Native extension '%s' exports neither qms_register_c_extensions nor "
                  "qms_register_c_extensions_with_api; nothing was registered.", path);
    SDL_free(path);
    if (with_lookup) with_lookup(qms_api_lookup, mrb, mrb_module_get(mrb, "FFI"));
    log_info("Engine", "* INFO - dlsymfile");
    if (with_api) {
        extension_api_fill(qms_api);
        with_api(mrb, qms_api);
    }
    return mrb_nil_value();
}

static mrb_value ffi_misc_get_dlopen_path(mrb_state *mrb, mrb_value self)
{
    mrb_value name = mrb_nil_value();
    mrb_get_args(mrb, "|o", &name);
    char *path = extension_path(mrb_string_p(name) ? mrb_string_value_cstr(mrb, &name) : nullptr);
    if (!path) return mrb_str_new_lit(mrb, "");
    mrb_value result = mrb_str_new_cstr(mrb, path);
    SDL_free(path);
    return result;
}

void ffi_init_extension_loader(mrb_state *mrb, struct RClass *misc_class)
{
    mrb_define_method(mrb, misc_class, "loom_dlopen", ffi_misc_loom_dlopen, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc_class, "get_dlopen_path", ffi_misc_get_dlopen_path, MRB_ARGS_OPT(1));
}
