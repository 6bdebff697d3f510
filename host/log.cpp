// Logging: one queue fed from every thread, published in batches to the log file and stdout.
#include "host/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <SDL.h>
#include <physfs.h>
#include <mruby/string.h>

#include "host/janitor.h"
#include "host/log_stream.h"

#ifndef LOOM_GIT_HASH
#define LOOM_GIT_HASH "0000000000000000000000000000000000000000"
#endif

char *cvar_log_filename;
char *cvar_log_level;
char *cvar_log_filter_subsystems;
uint8_t cvar_log_stdout;
uint8_t cvar_log_timing;
uint8_t cvar_log_level_char;
uint8_t cvar_log_subsystem;
uint8_t cvar_log_stdout_color;

static log_entry *log_queue_head;
static log_entry *log_queue_tail;
static SDL_mutex *log_mutex;
// Held while lines go to the file and stdout, and while the file is closed: publishing runs on a
// janitor worker while a fatal quit may shut logging down from another thread.
static SDL_mutex *log_publish_mutex;
// Read by every logging thread without the mutex; log_apply_settings publishes the filters before
// setting log_is_ready, so a reader that sees it set also sees them.
static std::atomic<uint8_t> log_initialized;
static std::atomic<uint8_t> log_is_ready;
static std::atomic<uint32_t> log_level_threshold;
static char **log_filter_subsystems;
static int log_filter_subsystem_count;
static PHYSFS_File *log_file;

// Lines wait in the stream's buffer for standard output to take them (read without the lock: a
// stale answer only runs one more publish or leaves them to the next).
static std::atomic<bool> log_stream_waiting;

static uint32_t log_publish_refused_counter;
static uint32_t log_flush_refused_counter;

enum { LOG_FORMAT_STACK_BUFFER = 512 };

char log_level_char(int32_t level)
{
    switch (level) {
    case LOG_LEVEL_SPAM: return '.';
    case LOG_LEVEL_DEBUG: return '?';
    case LOG_LEVEL_INFO: return '-';
    case LOG_LEVEL_WARN: return '#';
    case LOG_LEVEL_ERROR: return '!';
    case LOG_LEVEL_UNFILTERED: return '*';
    default: return '?';
    }
}

// The SGR colour of a level on a terminal; 0 for none.
static int log_level_color(int32_t level)
{
    switch (level) {
    case LOG_LEVEL_SPAM: return 30;
    case LOG_LEVEL_DEBUG: return 32;
    case LOG_LEVEL_INFO: return 37;
    case LOG_LEVEL_WARN: return 33;
    case LOG_LEVEL_ERROR: return 31;
    case LOG_LEVEL_UNFILTERED: return 36;
    default: return 0;
    }
}

static bool log_below_threshold(int32_t level)
{
    return (uint32_t)level < log_level_threshold.load(std::memory_order_relaxed);
}

static bool log_subsystem_filtered(const char *subsystem)
{
    for (int i = 0; i < log_filter_subsystem_count; i++) {
        if (SDL_strcasecmp(log_filter_subsystems[i], subsystem) == 0) {
            return true;
        }
    }
    return false;
}

static bool log_entry_dropped(int32_t level, const char *subsystem)
{
    return log_below_threshold(level) || log_subsystem_filtered(subsystem);
}

void log_write(const char *subsystem, int32_t level, const char *text)
{
    if (!log_initialized.load(std::memory_order_acquire)) {
        return;
    }
    if (!subsystem) {
        subsystem = "???";
    }
    if (log_is_ready.load(std::memory_order_acquire) && log_entry_dropped(level, subsystem)) {
        return;
    }
    if (!text) {
        text = "(null)";
    }
    size_t sublen = SDL_strlen(subsystem) + 1;
    size_t textlen = SDL_strlen(text) + 1;
    log_entry *entry = (log_entry *)SDL_malloc(sizeof(log_entry) + sublen + textlen);
    if (!entry) {
        return;
    }
    char *strings = (char *)(entry + 1);
    SDL_memcpy(strings, subsystem, sublen);
    SDL_memcpy(strings + sublen, text, textlen);
    entry->level = level;
    entry->subsystem = strings;
    entry->text = strings + sublen;
    entry->next = nullptr;

    SDL_LockMutex(log_mutex);
    entry->ticks = (uint32_t)SDL_GetTicks64();
    if (log_queue_tail) {
        log_queue_tail->next = entry;
    } else {
        log_queue_head = entry;
    }
    log_queue_tail = entry;
    SDL_UnlockMutex(log_mutex);
}

