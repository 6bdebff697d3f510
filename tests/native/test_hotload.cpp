// Loading the game's files on the real runtime: require and require_relative, the once-a-second
// reload poll, source backups, and the remote hotload client's writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "booted_game_fixture.h"

namespace {

class Hotload : public BootedGame {
protected:
    std::string game() override { return "$loads = []\ndef tick args\nend\n"; }

    // The game requires inside a tick; answers what was loaded, or the error's first line.
    std::string require(const std::string &call)
    {
        std::string r = eval("$loads = []; begin; " + call + "; $loads; rescue Exception => e; e.message.split(\"\\n\")[0..1].join(' | '); end");
        return r;
    }
};

TEST_F(Hotload, RequireResolvesNamesWithinTheGameFolder)
{
    write("lib/a.rb", "$loads << 'lib/a.rb'\n");
    write("lib/both.rb", "$loads << 'lib/both.rb'\n");
    write("lib/both.rbc", "not loaded here");
    write("lib/d.rb", "$loads << 'lib/d.rb'\n");
    write("app/lib/e.rb", "$loads << 'app/lib/e.rb'\n");
    write("app/sub/f.rb", "$loads << 'app/sub/f.rb'\nrequire_relative 'g'\n");
    write("app/sub/g.rb", "$loads << 'app/sub/g.rb'\n");
    write("lib/bad.rb", "def broken(\n");
    write("shaders/s.hlsl", "float4 main() : SV_Target { return 1; }\n");
    struct require_case {
        const char *call;
        const char *result;
    };
    const require_case cases[] = {
        {"require 'lib/a'", "[\"lib/a.rb\"]"},
        {"require 'lib/d.rbc'", "[\"lib/d.rb\"]"},                      // no compiled file: the source
        {"require 'app/./sub/../lib/e'", "[\"app/lib/e.rb\"]"},
        {"require 'app/sub/f.rb'", "[\"app/sub/f.rb\", \"app/sub/g.rb\"]"},   // relative to the requiring file
        {"require 'missing'", "\"* ERROR: Exception while requiring missing. | missing.rb does not exist.\""},
        {"require 'lib/bad'", "\"* ERROR: Exception while requiring lib/bad. | ** Failed to load lib/bad.rb.\""},
        {"require '../outside'", "\"* ERROR: Exception while requiring ../outside. | ../outside is outside the game folder."},
        {"require 'app/../../outside.rb'", "is outside the game folder."},
        {"require '/etc/hostname'", "is outside the game folder."},
        {"require '~/x'", "is outside the game folder."},
        {"require 'shaders/s.hlsl'", "Shader compilation is not enabled."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        std::string r = require(c.call);
        EXPECT_NE(r.find(c.result), std::string::npos) << r;
    }
    EXPECT_EQ(eval("begin; $loom.require('missing'); rescue Exception => e; e.class; end"), "Loom::Runtime::LoadError");
    // A compiled file of the same name is preferred; the name itself decides the source name.
    EXPECT_EQ(eval("$loom.get_require_metadata('lib/both')"), "{:type=>:rbc, :output_file=>\"lib/both.rbc\", :exists=>true}");
    EXPECT_EQ(eval("$loom.get_require_metadata('lib/both.rb')"), "{:type=>:rbc, :output_file=>\"lib/both.rbc\", :exists=>true}");
    EXPECT_EQ(eval("$loom.get_require_metadata('lib/a.rbc')"), "{:type=>:rb, :output_file=>\"lib/a.rb\", :exists=>true}");
    EXPECT_EQ(eval("$loom.get_require_metadata('lib/zz')"), "{:type=>:rb, :output_file=>\"lib/zz.rb\", :exists=>false}");
    EXPECT_EQ(eval("$loom.required_files.include?('lib/a.rb')"), "true");
}

TEST_F(Hotload, AChangedFileIsReloadedOnceWithinASecond)
{
    write("lib/v.rb", "$loads << 1\n");
    require("require 'lib/v'");
    steps(61);   // the require's own hold-back and one poll pass
    eval("$loads = []");
    // Saved twice between two polls: one reload, of the newer text.
    write("lib/v.rb", "$loads << 2\n");
    touch_later("lib/v.rb", 5);
    write("lib/v.rb", "$loads << 3\n");
    touch_later("lib/v.rb", 6);
    int waited = 0;
    while (eval("$loads") == "[]" && waited < 120) {
        steps(1);
        waited++;
    }
    EXPECT_LE(waited, 60) << "the poll runs once a second at 60 ticks a second";
    steps(120);
    EXPECT_EQ(eval("$loads"), "[3]");
    // An unchanged file is not reloaded; a deleted one leaves the list with a line.
    std::remove(path("lib/v.rb").c_str());
    logs();
    steps(61);
    EXPECT_NE(logs().find("* INFO - Removed lib/v.rb from hotload list because it no longer exists."), std::string::npos);
    EXPECT_EQ(eval("$loom.required_files.include?('lib/v.rb')"), "false");
    EXPECT_EQ(eval("$loads"), "[3]");
}

TEST_F(Hotload, AChangeSavedRightAfterALoadIsNotLost)
{
    // A file changed before the poll first looked at it, and a poll that comes within a second
    // of the load (a slow machine's first poll after boot found the game's fixed main.rb this
    // way): each change must still be loaded, not taken as the text already loaded.
    write("lib/w.rb", "$loads << 1\n");
    require("require 'lib/w'");
    eval("$loads = []");
    write("lib/w.rb", "$loads << 2\n");
    touch_later("lib/w.rb", 5);
    int waited = 0;
    while (eval("$loads") == "[]" && waited < 150) {
        steps(1);
        waited++;
    }
    EXPECT_EQ(eval("$loads"), "[2]");
    // Changed again in the step after that reload, and polled in the next one.
    write("lib/w.rb", "$loads << 3\n");
    touch_later("lib/w.rb", 10);
    eval("$loom.instance_variable_set(:@hotload_debounce, 59); nil");
    steps(150);
    EXPECT_EQ(eval("$loads"), "[2, 3]");
}

// A file deleted and written again, or a folder renamed away and back (which keeps the files'
// times), is what `git checkout` and generators do: the file is loaded again when it is back.
TEST_F(Hotload, AFileThatGoesAwayAndComesBackIsLoadedAgain)
{
    write("lib/v.rb", "$loads << 1\n");
    require("require 'lib/v'");
    steps(61);
    eval("$loads = []");
    struct stat before;
    ASSERT_EQ(stat(path("lib/v.rb").c_str(), &before), 0);
    // Deleted, then written again with the time it had.
    std::remove(path("lib/v.rb").c_str());
    steps(61);
    EXPECT_EQ(eval("$loom.required_files.include?('lib/v.rb')"), "false");
    write("lib/v.rb", "$loads << 2\n");
    struct utimbuf same = {before.st_atime, before.st_mtime};
    ASSERT_EQ(utime(path("lib/v.rb").c_str(), &same), 0);
    steps(61);
    EXPECT_EQ(eval("$loads"), "[2]");
    EXPECT_EQ(eval("$loom.required_files.include?('lib/v.rb')"), "true") << "watched as required again";

    // The game's folder renamed away and back, its main.rb edited meanwhile (same time).
    write("app/main.rb", "$loads << :main\ndef tick args\nend\n");
    touch_later("app/main.rb", 5);
    steps(61);
    eval("$loads = []");
    ASSERT_EQ(stat(path("app/main.rb").c_str(), &before), 0);
    ASSERT_EQ(rename(path("app").c_str(), path("app_away").c_str()), 0);
    steps(61);
    write("app_away/main.rb", "$loads << :back\ndef tick args\nend\n");
    ASSERT_EQ(utime(path("app_away/main.rb").c_str(), &same), 0);
    ASSERT_EQ(rename(path("app_away").c_str(), path("app").c_str()), 0);
    steps(61);
    EXPECT_EQ(eval("$loads"), "[:back]");
    steps(122);
    EXPECT_EQ(eval("$loads"), "[:back]") << "loaded once";
}

// An emptied main.rb, or a folder in its place, loads nothing: said once, and the game goes on
// with its code until the file holds code again, even when that is written within the same second.
TEST_F(Hotload, AMainRbThatIsEmptyOrAFolderIsSaidOnceAndLoadedWhenItHoldsCodeAgain)
{
    const std::string version = "def tick args\nend\n$version = ";
    write("app/main.rb", version + "1\n");
    touch_later("app/main.rb", 5);
    steps(61);
    ASSERT_EQ(eval("$version"), "1");
    struct case_t {
        const char *what;
        const char *line;
    };
    const case_t cases[] = {
        {"empty", "app/main.rb is empty: nothing was loaded; the game goes on with the code it had."},
        {"folder", "app/main.rb is a folder, not a Ruby file: nothing was loaded; the game goes on with the code it had."},
    };
    int n = 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        logs();
        if (std::string(c.what) == "empty") {
            write("app/main.rb", "");
            touch_later("app/main.rb", 10 * n);
        } else {
            std::remove(path("app/main.rb").c_str());
            ASSERT_EQ(mkdir(path("app/main.rb").c_str(), 0700), 0);
            struct utimbuf later = {time(nullptr) + 10 * n, time(nullptr) + 10 * n};
            ASSERT_EQ(utime(path("app/main.rb").c_str(), &later), 0);
        }
        struct stat st;
        ASSERT_EQ(stat(path("app/main.rb").c_str(), &st), 0);
        steps(183);   // three polls
        std::string log = logs();
        size_t at = log.find(c.line);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(c.line, at + 1), std::string::npos) << "said once";
        EXPECT_EQ(eval("$version"), std::to_string(n - 1));
        // Code again, with the very time the empty file or the folder had.
        if (std::string(c.what) == "folder") ASSERT_EQ(rmdir(path("app/main.rb").c_str()), 0);
        write("app/main.rb", version + std::to_string(n) + "\n");
        struct utimbuf same = {st.st_atime, st.st_mtime};
        ASSERT_EQ(utime(path("app/main.rb").c_str(), &same), 0);
        steps(61);
        EXPECT_EQ(eval("$version"), std::to_string(n));
        n++;
    }
}

