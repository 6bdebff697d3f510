// The fatal-signal handler: a crash prints the signal and a backtrace to standard error and
// ends the process with status 1, even when the crash is a stack overflow. And the quit
// signals (SIGTERM, SIGINT, SIGHUP), which are noted whenever they arrive and honoured by the
// main loop.
#pragma once
#include <sys/types.h>

// Installs the handlers for the crash and quit signals and gives the calling thread its signal
// stack. Sanitizer builds keep the sanitizers' own crash handlers, which report more. Called
// first thing in the process, so that no quit signal is lost.
void crash_install();
// The quit signal that arrived since the last call (its number), or 0. The main loop asks once
// per frame.
int crash_take_quit_signal();
// From now on a quit signal ends the process at once with status 1: for the moments when nothing
// else can honour it (a start-up failure showing its message box). True when one arrived already.
bool crash_quit_signal_ends_process();
// With that, the process group `group` (0: none) is killed first: the group a start-up
// failure's message box runs in.
void crash_quit_signal_ends_group(pid_t group);
// A quit signal ends the process within this many milliseconds, whatever else is going on: a
// watchdog thread, started by crash_install and woken by the first quit signal, calls `noted`
// at once and `overdue` with the signal when the deadline has passed and the process is still
// there (main's fatal quit, which must not return); without `overdue`, or when it returns, it
// says so on standard error and ends the process with status 1.
enum { CRASH_QUIT_DEADLINE_MS = 1400 };
typedef void (*crash_quit_noted_fn)();
typedef void (*crash_quit_overdue_fn)(int sig);
void crash_set_quit_watch(crash_quit_noted_fn noted, crash_quit_overdue_fn overdue);
// Gives the calling thread an alternate signal stack, so a crash by stack overflow on it can
// still be reported. Every thread that runs engine or game code calls it once at its start.
void crash_thread_stack();
