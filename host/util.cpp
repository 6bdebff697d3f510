// Host helpers: formatted strings, whole-file reads, configuration-line and text splitting,
// UTF-8 decoding, threads, file writes, shared objects, and the reload of the game's Ruby files.
#include "host/util.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include <physfs.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/dump.h>

#include "host/game.h"
#include "host/log.h"

// Gathers the file, text, thread and loading helpers of the host. File access takes two routes:
// PhysFS for paths in the virtual file system, and plain system calls for folders of the machine.
// Most failures come back as nullptr or false after the helper has released what it had allocated.
// The Ruby loader works differently: it takes over the text it is given, frees it and every other
// host allocation, and only then runs game code or raises, because an mruby exception jumps past
// the C++ frames. Shared objects join both routes, since one inside an archive is first copied out
// to a real folder.
#define SHARED_OBJECT_EXTENSION "so"
#define SHARED_OBJECT_COPY_FOLDER "quillmoss-sharedobjs"

char *sprintf_alloc(const char *fmt, ...)
{
    // The text is formatted twice: once without a buffer to learn its length, once into a block of
    // exactly that size plus the NUL. The first pass uses up the argument list, so it has to be
    // started again for the second.
    va_list ap;
    va_start(ap, fmt);
    int len = SDL_vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (len < 0) return nullptr;
    char *text = (char *)SDL_malloc((size_t)len + 1);
    if (!text) return nullptr;
    va_start(ap, fmt);
    int written = SDL_vsnprintf(text, (size_t)len + 1, fmt, ap);
    va_end(ap);
    // A second pass of another length means the arguments changed in between or formatting failed,
    // so the text is dropped instead of being returned cut short.
    if (written != len) {
        SDL_free(text);
        return nullptr;
    }
    return text;
}

PHYSFS_File *open_regular_file(const char *path)
{
    PHYSFS_Stat st;
    if (!path || !PHYSFS_stat(path, &st) || st.filetype != PHYSFS_FILETYPE_REGULAR) return nullptr;
    return PHYSFS_openRead(path);
}

char *loadfile(const char *path, size_t *len_out)
{
    // The length is cleared first, so a caller that gets nullptr also reads 0 and no stale value.
    if (len_out) *len_out = 0;
    if (!path) return nullptr;
    PHYSFS_Stat st;
    if (!PHYSFS_stat(path, &st) || st.filesize < 0) return nullptr;
    if (st.filetype != PHYSFS_FILETYPE_REGULAR) return nullptr;
    // Keeps size + 1 below from wrapping to 0 where size_t is narrower than the file size.
    if ((uint64_t)st.filesize >= (uint64_t)SIZE_MAX) return nullptr;
    size_t size = (size_t)st.filesize;
    char *text = (char *)SDL_malloc(size + 1);
    if (!text) return nullptr;
    PHYSFS_File *file = PHYSFS_openRead(path);
    if (!file) {
        SDL_free(text);
        return nullptr;
    }
    PHYSFS_sint64 got = PHYSFS_readBytes(file, text, size);
    PHYSFS_close(file);
    // A short read counts as a failure: the caller gets the whole file or nothing.
    if (got < 0 || (uint64_t)got != (uint64_t)size) {
        SDL_free(text);
        return nullptr;
    }
    // The content may hold NULs of its own; this one only ends it for string users.
    text[size] = '\0';
    if (len_out) *len_out = size;
    return text;
}