TEST_F(Hotload, EveryLoadLeavesABackupAndTheChangeList)
{
    write("app/player.rb", "$loads << :player\n");
    require("require 'app/player'");
    std::string list = read("tmp/src_backup/src_backup_changes.txt");
    // One line per file, first seen first, no line end after the last.
    std::string time = eval("Time.now.to_i").substr(0, 6);
    EXPECT_EQ(list.rfind("tmp/src_backup/src_backup_app_main.rb, " + time, 0), 0u) << list;
    EXPECT_NE(list.find(", app/main.rb\ntmp/src_backup/src_backup_app_player.rb, " + time), std::string::npos) << list;
    EXPECT_EQ(list.substr(list.size() - 15), ", app/player.rb") << list;
    EXPECT_EQ(read("tmp/src_backup/src_backup_app_player.rb"), "$loads << :player\n");
    std::string date = eval("t = Time.now; format('%04d-%02d-%02d', t.year, t.month, t.day)");
    date = date.substr(1, date.size() - 2);
    std::string archived = eval("$loom.list_files('tmp/src_backup/archived/" + date + "')");
    EXPECT_NE(archived.find("src_backup_app_player_"), std::string::npos) << archived;
    EXPECT_TRUE(exists("tmp/src_backup/src_backup_index.html"));
    EXPECT_TRUE(exists("tmp/src_backup/src_backup.css"));
    std::string page = read("tmp/src_backup/src_backup_changes.html");
    EXPECT_NE(page.find("<a href=\"/src_backup_app_player.rb\">app/player.rb</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("Open Archive on Computer"), std::string::npos);
    // A second load of the same file keeps its place and moves its time; a name is escaped on the page.
    write("app/<b>.rb", "$loads << :b\n");
    require("require 'app/<b>'");
    page = read("tmp/src_backup/src_backup_changes.html");
    EXPECT_NE(page.find("app/&lt;b&gt;.rb</a>"), std::string::npos) << page;
    EXPECT_EQ(page.find("app/<b>"), std::string::npos);
}

TEST_F(Hotload, RemoteClientWritesOnlyTheGamesRubyFiles)
{
    // A development server stand-in: every request completes at once with the planned answer.
    eval(R"(
      $answers = {}
      def $loom.http_get url
        path = url.split("/", 4)[3]
        { url: url, complete: true, http_response_code: $answers.key?(path) ? 200 : -1, response_data: $answers[path] }
      end
      $client = Loom::RemoteHotloadClient.new("192.0.2.1", 9001)
      $answers["quill/boot/"] = "100"
      $answers["quill/changes/"] = [
        "tmp/src_backup/src_backup_app_main.rb, 200, app/main.rb",
        "tmp/src_backup/src_backup_app_enemy.rb, 150, app/enemy.rb",
        "tmp/src_backup/src_backup_old.rb, 90, app/old.rb",
        "tmp/src_backup/x.rb, 210, ../escape.rb",
        "tmp/src_backup/y.rb, 220, app/../../escape.rb",
        "tmp/src_backup/z.rb, 230, metadata/game_metadata.txt",
        "tmp/src_backup/w.rb, 240, /tmp/abs/app/x.rb",
        "tmp/src_backup/../../quill/eval/, 250, app/sneaky.rb",
        "tmp/src_backup/v.rb, 260, app/notes.txt"
      ].join("\n")
      $answers["quill/src_backup_app_main.rb"] = "# main from the server\n"
      $answers["quill/src_backup_app_enemy.rb"] = "# enemy from the server\n"
      %w[x y z w v].each { |n| $answers["quill/#{n}.rb"] = "# #{n}\n" }
    )");
    for (int g = 0; g < 40; g++) eval("Kernel.global_tick_count = 360 + " + std::to_string(g * 60) + "; $client.tick");
    EXPECT_EQ(read("app/main.rb"), "# main from the server\n");
    EXPECT_EQ(read("app/enemy.rb"), "# enemy from the server\n");
    EXPECT_FALSE(exists("app/old.rb")) << "a change older than the boot is not fetched";
    EXPECT_FALSE(exists("../escape.rb"));
    EXPECT_FALSE(exists("app/notes.txt"));
    EXPECT_NE(read("metadata/game_metadata.txt"), "# z\n");
    std::string log = logs();
    for (const char *refused : {"../escape.rb", "app/../../escape.rb", "metadata/game_metadata.txt", "/tmp/abs/app/x.rb", "app/notes.txt"})
        EXPECT_NE(log.find(std::string("Refusing to write =") + refused + "=: remote hotload writes only relative .rb paths under app/."),
                  std::string::npos) << refused;
    EXPECT_NE(log.find("Not fetching =../../quill/eval/= for =app/sneaky.rb="), std::string::npos) << log;
}

TEST_F(Hotload, RemoteClientKeepsBootingPollingAndFetchingAfterFailedAnswers)
{
    // Each path answers from its plan, one entry per request, the last entry for good. The log
    // stays queued for the test to read.
    eval(R"(
      def $loom.flush_logs; end
      def $loom.http_get url
        path = url.split("/", 4)[3]
        plan = $plan[path] || [[-1, nil]]
        code, text = plan.length > 1 ? plan.shift : plan[0]
        $asked[path] = ($asked[path] || 0) + 1
        { url: url, complete: true, http_response_code: code, response_data: text }
      end
    )");
    for (int code : {404, 500, -1}) {
        SCOPED_TRACE(code);
        std::string c = std::to_string(code);
        write("app/main.rb", "# local\n");
        write("app/enemy.rb", "# local\n");
        logs();
        eval("$asked = {}; $plan = {"
             "'quill/boot/' => [[" + c + ", nil], [" + c + ", nil], [" + c + ", nil], [200, '100']],"
             "'quill/changes/' => [[" + c + ", nil], [" + c + ", nil], [200, \"tmp/src_backup/src_backup_app_main.rb, 200, app/main.rb\\n"
             "tmp/src_backup/src_backup_app_enemy.rb, 210, app/enemy.rb\"], [200, '']],"
             "'quill/src_backup_app_main.rb' => [[" + c + ", nil], [" + c + ", nil], [200, \"# main from the server\\n\"]],"
             "'quill/src_backup_app_enemy.rb' => [[200, \"# enemy from the server\\n\"]] }; "
             "$client = Loom::RemoteHotloadClient.new('192.0.2.1', 9001); nil");
        eval("(360..3360).each { |g| Kernel.global_tick_count = g; $client.tick }; nil");
        EXPECT_EQ(read("app/main.rb"), "# main from the server\n");
        EXPECT_EQ(read("app/enemy.rb"), "# enemy from the server\n");
        // Waits that grow: a few tries in fifty seconds of ticks, not one every tick.
        EXPECT_EQ(eval("$asked['quill/boot/']"), "4");
        EXPECT_LE(std::stoi(eval("$asked['quill/changes/']")), 50);
        EXPECT_EQ(eval("$asked['quill/src_backup_app_main.rb']"), "3");
        // One line per kind of failure, however often it failed.
        std::string log = logs();
        std::string answer = code == -1 ? "got no answer" : "was answered with HTTP " + c;
        for (const char *what : {"The boot request (http://192.0.2.1:9001/quill/boot/) ", "The change list (http://192.0.2.1:9001/quill/changes/) ",
                                 "A file fetch (http://192.0.2.1:9001/quill/src_backup_app_main.rb) "}) {
            std::string line = std::string("* REMOTE HOTLOAD WARNING: ") + what + answer;
            size_t at = log.find(line);
            EXPECT_NE(at, std::string::npos) << line << "\n" << log;
            EXPECT_EQ(log.find(line, at + 1), std::string::npos) << line;
        }
    }
}

} // namespace

namespace {

TEST_F(Hotload, AutoTestRerunsTheTestsOnePassAfterATestFileChanged)
{
    write("tests/score_tests.rb", "class ScoreTests\n  def test_one args, assert\n    assert.equal! 1, 1\n  end\nend\n");
    while (eval("Kernel.global_tick_count < 60") == "true") steps(1);
    steps(1);
    std::string log = logs();
    EXPECT_NE(log.find("* INFO: Test =tests/score_tests.rb= found and added to hotload file list."), std::string::npos) << log;
    EXPECT_EQ(eval("$loom.required_files.include?('tests/score_tests.rb')"), "true");
    steps(130);
    EXPECT_EQ(logs().find("** Running: ScoreTests#test_one"), std::string::npos) << "nothing changed, nothing runs";
    write("tests/score_tests.rb", "class ScoreTests\n  def test_two args, assert\n    assert.equal! 2, 3\n  end\nend\n");
    touch_later("tests/score_tests.rb", 3);
    int waited = 0;
    for (; waited < 200; waited++) {
        steps(1);
        log += logs();
        if (log.find("** Summary") != std::string::npos) break;
    }
    EXPECT_LE(waited, 130) << "tests run within two polls of the change";
    EXPECT_NE(log.find("** Running: ScoreTests#test_two"), std::string::npos) << log;
    EXPECT_NE(log.find("1 test(s) failed."), std::string::npos) << log;
    EXPECT_EQ(eval("$tests.failed.length"), "0") << "the summary is cleared after an auto run";
}

} // namespace

TEST_F(Hotload, LibraryDownloadWritesOneFileInsideTheGameAndNeverRunsIt)
{
    // The service stand-in answers a file page's raw URL; every request completes at once.
    eval(R"(
      $asked = []
      def $loom.http_get url
        $asked << url
        ok = url.end_with?("/lib/vec.rb")
        { url: url, complete: true, http_response_code: ok ? 200 : 404, response_data: ok ? "$ran = true\n" : "" }
      end
    )");
    EXPECT_EQ(eval("$loom.__download_stb_rb_parse_url__('https://github.com/ann/toolkit/blob/main/lib/vec.rb')"),
              "[\"ann\", \"toolkit\", \"vec.rb\", \"https://raw.githubusercontent.com/ann/toolkit/main/lib/vec.rb\"]");
    eval("$loom.download_stb_rb 'https://github.com/ann/toolkit/blob/main/lib/vec.rb'");
    eval("$loom.download_stb_rb 'ann', 'toolkit', 'missing.rb'");
    EXPECT_EQ(eval("$asked"), "[\"https://raw.githubusercontent.com/ann/toolkit/main/lib/vec.rb\", "
                              "\"https://raw.githubusercontent.com/ann/toolkit/main/missing.rb\"]");
    eval("Kernel.global_tick_count = 600; $loom.tick_download_stb_rb");
    EXPECT_EQ(read("ann/toolkit/vec.rb"), "$ran = true\n");
    EXPECT_EQ(eval("$ran"), "nil") << "a downloaded file is written, never run";
    EXPECT_FALSE(exists("ann/toolkit/missing.rb"));
    std::string log = logs();
    EXPECT_NE(log.find("File written to ann/toolkit/vec.rb"), std::string::npos) << log;
    EXPECT_NE(log.find("Response code: 404"), std::string::npos) << log;

    struct refusal {
        const char *call;
        const char *message;
    } refusals[] = {
        {"$loom.download_stb_rb 'https://example.com/a/b/c.rb'", "only downloads from github.com"},
        {"$loom.download_stb_rb 'https://github.com/a/b/blob/main/c.txt'", "url must end in .rb"},
        {"$loom.download_stb_rb '..', 'b', 'c.rb'", "refuses the save path"},
        {"$loom.download_stb_rb_raw 'http://127.0.0.1/x.rb', '/etc/x.rb'", "refuses the save path"},
        {"$loom.download_stb_rb_raw 'http://127.0.0.1/x.rb', 'a/../../x.rb'", "refuses the save path"},
    };
    for (const refusal &r : refusals) {
        std::string result = eval(r.call);
        EXPECT_NE(result.find(r.message), std::string::npos) << r.call << " -> " << result;
    }
}