// Formats and queues; short messages are formatted on the stack. A message whose two
// formatting passes disagree, or that cannot get memory, is dropped.
static void log_vwrite(const char *subsystem, int32_t level, const char *fmt, va_list ap)
{
    char stackbuf[LOG_FORMAT_STACK_BUFFER];
    va_list measure;
    va_copy(measure, ap);
    int len = SDL_vsnprintf(stackbuf, sizeof(stackbuf), fmt, measure);
    va_end(measure);
    if (len < 0) {
        return;
    }
    if ((size_t)len < sizeof(stackbuf)) {
        log_write(subsystem, level, stackbuf);
        return;
    }
    char *buf = (char *)SDL_malloc((size_t)len + 1);
    if (!buf) {
        return;
    }
    int second = SDL_vsnprintf(buf, (size_t)len + 1, fmt, ap);
    if (second == len) {
        log_write(subsystem, level, buf);
    }
    SDL_free(buf);
}

#define LOG_LEVEL_FUNCTION(fn_name, level)                         \
    void fn_name(const char *subsystem, const char *fmt, ...)      \
    {                                                              \
        if (log_below_threshold(level)) {                          \
            return;                                                \
        }                                                          \
        va_list ap;                                                \
        va_start(ap, fmt);                                         \
        log_vwrite(subsystem, level, fmt, ap);                     \
        va_end(ap);                                                \
    }

LOG_LEVEL_FUNCTION(log_spam, LOG_LEVEL_SPAM)
LOG_LEVEL_FUNCTION(log_debug, LOG_LEVEL_DEBUG)
LOG_LEVEL_FUNCTION(log_info, LOG_LEVEL_INFO)
LOG_LEVEL_FUNCTION(log_warn, LOG_LEVEL_WARN)
LOG_LEVEL_FUNCTION(log_error, LOG_LEVEL_ERROR)
LOG_LEVEL_FUNCTION(log_unfiltered, LOG_LEVEL_UNFILTERED)

enum { LOG_LIMITED_MAX = 30 };

void log_limited(uint32_t *counter, const char *subsystem, int32_t level, const char *fmt, ...)
{
    if (!counter || *counter >= LOG_LIMITED_MAX) {
        return;
    }
    uint32_t seen = (*counter)++;
    va_list ap;
    va_start(ap, fmt);
    if (seen < LOG_LIMITED_MAX - 1) {
        if (!log_below_threshold(level)) {
            log_vwrite(subsystem, level, fmt, ap);
        }
        va_end(ap);
        return;
    }
    // The last one: keep the message and the notice next to each other in the queue.
    SDL_LockMutex(log_mutex);
    if (!log_below_threshold(level)) {
        log_vwrite(subsystem, level, fmt, ap);
        log_write(subsystem, level, "(Too many logs entries like this, not logging it again.)");
    }
    SDL_UnlockMutex(log_mutex);
    va_end(ap);
}

void log_physfs_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *message = nullptr;
    va_list measure;
    va_copy(measure, ap);
    int len = SDL_vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (len >= 0) {
        message = (char *)SDL_malloc((size_t)len + 1);
        if (message && SDL_vsnprintf(message, (size_t)len + 1, fmt, ap) != len) {
            SDL_free(message);
            message = nullptr;
        }
    }
    va_end(ap);
    if (!message) {
        return;
    }
    const char *reason = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    char *line = nullptr;
    if (SDL_asprintf(&line, "%s (%s)", message, reason ? reason : "(null)") < 0) line = nullptr;
    if (line) {
        log_write("Engine", LOG_LEVEL_ERROR, line);
    }
    SDL_free(line);
    SDL_free(message);
}

