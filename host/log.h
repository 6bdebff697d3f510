// Logging: one queue fed from every thread, published in batches to the log file and stdout.
#pragma once
#include <cstdint>
#include <mruby.h>

enum log_level : int32_t {
    LOG_LEVEL_SPAM = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_UNFILTERED = 2147483646,
    LOG_LEVEL_NOTHING = 2147483647,
};

struct log_entry {
    int32_t level;
    uint32_t ticks;
    const char *subsystem;
    const char *text;
    log_entry *next;
};

// Storage of the log cvars (registered by log_ready in host/log_settings); read while publishing.
extern char *cvar_log_filename;
extern char *cvar_log_level;
extern char *cvar_log_filter_subsystems;
extern uint8_t cvar_log_stdout;
extern uint8_t cvar_log_timing;
extern uint8_t cvar_log_level_char;
extern uint8_t cvar_log_subsystem;
extern uint8_t cvar_log_stdout_color;

#define LOG_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

bool log_init();
// Applies the values in the log cvars' storage (level, ignored subsystems, file), then keeps
// only the queued entries that pass them. An unknown level falls back to info in production,
// else debug. host/log_settings registers the cvars first (log_ready).
bool log_apply_settings(bool production);
// True after log_init while no settings were applied yet.
bool log_waiting_for_settings();
void log_quit();
// Publishes the queue and closes the file at once, leaving the locks in place for other
// threads (the fatal path; see log_emergency_quit).
void log_emergency_shutdown();
// The fatal path's log, whatever state other threads are in: the queued lines, then
// "FatalError: <reason>" and the closing line, published to the log file and standard output
// without waiting more than a moment for any lock or stream. The file stays open (closing it
// would take the file system's lock); the caller ends the process.
void log_fatal_publish(const char *reason);

void log_write(const char *subsystem, int32_t level, const char *text);
void log_spam(const char *subsystem, const char *fmt, ...) LOG_PRINTF(2, 3);
void log_debug(const char *subsystem, const char *fmt, ...) LOG_PRINTF(2, 3);
void log_info(const char *subsystem, const char *fmt, ...) LOG_PRINTF(2, 3);
void log_warn(const char *subsystem, const char *fmt, ...) LOG_PRINTF(2, 3);
void log_error(const char *subsystem, const char *fmt, ...) LOG_PRINTF(2, 3);
void log_unfiltered(const char *subsystem, const char *fmt, ...) LOG_PRINTF(2, 3);
void log_limited(uint32_t *counter, const char *subsystem, int32_t level, const char *fmt, ...) LOG_PRINTF(4, 5);
void log_physfs_error(const char *fmt, ...) LOG_PRINTF(1, 2);
bool log_add_filter_subsystem(const char *name);

// Detach the whole queue under the log mutex (nullptr when empty).
log_entry *log_detach_queue();
void log_publish(log_entry *list);
void log_publish_job(void *list);     // janitor job: publish, then free
void log_free_entries(log_entry *list);
// Queue a detached list for publishing on the last janitor worker; publishes it here when refused.
void log_publish_detached(log_entry *list);

// Format one entry as it is published (without the last line end), control characters of the
// subsystem and text escaped, except the text's own line breaks: each continuation line is
// indented under the text of the first. Writes at most bufsize - 1 characters and a NUL;
// returns the length of the whole entry, so a result >= bufsize means the buffer was too small.
int log_format_line(const log_entry *entry, char *buf, int bufsize);
char log_level_char(int32_t level);

// log_publish_detached for the entries a flush_logs in the middle of a step detached (its refusals
// are limited apart from the step's own).
void log_publish_flushed(log_entry *list);
// A text as a log line carries it (control characters escaped, continuation lines indented,
// trailing line breaks dropped), written as log_format_line writes: at most bufsize - 1
// characters and a NUL; returns the whole length.
int log_escape_text(char *buf, int bufsize, const char *text);
