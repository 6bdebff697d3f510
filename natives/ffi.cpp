// The native layer's own natives: FFI::File, MRB and the speed-ups on core classes. Natives read
// their arguments first, work on plain C values and raise last: mruby raises by longjmp, so
// nothing with a destructor may live in these frames.
#include "natives/ffi.h"
#include "natives/rooted_file.h"

#include <SDL.h>
#include <physfs.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/ffi_state.h"
#include "host/log.h"
#include "host/ruby_call.h"
#include "host/util.h"
#include "render/texture_cache.h"

// Method names interned once by ffi_intern_symbols, so later calls by symbol skip the name lookup.
// They hold zero until that function has run, so it has to come before any code that uses them.
// These five have external linkage; the two below are used only here.
mrb_sym ffi_sym_strip_bang, ffi_sym_empty_p;
mrb_sym ffi_sym_http_response_header, ffi_sym_http_response_data, ffi_sym_http_done;

static mrb_sym ffi_sym_call, ffi_sym_to_enum;

// The null test comes first, so util_safe_relative_path is not handed a null name. Writes and save
// data access both ask this question before they touch the disk, which gives them one common rule
// for names.
bool ffi_file_name_is_safe(const char *name)
{
    return name && util_safe_relative_path(name);
}

// Indexed by PHYSFS_ErrorCode, so the order must follow that enum exactly: PHYSFS_ERR_NOT_FOUND is
// 11 and its name sits in slot 11. Slot 0 stands for "no error" and has no text. An entry added or
// moved out of step would make later codes report the wrong name.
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

// Turns a PhysFS error code into the text that a failed delete raises. The result may point into
// one static buffer, so it holds only until the next call; the caller here passes it straight to
// mrb_raise, which copies it.
const char *ffi_file_delete_error_message(int code)
{
    static char buf[96];
    int count = (int)(sizeof(physfs_error_names) / sizeof(physfs_error_names[0]));
    // Code 0 is turned away together with negative and too large codes, because its slot is null
    // and must not reach the %s below.
    if (code <= 0 || code >= count) {
        return "Unknown error occurred in delete_file.";
    }
    // The prefix has 31 characters and the longest name in the table 28, so the message fits the
    // 96 bytes with room to spare.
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
    // mrb_str_new copies the bytes, and takes a length, so zero bytes in the file survive. Only
    // after that copy may the loaded buffer be released.
    mrb_value result = mrb_str_new(mrb, data, (mrb_int)len);
    SDL_free(data);
    return result;
}

// Selects the write routine in ffi_file_write_checked. The first two write to the file itself
// through rooted_write and differ only in its append flag; REPLACE and EDIT each have a replacing
// routine of their own.
enum ffi_write_mode { FFI_WRITE_TRUNCATE, FFI_WRITE_APPEND, FFI_WRITE_REPLACE, FFI_WRITE_EDIT };

// Why the last write through FFI::File failed (an errno value), 0 after one that succeeded.
static int ffi_file_last_errno;

// Translates an errno value into the phrase last_error gives to Ruby. Zero maps to null, which
// becomes nil there, so a null result means "no failure" and no error may map to it. Errors
// without a phrase of their own use the system's strerror text.
const char *ffi_file_error_text(int err)
{
    switch (err) {
    case 0: return nullptr;
    case ELOOP: return "a symbolic link is in the way (links are neither followed nor replaced)";
    case EISDIR: return "it is a folder";
    // The wording covers two cases: an errno of EINVAL from the write itself, and the value
    // ffi_file_write_checked sets in advance for a refused name.
    case EINVAL: return "it is not a regular file, or the name is not one the game may write";
    case ENOSPC: return "no space left on the disk";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the file would be larger than the system allows";
    case EACCES:
    case EPERM: return "no permission";
    case EROFS: return "the disk is read-only";
    default: return strerror(err);
    }
}

