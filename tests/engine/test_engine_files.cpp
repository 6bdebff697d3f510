// The runtime's file methods through the whole engine, with the game folder in a temporary
// folder outside the executable's folder (as `quillmoss path/to/game` runs it), including
// symbolic links that point out of the game folder.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include "engine_runner.h"
#include "render/texture_cache.h"

namespace {

// Looks up one "name=" line of the game's report and returns the rest of that line. A missing name
// gives "(missing)", which equals none of the expected values, so a result the game never wrote
// fails its comparison.
std::string report_value(const std::string &report, const std::string &name)
{
    // The leading newline ties the name to the start of a line, and the "=" ends it, so "write"
    // cannot match "write_root". The report gets a newline in front as well, or its first line
    // could not be found.
    std::string key = "\n" + name + "=";
    size_t at = ("\n" + report).find(key);
    if (at == std::string::npos) return "(missing)";
    // Positions in the prefixed copy are one higher than in the report, hence the - 1: for "a=1"
    // the key is found at 0, has 3 characters, and the value starts at 2.
    size_t start = at + key.size() - 1;
    return report.substr(start, report.find('\n', start) - start);
}

TEST(EngineFiles, EveryFileMethodWorksInAGameFolderOutsideTheExecutablesFolder)
{
    std::string dir = engine_temp_game("files_outside");
    std::string outside = engine_temp_game();
    engine_write_file(outside + "/victim.txt", "keep");
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim.txt").c_str(), (dir + "/escape.txt").c_str()), 0);
    // Writing a file here makes the save folder exist before the game runs; symlink() creates no
    // parent folders.
    engine_write_file(dir + "/__save_data__/.keep", "");
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/__save_data__/trap").c_str()), 0);
    // One pixel as red, green, blue, alpha. load_image must report it with red in the lowest byte:
    // 10 + 20 * 256 + 30 * 65536 + 255 * 16777216 = 4280161290.
    const uint8_t dot[] = {10, 20, 30, 255};
    size_t png_len = 0;
    uint8_t *png = encode_png(dot, 1, 1, 0, 0, &png_len);
    ASSERT_NE(png, nullptr);
    // The length is passed because PNG data contains zero bytes, which would end a plain C string
    // early.
    engine_write_file(dir + "/sprites/dot.png", std::string((const char *)png, png_len));
    SDL_free(png);
    std::string base = std::string(QUILLMOSS_EXE).substr(0, std::string(QUILLMOSS_EXE).rfind('/'));
    // rfind from position 0 only tests for a prefix.
    ASSERT_NE(dir.rfind(base, 0), 0u) << "the game folder must lie outside " << base;

    engine_run_result r = engine_run({dir}, 30000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string report = engine_read_file(dir + "/report.txt");
    ASSERT_FALSE(report.empty()) << r.out;

    const std::pair<const char *, std::string> expected[] = {
        {"relative_game_dir", "\"" + dir + "\""},
        {"write", "true"},
        {"append", "true"},
        {"read", "\"one+two\""},
        {"file_class", "\"bc\""},
        {"list", "[\"a.txt\", \"b.txt\"]"},
        {"list_app", "[\"main.rb\"]"},
        {"list_missing", "[]"},
        {"stat", "7"},
        {"delete", "nil"},
        {"list_after_delete", "[\"a.txt\"]"},
        {"delete_if_exist_missing", "nil"},
        {"delete_if_exist?", "true"},
        {"delete_folder", "nil"},
        {"save_data", "[true, \"42\"]"},
        {"load_image", "[[4280161290], 1, 1]"},
        {"write_root", "[true, true]"},
        {"deserialize", "7"},
        {"load_state", "[7, 7, true]"},
        {"write_through_link", "false"},
        {"append_to_linked_file", "false"},
        {"write_linked_file", "false"},
        {"save_through_link", "false"},
        {"list_through_link", "[]"},
        {"delete_through_link", "nil"},
        {"delete_game_file_through_link", "\"RuntimeError: Error occurred in delete_file: PHYSFS_ERR_SYMLINK_FORBIDDEN\""},
    };
    for (const auto &e : expected) EXPECT_EQ(report_value(report, e.first), e.second) << e.first << "\n" << report;

    // What the game deleted is gone from the disk; what it wrote is where it belongs.
    EXPECT_FALSE(engine_file_exists(dir + "/notes"));
    EXPECT_EQ(engine_read_file(dir + "/__save_data__/slot"), "42");
    EXPECT_TRUE(engine_file_exists(dir + "/game_state.txt"));
    EXPECT_EQ(engine_read_file(base + "/files_outside_root.txt"), "rs");
    // This file lies beside the executable, outside both temporary trees; left there, it could
    // satisfy the check above in a later run.
    unlink((base + "/files_outside_root.txt").c_str());
    // Nothing reached the folder behind the links.
    EXPECT_EQ(engine_read_file(outside + "/victim.txt"), "keep");
    EXPECT_FALSE(engine_file_exists(outside + "/x.txt"));
    EXPECT_FALSE(engine_file_exists(outside + "/slot"));
    EXPECT_FALSE(engine_file_exists(outside + "/slot.tmp"));
    engine_remove_tree(dir);
    engine_remove_tree(outside);
}

}  // namespace
