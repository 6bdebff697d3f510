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