// Every native write goes through here: an unsafe name is refused before anything is created,
// and the file is opened with the folder as the root, so a symbolic link inside the folder
// cannot carry the write outside it either. A replacing write goes through a temporary file
// that is synced and renamed into place: a process stopped at any moment leaves the old
// file or the new one, never an empty or half-written one.
static bool ffi_file_write_checked(ffi_write_mode mode, const char *folder, const char *name, const char *data, mrb_int len)
{
    // Set before the checks so that both early returns below already leave a reason behind.
    // Without it, last_error would still describe the previous write after a refused one.
    ffi_file_last_errno = EINVAL;
    if (!ffi_file_name_is_safe(name)) {
        log_warn("Game", "Refusing to write '%s': file names must be relative, without '.' or '..' segments or backslashes.", name);
        return false;
    }
    // The folder is null while the game or base folder has not been set. A negative length must
    // stop here, because the casts to size_t below would turn -1 into an enormous count.
    if (!folder || len < 0) {
        return false;
    }
    bool ok;
    if (mode == FFI_WRITE_REPLACE) ok = rooted_replace(folder, name, data, (size_t)len);
    else if (mode == FFI_WRITE_EDIT) ok = rooted_replace_edited(folder, name, data, (size_t)len);
    else ok = rooted_write(folder, name, data, (size_t)len, mode == FFI_WRITE_APPEND);
    // errno is read right after the write, before another call can change it. If the write failed
    // but left errno at 0, EIO stands in; storing 0 would make last_error answer nil, as if the
    // write had succeeded.
    ffi_file_last_errno = ok ? 0 : (errno ? errno : EIO);
    return ok;
}

// Common body of the six write natives, which differ only in mode and folder. The name is read
// with "z", which demands a string without embedded zero bytes, while the data is read with "s" as
// pointer and length, so binary content is written whole. Ruby gets true or false and can ask
// last_error for the reason.
static mrb_value ffi_file_write_common(mrb_state *mrb, ffi_write_mode mode, const char *folder)
{
    const char *path;
    const char *data;
    mrb_int len;
    mrb_get_args(mrb, "zs", &path, &data, &len);
    return mrb_bool_value(ffi_file_write_checked(mode, folder, path, data, len));
}

static mrb_value ffi_file_write(mrb_state *mrb, mrb_value self) { return ffi_file_write_common(mrb, FFI_WRITE_TRUNCATE, ffi_game_dir); }
static mrb_value ffi_file_append(mrb_state *mrb, mrb_value self) { return ffi_file_write_common(mrb, FFI_WRITE_APPEND, ffi_game_dir); }
static mrb_value ffi_file_replace(mrb_state *mrb, mrb_value self) { return ffi_file_write_common(mrb, FFI_WRITE_REPLACE, ffi_game_dir); }
static mrb_value ffi_file_replace_edited(mrb_state *mrb, mrb_value self) { return ffi_file_write_common(mrb, FFI_WRITE_EDIT, ffi_game_dir); }
// The two root variants take names relative to ffi_base_dir instead of the game folder; the name
// check and the error recording are the same.
static mrb_value ffi_file_write_root(mrb_state *mrb, mrb_value self) { return ffi_file_write_common(mrb, FFI_WRITE_TRUNCATE, ffi_base_dir); }
static mrb_value ffi_file_append_root(mrb_state *mrb, mrb_value self) { return ffi_file_write_common(mrb, FFI_WRITE_APPEND, ffi_base_dir); }

// FFI::File#last_error: why the last write, append or replacement failed, as a sentence part
// ("no space left on the disk"); nil when it succeeded.
static mrb_value ffi_file_last_error(mrb_state *mrb, mrb_value self)
{
    const char *text = ffi_file_error_text(ffi_file_last_errno);
    // The phrase is copied into a Ruby String, so it does not matter that strerror's buffer may be
    // reused later.
    return text ? mrb_str_new_cstr(mrb, text) : mrb_nil_value();
}

static mrb_value ffi_file_read_save_data(mrb_state *mrb, mrb_value self)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    // The name is checked alone, before it is joined to the folder. A name such as "../x" would
    // otherwise climb out of the save folder once the two are put together. A refused name answers
    // nil, just like a save that cannot be read.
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
    if (!ffi_game_dir || !ffi_file_name_is_safe(name) || len < 0) {
        return false;
    }
    // Only the name came from the script, so only the name was checked. The joined path is handed
    // to rooted_replace relative to the game folder, not as an absolute path.
    char *path = sprintf_alloc("%s/%s", ffi_save_data_folder, name);
    // When the path could not be allocated, ok is false and rooted_replace is skipped; SDL_free
    // accepts the null pointer.
    bool ok = path && rooted_replace(ffi_game_dir, path, data, (size_t)len);
    SDL_free(path);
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

