// Linux stand-ins for services the engine was designed to take from its desktop platform:
// thermal state, speech, the fatal quit and the system's random source. (User defaults: the
// platform keeps none, so FFI::Misc answers nil for every key.)
#pragma once
#include <cstddef>

// The device's thermal state as the runtime names it; this platform reports no pressure.
const char *platform_thermal_state();
// Spoken text has no voice here: it goes to the log.
void platform_speak(const char *text);
// Publishes the log, prints the reason to standard error and ends the process with status 1.
[[noreturn]] void platform_fatal_quit(const char *reason);
// Fills the buffer from the system's random source; false when it could not be read whole.
bool platform_random_bytes(void *buf, size_t len);