bool split_key_value_string(char *line, char **key_out, char **value_out)
{
    if (key_out) *key_out = nullptr;
    if (value_out) *value_out = nullptr;
    if (!line) return false;

    char *key = line;
    while (*key && SDL_isspace((unsigned char)*key)) key++;
    // Blank and comment lines leave here with true and both outputs null, so callers must test the
    // key before using it.
    if (*key == '\0' || *key == '#' || *key == ';') return true;

    char *equals = SDL_strchr(key, '=');
    // Refuses a line without "=" and one with nothing before it, such as "= 5".
    if (!equals || equals == key) return false;

    // Cutting at the "=" ends the key; blanks before it are then overwritten from the right. For "
    // volume = 3 " the key becomes "volume" and the value "3". Only the first "=" splits, so
    // "a=b=c" gives "a" and "b=c".
    char *key_end = equals;
    *key_end = '\0';
    while (key_end > line && SDL_isspace((unsigned char)key_end[-1])) *--key_end = '\0';

    char *value = equals + 1;
    while (*value && SDL_isspace((unsigned char)*value)) *value++ = '\0';
    if (*value == '\0') {
        // The "=" was already replaced by a NUL, so this pointer is an empty string inside the
        // caller's line and needs no allocation.
        value = equals;  // nothing after the "=": the empty string
    } else {
        char *value_end = value + SDL_strlen(value);
        while (value_end > value && SDL_isspace((unsigned char)value_end[-1])) *--value_end = '\0';
    }

    if (key_out) *key_out = key;
    if (value_out) *value_out = value;
    return true;
}

char **split_text_into_lines_n(char *text, size_t len, unsigned *count_out)
{
    if (count_out) *count_out = 0;
    if (!text) return nullptr;
    // The first pass only counts, so the array can be allocated once at its final size. Both
    // passes must agree on what a break is, or the second would write past the array.
    size_t count = 1;
    for (size_t i = 0; i < len; i++) {
        // Steps onto the LF of a CR LF pair so the two count as one break: "a\r\nb" gives 2 lines.
        if (text[i] == '\r' && i + 1 < len && text[i + 1] == '\n') i++;
        if (text[i] == '\r' || text[i] == '\n') count++;
    }
    if (count >= (size_t)UINT32_MAX) return nullptr;
    char **lines = (char **)SDL_malloc((count + 1) * sizeof(char *));
    if (!lines) return nullptr;

    size_t at = 0;
    // Element 0 is the start of the text block itself, which is what lets free_lines release the
    // text through it.
    lines[at++] = text;
    for (size_t i = 0; i < len; i++) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        bool crlf = text[i] == '\r' && i + 1 < len && text[i + 1] == '\n';
        text[i] = '\0';
        if (crlf) text[++i] = '\0';
        // A break at the very end still starts a line: "a\n" gives "a" and an empty string. That
        // last pointer is text + len, which is why the byte there must exist.
        lines[at++] = text + i + 1;
    }
    lines[at] = nullptr;
    if (count_out) *count_out = (unsigned)count;
    return lines;
}

char **split_text_into_lines(char *text, unsigned *count_out)
{
    if (count_out) *count_out = 0;
    if (!text) return nullptr;
    return split_text_into_lines_n(text, SDL_strlen(text), count_out);
}

char **split_textfile_into_lines(const char *path, unsigned *count_out)
{
    if (count_out) *count_out = 0;
    size_t len = 0;
    char *text = loadfile(path, &len);
    if (!text) return nullptr;
    char **lines = split_text_into_lines_n(text, len, count_out);
    // On success the text lives on as element 0; without an array nobody else would own it.
    if (!lines) SDL_free(text);
    return lines;
}

void free_lines(char **lines)
{
    if (!lines) return;
    // Frees the text all lines point into, so a line kept by a caller is dead after this. The text
    // goes before the array because its address is read from the array.
    SDL_free(lines[0]);
    SDL_free(lines);
}

static bool utf8_is_refused_surrogate(uint32_t value)
{
    switch (value) {
    case 0xD800: case 0xDB7F: case 0xDB80: case 0xDBFF:
    case 0xDC00: case 0xDF80: case 0xDFFF:
        return true;
    default:
        return false;
    }
}

