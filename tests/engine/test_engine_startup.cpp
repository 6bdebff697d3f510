// The start-up of the real executable: --version and the start-up failures, on standard output
// and standard error with their exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_runner.h"

TEST(StartupProcess, VersionPrintsAndExitsWithoutStarting)
{
    for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"version"}, {"game", "---version"}}) {
        engine_run_result r = engine_run(args, 10000);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "7.25\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(StartupProcess, FailuresGoToStandardErrorWithStatusOne)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--fullscreen", "mygame"},
         "The game directory must be provided as the first argument to ./quillmoss if you want to use switches."},
        {{"/nonexistent/quillmoss-game"}, "Couldn't mount '/nonexistent/quillmoss-game' directory: "},
    };
    for (auto &c : cases) {
        engine_run_result r = engine_run(c.args, 10000);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("Startup failure!:\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}
