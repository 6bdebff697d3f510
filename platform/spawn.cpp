// Outside programs run with posix_spawnp and an argument list; their standard output is read
// through a pipe until they close it, then they are waited for. A bounded run holds one
// deadline for both, and ends by killing the program's process group.
#include "platform/spawn.h"

#include <SDL.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// Milliseconds left before the deadline (SDL_GetTicks64 value; 0: none): -1 for no deadline.
static int spawn_left_ms(uint64_t deadline)
{
    if (!deadline) return -1;
    uint64_t now = SDL_GetTicks64();
    return now >= deadline ? 0 : (int)SDL_min(deadline - now, (uint64_t)INT32_MAX);
}

// Reads fd to its end (or to the deadline, setting *late) into r->output, keeping at most max
// bytes (0: all). False when out of memory.
static bool spawn_read_all(int fd, size_t max, uint64_t deadline, spawn_result *r, bool *late)
{
    size_t capacity = 4096;
    char *buf = (char *)SDL_malloc(capacity);
    char scratch[16384];
    *late = false;
    if (!buf) return false;
    for (;;) {
        if (deadline) {
            struct pollfd pfd = {fd, POLLIN, 0};
            int left = spawn_left_ms(deadline);
            int ready = left == 0 ? 0 : poll(&pfd, 1, left);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                *late = true;
                break;
            }
        }
        bool keep = !max || r->len < max;
        if (keep && capacity - r->len < 2) {
            char *grown = (char *)SDL_realloc(buf, capacity * 2);
            if (!grown) {
                SDL_free(buf);
                return false;
            }
            buf = grown;
            capacity *= 2;
        }
        size_t room = keep ? capacity - r->len - 1 : sizeof scratch;
        if (keep && max) room = SDL_min(room, max - r->len);
        ssize_t n = read(fd, keep ? buf + r->len : scratch, room);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (keep) r->len += (size_t)n;
        r->total += (size_t)n;
    }
    buf[r->len] = '\0';
    r->output = buf;
    return true;
}

static int spawn_status_code(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Waits until pid has exited, leaving it unreaped (so its pid, which names its process group,
// stays taken); false when the deadline came first.
static bool spawn_wait_exit(pid_t pid, uint64_t deadline)
{
    int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    bool exited = false;
    for (;;) {
        siginfo_t info;
        info.si_pid = 0;
        int flags = WEXITED | WNOWAIT | (deadline ? WNOHANG : 0);
        int rc = waitid(P_PID, (id_t)pid, &info, flags);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || info.si_pid == pid) {
            exited = true;   // ECHILD: someone else reaped it; nothing is left to wait for
            break;
        }
        int left = spawn_left_ms(deadline);
        if (left == 0) break;
        if (pidfd >= 0) {
            struct pollfd pfd = {pidfd, POLLIN, 0};
            poll(&pfd, 1, left);
        } else {
            SDL_Delay((Uint32)SDL_min(left, 5));
        }
    }
    if (pidfd >= 0) close(pidfd);
    return exited;
}

// Waits for pid and reaps it: its exit code, 128 + the signal that ended it, or -1.
static int spawn_wait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return spawn_status_code(status);
}

bool spawn_capture(const char *const *argv, char **output, size_t *len, int *exit_status, int *error)
{
    spawn_options plain = {nullptr, false, 0, 0, nullptr};
    spawn_result r;
    bool ok = spawn_run(argv, &plain, &r, error);
    *output = r.output;
    *len = r.len;
    *exit_status = r.exit_status;
    return ok;
}

bool spawn_run(const char *const *argv, const spawn_options *options, spawn_result *r, int *error)
{
    *r = spawn_result{nullptr, 0, 0, -1, false};
    *error = 0;
    if (!argv || !argv[0] || !*argv[0]) {
        *error = EINVAL;
        return false;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = errno;
        return false;
    }
    bool bounded = options->timeout_ms > 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (options->merge_stderr) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // The engine's own files (logs, sockets, the audio device) stay out of the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options->dir) posix_spawn_file_actions_addchdir_np(&actions, options->dir);
    // A group of its own, so a bounded program is stopped together with its children.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (bounded) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        *error = rc;
        return false;
    }
    if (options->running_pid) options->running_pid->store(pid);
    uint64_t deadline = bounded ? SDL_GetTicks64() + (uint64_t)options->timeout_ms : 0;
    bool late = false;
    bool read_ok = spawn_read_all(out[0], options->max_output, deadline, r, &late);
    close(out[0]);
    if (bounded) {
        // A program that closed its output may still run: the deadline covers its exit too.
        bool exited = read_ok && !late && spawn_wait_exit(pid, deadline);
        r->timed_out = read_ok && !exited;
        // The group goes while the unreaped program still holds its number.
        kill(-pid, SIGKILL);
    }
    if (options->running_pid) options->running_pid->store(0);
    r->exit_status = spawn_wait(pid);
    if (!read_ok) {
        *error = ENOMEM;
        return false;
    }
    return true;
}

struct spawn_reap {
    pid_t pid;
    spawn_exit_fn on_exit;
    void *data;
};

static int spawn_reap_thread(void *p)
{
    spawn_reap *reap = (spawn_reap *)p;
    int status = spawn_wait(reap->pid);
    if (reap->on_exit) reap->on_exit(status, reap->data);
    SDL_free(reap);
    return 0;
}

bool spawn_detached(const char *const *argv, spawn_exit_fn on_exit, void *data, int *error)
{
    *error = 0;
    if (!argv || !argv[0] || !*argv[0]) {
        *error = EINVAL;
        return false;
    }
    spawn_reap *reap = (spawn_reap *)SDL_malloc(sizeof *reap);
    if (!reap) {
        *error = ENOMEM;
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        SDL_free(reap);
        *error = rc;
        return false;
    }
    *reap = {pid, on_exit, data};
    SDL_Thread *thread = SDL_CreateThread(spawn_reap_thread, "spawn_reap", reap);
    if (thread) {
        SDL_DetachThread(thread);
    } else {
        // No thread to wait with: its exit is collected only when the engine ends.
        if (on_exit) on_exit(-1, data);
        SDL_free(reap);
    }
    return true;
}
