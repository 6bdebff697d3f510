// The fatal-signal handler and the quit signals. The fatal handler runs on a thread whose state
// is unknown (a heap lock may be held, the stack may be exhausted), so it uses async-signal-safe
// calls only: write, backtrace_symbols_fd and _exit. backtrace itself loads the unwinder on
// first use, which allocates, so it is called once at installation.
#include "host/crash.h"

#include "host/log_stream.h"

#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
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
                  std::atomic<pid_t>::is_always_lock_free && std::atomic<crash_quit_noted_fn>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

// ---- the quit deadline ---------------------------------------------------------------------
// Whatever state a quit signal finds (the render thread behind with its drawing, a tick that
// never returns, a thread blocked writing to a pipe or holding a lock), the process ends within
// two seconds. The handler wakes a watchdog thread (sem_post is async-signal-safe), which waits
// for the deadline; when the process is still there, the engine's fatal quit ends it.

static sem_t crash_watch_sem;
static std::atomic<bool> crash_watch_started{false};
static std::atomic<int> crash_watch_signal{0};
static std::atomic<crash_quit_noted_fn> crash_watch_noted{nullptr};
static std::atomic<crash_quit_overdue_fn> crash_watch_overdue{nullptr};

static void *crash_watch_main(void *)
{
    while (sem_wait(&crash_watch_sem) != 0) {
    }
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    crash_quit_noted_fn noted = crash_watch_noted.load();
    if (noted) noted();
    deadline.tv_sec += CRASH_QUIT_DEADLINE_MS / 1000;
    deadline.tv_nsec += (long)(CRASH_QUIT_DEADLINE_MS % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    crash_quit_overdue_fn overdue = crash_watch_overdue.load();
    if (overdue) overdue(crash_watch_signal.load());
    static const char text[] = "The engine did not end in time after a quit signal; ending the process.\n";
    log_stream_write_fd(2, text, sizeof text - 1, 200);
    _exit(1);
}

static void crash_start_watch()
{
    if (crash_watch_started.exchange(true)) return;
    if (sem_init(&crash_watch_sem, 0, 0) != 0) return;
    // The watchdog takes no quit signal itself, so a handler never runs on it.
    sigset_t quit_signals, before;
    sigemptyset(&quit_signals);
    sigaddset(&quit_signals, SIGTERM);
    sigaddset(&quit_signals, SIGINT);
    sigaddset(&quit_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &quit_signals, &before);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    pthread_create(&thread, &attr, crash_watch_main, nullptr);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void crash_set_quit_watch(crash_quit_noted_fn noted, crash_quit_overdue_fn overdue)
{
    crash_watch_noted.store(noted);
    crash_watch_overdue.store(overdue);
}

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
    // The first quit signal starts the clock; errno is the interrupted code's.
    int none_watched = 0;
    if (crash_watch_signal.compare_exchange_strong(none_watched, sig) && crash_watch_started.load()) {
        int saved = errno;
        sem_post(&crash_watch_sem);
        errno = saved;
    }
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
    crash_start_watch();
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