bool log_add_filter_subsystem(const char *name)
{
    if (!name) {
        return false;
    }
    if (log_subsystem_filtered(name)) {
        return true;
    }
    char *copy = SDL_strdup(name);
    char **grown = (char **)SDL_realloc(log_filter_subsystems, sizeof(char *) * (size_t)(log_filter_subsystem_count + 1));
    if (!copy || !grown) {
        SDL_free(copy);
        if (grown) {
            log_filter_subsystems = grown;
        }
        SDL_OutOfMemory();
        return false;
    }
    grown[log_filter_subsystem_count] = copy;
    log_filter_subsystems = grown;
    log_filter_subsystem_count++;
    return true;
}

static void log_free_filter_subsystems()
{
    for (int i = 0; i < log_filter_subsystem_count; i++) {
        SDL_free(log_filter_subsystems[i]);
    }
    SDL_free(log_filter_subsystems);
    log_filter_subsystems = nullptr;
    log_filter_subsystem_count = 0;
}

static void log_banner()
{
    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    log_unfiltered("Engine", "Log started at %d/%d/%d %d:%d:%d", local.tm_year + 1900, local.tm_mon + 1,
                   local.tm_mday, local.tm_hour, local.tm_min, second);
    log_unfiltered("Engine", "Quillmoss Loom");
    log_unfiltered("Engine", "  Version: %s", "7.25");
    log_unfiltered("Engine", "  GIT Hash: %s", LOOM_GIT_HASH);
    log_unfiltered("Engine", "  Build Date: %s %s", __DATE__, __TIME__);
    log_unfiltered("Engine", "Platform: %s", SDL_GetPlatform());
}

bool log_init()
{
    log_is_ready.store(0);
    log_free_filter_subsystems();
    log_queue_head = nullptr;
    log_queue_tail = nullptr;
    log_level_threshold.store(LOG_LEVEL_DEBUG);
    // An emergency quit keeps its locks alive for threads still logging; a later start reuses them.
    if (!log_mutex) {
        log_mutex = SDL_CreateMutex();
    }
    if (!log_publish_mutex) {
        log_publish_mutex = SDL_CreateMutex();
    }
    if (!log_mutex || !log_publish_mutex) {
        return false;
    }
    log_initialized.store(1, std::memory_order_release);
    log_banner();
    return true;
}

static uint32_t log_threshold_from_name(const char *name, bool production)
{
    static const struct {
        const char *name;
        uint32_t level;
    } levels[] = {
        {"spam", LOG_LEVEL_SPAM},     {"debug", LOG_LEVEL_DEBUG},           {"info", LOG_LEVEL_INFO},
        {"warn", LOG_LEVEL_WARN},     {"error", LOG_LEVEL_ERROR},           {"unfiltered", LOG_LEVEL_UNFILTERED},
        {"nothing", LOG_LEVEL_NOTHING},
    };
    for (const auto &l : levels) {
        if (SDL_strcmp(name, l.name) == 0) {
            return l.level;
        }
    }
    uint32_t fallback = production ? LOG_LEVEL_INFO : LOG_LEVEL_DEBUG;
    log_error("Engine", "Cvar log.level value '%s' is unknown. Defaulting to '%s'.", name,
              fallback == LOG_LEVEL_INFO ? "info" : "debug");
    return fallback;
}

// Splits the comma-separated list; blanks around a name are spaces only.
static bool log_parse_filter_subsystems(const char *list)
{
    char *copy = SDL_strdup(list);
    if (!copy) {
        SDL_OutOfMemory();
        return false;
    }
    bool ok = true;
    char *piece = copy;
    while (piece && ok) {
        char *comma = SDL_strchr(piece, ',');
        if (comma) {
            *comma = '\0';
        }
        while (*piece == ' ') {
            piece++;
        }
        size_t len = SDL_strlen(piece);
        while (len > 0 && piece[len - 1] == ' ') {
            piece[--len] = '\0';
        }
        if (len > 0) {
            ok = log_add_filter_subsystem(piece);
        }
        piece = comma ? comma + 1 : nullptr;
    }
    SDL_free(copy);
    return ok;
}

static void log_open_file()
{
    const char *name = cvar_log_filename;
    if (!name || !name[0] || !PHYSFS_isInit()) {
        return;
    }
    char *path = nullptr;
    if (SDL_strchr(name, '/')) path = SDL_strdup(name);
    else if (SDL_asprintf(&path, "logs/%s", name) < 0) path = nullptr;
    if (!path) {
        return;
    }
    log_file = PHYSFS_openWrite(path);
    if (!log_file) {
        log_physfs_error("Failed to open logfile '%s'", path);
        log_error("Engine", "Continuing on without log file, hoping this log info is going elsewhere, too.");
    }
    SDL_free(path);
}

