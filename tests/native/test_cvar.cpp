/*
 * Checks the cvar store: registration with typed storage, text parsing and printing, locking,
 * pending values, the registration hook, config files and name suggestions. The store and the log
 * are process-wide state, so the Cvar fixture empties both around each of its tests, and CvarFile
 * adds a temporary directory mounted through PhysFS. Tests push values in with cvar_set or
 * load_cvars_from_file, then look at the storage they registered and at the log lines they drain.
 * A value set before its cvar exists waits as pending and is used by the registration that
 * follows. Draining removes the lines collected so far, so a drain just before the step under test
 * limits what the later checks see.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <SDL.h>
#include <physfs.h>

#include "host/cvar.h"
#include "host/log.h"
#include "host/log_settings.h"
#include "test_support.h"

// String storage handed to cvar_register is static in these tests: cvar_quit in TearDown frees
// and clears it after the test body has returned.
class Cvar : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears cvars and pending values that an earlier test in the same process may have left,
        // so the list starts out empty.
        cvar_quit();
        ASSERT_TRUE(log_init());
        drain_log_texts();
    }
    void TearDown() override
    {
        log_quit();
        cvar_quit();
    }
};

TEST_F(Cvar, PendingValueIsTakenAtRegistration)
{
    // The spam lines are only visible once logging is ready at the spam level.
    ASSERT_TRUE(cvar_set("log.level", "spam"));
    // No cvar is registered yet, so this value and the level above are held as pending. Both have
    // to be set before log_ready for logging to come up with them.
    ASSERT_TRUE(cvar_set("log.stdout", "false"));
    ASSERT_TRUE(log_ready());
    drain_log_texts();

    // Setting a name that nobody has registered still succeeds; the lookup below shows that it
    // creates no cvar, only a pending value.
    EXPECT_TRUE(cvar_set("test.count", "4"));
    EXPECT_TRUE(cvar_set("test.count", "5"));  // the second value replaces the first
    EXPECT_EQ(cvar_find("test.count"), nullptr);

    int32_t count = 0;
    ASSERT_TRUE(cvar_register("test.count", CVAR_TYPE_INT, "a count", &count, "1"));
    EXPECT_EQ(count, 5);
    std::vector<std::string> texts = drain_log_texts();
    EXPECT_TRUE(log_has(texts, "Marked unregistered cvar 'test.count' (value '5') as pending."));
    EXPECT_TRUE(log_has(texts, "Registered cvar \"test.count\" (\"a count\") [pending value: \"5\"]"));

    // The pending value was used up: a second registration under another storage starts at the default.
    int32_t other = 0;
    ASSERT_TRUE(cvar_register("test.count", CVAR_TYPE_INT, "a count", &other, "1"));
    EXPECT_EQ(other, 1);
    EXPECT_TRUE(log_has(drain_log_texts(), "Registered cvar \"test.count\" (\"a count\") [default value: \"1\"]"));
}

TEST_F(Cvar, ParsesTextByType)
{
    // True is one of the three spellings of "true" here or a decimal number other than zero. "yes"
    // and "on" have no leading digits and give 0, and "0x10" gives 0 because decimal reading stops
    // at the x.
    struct bool_case {
        const char *text;
        uint8_t expected;
    } bools[] = {
        {"TRUE", 1}, {"True", 1}, {"true", 1}, {"1", 1}, {"42", 1}, {"-1", 1},
        {"yes", 0}, {"on", 0}, {"", 0}, {"0", 0}, {"false", 0}, {"0x10", 0},
    };
    uint8_t flag = 7;
    ASSERT_TRUE(cvar_register("test.flag", CVAR_TYPE_BOOL, "a flag", &flag, "true"));
    for (const bool_case &c : bools) {
        ASSERT_TRUE(cvar_set("test.flag", c.text));
        EXPECT_EQ(flag, c.expected) << "bool text '" << c.text << "'";
    }

    // Leading blanks are skipped and reading stops at the first character that is not a decimal
    // digit: "7px" gives 7, "0x10" gives 0, and text without digits gives 0 rather than an error.
    struct int_case {
        const char *text;
        int32_t expected;
    } ints[] = {{"5", 5}, {"-3", -3}, {"  12", 12}, {"7px", 7}, {"abc", 0}, {"0x10", 0}, {"", 0}};
    int32_t number = 99;
    ASSERT_TRUE(cvar_register("test.int", CVAR_TYPE_INT, "an int", &number, "1"));
    for (const int_case &c : ints) {
        ASSERT_TRUE(cvar_set("test.int", c.text));
        EXPECT_EQ(number, c.expected) << "int text '" << c.text << "'";
    }

    // 4294967295 is the largest uint32_t; it does not fit in an int32_t, so unsigned cvars cannot
    // share the signed parsing range.
    uint32_t unsigned_number = 0;
    ASSERT_TRUE(cvar_register("test.uint", CVAR_TYPE_UINT, "a uint", &unsigned_number, "4294967295"));
    EXPECT_EQ(unsigned_number, 4294967295u);

    // Own storage: the record keeps the value itself.
    ASSERT_TRUE(cvar_register("test.float", CVAR_TYPE_FLOAT, "a float", nullptr, "1.5"));
    // With a null storage argument, storage points at own_storage inside the record, so code that
    // reads through f->storage works the same for both kinds of cvar.
    cvar *f = cvar_find("test.float");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->storage, (void *)&f->own_storage);
    EXPECT_NEAR(*(float *)f->storage, 1.5f, 1e-6);
    ASSERT_TRUE(cvar_set("test.float", "-0.25"));
    EXPECT_NEAR(*(float *)f->storage, -0.25f, 1e-6);
}

TEST_F(Cvar, ValueTextByType)
{
    char *text = nullptr;
    uint32_t u = 0;
    uint8_t b = 0;
    static char *s = nullptr;
    // 3000000000 is above the int32_t maximum of 2147483647; printed as signed it would come out
    // as -1294967296.
    ASSERT_TRUE(cvar_register("test.u", CVAR_TYPE_UINT, "u", &u, "3000000000"));
    ASSERT_TRUE(cvar_register("test.b", CVAR_TYPE_BOOL, "b", &b, "1"));
    ASSERT_TRUE(cvar_register("test.s", CVAR_TYPE_STRING, "s", &s, "hello"));
    ASSERT_TRUE(cvar_register("test.i", CVAR_TYPE_INT, "i", nullptr, "-12"));
    // The text is made from the stored value, not kept from the registration: the bool registered
    // as "1" reads back as "true". test.i has no storage of its own here, so it also covers the
    // record's internal storage.
    struct {
        const char *name;
        const char *expected;
    } cases[] = {{"test.u", "3000000000"}, {"test.b", "true"}, {"test.s", "hello"}, {"test.i", "-12"}};
    for (const auto &c : cases) {
        text = cvar_value_string(c.name);
        ASSERT_NE(text, nullptr) << c.name;
        EXPECT_STREQ(text, c.expected) << c.name;
        // The returned text is an allocation that belongs to the caller, for strings as well as
        // numbers.
        SDL_free(text);
    }
    EXPECT_EQ(cvar_value_string("test.nothing"), nullptr);
}

TEST_F(Cvar, LockedCvarRefusesEveryChange)
{
    static char *title = nullptr;
    ASSERT_TRUE(cvar_register("test.title", CVAR_TYPE_STRING, "a title", &title, "first"));
    ASSERT_TRUE(cvar_lock("test.title"));
    drain_log_texts();

    EXPECT_FALSE(cvar_set("test.title", "second"));
    EXPECT_STREQ(title, "first");
    EXPECT_TRUE(log_has(drain_log_texts(), "Refusing to set locked cvar 'test.title' to 'second'"));

    // The host's forced set goes through and leaves the cvar locked.
    EXPECT_TRUE(cvar_force_set("test.title", "third"));
    EXPECT_STREQ(title, "third");
    EXPECT_TRUE(cvar_find("test.title")->locked);
    EXPECT_FALSE(cvar_set("test.title", "fourth"));

    EXPECT_TRUE(cvar_unlock("test.title"));
    EXPECT_TRUE(cvar_set("test.title", "fifth"));
    EXPECT_STREQ(title, "fifth");

    // Unlike cvar_set, which parks a value for an unknown name, these three need an existing cvar
    // and report failure without one.
    EXPECT_FALSE(cvar_lock("test.unknown"));
    EXPECT_FALSE(cvar_unlock("test.unknown"));
    EXPECT_FALSE(cvar_force_set("test.unknown", "x"));
}

TEST_F(Cvar, RefusesMissingArgumentsAndUnknownTypes)
{
    int32_t v = 0;
    EXPECT_FALSE(cvar_register(nullptr, CVAR_TYPE_INT, "d", &v, "1"));
    EXPECT_FALSE(cvar_register("test.a", CVAR_TYPE_INT, "d", &v, nullptr));
    EXPECT_FALSE(cvar_register("test.b", (cvar_type)9, "d", &v, "1"));
    EXPECT_EQ(cvar_find("test.a"), nullptr);
    EXPECT_EQ(cvar_find("test.b"), nullptr);
    // A refused registration must leave no half-built record behind, neither by name nor in the
    // list.
    EXPECT_EQ(cvar_list_head(), nullptr);
    EXPECT_FALSE(cvar_set(nullptr, "1"));
    EXPECT_FALSE(cvar_set("test.a", nullptr));

    EXPECT_STREQ(cvar_type_name(CVAR_TYPE_STRING), "string");
    EXPECT_STREQ(cvar_type_name(CVAR_TYPE_BOOL), "bool");
    EXPECT_EQ(cvar_type_name((cvar_type)0), nullptr);
}

namespace {

struct hook_call {
    void *userdata;
    std::string name;
    std::string description;
    cvar_type type;
};
// The hook is a plain function that cannot capture a test's locals, so its calls are collected
// here. The vector outlives a test, which is why the test clears it first.
std::vector<hook_call> hook_calls;

void record_hook(void *userdata, const char *name, const char *description, cvar_type type)
{
    hook_calls.push_back({userdata, name, description, type});
}

}  // namespace

TEST_F(Cvar, HookSeesEveryRegistrationAndListIsNewestFirst)
{
    hook_calls.clear();
    int marker = 0;
    ASSERT_TRUE(cvar_register("test.before", CVAR_TYPE_BOOL, "before the hook", nullptr, "false"));
    cvar_set_register_hook(record_hook, &marker);
    ASSERT_TRUE(cvar_register("test.one", CVAR_TYPE_INT, "one", nullptr, "1"));
    ASSERT_TRUE(cvar_register("test.two", CVAR_TYPE_STRING, "two", nullptr, "2"));
    // Two calls, not three: setting the hook does not replay test.before, which was registered
    // earlier.
    ASSERT_EQ(hook_calls.size(), 2u);
    EXPECT_EQ(hook_calls[0].userdata, &marker);
    EXPECT_EQ(hook_calls[0].name, "test.one");
    EXPECT_EQ(hook_calls[1].description, "two");
    EXPECT_EQ(hook_calls[1].type, CVAR_TYPE_STRING);

    std::vector<std::string> order;
    // New cvars go in at the head, so following next from the head visits them in reverse order of
    // registration.
    for (cvar *c = cvar_list_head(); c; c = c->next) {
        order.push_back(c->name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"test.two", "test.one", "test.before"}));

    // cvar_quit drops the hook along with the cvars.
    cvar_quit();
    ASSERT_TRUE(cvar_register("test.after", CVAR_TYPE_INT, "after quit", nullptr, "1"));
    EXPECT_EQ(hook_calls.size(), 2u);
}

TEST_F(Cvar, QuitFreesStringsAndPendingValues)
{
    static char *text = nullptr;
    ASSERT_TRUE(cvar_register("test.text", CVAR_TYPE_STRING, "text", &text, "value"));
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(cvar_set("test.later", "9"));
    // TearDown calls cvar_quit again after this, so the function also has to cope with a store
    // that is already empty.
    cvar_quit();
    // The string is freed and the registered pointer itself is reset, so the owner of the storage
    // is not left with a dangling pointer.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(cvar_list_head(), nullptr);

    int32_t later = 0;
    ASSERT_TRUE(cvar_register("test.later", CVAR_TYPE_INT, "later", &later, "1"));
    EXPECT_EQ(later, 1);  // the pending 9 went with cvar_quit
}

TEST_F(Cvar, StringCopyIsIndependentOfLaterSets)
{
    static char *text = nullptr;
    ASSERT_TRUE(cvar_register("test.text", CVAR_TYPE_STRING, "text", &text, "one"));
    // Takes the address of the string pointer rather than the string, so the pointer is read
    // inside the call, where a concurrent cvar_set may be replacing it. The caller frees the copy.
    char *copy = cvar_string_copy(&text);
    ASSERT_TRUE(cvar_set("test.text", "two"));
    EXPECT_STREQ(copy, "one");
    EXPECT_STREQ(text, "two");
    SDL_free(copy);
    char *none = nullptr;
    EXPECT_EQ(cvar_string_copy(&none), nullptr);
}

namespace {

// A reader on another thread copies the string while this thread keeps replacing it.
int copy_strings_repeatedly(void *data)
{
    char **storage = (char **)data;
    for (int i = 0; i < 20000; i++) {
        char *copy = cvar_string_copy(storage);
        // Only the two complete values are acceptable. A null copy or a mixture of both letters
        // ends the thread with 1, which the test reads as its exit status.
        if (!copy || (SDL_strcmp(copy, "aaaaaaaaaaaaaaaa") != 0 && SDL_strcmp(copy, "bbbbbbbbbbbbbbbb") != 0)) {
            SDL_free(copy);
            return 1;
        }
        SDL_free(copy);
    }
    return 0;
}

}  // namespace

TEST_F(Cvar, StringReadersOnOtherThreadsSeeWholeValues)
{
    static char *text = nullptr;
    ASSERT_TRUE(cvar_register("test.text", CVAR_TYPE_STRING, "text", &text, "aaaaaaaaaaaaaaaa"));
    SDL_Thread *reader = SDL_CreateThread(copy_strings_repeatedly, "reader", &text);
    ASSERT_NE(reader, nullptr);
    // The storage starts with the a string and i = 0 writes the b string, so each pass really
    // changes the value. Both strings have sixteen characters, so a torn copy would show as mixed
    // letters.
    for (int i = 0; i < 20000; i++) {
        cvar_set("test.text", (i & 1) ? "aaaaaaaaaaaaaaaa" : "bbbbbbbbbbbbbbbb");
    }
    int status = -1;
    // The reader must be finished before the test returns, because TearDown frees the string it is
    // copying.
    SDL_WaitThread(reader, &status);
    EXPECT_EQ(status, 0);
}

class CvarFile : public Cvar {
protected:
    std::string dir;

    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/cfglog_cvar_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(PHYSFS_init(nullptr));
        ASSERT_TRUE(PHYSFS_mount(dir.c_str(), nullptr, 1));
        Cvar::SetUp();
    }
    void TearDown() override
    {
        Cvar::TearDown();
        // PhysFS lets go of the mounted directory before it is deleted from disk.
        PHYSFS_deinit();
        std::filesystem::remove_all(dir);
    }
    void write_file(const char *name, const char *text)
    {
        // Binary mode keeps the CR and LF bytes as given, which the line counting test depends on.
        FILE *f = fopen((dir + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    }
};

TEST_F(CvarFile, AppliesLinesAndWarnsAboutBadOnes)
{
    write_file("cvars.txt",
               "  test.level \t=  debug  \r\n"   // 1
               "=orphan\n"                      // 2
               "keyonly\n"                      // 3
               "   # a comment = x\n"           // 4
               "; another = y\r"                // 5
               "   \n"                          // 6: the CR above ended line 5 on its own
               "test.note = a # b ; c\n"        // 7
               "test.empty =\n"                 // 8
               "test.locked = changed\n"        // 9
               "test.unregistered = 3\n");      // 10
    static char *level = nullptr;
    static char *note = nullptr;
    static char *empty = nullptr;
    static char *locked = nullptr;
    ASSERT_TRUE(cvar_register("test.level", CVAR_TYPE_STRING, "level", &level, "info"));
    ASSERT_TRUE(cvar_register("test.note", CVAR_TYPE_STRING, "note", &note, ""));
    ASSERT_TRUE(cvar_register("test.empty", CVAR_TYPE_STRING, "empty", &empty, "not empty"));
    ASSERT_TRUE(cvar_register("test.locked", CVAR_TYPE_STRING, "locked", &locked, "kept"));
    ASSERT_TRUE(cvar_lock("test.locked"));
    drain_log_texts();

    load_cvars_from_file("cvars.txt");

    EXPECT_STREQ(level, "debug");
    EXPECT_STREQ(note, "a # b ; c");
    EXPECT_STREQ(empty, "");
    EXPECT_STREQ(locked, "kept");
    std::vector<std::string> texts = drain_log_texts();
    std::vector<std::string> expected = {
        "Loading cvars from file 'cvars.txt' ...",
        "File 'cvars.txt' line 1 setting cvar 'test.level' to 'debug'",
        "cvars.txt: invalid data on line 2, ignored",
        "cvars.txt: invalid data on line 3, ignored",
        "File 'cvars.txt' line 7 setting cvar 'test.note' to 'a # b ; c'",
        "File 'cvars.txt' line 8 setting cvar 'test.empty' to ''",
        "File 'cvars.txt' line 9 setting cvar 'test.locked' to 'changed'",
        "Refusing to set locked cvar 'test.locked' to 'changed'",
        "File 'cvars.txt' line 10 setting cvar 'test.unregistered' to '3'",
        "File 'cvars.txt' complete",
    };
    EXPECT_EQ(texts, expected);

    // The unregistered name waits as a pending value.
    int32_t unregistered = 0;
    ASSERT_TRUE(cvar_register("test.unregistered", CVAR_TYPE_INT, "later", &unregistered, "0"));
    EXPECT_EQ(unregistered, 3);
}

TEST_F(CvarFile, LaterFileOverridesAndMissingFileIsSilent)
{
    write_file("first.txt", "test.value = 1\n");
    write_file("second.txt", "test.value = 2\n");
    int32_t value = 0;
    ASSERT_TRUE(cvar_register("test.value", CVAR_TYPE_INT, "value", &value, "0"));
    load_cvars_from_file("first.txt");
    load_cvars_from_file("second.txt");
    EXPECT_EQ(value, 2);
    drain_log_texts();
    // A missing file does not even log the "Loading" line, so optional files can be tried without
    // noise.
    load_cvars_from_file("does_not_exist.txt");
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(drain_log_texts().empty());
}

TEST(CvarNames, DistanceCountsInsertsDeletionsAndReplacements)
{
    // Swapped letters cost two, as in "levle", and case matters, so "Log.Level" is two
    // replacements away. "kitten" becomes "sitting" with k to s, e to i and an added g, which
    // makes 3. Each pair is tried both ways round because the distance is symmetric.
    struct Case {
        const char *a, *b;
        size_t distance;
    } cases[] = {
        {"webserver.enable", "webserver.enabled", 1}, {"log.levle", "log.level", 2}, {"", "abc", 3},
        {"renderer.fullscreen", "renderer.fullscreen", 0}, {"Log.Level", "log.level", 2}, {"kitten", "sitting", 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cvar_name_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(cvar_name_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
    // The largest size_t stands for "not compared"; it is greater than any real distance, so such
    // a name cannot pass for a near match.
    EXPECT_EQ(cvar_name_distance(std::string(200, 'a').c_str(), "a"), (size_t)-1) << "too long to compare";
}

TEST_F(Cvar, AValueForNoCvarIsWarnedWithTheNearestName)
{
    static uint8_t enabled, remote;
    static uint32_t port;
    ASSERT_TRUE(cvar_register("webserver.enabled", CVAR_TYPE_BOOL, "on", &enabled, "false"));
    ASSERT_TRUE(cvar_register("webserver.remote_clients", CVAR_TYPE_BOOL, "remote", &remote, "false"));
    ASSERT_TRUE(cvar_register("webserver.port", CVAR_TYPE_UINT, "port", &port, "9001"));
    // One added letter turns this into webserver.enabled, the nearest of the three registered
    // names. game.speed_boost below resembles none of them, so its warning carries no suggestion.
    ASSERT_TRUE(cvar_set("webserver.enable", "true"));
    ASSERT_TRUE(cvar_set("game.speed_boost", "3"));
    ASSERT_TRUE(cvar_set("webserver.port", "9100"));   // a known name: nothing to say
    drain_log_texts();
    cvar_warn_unknown_pending();
    std::vector<std::string> texts = drain_log_texts();
    EXPECT_TRUE(log_has(texts, "Unknown cvar 'webserver.enable' (set to 'true'), did you mean 'webserver.enabled'? "
                               "The value waits in case the game registers 'webserver.enable'."));
    EXPECT_TRUE(log_has(texts, "Unknown cvar 'game.speed_boost' (set to '3'). The value waits in case the game registers 'game.speed_boost'."));
    EXPECT_EQ(texts.size(), 2u);
    // The value still waits: a cvar the game registers later takes it.
    static uint32_t boost;
    ASSERT_TRUE(cvar_register("game.speed_boost", CVAR_TYPE_UINT, "boost", &boost, "1"));
    EXPECT_EQ(boost, 3u);
}
