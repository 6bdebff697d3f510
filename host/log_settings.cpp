// The log's settings: its cvars, registered with defaults from the game metadata (the file is
// named after the game, production logs less) and applied to the log.
#include "host/log_settings.h"

#include <unistd.h>
#include <SDL.h>

#include "host/cvar.h"
#include "host/log.h"
#include "host/metadata_values.h"
#include "host/util.h"

// The registrations are chained with &&, so the first one that fails stops the rest; the function
// then returns false with the earlier cvars registered and none of them locked.
static bool log_register_cvars(bool production)
{
    // Built from gameid as it stands at this moment, so metadata loaded later does not change it:
    // gameid "maze" gives "maze.log".
    char *default_filename = sprintf_alloc("%s.log", cvar_game_metadata_gameid);
    if (!default_filename) {
        SDL_OutOfMemory();
        return false;
    }
    bool ok =
        cvar_register("log.filename", CVAR_TYPE_STRING, "filename to write log data to", &cvar_log_filename, default_filename) &&
        cvar_register("log.level", CVAR_TYPE_STRING,
                      "One of [spam, debug, info, warn, error, unfiltered, nothing]. Filter out everything less than.",
                      &cvar_log_level, production ? "info" : "debug") &&
        cvar_register("log.filter_subsystems", CVAR_TYPE_STRING, "Comma-separated list of subsystems to ignore logging for",
                      &cvar_log_filter_subsystems, "") &&
        cvar_register("log.stdout", CVAR_TYPE_BOOL, "True if we should write logs to stdout", &cvar_log_stdout,
                      production ? "false" : "true") &&
        cvar_register("log.timing", CVAR_TYPE_BOOL, "True if we should include the timing in the log output",
                      &cvar_log_timing, "false") &&
        cvar_register("log.level_char", CVAR_TYPE_BOOL,
                      "True if we should include the logging level character in the log output", &cvar_log_level_char, "true") &&
        cvar_register("log.subsystem", CVAR_TYPE_BOOL, "True if we should include the subsystem name in the log output",
                      &cvar_log_subsystem, "true") &&
        cvar_register("log.stdout_color", CVAR_TYPE_BOOL, "True if we should colorize logs sent to stdout",
                      &cvar_log_stdout_color, isatty(STDOUT_FILENO) ? "true" : "false");
    // Freed before ok is tested, so a failed registration does not leak the name.
    SDL_free(default_filename);
    if (!ok) {
        return false;
    }
    // These three feed the filter and file that log_apply_settings sets up; the switches for
    // stdout, timing and line layout stay unlocked.
    cvar_lock("log.filename");
    cvar_lock("log.level");
    cvar_lock("log.filter_subsystems");
    return true;
}

// Registration comes first because log_apply_settings reads the storage it fills; when it fails,
// nothing is applied.
bool log_ready()
{
    bool production = cvar_game_metadata_deployment != 0;
    if (!log_register_cvars(production)) {
        return false;
    }
    return log_apply_settings(production);
}

void log_emergency_quit()
{
    // A fatal error can strike before any settings were applied. The result of log_ready is
    // ignored, since the shutdown has to follow either way.
    if (log_waiting_for_settings()) {
        log_ready();
    }
    log_emergency_shutdown();
}