// Drops the queued entries that the new threshold and filters refuse. Runs under log_mutex.
static void log_filter_queue()
{
    log_entry *kept_head = nullptr;
    log_entry *kept_tail = nullptr;
    log_entry *e = log_queue_head;
    while (e) {
        log_entry *next = e->next;
        if (log_entry_dropped(e->level, e->subsystem)) {
            SDL_free(e);
        } else {
            e->next = nullptr;
            if (kept_tail) {
                kept_tail->next = e;
            } else {
                kept_head = e;
            }
            kept_tail = e;
        }
        e = next;
    }
    log_queue_head = kept_head;
    log_queue_tail = kept_tail;
}

bool log_apply_settings(bool production)
{
    log_level_threshold.store(log_threshold_from_name(cvar_log_level ? cvar_log_level : "", production));
    if (cvar_log_filter_subsystems && cvar_log_filter_subsystems[0]) {
        if (!log_parse_filter_subsystems(cvar_log_filter_subsystems)) {
            return false;
        }
    }
    log_open_file();

    SDL_LockMutex(log_mutex);
    log_is_ready.store(1, std::memory_order_release);
    log_filter_queue();
    SDL_UnlockMutex(log_mutex);
    return true;
}

// The width of a continuation line's indent: under the text, and never at the line start, so
// no continuation line can look like one of the engine's own lines.
enum { LOG_MIN_CONTINUATION_INDENT = 2 };

static bool log_only_line_breaks_follow(const unsigned char *p)
{
    for (; *p; p++) {
        if (*p != '\n' && *p != '\r') {
            return false;
        }
    }
    return true;
}

static int log_append_char(char *buf, int bufsize, int pos, char c)
{
    if (pos < bufsize - 1) {
        buf[pos] = c;
    }
    return pos + 1;
}

// The length of the well-formed UTF-8 character at p (not overlong, no surrogate, at most
// U+10FFFF), or 0 when the bytes there are not one.
static int log_utf8_length(const unsigned char *p)
{
    unsigned char c = p[0];
    int len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0) return 0;
    for (int i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
    }
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] > 0x9F) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] > 0x8F) return 0;
    return len;
}

// Control characters would let logged text forge lines or drive the terminal: escape them. With
// an indent of 0 or more, a line feed (or CR LF) stays a line break and the next line, unless
// it is empty, starts with that many blanks; line breaks at the very end are dropped. A
// negative indent escapes line breaks too.
static int log_append_escaped(char *buf, int bufsize, int pos, const char *s, int indent)
{
    static const char hex[] = "0123456789abcdef";
    for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
        unsigned char c = *p;
        if (indent >= 0 && (c == '\n' || (c == '\r' && p[1] == '\n'))) {
            if (c == '\r') {
                p++;
            }
            if (log_only_line_breaks_follow(p + 1)) {
                break;
            }
            pos = log_append_char(buf, bufsize, pos, '\n');
            // An empty line needs no indent: it cannot look like anything.
            bool empty_line = p[1] == '\n' || (p[1] == '\r' && p[2] == '\n');
            for (int i = 0; i < indent && !empty_line; i++) {
                pos = log_append_char(buf, bufsize, pos, ' ');
            }
            continue;
        }
        char esc[4];
        int n = 0;
        if (c == '\n') {
            esc[0] = '\\'; esc[1] = 'n'; n = 2;
        } else if (c == '\r') {
            esc[0] = '\\'; esc[1] = 'r'; n = 2;
        } else if (c == '\t') {
            esc[0] = '\\'; esc[1] = 't'; n = 2;
        } else if (c < 0x20 || c == 0x7f) {
            esc[0] = '\\'; esc[1] = 'x'; esc[2] = hex[c >> 4]; esc[3] = hex[c & 15]; n = 4;
        } else if (c >= 0x80) {
            // A line is UTF-8: a byte that starts no well-formed character, and the C1 control
            // characters (U+0080 to U+009F), are escaped byte by byte.
            int len = log_utf8_length(p);
            if (len == 0 || (c == 0xC2 && p[1] < 0xA0)) {
                esc[0] = '\\'; esc[1] = 'x'; esc[2] = hex[c >> 4]; esc[3] = hex[c & 15]; n = 4;
            } else {
                for (int i = 0; i < len - 1; i++) pos = log_append_char(buf, bufsize, pos, (char)p[i]);
                p += len - 1;
                c = *p;
                esc[0] = (char)c; n = 1;
            }
        } else {
            esc[0] = (char)c; n = 1;
        }
        for (int i = 0; i < n; i++) {
            pos = log_append_char(buf, bufsize, pos, esc[i]);
        }
    }
    return pos;
}

