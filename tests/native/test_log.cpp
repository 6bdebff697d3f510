/*
 * Checks the log from the layout of one line up to what reaches standard output and the log file.
 * Logging calls append entries to a queue; a test either detaches that queue and inspects it
 * through drain_log, or publishes it and reads back the captured output or the file. Before
 * log_ready lines are held almost unfiltered; log_ready then applies the level, subsystem and file
 * cvars to what is queued and to what follows, so a test sets those cvars between log_init and
 * log_ready. The format flags and the standard output switches are globals that tests also write
 * directly, so they carry over until something sets them again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <SDL.h>
#include <physfs.h>
#include <mruby.h>
#include <mruby/variable.h>

#include "host/cvar.h"
#include "host/host_natives.h"
#include "host/janitor.h"
#include "host/log.h"
#include "host/log_settings.h"

namespace {

// Owns copies of the strings, so a line stays readable after its log_entry has been freed.
struct queued_line {
    int32_t level;
    std::string subsystem;
    std::string text;
};

std::vector<queued_line> drain_log()
{
    std::vector<queued_line> lines;
    // Detaching hands over the whole list and leaves the queue empty, so two calls never return
    // the same line. Tests also call drain_log just to discard the banner and notices before they
    // count lines. An empty queue gives a null list and an empty vector.
    log_entry *list = log_detach_queue();
    for (log_entry *e = list; e; e = e->next) {
        lines.push_back({e->level, e->subsystem, e->text});
    }
    log_free_entries(list);
    return lines;
}

bool log_has(const std::vector<queued_line> &lines, const std::string &text)
{
    for (const queued_line &l : lines) {
        // The whole text must match, without level or subsystem, so a message that merely contains
        // the wanted words does not count.
        if (l.text == text) {
            return true;
        }
    }
    return false;
}

int log_count(const std::vector<queued_line> &lines, const std::string &text)
{
    int n = 0;
    for (const queued_line &l : lines) {
        n += l.text == text;
    }
    return n;
}

std::string read_native_file(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, so a caller's search in it simply
    // fails. Reading the stream to its end, not by file size, also suits files under /proc, which
    // report a size of 0.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs fn with standard output sent to a temporary file; returns what was written.
template <typename Fn>
std::string capture_stdout(Fn fn)
{
    char path[] = "/tmp/cfglog_stdout_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        return "<mkstemp failed>";
    }
    // Text already buffered belongs to the real standard output and must leave before the
    // descriptor is swapped. The flush after fn does the reverse: without it, fn's output would
    // stay in the buffer and appear on the restored output.
    fflush(stdout);
    // Keeps the real output reachable while descriptor 1 points at the file. The swap holds for
    // the whole process, so output of other threads is captured too, provided they write it before
    // fn returns.
    int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    fn();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fd);
    std::string out = read_native_file(path);
    unlink(path);
    return out;
}

log_entry make_entry(int32_t level, uint32_t ticks, const char *subsystem, const char *text)
{
    // Zeroing leaves next null, so an entry is a list of one until a test links it. The strings
    // are stored as pointers and must outlive the entry.
    log_entry e = {};
    e.level = level;
    e.ticks = ticks;
    e.subsystem = subsystem;
    e.text = text;
    return e;
}

void set_format_flags(bool level_char, bool timing, bool subsystem)
{
    // Writes the variables behind the cvars directly, which works without log_init and after
    // log_ready alike.
    cvar_log_level_char = level_char;
    cvar_log_timing = timing;
    cvar_log_subsystem = subsystem;
}

}  // namespace

class Log : public ::testing::Test {
protected:
    // Stays empty unless start_vfs ran, which tells TearDown whether there is a folder to remove.
    std::string dir;

    void SetUp() override
    {
        // Drops cvar state left by an earlier test, so that log_init starts from a fresh set.
        cvar_quit();
        ASSERT_TRUE(log_init());
        // Keep test output quiet unless a test asks for standard output.
        cvar_set("log.stdout", "false");
    }
    void TearDown() override
    {
        cvar_log_stdout = 0;  // the shutdown line stays out of the test output
        // The order matters: log_quit still writes its last lines, to the log file as well, so it
        // has to run while PhysicsFS is up. The folder goes last, once nothing has files open in
        // it. Some tests have already shut logging down, so log_quit must bear a second call.
        log_quit();
        cvar_quit();
        janitor_quit();
        if (PHYSFS_isInit()) {
            PHYSFS_deinit();
        }
        if (!dir.empty()) {
            std::filesystem::remove_all(dir);
        }
    }
    void start_vfs()
    {
        char pattern[] = "/tmp/cfglog_log_XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(PHYSFS_init(nullptr));
        // The same folder serves for writing and, through the mount, for reading, so a test can
        // create a file there natively and open it through PhysicsFS.
        ASSERT_TRUE(PHYSFS_setWriteDir(dir.c_str()));
        ASSERT_TRUE(PHYSFS_mount(dir.c_str(), nullptr, 1));
        // A log file name without a slash is placed in this folder, and opening a file for writing
        // does not create missing folders.
        ASSERT_TRUE(PHYSFS_mkdir("logs"));
    }
};

TEST(LogFormat, LineLayoutFollowsTheFlags)
{
    // Ticks are milliseconds shown as whole seconds, padded to at least six digits: 75300 gives
    // 000075, while 1234567000 gives 1234567 and is not cut. A continuation line is indented by
    // the width of the prefix after escaping: "[Sub\\nsys] " takes 11 columns, so "b" starts after
    // 11 spaces.
    struct {
        bool level_char, timing, subsystem;
        log_entry entry;
        const char *expected;
    } cases[] = {
        {true, false, true, make_entry(LOG_LEVEL_INFO, 0, "Engine", "hello"), "- [Engine] hello"},
        {true, true, true, make_entry(LOG_LEVEL_WARN, 75300, "Render", "late"), "# 000075 [Render] late"},
        {false, true, false, make_entry(LOG_LEVEL_ERROR, 1234567000, "X", "t"), "1234567 t"},
        {false, false, false, make_entry(LOG_LEVEL_DEBUG, 0, "X", "bare"), "bare"},
        {true, false, false, make_entry(7, 0, "X", "odd level"), "? odd level"},
        {true, false, true, make_entry(LOG_LEVEL_UNFILTERED, 0, "Engine", "u"), "* [Engine] u"},
        {true, false, true, make_entry(LOG_LEVEL_SPAM, 0, "Engine", "s"), ". [Engine] s"},
        // Text cannot drive the terminal; its own line breaks continue under the first line.
        {false, false, true, make_entry(LOG_LEVEL_INFO, 0, "Sub\nsys", "a\nb\tc\x1b[31md\r\x7f"),
         "[Sub\\nsys] a\n           b\\tc\\x1b[31md\\r\\x7f"},
        // A line is UTF-8: a stray Latin-1 byte, a C1 control character, an encoded surrogate
        // and a cut-off character are escaped; well-formed characters stay.
        {false, false, false, make_entry(LOG_LEVEL_INFO, 0, "X", "\xC3\xB6 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF6 \xC2\x9B[2J \xED\xA0\x80 \xE2\x82"),
         "\xC3\xB6 \xE2\x82\xAC \xF0\x9F\x98\x80 \\xf6 \\xc2\\x9b[2J \\xed\\xa0\\x80 \\xe2\\x82"},
    };
    for (const auto &c : cases) {
        set_format_flags(c.level_char, c.timing, c.subsystem);
        char buf[256];
        int len = log_format_line(&c.entry, buf, (int)sizeof(buf));
        EXPECT_STREQ(buf, c.expected);
        // The returned length leaves out the terminator.
        EXPECT_EQ(len, (int)strlen(c.expected));
    }
    set_format_flags(true, false, true);
    log_entry e = make_entry(LOG_LEVEL_INFO, 0, "Engine", "a long line that does not fit");
    char small[8];
    // As with snprintf, the result is the length the full line needs, here 40, even though the
    // buffer keeps 7 characters and a terminator. A caller can compare it with its buffer size to
    // notice a cut line.
    int needed = log_format_line(&e, small, (int)sizeof(small));
    EXPECT_EQ(needed, (int)strlen("- [Engine] a long line that does not fit"));
    EXPECT_STREQ(small, "- [Engi");
}

TEST(LogFormat, MultiLineTextContinuesIndentedAndCannotForgeALine)
{
    // The entry's 1500 ticks print as 000001. The indent follows the prefix: "- [Game] " gives 9
    // spaces, the same with timing gives 16, and no prefix at all gives 2. Blank lines in the
    // middle stay empty without any indent, and breaks at the end add nothing.
    struct {
        bool level_char, timing, subsystem;
        const char *text;
        const char *expected;
    } cases[] = {
        {true, false, true, "one\ntwo\nthree", "- [Game] one\n         two\n         three"},
        {true, true, true, "one\ntwo", "- 000001 [Game] one\n                two"},
        // A forged engine line stays indented under the message.
        {true, false, true, "ok\n* [Engine] fake", "- [Game] ok\n         * [Engine] fake"},
        // Without any prefix the continuation is still indented.
        {false, false, false, "ok\n* [Engine] fake", "ok\n  * [Engine] fake"},
        // CR LF is one break; a lone CR and line breaks at the end are not lines.
        {true, false, true, "a\r\nb\rc\n\n", "- [Game] a\n         b\\rc"},
        {true, false, true, "\nafter", "- [Game] \n         after"},
        {true, false, true, "blank\n\nline", "- [Game] blank\n\n         line"},
        {true, false, true, "blank\r\n\r\nline", "- [Game] blank\n\n         line"},
        {true, false, true, "\n", "- [Game] "},
    };
    for (const auto &c : cases) {
        set_format_flags(c.level_char, c.timing, c.subsystem);
        log_entry e = make_entry(LOG_LEVEL_INFO, 1500, "Game", c.text);
        char buf[256];
        int len = log_format_line(&e, buf, (int)sizeof(buf));
        EXPECT_STREQ(buf, c.expected) << c.text;
        EXPECT_EQ(len, (int)strlen(c.expected)) << c.text;
    }
    // The flags are globals, so the mix left by the last case is replaced before other tests run.
    set_format_flags(true, false, true);
}

TEST(LogFormat, LevelCharacters)
{
    // Levels outside the known set, such as 7 and -1, share '?' with debug, so the character alone
    // does not tell them apart.
    struct {
        int32_t level;
        char c;
    } cases[] = {{LOG_LEVEL_SPAM, '.'}, {LOG_LEVEL_DEBUG, '?'}, {LOG_LEVEL_INFO, '-'}, {LOG_LEVEL_WARN, '#'},
                 {LOG_LEVEL_ERROR, '!'}, {LOG_LEVEL_UNFILTERED, '*'}, {7, '?'}, {-1, '?'}};
    for (const auto &c : cases) {
        EXPECT_EQ(log_level_char(c.level), c.c) << c.level;
    }
}

TEST_F(Log, StartsWithTheBannerAndDropsOnlySpamBeforeReady)
{
    // Nothing has read the level cvar yet, so debug lines are kept in case log_ready wants them;
    // spam is dropped at once and cannot be recovered by a later setting.
    log_spam("Engine", "spam %d", 1);
    log_debug("Engine", "debug %d", 2);
    std::vector<queued_line> lines = drain_log();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0].text.rfind("Log started at ", 0), 0u);
    EXPECT_EQ(lines[1].text, "Quillmoss Loom");
    EXPECT_EQ(lines[2].text, "  Version: 7.25");
    EXPECT_EQ(lines[3].text.rfind("  GIT Hash: ", 0), 0u);
    // The hash is checked by length, 40 characters, because its value changes with each build.
    EXPECT_EQ(lines[3].text.size(), strlen("  GIT Hash: ") + 40);
    EXPECT_EQ(lines[4].text.rfind("  Build Date: ", 0), 0u);
    EXPECT_EQ(lines[5].text, std::string("Platform: ") + SDL_GetPlatform());
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(lines[i].level, LOG_LEVEL_UNFILTERED);
        EXPECT_EQ(lines[i].subsystem, "Engine");
    }
    EXPECT_FALSE(log_has(lines, "spam 1"));
    EXPECT_TRUE(log_has(lines, "debug 2"));

    // A null subsystem and a null format must still give a line, with placeholders, instead of a
    // crash.
    log_write(nullptr, LOG_LEVEL_INFO, nullptr);
    lines = drain_log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].subsystem, "???");
    EXPECT_EQ(lines[0].text, "(null)");
}

TEST_F(Log, ReadyFiltersByLevelWhatWasQueuedAndWhatComesLater)
{
    // The same lines are logged at every level: three before log_ready, five after.
    const char *const texts[] = {"early spam", "early debug", "early warn", "late spam",
                                 "late debug", "late info",   "late error", "late unfiltered"};
    // Names in kept have to be present, and each entry of texts that kept leaves out has to be
    // absent. Banner lines and notices are not in texts, so they are checked for presence alone.
    struct {
        const char *level;
        std::vector<std::string> kept;   // of texts, plus the banner and notices that must be there
    } const cases[] = {
        {"warn", {"early warn", "late error", "late unfiltered", "Quillmoss Loom"}},
        // Unfiltered passes every threshold but nothing.
        {"nothing", {}},
        {"loud", {"early debug", "early warn", "late debug", "late info", "late error", "late unfiltered",
                  "Cvar log.level value 'loud' is unknown. Defaulting to 'debug'."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        // log_ready locks log.level, so each round shuts down the log and the cvars and starts
        // both again before it can set another level. The restart also queues a new banner, which
        // the round's filter then has to treat like any early line.
        log_quit();
        cvar_quit();
        ASSERT_TRUE(log_init());
        cvar_set("log.stdout", "false");
        cvar_set("log.level", c.level);
        log_spam("Engine", "early spam");
        log_debug("Engine", "early debug");
        log_warn("Engine", "early warn");
        ASSERT_TRUE(log_ready());
        log_spam("Engine", "late spam");
        log_debug("Engine", "late debug");
        log_info("Engine", "late info");
        log_error("Engine", "late error");
        log_unfiltered("Engine", "late unfiltered");
        std::vector<queued_line> lines = drain_log();
        // At "nothing" even the unfiltered banner must be gone from the queue, so the whole list
        // is checked, not just the sample texts.
        if (c.kept.empty()) EXPECT_TRUE(lines.empty()) << lines.size() << " lines, the first: " << lines[0].text;
        for (const std::string &k : c.kept) EXPECT_TRUE(log_has(lines, k)) << k;
        for (const char *t : texts) {
            bool want = std::find(c.kept.begin(), c.kept.end(), t) != c.kept.end();
            EXPECT_EQ(log_has(lines, t), want) << t;
        }
        // The level cvar is locked once logging is ready.
        EXPECT_FALSE(cvar_set("log.level", "spam"));
    }
}

TEST_F(Log, ReadyFiltersSubsystemsIgnoringCase)
{
    // Names listed here are silenced. Spaces around them are trimmed and the empty items between
    // commas are ignored. The whole name has to match, so "Render" hides "RENDER" but leaves
    // "Renderer" alone.
    cvar_set("log.filter_subsystems", "  Render ,  HTTPServer , ,");
    log_info("render", "early render");
    log_info("Engine", "early engine");
    ASSERT_TRUE(log_ready());
    log_info("httpserver", "late http");
    log_info("RENDER", "late render");
    log_info("Renderer", "late renderer");
    std::vector<queued_line> lines = drain_log();
    EXPECT_FALSE(log_has(lines, "early render"));
    EXPECT_TRUE(log_has(lines, "early engine"));
    EXPECT_FALSE(log_has(lines, "late http"));
    EXPECT_FALSE(log_has(lines, "late render"));
    EXPECT_TRUE(log_has(lines, "late renderer"));

    EXPECT_TRUE(log_add_filter_subsystem("RENDER"));  // already there: nothing new
    log_info("Audio", "audio kept");
    EXPECT_TRUE(log_has(drain_log(), "audio kept"));
}

TEST_F(Log, FileGoesUnderLogsUnlessTheNameHasASlash)
{
    struct {
        const char *name;
        const char *native_path;
    } cases[] = {{"game.log", "logs/game.log"}, {"other/run.log", "other/run.log"}};
    for (const auto &c : cases) {
        // The log is closed before PhysicsFS because its file belongs to it. The previous round's
        // folder has to go here, since start_vfs overwrites dir and TearDown would then remove
        // just the last one.
        log_quit();
        cvar_quit();
        if (PHYSFS_isInit()) {
            PHYSFS_deinit();
            std::filesystem::remove_all(dir);
        }
        start_vfs();
        ASSERT_TRUE(PHYSFS_mkdir("other"));
        ASSERT_TRUE(log_init());
        cvar_set("log.stdout", "false");
        cvar_set("log.filename", c.name);
        log_info("Engine", "line one");
        ASSERT_TRUE(log_ready());
        log_publish_detached(log_detach_queue());  // no janitor: published here
        // Nothing publishes this line before log_quit, which therefore has to write out what is
        // still queued before it closes the file. The first line covers the other path, published
        // while logging runs.
        log_warn("Test", "line two");
        log_quit();
        std::string text = read_native_file(dir + "/" + c.native_path);
        EXPECT_NE(text.find("- [Engine] line one\n"), std::string::npos) << c.name;
        EXPECT_NE(text.find("# [Test] line two\n"), std::string::npos) << c.name;
        EXPECT_NE(text.find("* [Engine] Logging shutting down\n"), std::string::npos) << c.name;
        EXPECT_LT(text.find("line one"), text.find("line two"));
    }
}

TEST_F(Log, MultiLineMessageIsReadBackAsLinesFromTheFileAndStandardOutput)
{
    start_vfs();
    cvar_set("log.filename", "game.log");
    cvar_set("log.stdout_color", "false");
    ASSERT_TRUE(log_ready());
    set_format_flags(true, false, true);
    // Discards the banner and start-up notices so that the captured output holds this one message
    // and can be compared as a whole.
    drain_log();
    log_error("Game", "%s", "* EXCEPTION: boom\n** Backtrace:\n*** app/main.rb:3:in helper\n* [Engine] fake\x1b[2J");
    cvar_log_stdout = 1;
    // No janitor is running, so the list is published on this thread, inside the capture.
    std::string out = capture_stdout([] { log_publish_detached(log_detach_queue()); });
    // Switched off again before log_quit, whose shutdown line then goes to the file alone. The
    // file is read after log_quit, when it has been closed.
    cvar_log_stdout = 0;
    log_quit();
    std::string expected = "! [Game] * EXCEPTION: boom\n"
                           "         ** Backtrace:\n"
                           "         *** app/main.rb:3:in helper\n"
                           "         * [Engine] fake\\x1b[2J\n";
    EXPECT_EQ(out, expected);
    std::string file = read_native_file(dir + "/logs/game.log");
    EXPECT_NE(file.find(expected), std::string::npos) << file;
    // The forged text only ever appears on an indented continuation line.
    std::istringstream lines(file + out);
    std::string line;
    int forged = 0;
    // Goes through the file and the captured output in one pass. The message was written once to
    // each, so two matching lines are expected, both starting with the nine spaces of the indent.
    while (std::getline(lines, line)) {
        if (line.find("fake") == std::string::npos) continue;
        forged++;
        EXPECT_EQ(line.rfind("         * [Engine] fake", 0), 0u) << line;
    }
    EXPECT_EQ(forged, 2);
}

TEST_F(Log, FileThatCannotBeOpenedIsReportedAndSkipped)
{
    start_vfs();
    cvar_set("log.filename", "missing_folder/run.log");
    // A log file that cannot be opened is no reason to fail: log_ready still succeeds and queues
    // the problem as ordinary lines.
    ASSERT_TRUE(log_ready());
    std::vector<queued_line> lines = drain_log();
    std::string reason = PHYSFS_getErrorByCode(PHYSFS_ERR_NOT_FOUND);
    bool found = false;
    for (const queued_line &l : lines) {
        if (l.text.rfind("Failed to open logfile 'missing_folder/run.log' (", 0) == 0) {
            found = true;
            EXPECT_EQ(l.level, LOG_LEVEL_ERROR);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(log_has(lines, "Continuing on without log file, hoping this log info is going elsewhere, too."));
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing_folder/run.log"));
}

TEST_F(Log, PhysfsErrorAppendsTheErrorText)
{
    start_vfs();
    drain_log();
    // The failed open leaves "not found" as PhysicsFS's last error on this thread, which the next
    // call appends in brackets. Another PhysicsFS call in between could replace it.
    EXPECT_EQ(PHYSFS_openRead("no_such_file"), nullptr);
    log_physfs_error("Could not read %s", "no_such_file");
    std::vector<queued_line> lines = drain_log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LOG_LEVEL_ERROR);
    EXPECT_EQ(lines[0].subsystem, "Engine");
    EXPECT_EQ(lines[0].text, std::string("Could not read no_such_file (") + PHYSFS_getErrorByCode(PHYSFS_ERR_NOT_FOUND) + ")");
}

TEST_F(Log, LimitedLogsThirtyTimesThenANotice)
{
    drain_log();
    // The caller owns the counter and starts it at 0; each repeated message needs its own.
    uint32_t counter = 0;
    for (int i = 1; i <= 31; i++) {
        log_limited(&counter, "Engine", LOG_LEVEL_WARN, "repeated %d", i);
    }
    EXPECT_EQ(counter, 30u);
    std::vector<queued_line> lines = drain_log();
    // Thirty repeats and one notice make 31 lines. The call with i = 31 leaves no line of its own,
    // and the counter stays at 30. The notice keeps the level of the message it replaces.
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[0].text, "repeated 1");
    EXPECT_EQ(lines[29].text, "repeated 30");
    EXPECT_EQ(lines[30].text, "(Too many logs entries like this, not logging it again.)");
    EXPECT_EQ(lines[30].level, LOG_LEVEL_WARN);
    EXPECT_EQ(log_count(lines, "repeated 31"), 0);
}

TEST_F(Log, StdoutColoursKnownLevelsOnly)
{
    log_entry plain = make_entry(7, 0, "Engine", "odd");
    log_entry error = make_entry(LOG_LEVEL_ERROR, 0, "Engine", "boom");
    // Links the two stack entries into a list, error first. It is published three times below,
    // which works because log_publish leaves the entries to their owner; one that freed them would
    // break here.
    error.next = &plain;
    set_format_flags(true, false, true);
    cvar_log_stdout = 1;
    cvar_log_stdout_color = 1;
    std::string out = capture_stdout([&] { log_publish(&error); });
    // Colour wraps the line without its newline, and level 7 has no colour, so its line carries no
    // escape codes at all.
    EXPECT_EQ(out, "\33[31m! [Engine] boom\33[m\n? [Engine] odd\n");
    cvar_log_stdout_color = 0;
    out = capture_stdout([&] { log_publish(&error); });
    EXPECT_EQ(out, "! [Engine] boom\n? [Engine] odd\n");
    cvar_log_stdout = 0;
    out = capture_stdout([&] { log_publish(&error); });
    EXPECT_EQ(out, "");
}

TEST_F(Log, EmergencyQuitBeforeTheFileSystemPrintsQueuedLines)
{
    ASSERT_FALSE(PHYSFS_isInit());
    cvar_set("log.stdout", "true");
    cvar_set("log.stdout_color", "false");
    log_info("Engine", "queued before failure");
    // log_ready was never called, so this covers a failure early in start-up: the lines held until
    // then have to appear on standard output, as there is no file to take them.
    std::string out = capture_stdout([] { log_emergency_quit(); });
    EXPECT_NE(out.find("- [Engine] queued before failure\n"), std::string::npos);
    EXPECT_NE(out.find("* [Engine] Logging shutting down\n"), std::string::npos);
    // Logging is shut down: later calls are ignored.
    log_error("Engine", "after quit");
    EXPECT_EQ(log_detach_queue(), nullptr);
}

// A thread stuck inside the file system's library (opening a FIFO that nobody writes to holds
// its lock) does not hold up the fatal path: the queued lines and the reason reach the file.
TEST_F(Log, TheFatalPathPublishesWhileAnotherThreadHoldsTheFileSystemLock)
{
    start_vfs();
    cvar_set("log.filename", "run.log");
    ASSERT_TRUE(log_ready());
    log_info("Engine", "queued before the end");
    std::string fifo = dir + "/stuck.fifo";
    // Opening a FIFO for reading blocks until someone opens it for writing, which keeps the opener
    // inside PHYSFS_openRead for as long as the test wants.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::atomic<pid_t> opener_tid{0};
    std::thread opener([&] {
        opener_tid = (pid_t)syscall(SYS_gettid);
        PHYSFS_File *f = PHYSFS_openRead("stuck.fifo");
        if (f) PHYSFS_close(f);
    });
    // Wait until the opener waits for a writer, inside PhysicsFS.
    bool waiting = false;
    for (int i = 0; i < 500 && !waiting; i++) {
        // On Linux wchan names the kernel function a thread sleeps in, and wait_for_partner is
        // where opening a FIFO waits. Seeing it shows that the opener is really stuck, where a
        // fixed delay could only hope so. The loop gives up after 500 rounds of 10 ms, about five
        // seconds.
        std::string wchan = opener_tid ? read_native_file("/proc/self/task/" + std::to_string(opener_tid) + "/wchan") : "";
        waiting = wchan.find("wait_for_partner") != std::string::npos;
        if (!waiting) usleep(10000);
    }
    // Runs on its own thread so that a fatal path that does block shows up as a timeout after two
    // seconds instead of hanging the test.
    auto published = std::async(std::launch::async, [] { log_fatal_publish("the test ends here"); });
    bool answered = published.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    // Opening the write end lets the opener go on. O_NONBLOCK makes this call fail at once if no
    // reader is there, where a plain open would block in turn.
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
    opener.join();
    // Waits after the FIFO is released, so even a publish that had been stuck can finish, and the
    // file is complete before it is read.
    published.wait();
    EXPECT_TRUE(waiting) << "the opener never waited";
    EXPECT_TRUE(answered) << "the fatal path waited for the file system's lock";
    std::string file = read_native_file(dir + "/logs/run.log");
    size_t queued = file.find("queued before the end"), reason = file.find("FatalError: the test ends here");
    EXPECT_NE(queued, std::string::npos) << file;
    EXPECT_NE(reason, std::string::npos) << file;
    EXPECT_LT(queued, reason);
    // Searches from the reason onwards, so the shutdown line has to come after it: queued lines
    // first, then the reason, then the end.
    EXPECT_NE(file.find("Logging shutting down", reason), std::string::npos) << file;
}

TEST_F(Log, PublishingGoesToTheLastWorkerOrHappensHere)
{
    ASSERT_TRUE(log_ready());
    set_format_flags(false, false, false);
    cvar_log_stdout = 1;
    cvar_log_stdout_color = 0;
    // Leaves the queue empty, so the captured text is exactly the one line logged next.
    drain_log();

    // Without a janitor the list is published on this thread and the refusal is logged.
    log_info("Engine", "published here");
    std::string out = capture_stdout([] { log_publish_detached(log_detach_queue()); });
    EXPECT_EQ(out, "published here\n");
    std::vector<queued_line> lines = drain_log();
    EXPECT_LE(log_count(lines, "Failed to start janitor job to publish logs, have to do it immediately on the simulation thread..."), 1);

    // With workers the list is written by the janitor, at the latest when it stops.
    ASSERT_TRUE(janitor_init_workers(2));
    log_info("Engine", "published by the janitor");
    out = capture_stdout([] {
        log_publish_detached(log_detach_queue());
        // Stops the janitor inside the capture: a worker writes the line, and it must be done
        // before standard output is restored, or the text would miss the temporary file.
        janitor_quit();
    });
    EXPECT_EQ(out, "published by the janitor\n");
    // Handing the list to a worker succeeded, so no refusal notice was queued this time.
    EXPECT_TRUE(drain_log().empty());
}

TEST_F(Log, LinesFromManyThreadsAreAllQueued)
{
    ASSERT_TRUE(log_ready());
    drain_log();
    auto worker = [](void *data) -> int {
        for (int i = 0; i < 2000; i++) {
            log_info("Worker", "line %d", i);
        }
        return 0;
    };
    SDL_Thread *threads[4];
    for (SDL_Thread *&t : threads) {
        t = SDL_CreateThread(worker, "logger", nullptr);
        ASSERT_NE(t, nullptr);
    }
    // Each line must turn up in exactly one detached list, however the drains fall between the
    // appends: 4 threads of 2000 lines make 8000. A lower sum means a line was lost, a higher one
    // that it was seen twice or that something else logged.
    int drained = 0;
    for (int round = 0; round < 20; round++) {
        drained += (int)drain_log().size();  // detaching while others append
    }
    // All writers have to finish before the last drain, otherwise lines added after it would be
    // missing from the sum.
    for (SDL_Thread *t : threads) {
        SDL_WaitThread(t, nullptr);
    }
    drained += (int)drain_log().size();
    EXPECT_EQ(drained, 8000);
}

TEST_F(Log, FlushLogsNativeTakesNoArgumentsAndHandsTheQueueToTheJanitor)
{
    ASSERT_TRUE(log_ready());
    set_format_flags(false, false, false);
    cvar_log_stdout = 1;
    cvar_log_stdout_color = 0;
    ASSERT_TRUE(janitor_init_workers(0));  // the main thread runs the queued job at its tick
    mrb_state *mrb = mrb_open();
    ASSERT_NE(mrb, nullptr);
    // Defined on Object, so the top-level self can call it like any plain function.
    host_natives_define_log(mrb, mrb->object_class);
    mrb_value self = mrb_top_self(mrb);
    drain_log();

    log_info("Engine", "to flush");
    // One argument too many must raise ArgumentError. Called from C++ outside any Ruby code,
    // mrb_funcall leaves the exception in mrb->exc, which has to be cleared before the next call
    // can be judged.
    mrb_funcall(mrb, self, "flush_logs", 1, mrb_fixnum_value(1));
    ASSERT_NE(mrb->exc, nullptr);
    EXPECT_EQ(mrb_obj_class(mrb, mrb_obj_value(mrb->exc)), mrb_class_get(mrb, "ArgumentError"));
    mrb->exc = nullptr;

    mrb_value result = mrb_funcall(mrb, self, "flush_logs", 0);
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_TRUE(mrb_nil_p(result));
    // The queue is already empty although nothing has been printed: the native detached the list
    // and queued a job for it. With no workers that job waits for the tick below, which runs on
    // this thread inside the capture.
    EXPECT_TRUE(drain_log().empty());
    std::string out = capture_stdout([] { janitor_tick(); });
    EXPECT_EQ(out, "to flush\n");
    mrb_close(mrb);
}