uint32_t utf8codepoint(const char **cursor)
{
    // Bytes are read as unsigned so that the comparisons with 0x80 and above work where char is
    // signed.
    const uint8_t *s = (const uint8_t *)*cursor;
    uint8_t lead = s[0];
    if (lead == 0) return 0;
    if (lead < 0x80) {
        *cursor += 1;
        return lead;
    }
    // A continuation byte (0x80 to 0xBF) cannot start a sequence. Moving one byte on guarantees
    // progress in a caller's loop.
    if (lead < 0xC0) {
        *cursor += 1;
        return UTF8_INVALID;
    }

    // The lead byte tells how many continuation bytes follow and gives the top bits of the value;
    // each further byte adds six. For C3 A9 the lead gives 3, and 3 * 64 + 0x29 is 0xE9.
    int extra;
    uint32_t value;
    if (lead < 0xE0) { extra = 1; value = lead & 0x1F; }
    else if (lead < 0xF0) { extra = 2; value = lead & 0x0F; }
    else if (lead < 0xF8) { extra = 3; value = lead & 0x07; }
    else if (lead < 0xFC) { extra = 4; value = lead & 0x03; }
    else { extra = 5; value = lead & 0x01; }

    // A NUL is no continuation byte, so this never reads past the end of the text.
    for (int i = 1; i <= extra; i++) {
        // Only the lead byte is skipped on a broken sequence, so the byte that broke it is decoded
        // afresh by the next call. In C3 41, the first call reports a bad sequence and the second
        // returns "A".
        if ((s[i] & 0xC0) != 0x80) {
            *cursor += 1;
            return UTF8_INVALID;
        }
        value = (value << 6) | (s[i] & 0x3F);
    }
    *cursor += extra + 1;

    // The cursor is already past the whole sequence, so a value refused here costs one
    // UTF8_INVALID and not one per byte. The lower bounds reject overlong forms: C0 80 decodes to
    // 0, which is below 0x80.
    switch (extra) {
    case 1:
        return (value >= 0x80 && value <= 0x7FF) ? value : UTF8_INVALID;
    case 2:
        if (utf8_is_refused_surrogate(value)) return UTF8_INVALID;
        return (value >= 0x800 && value <= 0xFFFD) ? value : UTF8_INVALID;
    case 3:
        return (value >= 0x10000 && value <= 0x10FFFF) ? value : UTF8_INVALID;
    default:
        return UTF8_INVALID;  // five- and six-byte forms are not Unicode
    }
}

void util_ignore_sigpipe()
{
    static bool done;
    if (done) return;
    done = true;
    signal(SIGPIPE, SIG_IGN);
}

SDL_Thread *create_thread(SDL_ThreadFunction fn, const char *name, void *data, size_t stack_size)
{
    if (!fn) return nullptr;
    // SDL takes the stack size before the data pointer, the reverse of this function's order. A
    // stack size of 0 asks for the system's default.
    return SDL_CreateThreadWithStackSize(fn, name, stack_size, data);
}

bool write_vfs_file(bool append, const char *path, const void *bytes, size_t len)
{
    if (!path || (len && !bytes)) return false;
    const char *slash = SDL_strrchr(path, '/');
    // Creates the parent folders first, since opening for writing does not. A slash at position 0
    // is the root, which needs no creating.
    if (slash && slash != path) {
        size_t folder_len = (size_t)(slash - path);
        char *folder = (char *)SDL_malloc(folder_len + 1);
        if (!folder) return false;
        SDL_memcpy(folder, path, folder_len);
        folder[folder_len] = '\0';
        PHYSFS_mkdir(folder);  // a failure shows when the file is opened
        SDL_free(folder);
    }
    PHYSFS_File *file = append ? PHYSFS_openAppend(path) : PHYSFS_openWrite(path);
    if (!file) return false;
    bool complete = true;
    // With len 0 nothing is written, but the open has still created the file, or emptied it when
    // not appending.
    if (len) complete = PHYSFS_writeBytes(file, bytes, len) == (PHYSFS_sint64)len;
    // The file is closed even after a short write, and a failed close also fails the whole call,
    // as it can be the first sign that data did not reach the disk.
    if (!PHYSFS_close(file)) return false;
    return complete;
}

