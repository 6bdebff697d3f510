// The fatal-signal handler and the quit signals. The fatal handler runs on a thread whose state
// is unknown (a heap lock may be held, the stack may be exhausted), so it uses async-signal-safe
// calls only: write, backtrace_symbols_fd and _exit. backtrace itself loads the unwinder on
// first use, which allocates, so it is called once at installation.
#include "host/crash.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CRASH_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CRASH_SANITIZER_BUILD 1
#endif
#endif

enum { CRASH_STACK_SIZE = 64 * 1024, CRASH_FRAMES = 32 };

static const int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

static thread_local bool crash_stack_installed;

static void crash_write(const char *text, size_t len)
{
    while (len > 0) {
        ssize_t n = write(2, text, len);
        if (n <= 0) return;
        text += n;
        len -= (size_t)n;
    }
}

static void crash_on_signal(int sig)
{
    char msg[32] = "Error: signal ";
    size_t len = 14;
    char digits[12];
    int nd = 0;
    unsigned v = (unsigned)sig;
    do {
        digits[nd++] = (char)('0' + v % 10);
        v /= 10;
    } while (v && nd < 11);
    while (nd) msg[len++] = digits[--nd];
    msg[len++] = ':';
    msg[len++] = '\n';
    crash_write(msg, len);
    void *frames[CRASH_FRAMES];
    int count = backtrace(frames, CRASH_FRAMES);
    backtrace_symbols_fd(frames, count, 2);
    _exit(1);
}

void crash_thread_stack()
{
#ifndef CRASH_SANITIZER_BUILD
    if (crash_stack_installed) return;
    // Kept for the life of the thread; threads of the engine live as long as the process.
    stack_t ss = {};
    ss.ss_sp = malloc(CRASH_STACK_SIZE);
    if (!ss.ss_sp) return;
    ss.ss_size = CRASH_STACK_SIZE;
    if (sigaltstack(&ss, nullptr) != 0) {
        free(ss.ss_sp);
        return;
    }
    crash_stack_installed = true;
#endif
}

// ---- SIGTERM, SIGINT and SIGHUP -------------------------------------------------------------
// A quit signal is only noted here: the main loop turns it into the window's quit request, which
// the game answers like a click on the close button (a recording is saved, the log flushed).
// Noted from the first instruction, it survives whatever start-up does with SDL's event queue.
// SIGHUP (the terminal that started the engine closed) is a quit like the others.

static std::atomic<int> crash_quit_signal{0};
static std::atomic<bool> crash_quit_ends_process{false};
static std::atomic<pid_t> crash_quit_group{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<pid_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

static void crash_on_quit_signal(int sig)
{
    if (crash_quit_ends_process.load()) {
        pid_t group = crash_quit_group.load();
        // SIGKILL: the box's processes wait in calls that a sanitizer build does not interrupt
        // for a signal, and they have nothing to save.
        if (group > 0) kill(-group, SIGKILL);
        _exit(1);
    }
    int none = 0;
    crash_quit_signal.compare_exchange_strong(none, sig);
}

static void crash_install_quit_signals()
{
    struct sigaction sa = {};
    sa.sa_handler = crash_on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

int crash_take_quit_signal()
{
    return crash_quit_signal.exchange(0);
}

bool crash_quit_signal_ends_process()
{
    crash_quit_ends_process.store(true);
    return crash_quit_signal.load() != 0;
}

void crash_quit_signal_ends_group(pid_t group)
{
    crash_quit_group.store(group);
}

void crash_install()
{
    crash_install_quit_signals();
#ifndef CRASH_SANITIZER_BUILD
    void *frames[2];
    backtrace(frames, 2);
    crash_thread_stack();
    struct sigaction sa = {};
    sa.sa_handler = crash_on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    for (int sig : crash_signals) sigaction(sig, &sa, nullptr);
#endif
}
