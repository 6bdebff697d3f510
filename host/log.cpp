// Placeholder until the module is written.
#include "host/log.h"

bool log_init() { return {}; }
bool log_ready() { return {}; }
void log_quit() { }
void log_emergency_quit() { }
void qms_log_write(const char *subsystem, int32_t level, const char *text) { }
void log_spam(const char *subsystem, const char *fmt, ...) { }
void log_debug(const char *subsystem, const char *fmt, ...) { }
void log_info(const char *subsystem, const char *fmt, ...) { }
void log_warn(const char *subsystem, const char *fmt, ...) { }
void log_error(const char *subsystem, const char *fmt, ...) { }
void log_unfiltered(const char *subsystem, const char *fmt, ...) { }
void log_limited(uint32_t *counter, const char *subsystem, int32_t level, const char *fmt, ...) { }
void log_physfs_error(const char *fmt, ...) { }
bool log_add_filter_subsystem(const char *name) { return {}; }
log_entry * log_detach_queue() { return {}; }
void log_publish(log_entry *list) { }
void log_publish_job(void *list) { }
void log_free_entries(log_entry *list) { }
void log_publish_detached(log_entry *list) { }
int log_format_line(const log_entry *entry, char *buf, int bufsize) { return {}; }
char log_level_char(int32_t level) { return {}; }
mrb_value loom_runtime_flush_logs(mrb_state *mrb, mrb_value self) { return {}; }