static int log_append_raw(char *buf, int bufsize, int pos, const char *s)
{
    for (; *s; s++, pos++) {
        if (pos < bufsize - 1) {
            buf[pos] = *s;
        }
    }
    return pos;
}

int log_format_line(const log_entry *entry, char *buf, int bufsize)
{
    int pos = 0;
    if (cvar_log_level_char) {
        char prefix[3] = {log_level_char(entry->level), ' ', '\0'};
        pos = log_append_raw(buf, bufsize, pos, prefix);
    }
    if (cvar_log_timing) {
        char seconds[24];
        SDL_snprintf(seconds, sizeof(seconds), "%.6u ", (unsigned)(entry->ticks / 1000));
        pos = log_append_raw(buf, bufsize, pos, seconds);
    }
    if (cvar_log_subsystem) {
        pos = log_append_raw(buf, bufsize, pos, "[");
        pos = log_append_escaped(buf, bufsize, pos, entry->subsystem ? entry->subsystem : "???", -1);
        pos = log_append_raw(buf, bufsize, pos, "] ");
    }
    int indent = pos > LOG_MIN_CONTINUATION_INDENT ? pos : LOG_MIN_CONTINUATION_INDENT;
    pos = log_append_escaped(buf, bufsize, pos, entry->text ? entry->text : "(null)", indent);
    if (bufsize > 0) {
        buf[pos < bufsize - 1 ? pos : bufsize - 1] = '\0';
    }
    return pos;
}

static void log_publish_locked(log_entry *list);

// Writes all the bytes. A short write (the disk filled up during it) is carried on with the
// rest, whose failure then leaves the file system's reason ("no space") as the last error: the
// short write itself leaves none.
static bool log_write_file_bytes(const char *bytes, PHYSFS_uint64 len)
{
    while (len > 0) {
        PHYSFS_sint64 n = PHYSFS_writeBytes(log_file, bytes, len);
        if (n <= 0) return false;
        bytes += n;
        len -= (PHYSFS_uint64)n;
    }
    return true;
}

static void log_write_file_line(const char *line, int len)
{
    if (!log_file) {
        return;
    }
    if (log_write_file_bytes(line, (PHYSFS_uint64)len) && log_write_file_bytes("\n", 1)) {
        return;
    }
    PHYSFS_File *failed = log_file;
    log_file = nullptr;
    log_physfs_error("Failed to write log file! Giving up on further logging to this file.");
    PHYSFS_close(failed);
}

// One line for standard output, in its level's colour on a terminal.
static void log_stream_entry_line(int32_t level, const char *line, int len)
{
    int color = cvar_log_stdout_color ? log_level_color(level) : 0;
    if (!color) {
        log_stream_line(line, (size_t)len);
        return;
    }
    char stackbuf[1100];
    size_t need = (size_t)len + 16;
    char *out = need <= sizeof stackbuf ? stackbuf : (char *)SDL_malloc(need);
    if (!out) {
        log_stream_line(line, (size_t)len);
        return;
    }
    int n = SDL_snprintf(out, need, "\33[%dm%s\33[m", color, line);
    log_stream_line(out, (size_t)n);
    if (out != stackbuf) SDL_free(out);
}

