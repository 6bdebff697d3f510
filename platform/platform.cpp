// Linux stand-ins for the platform services the engine uses.
#include "platform/platform.h"

#include <sys/random.h>
#include <cstdio>
#include <cstdlib>

#include "host/log.h"
#include "host/log_settings.h"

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
