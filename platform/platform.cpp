// Linux stand-ins for the platform services the engine uses.
#include "platform/platform.h"

#include <SDL.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/log.h"
#include "host/log_settings.h"
#include "host/log_stream.h"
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
    // Any thread may be stuck anywhere (holding the file system's lock, writing to a pipe that
    // nobody reads): nothing here waits for a lock or a stream for more than a moment.
    log_fatal_publish(reason);
    char line[1024];
    int len = SDL_snprintf(line, sizeof line, "FatalError: %s\n", reason ? reason : "(null)");
    if (len >= (int)sizeof line) {
        len = (int)sizeof line - 1;
        line[len - 1] = '\n';
    }
    if (len > 0) log_stream_write_fd(2, line, (size_t)len, 200);
    _exit(1);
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

// What the reaping thread reports on: the opener and the path it was given, owned copies.
struct platform_open_job {
    char *opener;
    char *path;
};

static void platform_open_job_free(platform_open_job *job)
{
    SDL_free(job->opener);
    SDL_free(job->path);
    SDL_free(job);
}

// Called on the reaping thread.
static void platform_opener_exited(int exit_status, void *data)
{
    platform_open_job *job = (platform_open_job *)data;
    if (exit_status > 0)
        log_warn("Engine", "%s ended with status %d for %s: open it yourself.", job->opener, exit_status, job->path);
    platform_open_job_free(job);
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
    platform_open_job *job = (platform_open_job *)SDL_calloc(1, sizeof *job);
    if (job) {
        job->opener = SDL_strdup(opener);
        job->path = SDL_strdup(path);
    }
    if (!job || !job->opener || !job->path) {
        log_warn("Engine", "Couldn't open %s: out of memory.", path);
        if (job) platform_open_job_free(job);
        return false;
    }
    const char *argv[] = {opener, path, nullptr};
    int error = 0;
    if (!spawn_detached(argv, platform_opener_exited, job, &error)) {
        log_warn("Engine", "Couldn't start %s to open %s: %s. Open it yourself.", opener, path, strerror(error));
        platform_open_job_free(job);
        return false;
    }
    log_info("Engine", "Opening %s with %s.", path, opener);
    return true;
}

void platform_format_uuid(const unsigned char in[16], char out[37])
{
    unsigned char b[16];
    SDL_memcpy(b, in, 16);
    b[6] = (unsigned char)((b[6] & 0x0F) | 0x40);
    b[8] = (unsigned char)((b[8] & 0x3F) | 0x80);
    SDL_snprintf(out, 37, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                 b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

static int platform_list_module(struct dl_phdr_info *info, size_t, void *data)
{
    // The executable and the kernel's vDSO have no path to open.
    if (info->dlpi_name && info->dlpi_name[0] == '/') static_cast<std::vector<std::string> *>(data)->push_back(info->dlpi_name);
    return 0;
}

void platform_keep_loaded_modules()
{
    // Names first: the loader's list is locked while it is walked.
    std::vector<std::string> names;
    dl_iterate_phdr(platform_list_module, &names);
    // Opening an already loaded library again with RTLD_NODELETE keeps it mapped after the last
    // dlclose; the handle is never closed on purpose.
    for (const std::string &name : names) dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}
