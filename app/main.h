// Start-up, main loop and shutdown of the engine process.
#pragma once
#include <cstddef>

int quillmoss_main(int argc, char **argv);
// The life of the engine in three parts, so a test can drive the render thread itself:
// start-up up to the simulation thread, one frame of the main loop (true once the
// simulation has ended), and the drain and ordered shutdown.
void engine_start(int argc, char **argv);
bool engine_frame();
void engine_finish();
[[noreturn]] void startup_failure(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void engine_quit();

// What the command line asks of the host (pure: no cvar is touched).
struct startup_args {
    const char *game_dir;        // first argument without a dash, or nullptr
    bool production;
    bool bad_switch_order;       // a switch came before the game folder
    // cvar sets in order: pairs of (name, value)
    int set_count;
    const char *set_names[64];
    const char *set_values[64];
};
bool startup_wants_version(int argc, char **argv);
void startup_parse_args(int argc, char **argv, startup_args *out);
// Whether a start-up failure may show a message box: only with a terminal on standard input and
// neither --test nor --replay (with any number of dashes) on the command line.
bool startup_wants_message_box(int argc, char **argv, bool stdin_is_terminal);
// The game folder argument as a full path: a relative one is taken from cwd (leading "./" parts
// dropped). SDL_malloc'd; nullptr when memory runs out.
char *startup_resolve_game_dir(const char *cwd, const char *arg);
// Joins argv into buf (1,024 bytes) as the runtime sees it; returns how many arguments were cut.
int startup_join_args(int argc, char **argv, char *buf, size_t bufsize);
