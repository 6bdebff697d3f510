// Linux stand-ins for the platform services the engine uses.
#include "platform/platform.h"

#include <SDL.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/log.h"
#include "host/log_settings.h"
#include "platform/spawn.h"

const char *platform_thermal_state()
{
    return "nominal";
}

void platform_speak(const char *text)
{
    log_info("Speech", "%s", text ? text : "");
}

void platform_fatal_quit(const char *reason)
{
    log_error("Engine", "FatalError: %s", reason);
    log_emergency_quit();
    fprintf(stderr, "FatalError: %s\n", reason);
    fflush(stderr);
    _Exit(1);
}

bool platform_random_bytes(void *buf, size_t len)
{
    unsigned char *bytes = (unsigned char *)buf;
    size_t got = 0;
    while (got < len) {
        ssize_t n = getrandom(bytes + got, len - got, 0);
        if (n <= 0) return false;
        got += (size_t)n;
    }
    return true;
}

static const char *platform_opener()
{
    const char *opener = SDL_getenv("LOOM_OPENER");
    return opener && *opener ? opener : "xdg-open";
}

// Called on the reaping thread; data is the opened path.
static void platform_opener_exited(int exit_status, void *data)
{
    char *path = (char *)data;
    if (exit_status != 0)
        log_warn("Engine", "%s ended with status %d for %s: open it yourself.", platform_opener(), exit_status,
                 path ? path : "the file");
    SDL_free(path);
}

bool platform_open_path(const char *path)
{
    // An absolute path cannot be mistaken for one of the opener's options.
    if (!path || path[0] != '/') {
        log_warn("Engine", "Couldn't open '%s': only an absolute path is opened.", path ? path : "");
        return false;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        log_warn("Engine", "Couldn't open %s: %s.", path, strerror(errno));
        return false;
    }
    const char *opener = platform_opener();
    char *copy = SDL_strdup(path);
    const char *argv[] = {opener, path, nullptr};
    int error = 0;
    if (!spawn_detached(argv, platform_opener_exited, copy, &error)) {
        log_warn("Engine", "Couldn't start %s to open %s: %s. Open it yourself.", opener, path, strerror(error));
        SDL_free(copy);
        return false;
    }
    log_info("Engine", "Opening %s with %s.", path, opener);
    return true;
}
