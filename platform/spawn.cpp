// Outside programs run with posix_spawnp and an argument list; their standard output is read
// through a pipe until they close it.
#include "platform/spawn.h"

#include <SDL.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// Reads fd to its end into an SDL_malloc'd, NUL-terminated buffer; nullptr when out of memory.
// With a deadline (SDL_GetTicks64 value above 0) reading stops there and *late is set.
static char *spawn_read_all(int fd, size_t *len, uint64_t deadline, bool *late)
{
    size_t size = 0, capacity = 4096;
    char *buf = (char *)SDL_malloc(capacity);
    *late = false;
    while (buf) {
        if (capacity - size < 2) {
            char *grown = (char *)SDL_realloc(buf, capacity * 2);
            if (!grown) break;
            buf = grown;
            capacity *= 2;
        }
        if (deadline) {
            uint64_t now = SDL_GetTicks64();
            struct pollfd pfd = {fd, POLLIN, 0};
            int ready = now >= deadline ? 0 : poll(&pfd, 1, (int)SDL_min(deadline - now, (uint64_t)INT32_MAX));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                *late = true;
                buf[size] = '\0';
                *len = size;
                return buf;
            }
        }
        ssize_t n = read(fd, buf + size, capacity - size - 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            buf[size] = '\0';
            *len = size;
            return buf;
        }
        size += (size_t)n;
    }
    SDL_free(buf);
    return nullptr;
}

static int spawn_wait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool spawn_capture(const char *const *argv, char **output, size_t *len, int *exit_status, int *error)
{
    spawn_options plain = {nullptr, false, 0};
    bool timed_out = false;
    return spawn_capture_with(argv, &plain, output, len, exit_status, &timed_out, error);
}

bool spawn_capture_with(const char *const *argv, const spawn_options *options, char **output, size_t *len,
                        int *exit_status, bool *timed_out, int *error)
{
    *output = nullptr;
    *len = 0;
    *exit_status = -1;
    *error = 0;
    *timed_out = false;
    if (!argv || !argv[0] || !*argv[0]) {
        *error = EINVAL;
        return false;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = errno;
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (options->merge_stderr) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // The engine's own files (logs, sockets, the audio device) stay out of the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options->dir) posix_spawn_file_actions_addchdir_np(&actions, options->dir);
    // A group of its own, so a program that overruns is stopped together with its children.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (options->timeout_ms > 0) {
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
    uint64_t deadline = options->timeout_ms > 0 ? SDL_GetTicks64() + (uint64_t)options->timeout_ms : 0;
    *output = spawn_read_all(out[0], len, deadline, timed_out);
    close(out[0]);
    if (*timed_out) kill(-pid, SIGKILL);
    *exit_status = spawn_wait(pid);
    if (!*output) {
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
