// Outside programs, started from an argument list and never through a shell, so no text can
// add commands, redirections or expansions to what runs.
#pragma once
#include <atomic>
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
    // Above 0: the whole run is bounded. The program runs in a process group of its own; when
    // it has not exited (or not closed its output) by then, the group is killed. Either way,
    // once the program has exited, whatever is left of its group is killed too, and the
    // program is reaped: nothing it started outlives the run.
    int timeout_ms;
    // Above 0: at most this many bytes of output are kept; the rest is read and dropped, so a
    // program that writes without end neither blocks nor grows the engine.
    size_t max_output;
    // When set: holds the running program's pid (its process group's id when bounded) from its
    // start until just before it is reaped, then 0, so another thread can stop it.
    std::atomic<int> *running_pid;
};

struct spawn_result {
    char *output;           // SDL_malloc'd, NUL-terminated; the kept bytes
    size_t len;             // bytes kept
    size_t total;           // bytes the program wrote
    int exit_status;        // exit code, 128 + the signal, or -1 when unknown
    bool timed_out;         // killed at the time limit (exit_status is then 128 + SIGKILL)
};

// Runs a program with options. False when it could not be started (or out of memory), with
// *error the errno value; *result then holds no output.
bool spawn_run(const char *const *argv, const spawn_options *options, spawn_result *result, int *error);

// Starts argv[0] (looked up on PATH) with the nullptr-terminated argv and does not wait for it:
// standard input and output are /dev/null, standard error is the engine's, and it runs in a
// session of its own, so a Ctrl+C in the engine's terminal does not reach it and a browser or
// editor it starts stays open after the engine ends. A background thread collects its exit
// status and hands it to on_exit (when given) with data; when no thread could be started,
// on_exit gets -1 at once. on_exit is called exactly once after a successful start. False when it could not be started,
// with *error the reason (an errno value).
typedef void (*spawn_exit_fn)(int exit_status, void *data);
bool spawn_detached(const char *const *argv, spawn_exit_fn on_exit, void *data, int *error);
