// A replay file that cannot be read is refused with the reason, in the log and in the game's
// last-error file. (The runtime drops the half-read replay and raises the error again with a
// bare `raise`, which the interpreter turned into a new, empty error: the log said
// "* EXCEPTION:" and nothing more.)
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>

#include "engine_runner.h"

TEST(EngineReplayErrors, ACorruptReplayIsRefusedWithTheReason)
{
    const std::string header = "replay_version 2.1\nstopped_at 200\nseed 100\nrecorded_at Mon\n";
    struct corrupt_case {
        const char *name;
        std::string file;
        const char *reason;
    };
    const corrupt_case cases[] = {
        {"a line that is no entry", header + "[:key_down_raw, 97, 0, 2, 1, 20]\nthis is junk\n",
         "Replay data seems corrupt. I don't know how to parse this is junk."},
        {"an entry with too few values", header + "[:key_down_raw, 97, 1, 20]\n",
         "Unable able to parse replay entry [:key_down_raw, 97, 1, 20]. Expected 6 or 7 values."},
        {"another version", "replay_version 9.9\n" + header.substr(header.find('\n') + 1),
         "The replay file bad.txt is not compatible with this version of Quillmoss Loom."},
    };
    for (const corrupt_case &c : cases) {
        std::string dir = engine_temp_game();
        engine_write_file(dir + "/app/main.rb", "def tick args\nend\n");
        engine_write_file(dir + "/metadata/game_metadata.txt", "gameid=corrupt_replay\n");
        engine_write_file(dir + "/bad.txt", c.file);
        engine_run_result r = engine_run({dir, "--replay", "bad.txt"}, 60000, [&](pid_t pid) {
            engine_wait_for_file(dir + "/errors/last.txt", 40000);
            kill(pid, SIGTERM);
        });
        std::string last_error = engine_read_file(dir + "/errors/last.txt");
        EXPECT_NE(last_error.find(c.reason), std::string::npos) << c.name << "\n" << last_error;
        EXPECT_NE(r.out.find("* EXCEPTION: " + std::string(c.reason)), std::string::npos) << c.name << "\n" << r.out;
        engine_remove_tree(dir);
    }
}
