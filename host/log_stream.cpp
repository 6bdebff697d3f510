// The log's lines to standard output, without ever blocking (see host/log_stream.h).
#include "host/log_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static char *log_stream_buf;   // LOG_STREAM_BUFFER_MAX bytes, from the first line on
static size_t log_stream_start;   // the lines waiting are buf[start, start + len)
static size_t log_stream_len;
static uint64_t log_stream_dropped_now;
static uint64_t log_stream_dropped_all;

// ---- writing to a descriptor without blocking --------------------------------------------

enum log_stream_kind {
    LOG_STREAM_FILE,      // a file or block device: written as it is, it never holds a writer long
    LOG_STREAM_SOCKET,    // a non-blocking send
    LOG_STREAM_REOPENED,  // a pipe or terminal, opened once more with O_NONBLOCK
    LOG_STREAM_POLLED,    // the same where that failed: small writes when poll says it has room
};

// Where the lines go: the descriptor's object as fstat saw it, and how to write to it. Setting
// O_NONBLOCK on the descriptor itself would change it for the shell and every other process that
// shares it; a pipe or terminal opened once more through /proc is a descriptor of our own.
struct log_stream_target {
    int fd;            // the descriptor asked for (1 or 2)
    int nb_fd;         // the one written to; -1 when none is open
    log_stream_kind kind;
    dev_t dev;
    ino_t ino;
    dev_t rdev;
    bool valid;
};

static log_stream_target log_stream_stdout = {1, -1, LOG_STREAM_FILE, 0, 0, 0, false};

static void log_stream_close_target(log_stream_target *t)
{
    if (t->nb_fd >= 0 && t->nb_fd != t->fd) close(t->nb_fd);
    t->nb_fd = -1;
    t->valid = false;
}

// Points the target at what its descriptor holds now. False when the descriptor is closed.
static bool log_stream_aim(log_stream_target *t)
{
    struct stat st;
    if (fstat(t->fd, &st) != 0) {
        log_stream_close_target(t);
        return false;
    }
    if (t->valid && st.st_dev == t->dev && st.st_ino == t->ino && st.st_rdev == t->rdev) return true;
    log_stream_close_target(t);
    t->dev = st.st_dev;
    t->ino = st.st_ino;
    t->rdev = st.st_rdev;
    t->valid = true;
    t->nb_fd = t->fd;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        t->kind = LOG_STREAM_FILE;
        return true;
    }
    if (S_ISSOCK(st.st_mode)) {
        t->kind = LOG_STREAM_SOCKET;
        return true;
    }
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", t->fd);
    int nb = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    t->kind = nb >= 0 ? LOG_STREAM_REOPENED : LOG_STREAM_POLLED;
    if (nb >= 0) t->nb_fd = nb;
    return true;
}

enum { LOG_STREAM_FULL = -1, LOG_STREAM_GONE = -2 };

// One write of as much of p[0..n) as the stream takes now: the bytes written, LOG_STREAM_FULL
// when it takes nothing now, LOG_STREAM_GONE when it never will (closed, no reader, an error).
static ssize_t log_stream_write_once(const log_stream_target *t, const char *p, size_t n)
{
    for (;;) {
        ssize_t k;
        switch (t->kind) {
        case LOG_STREAM_SOCKET: k = send(t->nb_fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL); break;
        case LOG_STREAM_POLLED: {
            // A pipe with room takes PIPE_BUF bytes at once without waiting.
            struct pollfd pfd = {t->nb_fd, POLLOUT, 0};
            if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLOUT)) {
                if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) return LOG_STREAM_GONE;
                return LOG_STREAM_FULL;
            }
            k = write(t->nb_fd, p, n < PIPE_BUF ? n : PIPE_BUF);
            break;
        }
        default: k = write(t->nb_fd, p, n); break;
        }
        if (k > 0) return k;
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return LOG_STREAM_FULL;
        return LOG_STREAM_GONE;
    }
}

static int64_t log_stream_now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Writes p[0..n) until it is all out, the stream is gone (the rest is given up) or `wait_ms`
// have passed. Returns the bytes taken off p: written, or given up for a stream that is gone.
static size_t log_stream_write_target(const log_stream_target *t, const char *p, size_t n, int wait_ms)
{
    int64_t deadline = log_stream_now_ms() + (wait_ms > 0 ? wait_ms : 0);
    size_t done = 0;
    while (done < n) {
        ssize_t k = log_stream_write_once(t, p + done, n - done);
        if (k > 0) {
            done += (size_t)k;
            continue;
        }
        if (k == LOG_STREAM_GONE) return n;
        int64_t left = deadline - log_stream_now_ms();
        if (left <= 0) break;
        struct pollfd pfd = {t->nb_fd, POLLOUT, 0};
        int r = poll(&pfd, 1, (int)(left < 50 ? left : 50));
        if (r < 0 && errno != EINTR) break;
    }
    return done;
}

size_t log_stream_write_fd(int fd, const char *text, size_t len, int wait_ms)
{
    if (!text || !len) return 0;
    log_stream_target t = {fd, -1, LOG_STREAM_FILE, 0, 0, 0, false};
    if (!log_stream_aim(&t)) return 0;
    size_t done = log_stream_write_target(&t, text, len, wait_ms);
    log_stream_close_target(&t);
    return done;
}

// ---- the buffer -----------------------------------------------------------------------------

size_t log_stream_room()
{
    return LOG_STREAM_BUFFER_MAX - log_stream_len;
}

bool log_stream_line(const char *text, size_t len)
{
    if (!log_stream_buf) log_stream_buf = (char *)malloc(LOG_STREAM_BUFFER_MAX);
    if (!log_stream_buf || len >= log_stream_room()) {
        log_stream_dropped_now++;
        log_stream_dropped_all++;
        return false;
    }
    if (log_stream_start + log_stream_len + len + 1 > LOG_STREAM_BUFFER_MAX) {
        memmove(log_stream_buf, log_stream_buf + log_stream_start, log_stream_len);
        log_stream_start = 0;
    }
    char *end = log_stream_buf + log_stream_start + log_stream_len;
    memcpy(end, text, len);
    end[len] = '\n';
    log_stream_len += len + 1;
    return true;
}

uint64_t log_stream_dropped_unsaid()
{
    return log_stream_dropped_now;
}

void log_stream_clear_unsaid()
{
    log_stream_dropped_now = 0;
}

uint64_t log_stream_dropped_total()
{
    return log_stream_dropped_all;
}

bool log_stream_flush(int wait_ms)
{
    if (!log_stream_len) return true;
    size_t done = log_stream_len;
    // With standard output closed nothing will ever take these lines.
    if (log_stream_aim(&log_stream_stdout))
        done = log_stream_write_target(&log_stream_stdout, log_stream_buf + log_stream_start, log_stream_len, wait_ms);
    log_stream_start += done;
    log_stream_len -= done;
    if (!log_stream_len) log_stream_start = 0;
    return log_stream_len == 0;
}

void log_stream_reset()
{
    log_stream_start = 0;
    log_stream_len = 0;
    log_stream_dropped_now = 0;
    log_stream_dropped_all = 0;
    log_stream_close_target(&log_stream_stdout);
}