// Lines standard output did not take in time are said there, by count, once it has room for
// the count and the line that follows it.
static void log_say_stream_dropped(int line_len)
{
    uint64_t dropped = log_stream_dropped_unsaid();
    if (!dropped) {
        return;
    }
    char text[160];
    SDL_snprintf(text, sizeof text, "%llu log line%s dropped here: standard output did not take %s in time.",
                 (unsigned long long)dropped, dropped == 1 ? " was" : "s were", dropped == 1 ? "it" : "them");
    log_entry notice = {LOG_LEVEL_WARN, (uint32_t)SDL_GetTicks64(), "Engine", text, nullptr};
    char line[256];
    int len = log_format_line(&notice, line, (int)sizeof line);
    if (len >= (int)sizeof line || log_stream_room() < (size_t)len + (size_t)line_len + 40) {
        return;
    }
    log_stream_clear_unsaid();
    log_stream_entry_line(LOG_LEVEL_WARN, line, len);
}

// Standard output never holds the publisher up (host/log_stream): a line it cannot take in
// time is dropped, counted and said.
static void log_write_stdout_line(int32_t level, const char *line, int len)
{
    if (!cvar_log_stdout) {
        return;
    }
    log_say_stream_dropped(len);
    log_stream_entry_line(level, line, len);
}

void log_publish(log_entry *list)
{
    SDL_LockMutex(log_publish_mutex);
    log_publish_locked(list);
    SDL_UnlockMutex(log_publish_mutex);
}

static void log_publish_locked(log_entry *list)
{
    char stackbuf[1024];
    for (log_entry *e = list; e; e = e->next) {
        char *line = stackbuf;
        int len = log_format_line(e, stackbuf, (int)sizeof(stackbuf));
        if (len >= (int)sizeof(stackbuf)) {
            line = (char *)SDL_malloc((size_t)len + 1);
            if (!line) {
                continue;
            }
            log_format_line(e, line, len + 1);
        }
        log_write_file_line(line, len);
        log_write_stdout_line(e->level, line, len);
        if (line != stackbuf) {
            SDL_free(line);
        }
    }
    if (cvar_log_stdout) {
        log_stream_waiting.store(!log_stream_flush(0), std::memory_order_relaxed);
    }
}

void log_free_entries(log_entry *list)
{
    while (list) {
        log_entry *next = list->next;
        SDL_free(list);
        list = next;
    }
}

void log_publish_job(void *list)
{
    log_publish((log_entry *)list);
    log_free_entries((log_entry *)list);
}

log_entry *log_detach_queue()
{
    if (!log_initialized.load(std::memory_order_acquire)) {
        return nullptr;
    }
    SDL_LockMutex(log_mutex);
    log_entry *list = log_queue_head;
    log_queue_head = nullptr;
    log_queue_tail = nullptr;
    SDL_UnlockMutex(log_mutex);
    return list;
}

static void log_publish_detached_counted(log_entry *list, uint32_t *refused_counter)
{
    // With nothing new, a publish still runs while lines wait for standard output.
    if (!list && !log_stream_waiting.load(std::memory_order_relaxed)) {
        return;
    }
    if (janitor_queue_job(log_publish_job, list, JANITOR_QUEUE_LAST_WORKER, false)) {
        return;
    }
    log_limited(refused_counter, "Engine", LOG_LEVEL_ERROR,
                "Failed to start janitor job to publish logs, have to do it immediately on the simulation thread...");
    log_publish_job(list);
}

void log_publish_detached(log_entry *list)
{
    log_publish_detached_counted(list, &log_publish_refused_counter);
}

void log_publish_flushed(log_entry *list)
{
    log_publish_detached_counted(list, &log_flush_refused_counter);
}

int log_escape_text(char *buf, int bufsize, const char *text)
{
    return log_append_escaped(buf, bufsize, 0, text, LOG_MIN_CONTINUATION_INDENT);
}

// Publishes what is queued and closes the file. Other threads may log until the process ends
// after an emergency quit, so only an orderly quit destroys the locks and the filters.
// How long a quit waits for standard output to take the lines still waiting for it.
enum { LOG_STREAM_QUIT_WAIT_MS = 300 };