// Carries the decoded image through the void pointer of ruby_build_then_free. It only borrows the
// pixels: the release is arranged by ffi_file_load_image, not by this struct.
struct ffi_file_image {
    const uint8_t *pixels;
    int w, h;
};

// [pixels, width, height]: each pixel's red, green, blue and alpha bytes read as one
// little-endian number (red in the low byte). Run protected, so the decoded pixels are freed
// even when building the Array raises.
static mrb_value ffi_file_image_value(mrb_state *mrb, void *data)
{
    const ffi_file_image *image = (const ffi_file_image *)data;
    // Both factors are widened to mrb_int before multiplying, so the product is not computed in
    // int.
    mrb_int count = (mrb_int)image->w * (mrb_int)image->h;
    mrb_value pixels = mrb_ary_new_capa(mrb, count);
    const uint8_t *p = image->pixels;
    for (mrb_int i = 0; i < count; i++, p += 4) {
        // Each byte is widened to uint32_t before its shift, since an alpha of 128 or more shifted
        // by 24 would overflow a signed int. For example, the bytes 0x10, 0x20, 0x30, 0xFF give
        // 0xFF302010, which is 4281344016.
        uint32_t rgba = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
        mrb_ary_push(mrb, pixels, mrb_int_value(mrb, (mrb_int)rgba));
    }
    mrb_value parts[3] = {pixels, mrb_fixnum_value(image->w), mrb_fixnum_value(image->h)};
    return mrb_ary_new_from_values(mrb, 3, parts);
}

// Decodes an image for Ruby as an Array of pixels, width and height, or answers nil. The pixel
// budget is given to the decoder, so an oversized image is refused there and not after a huge
// Array has been built. Only that refusal is logged; an unreadable file just answers nil.
static mrb_value ffi_file_load_image(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    ffi_file_image image = {nullptr, 0, 0};
    image_refusal why = IMAGE_UNREADABLE;
    uint8_t *pixels = load_image_bounded(path, 0, 0, IMAGE_PIXEL_BUDGET, &image.w, &image.h, &why);
    if (!pixels) {
        if (why == IMAGE_TOO_LARGE)
            log_warn("Game", "* WARNING: The image file =%s= is %dx%d pixels, more than load_image reads (%lld pixels); it answers nil.",
                     path, image.w, image.h, (long long)IMAGE_PIXEL_BUDGET);
        return mrb_nil_value();
    }
    image.pixels = pixels;
    // From here the pixels belong to the helper, which calls SDL_free on them once the Array is
    // built or building it has raised. They must not be freed here as well.
    return ruby_build_then_free(mrb, ffi_file_image_value, &image, pixels, SDL_free);
}

// Wraps the list so that it can travel through the single void pointer of the protected call.
struct ffi_file_names {
    char **names;  // nullptr-terminated
};

static mrb_value ffi_file_names_value(mrb_state *mrb, void *data)
{
    mrb_value result = mrb_ary_new(mrb);
    // The arena position is taken after the result Array was created, so restoring it drops the
    // temporary Strings but keeps the Array protected. The Strings stay alive because the Array
    // refers to them. Without the restore, a large folder would fill the arena with one entry per
    // name.
    int arena = mrb_gc_arena_save(mrb);
    // A null list is treated like an empty one and gives an empty Array.
    for (char **n = ((ffi_file_names *)data)->names; n && *n; n++) {
        mrb_ary_push(mrb, result, mrb_str_new_cstr(mrb, *n));
        mrb_gc_arena_restore(mrb, arena);
    }
    return result;
}

// The names as an Array of Strings; the list is released whether or not that raised.
static mrb_value ffi_file_names_array(mrb_state *mrb, char **names, void (*free_list)(void *))
{
    // The same pointer is passed twice on purpose: once inside the struct for reading, and once as
    // the resource that free_list releases.
    ffi_file_names list = {names};
    return ruby_build_then_free(mrb, ffi_file_names_value, &list, names, free_list);
}

