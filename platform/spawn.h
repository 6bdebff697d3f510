// Outside programs, started from an argument list and never through a shell, so no text can
// add commands, redirections or expansions to what runs.
#pragma once
#include <cstddef>

// Runs argv[0] (looked up on PATH) with the nullptr-terminated argv, standard input from
// /dev/null and standard error shared with the engine, and waits for it. On success *output
// (SDL_malloc'd, NUL-terminated, *len bytes before the NUL) holds what it wrote to standard
// output and *exit_status its exit code (128 + the signal when a signal ended it). False when
// it could not be started, with *error the reason (an errno value).
bool spawn_capture(const char *const *argv, char **output, size_t *len, int *exit_status, int *error);

struct spawn_options {
    const char *dir;        // working folder of the program; nullptr: the engine's
    bool merge_stderr;      // standard error goes into the captured output too
    int timeout_ms;         // above 0: the program is killed when it runs longer
};
// spawn_capture with options. A program killed for running too long gives *timed_out true and
// the exit status 128 + SIGKILL; what it wrote before is kept.
bool spawn_capture_with(const char *const *argv, const spawn_options *options, char **output, size_t *len,
                        int *exit_status, bool *timed_out, int *error);

// Starts argv[0] (looked up on PATH) with the nullptr-terminated argv and does not wait for it:
// standard input and output are /dev/null, standard error is the engine's, and it runs in a
// session of its own, so a Ctrl+C in the engine's terminal does not reach it and a browser or
// editor it starts stays open after the engine ends. A background thread collects its exit
// status and hands it to on_exit (when given) with data; when no thread could be started,
// on_exit gets -1 at once. on_exit is called exactly once after a successful start. False when it could not be started,
// with *error the reason (an errno value).
typedef void (*spawn_exit_fn)(int exit_status, void *data);
bool spawn_detached(const char *const *argv, spawn_exit_fn on_exit, void *data, int *error);
