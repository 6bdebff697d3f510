// Placeholder until the module is written.
#include "host/util.h"

char * sprintf_alloc(const char *fmt, ...) { return {}; }
char * loadfile(const char *path, size_t *len_out) { return {}; }
bool split_key_value_string(char *line, char **key_out, char **value_out) { return {}; }
char ** split_textfile_into_lines(const char *path, unsigned *count_out) { return {}; }
char ** split_text_into_lines(char *text, unsigned *count_out) { return {}; }
void free_lines(char **lines) { }
uint32_t utf8codepoint(const char **cursor) { return {}; }
SDL_Thread * create_thread(SDL_ThreadFunction fn, const char *name, void *data, size_t stack_size) { return {}; }
bool write_vfs_file(bool append, const char *path, const void *bytes, size_t len) { return {}; }
bool write_native_file(bool append, const char *folder, const char *name, const void *bytes, size_t len) { return {}; }
shared_object * dlopenfile(const char *path_without_extension) { return {}; }
shared_object * load_shared_object(const char *folder, const char *name, bool delete_after_load) { return {}; }
void warn_mruby_limits(const mrb_irep *irep, const char *path) { }
mrb_value loom_runtime_reload_requested_ruby_files_synchronously(mrb_state *mrb, mrb_value self) { return {}; }
