// Small host helpers shared by every module. Returned strings belong to the caller (SDL_free).
#pragma once
#include <physfs.h>
#include <cstdint>
#include <cstddef>
#include <SDL.h>
#include <mruby.h>

char *sprintf_alloc(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Opens a file of the virtual file system for reading, only when it is a regular file: a FIFO
// would hold the reader (and the file system's lock) until something writes to it, and a device
// may never end. Nullptr otherwise, as for a missing file.
PHYSFS_File *open_regular_file(const char *path);
// Whole file from the virtual file system plus a NUL; nullptr when missing, short or not a
// regular file.
char *loadfile(const char *path, size_t *len_out);
// One "key = value" line of the configuration files, split in place. True for a data line
// (key and value set) and for a blank or comment line (both left nullptr); false when malformed.
bool split_key_value_string(char *line, char **key_out, char **value_out);
// Lines of a file split at CR, LF or CR LF; element 0 owns the text; nullptr-terminated.
char **split_textfile_into_lines(const char *path, unsigned *count_out);
// The same split over a text already in memory (edited in place; the array is SDL_malloc'd
// and free_lines frees element 0 too, so pass a text from SDL_malloc).
char **split_text_into_lines(char *text, unsigned *count_out);
// The same over len bytes that may hold NULs of their own; text[len] must be writable.
char **split_text_into_lines_n(char *text, size_t len, unsigned *count_out);
void free_lines(char **lines);
#define UTF8_INVALID 0xFFFFFFFFu
// The next code point at *cursor (UTF8_INVALID for a bad sequence), advancing the cursor;
// 0 at the terminating NUL, where the cursor stays.
uint32_t utf8codepoint(const char **cursor);
// Writes to a closed peer (a socket or pipe) fail with an error instead of ending the process.
// The first call sets it for the whole process; later calls do nothing.
void util_ignore_sigpipe();
SDL_Thread *create_thread(SDL_ThreadFunction fn, const char *name, void *data, size_t stack_size);
bool write_vfs_file(bool append, const char *path, const void *bytes, size_t len);
bool write_native_file(bool append, const char *folder, const char *name, const void *bytes, size_t len);
// True for a name that can only land inside the folder it is joined to: relative, not empty,
// no backslash, and no empty, "." or ".." segment.
bool util_safe_relative_path(const char *name);

struct shared_object {
    void *handle;
};
shared_object *dlopenfile(const char *path_without_extension);
shared_object *load_shared_object(const char *folder, const char *name, bool delete_after_load);

// 3 when text starts with the UTF-8 byte-order mark, else 0. Some editors put one at the start
// of a file; the parser would read it as code, so Ruby sources are parsed from after it.
size_t util_utf8_bom_length(const char *text, size_t len);

struct mrb_irep;
struct mrb_parser_state;
void warn_mruby_limits(const mrb_irep *irep, const char *path);
// The parser's errors, one line each: "path:L:C: message\n", or "line L:C: message\n" without a
// path (each line at most 4,095 characters, the whole at most 65,535). Every syntax error shown
// for a game file is formed here. SDL_malloc'd; nullptr when memory runs out.
char *reload_format_parser_errors(const struct mrb_parser_state *parser, const char *path);

// Loads one file's text into the interpreter: bytecode (a .rbc path) or Ruby source compiled
// under its path; raises what the load raised (a syntax error with the parser's lines).
void util_reload_ruby_text(mrb_state *mrb, const char *path, char *text, size_t len);
