// Standard output that nobody reads never holds the log up: lines wait in a bounded buffer, are
// dropped and counted once it is full, and the count is said on the stream when it reads again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "host/cvar.h"
#include "host/log.h"
#include "host/log_stream.h"

namespace {

// Standard output goes to `fd` while the object lives.
struct stdout_to {
    int saved;
    explicit stdout_to(int fd)
    {
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
    }
    ~stdout_to()
    {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
};

// Whatever the reading end holds now.
std::string read_available(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return out;
        out.append(buf, (size_t)n);
    }
}

// Publishes `count` lines "<first + k> xxx...": one batch, as a janitor job would.
void publish_lines(int first, int count)
{
    std::string pad(200, 'x');
    std::vector<std::string> texts;
    std::vector<log_entry> entries((size_t)count);
    for (int k = 0; k < count; k++) texts.push_back(std::to_string(first + k) + " " + pad);
    for (int k = 0; k < count; k++) {
        entries[k] = log_entry{LOG_LEVEL_INFO, 0, "Game", texts[k].c_str(), k + 1 < count ? &entries[k + 1] : nullptr};
    }
    log_publish(count ? entries.data() : nullptr);
}

}  // namespace

class LogStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        cvar_quit();
        ASSERT_TRUE(log_init());
        log_detach_queue();
        log_stream_reset();
        cvar_log_stdout = 1;
        cvar_log_stdout_color = 0;
        cvar_log_level_char = 0;
        cvar_log_timing = 0;
        cvar_log_subsystem = 0;
    }
    void TearDown() override
    {
        cvar_log_stdout = 0;
        log_quit();
        cvar_quit();
        log_stream_reset();
    }
};

TEST_F(LogStream, AStreamNobodyReadsDropsLinesInsteadOfBlockingAndSaysHowManyWhenItReadsAgain)
{
    struct Case {
        const char *name;
        bool socket;
    } cases[] = {{"pipe", false}, {"socket", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_stream_reset();
        int fds[2];
        ASSERT_EQ(c.socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : pipe(fds), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        // Standard output is the stream here: assertions wait until it is back.
        std::string got;
        long long took_ms;
        uint64_t dropped;
        size_t room;
        {
            stdout_to redirect(fds[1]);
            // 6 MB in 30 batches, far more than the stream and the buffer hold.
            auto start = std::chrono::steady_clock::now();
            for (int batch = 0; batch < 30; batch++) publish_lines(batch * 1000, 1000);
            took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            dropped = log_stream_dropped_total();
            room = log_stream_room();
            // The reader comes back: everything kept arrives, then the count, then what follows.
            for (int i = 0; i < 1000; i++) {
                got += read_available(fds[0]);
                bool empty = log_stream_flush(0);
                std::string more = read_available(fds[0]);
                got += more;
                if (empty && more.empty()) break;
            }
            publish_lines(999999, 1);
            got += read_available(fds[0]);
        }
        EXPECT_LT(took_ms, 2000);
        EXPECT_GT(dropped, 20000u);
        EXPECT_LT(room, (size_t)LOG_STREAM_BUFFER_MAX / 100) << "the buffer filled";
        std::string notice = std::to_string(dropped) + " log lines were dropped here: standard output did not take them in time.\n";
        size_t at = got.find(notice);
        ASSERT_NE(at, std::string::npos) << got.substr(got.size() > 400 ? got.size() - 400 : 0);
        EXPECT_EQ(got.substr(at + notice.size(), 7), "999999 ");
        EXPECT_EQ(got.find(notice, at + 1), std::string::npos) << "said once";
        // The lines before the gap are whole and in order, from the first on.
        std::string before = got.substr(0, at);
        size_t kept = 0, pos = 0;
        for (; pos < before.size(); kept++) {
            size_t end = before.find('\n', pos);
            ASSERT_NE(end, std::string::npos);
            ASSERT_EQ(before.compare(pos, std::to_string(kept).size() + 1, std::to_string(kept) + " "), 0) << kept;
            ASSERT_EQ(end - pos, std::to_string(kept).size() + 201);
            pos = end + 1;
        }
        EXPECT_EQ(kept + dropped, 30000u);
        close(fds[0]);
        close(fds[1]);
    }
}

TEST_F(LogStream, AQuitWaitsAMomentForAReaderThatIsBehindAndNoLonger)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    bool full;
    long long took_ms;
    {
        stdout_to redirect(fds[1]);
        publish_lines(0, 2000);
        full = !log_stream_flush(0);
        auto start = std::chrono::steady_clock::now();
        log_quit();
        took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }
    ASSERT_TRUE(log_init());
    EXPECT_TRUE(full) << "the pipe filled";
    EXPECT_GE(took_ms, 250) << "it waited";
    EXPECT_LT(took_ms, 1000);
    close(fds[0]);
    close(fds[1]);
}