// Lets a failure of a system call be reported through PhysFS's error state, so callers can ask for
// the reason in one way; codes without a counterpart become a general OS error.
static PHYSFS_ErrorCode util_errno_to_physfs_error(int err)
{
    switch (err) {
    case EACCES:
    case EPERM: return PHYSFS_ERR_PERMISSION;
    case ENOSPC: return PHYSFS_ERR_NO_SPACE;
    case EROFS: return PHYSFS_ERR_READ_ONLY;
    case ENOENT:
    case ENOTDIR: return PHYSFS_ERR_NOT_FOUND;
    case ENAMETOOLONG: return PHYSFS_ERR_BAD_FILENAME;
    case ELOOP: return PHYSFS_ERR_SYMLINK_LOOP;
    case EIO: return PHYSFS_ERR_IO;
    case ENOMEM: return PHYSFS_ERR_OUT_OF_MEMORY;
    case EBUSY: return PHYSFS_ERR_BUSY;
    default: return PHYSFS_ERR_OS_ERROR;
    }
}

bool write_native_file(bool append, const char *folder, const char *name, const void *bytes, size_t len)
{
    if (!folder || !name || (len && !bytes)) return false;
    char *path = sprintf_alloc("%s/%s", folder, name);
    if (!path) return false;
    // Makes each parent folder in turn by ending the path at one slash after another. For
    // "/a/b/c.txt" it makes "/a" and then "/a/b". The search starts at the second character so
    // that a leading slash never yields an empty path.
    for (char *slash = SDL_strchr(path + 1, '/'); slash; slash = SDL_strchr(slash + 1, '/')) {
        *slash = '\0';
        // An existing folder is the normal case. Other errors are only recorded and the loop goes
        // on, because the open below decides whether the write can happen.
        if (mkdir(path, 0700) != 0 && errno != EEXIST) PHYSFS_setErrorCode(util_errno_to_physfs_error(errno));
        *slash = '/';
    }
    SDL_RWops *rw = SDL_RWFromFile(path, append ? "ab" : "wb");
    SDL_free(path);
    if (!rw) return false;
    bool complete = true;
    if (len) complete = SDL_RWwrite(rw, bytes, 1, len) == len;
    if (SDL_RWclose(rw) != 0) return false;
    return complete;
}

bool util_safe_relative_path(const char *name)
{
    if (!name || !*name) return false;
    // Checks one segment per round. "maps/one.txt" passes, while "maps/../one.txt" stops at its
    // second segment. A name such as "..." is an ordinary one and passes.
    const char *segment = name;
    for (;;) {
        const char *end = segment;
        while (*end && *end != '/') {
            if (*end == '\\') return false;
            end++;
        }
        size_t n = (size_t)(end - segment);
        if (n == 0) return false;  // leading "/", "//" or a trailing "/"
        if (n == 1 && segment[0] == '.') return false;
        if (n == 2 && segment[0] == '.' && segment[1] == '.') return false;
        // Reached only when the last segment has passed the checks above, so the end of the name
        // means every segment is good.
        if (!*end) return true;
        segment = end + 1;
    }
}

shared_object *load_shared_object(const char *folder, const char *name, bool delete_after_load)
{
    if (!folder || !name) return nullptr;
    size_t folder_len = SDL_strlen(folder);
    // An empty folder gets no separator, because adding one would turn a relative name into a path
    // from the root.
    const char *separator = (folder_len == 0 || folder[folder_len - 1] == '/') ? "" : "/";
    char *joined = sprintf_alloc("%s%s%s", folder, separator, name);
    if (!joined) return nullptr;
    // Resolves links and relative parts to an absolute path, and gives nullptr when the file does
    // not exist. The result comes from malloc, so it is released with free and not SDL_free.
    char *real = realpath(joined, nullptr);
    SDL_free(joined);
    if (!real) return nullptr;
    log_info("Engine", "* INFO - load_shared_object %s", real);

    shared_object *object = nullptr;
    void *handle = SDL_LoadObject(real);
    if (handle) {
        object = (shared_object *)SDL_calloc(1, sizeof(shared_object));
        if (object) {
            object->handle = handle;
        } else {
            // Without the wrapper nobody could reach the handle, so the library is unloaded again.
            SDL_UnloadObject(handle);
        }
    }
    // The process keeps the loaded code; the file is no longer needed.
    if (object && delete_after_load) unlink(real);
    free(real);
    return object;
}

