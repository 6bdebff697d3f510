// Runtime methods games call directly, in the real runtime: angle conversions on numbers,
// purging the game's globals, the deprecated stop_music, running outside programs.
#include "runtime_fixture.h"

#include <fstream>
#include <set>

namespace {

class RuntimeMethods : public RuntimeFixture {
protected:
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        boot("def tick args\n  $game_score ||= 5\n  args.state.player.x\nend\n");
        steps(3);
    }
};

TEST_F(RuntimeMethods, ToRIsRadiansForIntegersAndFloats)
{
    EXPECT_EQ(eval("[180.to_r.round(6), 90.0.to_r.round(6), -45.to_r == -45.to_radians, 3.to_r.class]"),
              "[3.141593, 1.570796, true, Float]");
    EXPECT_EQ(eval("Math.cos(180.to_r).round(6)"), "-1.0");
    // The interpreter's own Rational arithmetic does not go through to_r.
    EXPECT_EQ(eval("[Rational(1, 2) + 1, 1 + Rational(1, 2), Rational(3, 4) * 2]"), "[(3/2), (3/2), (3/2)]");
}

TEST_F(RuntimeMethods, PurgeClearsOnlyTheGamesOwnGlobals)
{
    // The tick armed nil punning, which keeps its target in engine globals made after start-up.
    EXPECT_EQ(eval("[$game_score, $nil_class_method_missing_assigned, $__nil_punning__.class]"), "[5, true, Hash]");
    eval("$loom.purge_user_global_variables");
    EXPECT_EQ(eval("[$game_score, $nil_class_method_missing_assigned, $__nil_punning__.class, $args.nil?, $loom.nil?]"),
              "[nil, true, Hash, false, false]");
    EXPECT_NE(logs().find("setting $game_score to nil"), std::string::npos);
}

// Every global the runtime's sources name either exists when the runtime starts or is listed
// as the engine's own, so a purge never clears the engine's state.
TEST_F(RuntimeMethods, EveryEngineGlobalIsKeptByThePurge)
{
    std::string kept = eval("($loom.instance_variable_get(:@core_global_variables) + "
                            "Loom::Runtime::Lifecycle::ENGINE_GLOBAL_VARIABLES).map(&:to_s).join(' ')");
    std::set<std::string> known;
    for (size_t at = 0, end; at < kept.size(); at = end + 1) {
        end = kept.find_first_of(" \"", at);
        if (end == std::string::npos) end = kept.size();
        known.insert(kept.substr(at, end - at));
    }
    std::ifstream order(std::string(LOOM_SOURCE_DIR) + "/quill/load_order.txt");
    std::string file;
    int scanned = 0;
    while (std::getline(order, file)) {
        if (file.empty() || file[0] == '#') continue;
        std::ifstream in(std::string(LOOM_SOURCE_DIR) + "/quill/" + file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        scanned++;
        for (size_t i = text.find('$'); i != std::string::npos; i = text.find('$', i + 1)) {
            size_t j = i + 1;
            while (j < text.size() && (isalnum((unsigned char)text[j]) || text[j] == '_')) j++;
            if (j == i + 1 || isdigit((unsigned char)text[i + 1])) continue;
            std::string name = text.substr(i, j - i);
            EXPECT_TRUE(known.count(name)) << name << " in quill/" << file;
        }
    }
    EXPECT_GT(scanned, 40);
}

TEST_F(RuntimeMethods, StopMusicOnlySaysItIsDeprecatedOnce)
{
    logs();
    EXPECT_EQ(eval("[$loom.stop_music, $loom.stop_music, Loom.stop_music]"), "[nil, nil, nil]");
    std::string lines = logs();
    size_t first = lines.find("Looping sounds in ~args.outputs.sounds~ are no longer supported");
    ASSERT_NE(first, std::string::npos) << lines;
    EXPECT_EQ(lines.find("Looping sounds", first + 1), std::string::npos) << lines;
}

// Programs run from an argument list: shell syntax in a command reaches the program as text.
TEST_F(RuntimeMethods, ExecRunsProgramsWithoutAShell)
{
    std::string marker = path("shell_ran");
    const std::pair<std::string, std::string> cases[] = {
        {R"($loom.exec(%q(echo hello   'two  words' "q" a\ b)))", R"("hello two  words q a b\n")"},
        {"$loom.exec(['printf', '%s|', 'a;b', '$HOME', '*'])", "\"a;b|$HOME|*|\""},
        {"$loom.exec('echo a; touch " + marker + "')", "\"a; touch " + marker + "\\n\""},
        {"$loom.exec('echo `id` $(id) > x')", "\"`id` $(id) > x\\n\""},
        {"$loom.exec('false')", "\"\""},
        {"$loom.exec('sh -c \"echo inner\"')", "\"inner\\n\""},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.first), c.second) << c.first;
    EXPECT_FALSE(exists("shell_ran"));
    EXPECT_FALSE(exists("x"));

    EXPECT_EQ(eval("$loom.exec('quillmoss-no-such-program x')"),
              "RuntimeError: Couldn't run quillmoss-no-such-program: No such file or directory");
    EXPECT_EQ(eval("$loom.exec('echo \"open')"), "ArgumentError: * ERROR: The command ~echo \"open~ has an unclosed quote.");
    EXPECT_EQ(eval("$loom.exec('  ')").rfind("ArgumentError", 0), 0u);

    logs();
    EXPECT_EQ(eval("$loom.system('echo printed')"), "nil");
    EXPECT_NE(logs().find("printed"), std::string::npos);
}

// The game folder below the executable's folder is found by whole folder names, not by text.
TEST_F(RuntimeMethods, RelativeGameDirRemovesTheBaseFolderOnlyAsALeadingFolder)
{
    const struct {
        const char *game, *base, *relative;
    } cases[] = {
        {"/opt/loom/mygame", "/opt/loom/", "mygame"},
        {"/opt/loom/games/a/", "/opt/loom", "games/a"},
        {"/opt/loom", "/opt/loom/", ""},
        {"mygame", "/opt/loom/", "mygame"},           // relative to the working folder, the base folder
        {"./games//a", "/opt/loom/", "games//a"},
        {".", "/opt/loom/", ""},
        {"/opt/loom2/game", "/opt/loom", "/opt/loom2/game"},  // a sibling that only starts with the same text
        {"/home/u/opt/loom/game", "/opt/loom/", "/home/u/opt/loom/game"},
        {"/tmp/game", "/opt/loom/", "/tmp/game"},
        {"/opt/loom/../game", "/opt/loom/", "/opt/loom/../game"},
        {"../game", "/opt/loom/", "../game"},
    };
    for (const auto &c : cases) {
        std::string code = std::string("r = $loom.dup; r.define_singleton_method(:get_game_dir) { '") + c.game +
                           "' }; r.define_singleton_method(:get_base_dir) { '" + c.base + "' }; r.get_relative_game_dir";
        EXPECT_EQ(eval(code), "\"" + std::string(c.relative) + "\"") << c.game << " in " << c.base;
    }
}

}  // namespace