// Publishes what is queued and closes the file. Other threads may log, and a fatal quit may
// publish, until the process ends, so the locks stay (a later start reuses them).
static void log_shutdown(bool orderly)
{
    if (!log_initialized.load(std::memory_order_acquire)) {
        return;
    }
    uint64_t dropped = log_stream_dropped_total();
    if (dropped) {
        char text[160];
        SDL_snprintf(text, sizeof text, "Standard output did not take %llu log line%s in time; the log file has them.",
                     (unsigned long long)dropped, dropped == 1 ? "" : "s");
        log_write("Engine", LOG_LEVEL_WARN, text);
    }
    log_write("Engine", LOG_LEVEL_UNFILTERED, "Logging shutting down");
    log_entry *list = log_detach_queue();
    SDL_LockMutex(log_publish_mutex);
    log_publish_locked(list);
    if (cvar_log_stdout) {
        log_stream_flush(LOG_STREAM_QUIT_WAIT_MS);
    }
    if (log_file) {
        PHYSFS_close(log_file);
        log_file = nullptr;
    }
    log_initialized.store(0, std::memory_order_release);
    log_is_ready.store(0);
    SDL_UnlockMutex(log_publish_mutex);
    log_free_entries(list);
    if (orderly) {
        log_free_filter_subsystems();
    }
}

// The fatal path may find another thread holding a lock for good (stuck while it logs or
// publishes): it tries for a moment and goes on without.
static bool log_try_lock(SDL_mutex *mutex, uint32_t wait_ms)
{
    if (!mutex) {
        return false;
    }
    uint64_t until = SDL_GetTicks64() + wait_ms;
    for (;;) {
        if (SDL_TryLockMutex(mutex) == 0) {
            return true;
        }
        if (SDL_GetTicks64() >= until) {
            return false;
        }
        SDL_Delay(1);
    }
}

static log_entry *log_new_entry(int32_t level, const char *subsystem, const char *text)
{
    size_t sublen = SDL_strlen(subsystem) + 1, textlen = SDL_strlen(text) + 1;
    log_entry *e = (log_entry *)SDL_malloc(sizeof(log_entry) + sublen + textlen);
    if (!e) {
        return nullptr;
    }
    char *strings = (char *)(e + 1);
    SDL_memcpy(strings, subsystem, sublen);
    SDL_memcpy(strings + sublen, text, textlen);
    *e = log_entry{level, (uint32_t)SDL_GetTicks64(), strings, strings + sublen, nullptr};
    return e;
}

void log_fatal_publish(const char *reason)
{
    if (!log_initialized.load(std::memory_order_acquire)) {
        return;
    }
    char *text = nullptr;
    if (SDL_asprintf(&text, "FatalError: %s", reason ? reason : "(null)") < 0) {
        text = nullptr;
    }
    log_entry *last = log_new_entry(LOG_LEVEL_ERROR, "Engine", text ? text : "FatalError");
    SDL_free(text);
    if (last) {
        last->next = log_new_entry(LOG_LEVEL_UNFILTERED, "Engine", "Logging shutting down");
    }
    log_entry *list = nullptr;
    if (log_try_lock(log_mutex, 100)) {
        list = log_queue_head;
        log_queue_head = nullptr;
        log_queue_tail = nullptr;
        SDL_UnlockMutex(log_mutex);
    }
    log_entry **tail = &list;
    while (*tail) {
        tail = &(*tail)->next;
    }
    *tail = last;
    if (log_try_lock(log_publish_mutex, 200)) {
        // Writes to an open file take no lock of PhysicsFS's; closing it would, and the process
        // ends without. Another thread may be stuck inside PhysicsFS holding that lock.
        if (log_is_ready.load(std::memory_order_acquire)) {
            log_publish_locked(list);
            if (cvar_log_stdout) {
                log_stream_flush(200);
            }
        }
        SDL_UnlockMutex(log_publish_mutex);
    } else if (last && cvar_log_stdout) {
        // The publisher is stuck: the reason at least, straight to standard output.
        char line[1024];
        int len = log_format_line(last, line, (int)sizeof line);
        if (len >= (int)sizeof line) {
            len = (int)sizeof line - 1;
        }
        line[len++] = '\n';
        log_stream_write_fd(1, line, (size_t)len, 100);
    }
    // The entries are left to the process's end: a stuck publisher may still hold some.
}

void log_quit()
{
    log_shutdown(true);
}

bool log_waiting_for_settings()
{
    return log_initialized.load(std::memory_order_acquire) && !log_is_ready.load(std::memory_order_acquire);
}

void log_emergency_shutdown()
{
    if (!log_initialized.load(std::memory_order_acquire)) {
        return;
    }
    log_shutdown(false);
}
