// The one list of the runtime's files, quill/load_order.txt: the build compiles the bytecode from
// it, and in development mode (the runtime's sources beside the game) hot reload polls exactly
// the files on it, in its order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "runtime_fixture.h"

namespace fs = std::filesystem;

// Turns the load order into paths relative to the source root, then checks them from two sides.
// One test compares them with the .rb files found on disk, so a missing, repeated or stale entry
// fails. The fixture tests boot a game with runtime sources beside it and ask the VM what it polls
// and when it reloads an edited file.
static std::vector<std::string> runtime_file_list()
{
    std::ifstream in(std::string(LOOM_SOURCE_DIR) + "/quill/load_order.txt");
    std::vector<std::string> files;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The prefix gives entries the same form as the paths from the directory walk and those
        // the VM reports.
        files.push_back("quill/" + line);
    }
    return files;
}

TEST(RuntimeFiles, EveryRubyFileOfTheRuntimeIsListedOnce)
{
    std::vector<std::string> listed = runtime_file_list();
    // A list that failed to open reads as empty, so this stops the test before the comparisons.
    ASSERT_GT(listed.size(), 40u);
    std::set<std::string> on_list(listed.begin(), listed.end());
    EXPECT_EQ(on_list.size(), listed.size()) << "a file is listed twice";
    std::set<std::string> present;
    fs::path quill = fs::path(LOOM_SOURCE_DIR) / "quill";
    for (const auto &e : fs::recursive_directory_iterator(quill)) {
        if (e.is_regular_file() && e.path().extension() == ".rb")
            present.insert("quill/" + fs::relative(e.path(), quill).generic_string());
    }
    for (const std::string &f : present) EXPECT_TRUE(on_list.count(f)) << f << " is not on quill/load_order.txt";
    for (const std::string &f : on_list) EXPECT_TRUE(present.count(f)) << f << " is listed but is not a file";
}

class RuntimeFilesInDevelopment : public RuntimeFixture {
protected:
    // The runtime's own sources present beside the game: the engine's development mode.
    void boot_in_development(const std::string &http_rb)
    {
        write("quill/top_level.rb", "# the runtime's sources are here\n");
        write("quill/runtime/http.rb", http_rb);
        boot("def tick args\nend\n");
        steps(2);
        logs();
    }
};

TEST_F(RuntimeFilesInDevelopment, HotReloadPollsTheListedFilesInTheirOrder)
{
    boot_in_development("");
    std::string expected = "[";
    // Builds the text Ruby prints for an array of strings, such as ["quill/a.rb", "quill/b.rb"];
    // the size passes 1 after the first entry, which brings in the comma.
    for (const std::string &f : runtime_file_list()) expected += (expected.size() > 1 ? ", \"" : "\"") + f + "\"";
    expected += "]";
    size_t count = runtime_file_list().size();
    EXPECT_EQ(eval("$loom.files_to_reload.take(" + std::to_string(count) + ")"), expected);
}

TEST_F(RuntimeFilesInDevelopment, AnEditedRuntimeFileIsReloaded)
{
    boot_in_development("$http_rb_loads = [1]\n");
    steps(70);
    EXPECT_EQ(eval("$http_rb_loads"), "nil") << "an unchanged file is not loaded";
    // Appending tells one load from two: a second load would give [2, 2].
    write("quill/runtime/http.rb", "($http_rb_loads ||= []) << 2\n");
    touch_later("quill/runtime/http.rb", 5);
    int waited = 0;
    // The limit of 150 ends the wait when no reload comes.
    while (eval("$http_rb_loads") == "nil" && waited < 150) {
        steps(1);
        waited++;
    }
    EXPECT_EQ(eval("$http_rb_loads"), "[2]");
    EXPECT_LE(waited, 70) << "the poll runs once a second at 60 ticks a second";
}
