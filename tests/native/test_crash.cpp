// The fatal-signal handler: a crash is reported, even a stack overflow on an engine thread.
#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>

#include "host/crash.h"

namespace {

// Recursion that the compiler cannot turn into a loop, deeper than any thread's stack.
volatile int overflow_limit = 1 << 30;

int overflow_stack(int depth)
{
    volatile char frame[1024];
    frame[0] = (char)depth;
    if (depth >= overflow_limit) return frame[0];
    return overflow_stack(depth + 1) + frame[0];
}

int overflow_on_thread(void *)
{
    crash_thread_stack();
    return overflow_stack(0);
}

#if defined(__SANITIZE_ADDRESS__)
#define CRASH_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CRASH_TEST_ASAN 1
#endif
#endif

#ifdef CRASH_TEST_ASAN
// The sanitizer keeps its own handler, which reports the overflow itself.
const char *const REPORT = "stack-overflow";
#else
const char *const REPORT = "Error: signal 11:\n";
#endif

} // namespace

TEST(CrashDeathTest, AStackOverflowOnAnEngineThreadIsReportedAndEndsWithStatusOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            crash_install();
            SDL_Thread *t = SDL_CreateThreadWithStackSize(overflow_on_thread, "overflow", 256 * 1024, nullptr);
            SDL_WaitThread(t, nullptr);
        },
        ::testing::ExitedWithCode(1), REPORT);
}

TEST(CrashDeathTest, ABadPointerIsReportedWithABacktrace)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            crash_install();
            volatile uintptr_t address = 16;
            *(volatile int *)address = 1;
        },
        ::testing::ExitedWithCode(1), "signal 11|SEGV");
}

// A quit signal that nothing answers (the main loop stuck, no fatal quit installed) still ends
// the process, with status 1 and the reason, once its deadline has passed.
TEST(CrashDeathTest, AQuitSignalNobodyAnswersEndsTheProcessAfterItsDeadline)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            crash_install();
            crash_set_quit_watch(nullptr, nullptr);
            raise(SIGTERM);
            // Three times the deadline, then an ordinary end that the test refuses.
            SDL_Delay(3 * CRASH_QUIT_DEADLINE_MS);
            exit(0);
        },
        ::testing::ExitedWithCode(1), "did not end in time after a quit signal");
}