static mrb_value ffi_file_list(mrb_state *mrb, mrb_value self)
{
    const char *dir;
    mrb_get_args(mrb, "z", &dir);
    // Lists from PHYSFS_enumerateFiles have to go back through PHYSFS_freeList; list_game_folder
    // passes SDL_free for its own kind of list. The pairing must be kept when a new source of
    // names is added.
    return ffi_file_names_array(mrb, PHYSFS_enumerateFiles(dir), PHYSFS_freeList);
}

// The file system's name for why a delete failed.
int ffi_file_errno_code(int err)
{
    switch (err) {
    case ENOENT:
    // ENOTDIR means that a part of the path is a file and not a folder, so nothing can exist below
    // it; that counts as not found.
    case ENOTDIR: return PHYSFS_ERR_NOT_FOUND;
    case ELOOP: return PHYSFS_ERR_SYMLINK_FORBIDDEN;
    case EINVAL:
    case ENAMETOOLONG: return PHYSFS_ERR_BAD_FILENAME;
    case ENOTEMPTY:
    // POSIX lets a system report either ENOTEMPTY or EEXIST for a folder that still has entries.
    case EEXIST: return PHYSFS_ERR_DIR_NOT_EMPTY;
    case EACCES:
    case EPERM: return PHYSFS_ERR_PERMISSION;
    case EROFS: return PHYSFS_ERR_READ_ONLY;
    case EBUSY: return PHYSFS_ERR_BUSY;
    case EIO: return PHYSFS_ERR_IO;
    case ENOMEM: return PHYSFS_ERR_OUT_OF_MEMORY;
    default: return PHYSFS_ERR_OS_ERROR;
    }
}

// Deletes a file or empty folder below root; raises the delete_file error when it fails.
static mrb_value ffi_file_delete_below(mrb_state *mrb, const char *root)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    while (*path == '/') path++;  // the write folder's paths may be written with a leading slash
    // A null root means there is no folder to delete from. It is reported through the same raise
    // as other failures instead of being passed to rooted_remove.
    int code = root ? 0 : PHYSFS_ERR_NO_WRITE_DIR;
    if (root) {
        int err = rooted_remove(root, path);
        code = err ? ffi_file_errno_code(err) : 0;
    }
    if (code == 0) {
        return mrb_nil_value();
    }
    // mrb_raise leaves by longjmp, so nothing that needs releasing may be held at this point; the
    // return after it is never reached.
    mrb_raise(mrb, E_RUNTIME_ERROR, ffi_file_delete_error_message(code));
    return mrb_nil_value();
}

// Relative to the virtual file system's write folder.
static mrb_value ffi_file_delete(mrb_state *mrb, mrb_value self)
{
    // PHYSFS_getWriteDir gives null when no write folder is set, which the helper reports as
    // PHYSFS_ERR_NO_WRITE_DIR.
    return ffi_file_delete_below(mrb, PHYSFS_getWriteDir());
}

// Relative to the game folder, for a game folder that is not below the write folder.
static mrb_value ffi_file_delete_game_file(mrb_state *mrb, mrb_value self)
{
    return ffi_file_delete_below(mrb, ffi_game_dir);
}

// The entry names of a folder of the game folder itself, in byte order; empty when it has none.
static mrb_value ffi_file_list_game_folder(mrb_state *mrb, mrb_value self)
{
    const char *dir;
    mrb_get_args(mrb, "z", &dir);
    while (*dir == '/') dir++;
    int error = 0;
    return ffi_file_names_array(mrb, ffi_game_dir ? rooted_list(ffi_game_dir, dir, &error) : nullptr, SDL_free);
}

// Describes a path as a Hash with symbol keys, or answers nil when PhysFS cannot stat it. The path
// is taken as a String object, not a C string, so that the very object passed in can be stored
// under :path.
static mrb_value ffi_file_stat(mrb_state *mrb, mrb_value self)
{
    mrb_value path_obj;
    mrb_get_args(mrb, "S", &path_obj);
    PHYSFS_Stat st;
    if (!PHYSFS_stat(RSTRING_CSTR(mrb, path_obj), &st)) {
        return mrb_nil_value();
    }
    // The order follows PHYSFS_FileType, whose values run from 0 for a regular file to 3 for
    // other. A value outside that range is shown as "other" instead of indexing past the table.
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
    // The folder or archive is mounted under its own path, so its files are reached with that path
    // in front. The final 0 puts it at the front of the search path, ahead of what is already
    // mounted. Ruby gets nil whether or not the mount succeeded.
    PHYSFS_mount(path, path, 0);
    return mrb_nil_value();
}

