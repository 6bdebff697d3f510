// Outside programs run with posix_spawnp and an argument list; their standard output is read
// through a pipe until they close it.
#include "platform/spawn.h"

#include <SDL.h>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// Reads fd to its end into an SDL_malloc'd, NUL-terminated buffer; nullptr when out of memory.
static char *spawn_read_all(int fd, size_t *len)
{
    size_t size = 0, capacity = 4096;
    char *buf = (char *)SDL_malloc(capacity);
    while (buf) {
        if (capacity - size < 2) {
            char *grown = (char *)SDL_realloc(buf, capacity * 2);
            if (!grown) break;
            buf = grown;
            capacity *= 2;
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
    *output = nullptr;
    *len = 0;
    *exit_status = -1;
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The engine's own files (logs, sockets, the audio device) stay out of the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        *error = rc;
        return false;
    }
    *output = spawn_read_all(out[0], len);
    close(out[0]);
    *exit_status = spawn_wait(pid);
    if (!*output) {
        *error = ENOMEM;
        return false;
    }
    return true;
}
