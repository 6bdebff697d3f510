// The fatal-signal handler: a crash prints the signal and a backtrace to standard error and
// ends the process with status 1, even when the crash is a stack overflow.
#pragma once

// Installs the handler for the crash signals and gives the calling thread its signal stack.
// Sanitizer builds keep the sanitizers' own handlers, which report more.
void crash_install();
// Gives the calling thread an alternate signal stack, so a crash by stack overflow on it can
// still be reported. Every thread that runs engine or game code calls it once at its start.
void crash_thread_stack();