// ---- MRB -----------------------------------------------------------------------------------

char *ffi_parse_ruby(mrb_state *mrb, const char *code, size_t len, const char *path)
{
    mrbc_context *cxt = mrbc_context_new(mrb);
    if (!cxt) {
        return nullptr;
    }
    // Makes the parser collect its errors in the parser state, where they can be formatted below,
    // instead of printing them.
    cxt->capture_errors = TRUE;
    cxt->no_exec = TRUE;
    // A UTF-8 byte order mark is skipped because the parser would take its bytes for source text.
    // The length shrinks by the same amount, so the end of the code stays where it was.
    size_t bom = util_utf8_bom_length(code, len);
    struct mrb_parser_state *p = mrb_parse_nstring(mrb, code + bom, len - bom, cxt);
    char *result = nullptr;
    if (p && p->nerr == 0) {
        result = SDL_strdup("Syntax OK");
    } else if (p) {
        // The messages live in the parser state, so they must be formatted before mrb_parser_free.
        result = reload_format_parser_errors(p, path);
    } else {
        // No parser state means no error list, so a line of similar shape is made up. With the
        // path "a.rb" it reads "a.rb:0:0: out of memory".
        result = path ? sprintf_alloc("%s:0:0: out of memory\n", path) : SDL_strdup("line 0:0: out of memory\n");
    }
    if (p) mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    return result;
}

// Runs the code at top level and answers nil, not the value of its last expression. An exception
// in it reaches the Ruby caller as if raised by eval itself.
static mrb_value ffi_mrb_eval(mrb_state *mrb, mrb_value self)
{
    mrb_value code;
    mrb_get_args(mrb, "S", &code);
    mrb_load_nstring(mrb, RSTRING_PTR(code), (size_t)RSTRING_LEN(code));
    // mrb_load_* leaves an exception of the code (or the parser's SyntaxError) in mrb->exc.
    if (mrb->exc) {
        struct RObject *exc = mrb->exc;
        // The pending exception is taken out of the state before it is raised again, so it is not
        // left set from the finished run while the new raise is prepared.
        mrb->exc = nullptr;
        mrb_exc_raise(mrb, mrb_obj_value(exc));
    }
    return mrb_nil_value();
}

static mrb_value ffi_mrb_parse(mrb_state *mrb, mrb_value self)
{
    mrb_value code;
    const char *path = nullptr;
    // The path is optional and may be nil; it then stays null and the errors are formatted without
    // a file name.
    mrb_get_args(mrb, "S|z!", &code, &path);
    char *text = ffi_parse_ruby(mrb, RSTRING_PTR(code), (size_t)RSTRING_LEN(code), path);
    if (!text) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory while checking syntax");
    }
    mrb_value result = mrb_str_new_cstr(mrb, text);
    SDL_free(text);
    return result;
}

void ffi_init_mrb(mrb_state *mrb)
{
    struct RClass *c = mrb_define_class(mrb, "MRB", mrb->object_class);
    mrb_define_method(mrb, c, "eval", ffi_mrb_eval, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "parse", ffi_mrb_parse, MRB_ARGS_ARG(1, 1));
}

// ---- Speed-ups on core classes ---------------------------------------------------------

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

// Backs both find_all and select, called on the module with the array as an argument, as in
// Enumerable.find_all(array). The kept elements go into a new Array in their old order.
static mrb_value enumerable_find_all(mrb_state *mrb, mrb_value self)
{
    mrb_value array, block;
    mrb_get_args(mrb, "A&", &array, &block);
    if (mrb_nil_p(block)) {
        // Without a block there is nothing to test with, so the array's own to_enum supplies an
        // enumerator.
        return mrb_funcall_argv(mrb, array, ffi_sym_to_enum, 0, nullptr);
    }
    mrb_value result = mrb_ary_new(mrb);
    int arena = mrb_gc_arena_save(mrb);
    // The length is read again on each pass because the block is Ruby code and may shorten or
    // extend the array while it is being walked.
    for (mrb_int i = 0; i < RARRAY_LEN(array); i++) {
        mrb_value element = mrb_ary_ref(mrb, array, i);
        mrb_value keep = mrb_funcall_argv(mrb, block, ffi_sym_call, 1, &element);
        if (mrb_test(keep)) {
            mrb_ary_push(mrb, result, element);
        }
        // Drops what the block call left in the arena. A kept element is already held by the
        // result, so this must stay after the push.
        mrb_gc_arena_restore(mrb, arena);
    }
    return result;
}