// Tells a mounted folder from a mounted archive: PhysFS reports both as the place a file comes
// from, but only the folder is a directory to the operating system.
static bool util_is_native_folder(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A shared object inside an archive cannot be loaded where it lies: copy it into the write
// directory, load the copy and delete it.
static shared_object *dlopenfile_from_copy(const char *fname)
{
    size_t len = 0;
    char *bytes = loadfile(fname, &len);
    if (!bytes) return nullptr;
    unsigned long long now = (unsigned long long)time(nullptr);
    shared_object *object = nullptr;
    // Tries numbered names until one can be written. Only a failed write moves on to the next
    // number; once a copy exists, the loop ends whether or not it loads.
    for (int i = 0; i < 128; i++) {
        char *copy = sprintf_alloc(SHARED_OBJECT_COPY_FOLDER "/obj-%llu-%d.%s", now, i, SHARED_OBJECT_EXTENSION);
        if (!copy) break;
        if (!write_vfs_file(false, copy, bytes, len)) {
            SDL_free(copy);
            continue;
        }
        const char *write_dir = PHYSFS_getWriteDir();
        // The system loader needs a real path, so the copy's virtual name is joined to the write
        // directory. On success load_shared_object removes the file itself.
        if (write_dir) object = load_shared_object(write_dir, copy, true);
        // A copy that did not load is still on disk and is removed here, which also leaves the
        // folder empty for the next line.
        if (!object) PHYSFS_delete(copy);
        PHYSFS_delete(SHARED_OBJECT_COPY_FOLDER);  // goes only when empty
        SDL_free(copy);
        break;
    }
    SDL_free(bytes);
    return object;
}

shared_object *dlopenfile(const char *path_without_extension)
{
    if (!path_without_extension) return nullptr;
    log_info("Engine", "* INFO - dlopenfile %s", path_without_extension);
    char *fname = sprintf_alloc("%s.%s", path_without_extension, SHARED_OBJECT_EXTENSION);
    if (!fname) return nullptr;
    log_info("Engine", "* INFO - fname_with_extension %s", fname);
    log_info("Engine", "* INFO - dlopenfile_internal %s", fname);

    // Null when no mounted place holds the file. That case takes the copy route too, where
    // loadfile finds nothing and returns nullptr.
    const char *real_dir = PHYSFS_getRealDir(fname);
    log_info("Engine", "* INFO - PHYSFS_getRealDir is %s", real_dir ? real_dir : "(null)");
    shared_object *object;
    if (real_dir && util_is_native_folder(real_dir)) {
        object = load_shared_object(real_dir, fname, false);
    } else {
        object = dlopenfile_from_copy(fname);
    }
    if (!object) log_info("Engine", "* INFO - dlopenfile dlopenfile was NULL!");
    SDL_free(fname);
    return object;
}

// Warnings start at about half of what mruby allows, so a game hears of the problem before its
// code stops compiling. A count of 128 is still quiet; 129 warns.
enum { MRUBY_LIMIT_WARN_AT = 128, MRUBY_LOCALS_LIMIT = 255, MRUBY_SYMBOLS_LIMIT = 256 };

static const char *const mruby_symbols_advice =
    "* WARNING: mruby raises \"too big operand\" past %d. Split this class or module.\n\nExample:\n\n"
    "Instead of:\n\n#+begin_src\n  # a class with too many methods, symbols, ivars, etc\n  class SomeClass\n"
    "    [... lots of methods ...]\n  end\n#+end_src\n\nDo:\n\n#+begin_src\n"
    "  # create a module with related functions\n  module SomeClassSimilarMethods1\n    [... fewer methods ...]\n"
    "  end\n\n  # create another module with related functions\n  module SomeClassSimilarMethods2\n"
    "    [... fewer methods ...]\n  end\n\n  # include modules into the class\n  class SomeClass\n"
    "    include SomeClassSimilarMethods1\n    include SomeClassSimilarMethods2\n  end\n#+end_src\n";

// Walks the tree of compiled units: each method, block and class body is a child of the unit
// around it, so the counts are per body and one file can give several warnings.
static void warn_irep_limits(const mrb_irep *irep, const char *path)
{
    if (!irep) return;
    if (irep->nlocals > MRUBY_LIMIT_WARN_AT) {
        log_warn("Engine", "%s has a method using %d of %d allowed local variables.", path, (int)irep->nlocals,
                 MRUBY_LOCALS_LIMIT);
        log_warn("Engine", "mruby raises \"too many local variables\" at %d. Split this method into smaller methods.",
                 MRUBY_LOCALS_LIMIT);
    }
    if (irep->slen > MRUBY_LIMIT_WARN_AT) {
        log_warn("Engine",
                 "* WARNING: %s has a class or module using %d distinct symbols (method names, ivars, constants, "
                 "symbol literals). The limit is %d.",
                 path, (int)irep->slen, MRUBY_SYMBOLS_LIMIT);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The advice is a variable holding one %d, which the compiler cannot check as a format;
        // hence the diagnostic switched off around this call.
        log_warn("Engine", mruby_symbols_advice, MRUBY_SYMBOLS_LIMIT);
#pragma GCC diagnostic pop
    }
    for (uint16_t i = 0; i < irep->rlen; i++) warn_irep_limits(irep->reps[i], path);
}

void warn_mruby_limits(const mrb_irep *irep, const char *path)
{
    // A deployed game skips the walk, since the advice is for whoever is writing the code.
    if (current_game.deployment) return;
    warn_irep_limits(irep, path ? path : "");
}

// True when the text after the last "." is "rbc" in any case.
static bool reload_path_is_bytecode(const char *path)
{
    const char *dot = SDL_strrchr(path, '.');
    return dot && SDL_strcasecmp(dot + 1, "rbc") == 0;
}

char *reload_format_parser_errors(const struct mrb_parser_state *parser, const char *path)
{
    enum { LINE_CAPACITY = 4096, TOTAL_CHARS = 65535 };
    char *text = (char *)SDL_malloc(TOTAL_CHARS + 1);
    if (!text) return nullptr;
    size_t used = 0;
    size_t stored = sizeof(parser->error_buffer) / sizeof(parser->error_buffer[0]);
    // The parser keeps counting errors after its buffer is full, so the count is limited to the
    // entries that exist.
    size_t count = parser->nerr < stored ? parser->nerr : stored;
    for (size_t i = 0; i < count; i++) {
        const mrb_parser_message *error = &parser->error_buffer[i];
        const char *message = error->message ? error->message : "";
        char line[LINE_CAPACITY];
        int n = path ? SDL_snprintf(line, sizeof(line), "%s:%d:%d: %s\n", path, (int)error->lineno, error->column, message)
                     : SDL_snprintf(line, sizeof(line), "line %d:%d: %s\n", (int)error->lineno, error->column, message);
        if (n < 0) continue;
        // The stored length is measured because SDL_snprintf returns the length the line would
        // have had, which is too large for one cut at the buffer's end.
        size_t line_len = SDL_strlen(line);
        // Copies only what still fits, so used never passes TOTAL_CHARS and the last byte stays
        // free for the NUL.
        if (line_len > TOTAL_CHARS - used) line_len = TOTAL_CHARS - used;
        SDL_memcpy(text + used, line, line_len);
        used += line_len;
    }
    text[used] = '\0';
    return text;
}

// Hand an exception that a load left pending to the Ruby caller.
static void reload_raise_pending(mrb_state *mrb)
{
    if (!mrb->exc) return;
    mrb_value exc = mrb_obj_value(mrb->exc);
    // The pending slot is emptied before raising, so the interpreter is not left with the
    // exception already set; the raise sets it again. It does not return.
    mrb->exc = nullptr;
    mrb_exc_raise(mrb, exc);
}

// Run a compiled unit at the top level. Everything host-owned is released before this, so an
// exception raised by the game's code may unwind straight to the Ruby caller.
static void reload_run_proc(mrb_state *mrb, struct RProc *proc)
{
    // Makes Object the class that top-level definitions land in, as for a normally loaded file.
    MRB_PROC_SET_TARGET_CLASS(proc, mrb->object_class);
    mrb_top_run(mrb, proc, mrb_top_self(mrb), 0);
    reload_raise_pending(mrb);
}

size_t util_utf8_bom_length(const char *text, size_t len)
{
    return text && len >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

static void reload_source(mrb_state *mrb, const char *path, char *text, size_t len)
{
    mrbc_context *context = mrbc_context_new(mrb);
    // Has the parser keep its messages in error_buffer, where reload_format_parser_errors reads
    // them, instead of printing them.
    context->capture_errors = TRUE;
    mrbc_filename(mrb, context, path);
    size_t bom = util_utf8_bom_length(text, len);
    struct mrb_parser_state *parser = mrb_parse_nstring(mrb, text + bom, len - bom, context);
    if (!parser) {
        mrbc_context_free(mrb, context);
        SDL_free(text);
        mrb_raisef(mrb, E_RUNTIME_ERROR, "* Failed to load/reload %s: out of memory", path);
    }

    if (parser->nerr > 0) {
        // The messages belong to the parser, so they are formatted before it is freed.
        char *errors = reload_format_parser_errors(parser, path);
        mrb_parser_free(parser);
        mrbc_context_free(mrb, context);
        SDL_free(text);
        SDL_Log("* Failed to load/reload %s\n%s", path, errors ? errors : "");
        // The exception takes its own copy of the text, so the host's copy can be freed before the
        // raise, which never comes back here.
        mrb_value exc = mrb_exc_new(mrb, E_RUNTIME_ERROR, errors ? errors : "", errors ? SDL_strlen(errors) : 0);
        SDL_free(errors);
        mrb_exc_raise(mrb, exc);
    }

    struct RProc *proc = mrb_generate_code(mrb, parser);
    mrb_parser_free(parser);
    mrbc_context_free(mrb, context);
    SDL_free(text);
    if (!proc) {
        // An exception left by the generator says more than the general message below, so it is
        // raised first.
        reload_raise_pending(mrb);
        // The code generator refused the unit (mruby's limits); it wrote its reason to stderr.
        mrb_raisef(mrb, E_SCRIPT_ERROR, "codegen error in %s", path);
    }
    warn_mruby_limits(proc->body.irep, path);
    reload_run_proc(mrb, proc);
}

static void reload_bytecode(mrb_state *mrb, char *bytes, size_t len)
{
    // The reader copies what it keeps, so the file's bytes can go before the code runs.
    mrb_irep *irep = mrb_read_irep_buf(mrb, bytes, len);
    SDL_free(bytes);
    if (!irep) {
        reload_raise_pending(mrb);
        return;
    }
    struct RProc *proc = mrb_proc_new(mrb, irep);
    proc->c = nullptr;
    // The proc holds its own reference to the unit. Dropping the reader's leaves the proc as the
    // owner, and the garbage collector frees both together.
    mrb_irep_decref(mrb, irep);
    reload_run_proc(mrb, proc);
}

// Takes ownership of text on both routes: it must come from SDL_malloc, and the caller must not
// touch it afterwards, even when this raises.
void util_reload_ruby_text(mrb_state *mrb, const char *path, char *text, size_t len)
{
    if (reload_path_is_bytecode(path)) {
        reload_bytecode(mrb, text, len);
    } else {
        reload_source(mrb, path, text, len);
    }
}
