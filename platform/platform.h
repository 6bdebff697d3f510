// Linux stand-ins for services the engine was designed to take from its desktop platform:
// thermal state, speech, the fatal quit, the system's random source and the opener of local
// files. (User defaults: the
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
// Opens an existing local file or folder, named by its absolute path, with the desktop's opener
// (xdg-open, or the program the environment value LOOM_OPENER names), without a shell and
// without waiting for it. False, with the reason in the log, when the path is not absolute,
// does not exist or the opener could not be started.
bool platform_open_path(const char *path);
// 36 characters in 8-4-4-4-12 lower-case hex groups, version 4, RFC 4122 variant.
void platform_format_uuid(const unsigned char bytes[16], char out[37]);
// Keeps every shared library loaded now (the GL driver among them, once a renderer exists) in
// memory until the process ends, so what a driver allocated and never freed can still be
// attributed to it at exit instead of to code that is no longer mapped.
void platform_keep_loaded_modules();