// Reads one element by index, counting from the end for negative numbers, and answers nil outside
// the array. With 3 elements, -1 becomes 2 and gives the last one, while -4 becomes -1 and gives
// nil.
static mrb_value array_value(mrb_state *mrb, mrb_value self)
{
    mrb_int index;
    mrb_get_args(mrb, "i", &index);
    mrb_int len = RARRAY_LEN(self);
    if (index < 0) {
        index += len;
    }
    // A negative index that is still negative after adding the length lies before the first
    // element, so both ends are tested after the adjustment.
    if (index < 0 || index >= len) {
        return mrb_nil_value();
    }
    return RARRAY_PTR(self)[index];
}

// ---- FFI::File -----------------------------------------------------------------------------

void ffi_init_file(mrb_state *mrb, struct RClass *ffi_module)
{
    struct RClass *c = mrb_define_class_under(mrb, ffi_module, "File", mrb->object_class);
    mrb_define_method(mrb, c, "mtime", ffi_file_mtime, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "path_exists", ffi_file_path_exists, MRB_ARGS_REQ(1));
    // Second name for the same native; both spellings stay in step because they share one
    // function.
    mrb_define_method(mrb, c, "path_exist?", ffi_file_path_exists, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "read", ffi_file_read, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "write", ffi_file_write, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "append", ffi_file_append, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "replace", ffi_file_replace, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "replace_edited", ffi_file_replace_edited, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "last_error", ffi_file_last_error, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "write_root", ffi_file_write_root, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "append_root", ffi_file_append_root, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "read_save_data", ffi_file_read_save_data, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "write_save_data", ffi_file_write_save_data, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "get_base_dir", ffi_file_get_base_dir, MRB_ARGS_ANY());
    mrb_define_method(mrb, c, "get_game_dir", ffi_file_get_game_dir, MRB_ARGS_ANY());
    mrb_define_method(mrb, c, "load_image", ffi_file_load_image, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "list", ffi_file_list, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "delete", ffi_file_delete, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "list_game_folder", ffi_file_list_game_folder, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "delete_game_file", ffi_file_delete_game_file, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "stat", ffi_file_stat, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "mount", ffi_file_mount, MRB_ARGS_REQ(1));
}

// Must run before the natives that call Ruby by symbol, such as find_all, which sends "call" and
// "to_enum". Symbols belong to one mrb_state, so a new interpreter needs this run again.
void ffi_intern_symbols(mrb_state *mrb)
{
    ffi_sym_strip_bang = mrb_intern_lit(mrb, "strip!");
    ffi_sym_empty_p = mrb_intern_lit(mrb, "empty?");
    ffi_sym_http_response_header = mrb_intern_lit(mrb, "http_response_header");
    ffi_sym_http_response_data = mrb_intern_lit(mrb, "http_response_data");
    ffi_sym_http_done = mrb_intern_lit(mrb, "http_done");
    ffi_sym_call = mrb_intern_lit(mrb, "call");
    ffi_sym_to_enum = mrb_intern_lit(mrb, "to_enum");
}

void ffi_init_string_ext(mrb_state *mrb)
{
    // A class method on String that takes the text as its argument; the receiver is not looked at.
    mrb_define_class_method(mrb, mrb->string_class, "include_multibyte_char?", string_include_multibyte_char_p, MRB_ARGS_REQ(1));
}

void ffi_init_enumerable_ext(mrb_state *mrb)
{
    // Enumerable has to exist already, because mrb_module_get raises for an unknown module instead
    // of creating it.
    struct RClass *enumerable = mrb_module_get(mrb, "Enumerable");
    mrb_define_class_method(mrb, enumerable, "find_all", enumerable_find_all, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, enumerable, "select", enumerable_find_all, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
}

void ffi_init_array_value(mrb_state *mrb)
{
    mrb_define_method(mrb, mrb->array_class, "value", array_value, MRB_ARGS_REQ(1));
}
