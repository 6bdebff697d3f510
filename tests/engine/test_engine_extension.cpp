// Whole-engine runs of games that use what ships beside the executable: the sample native
// extension, and the engine's own images.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

#include "engine_runner.h"

// The game loads the extension 2,000 times, then writes its report: with the usual limit of
// 1,024 open files, a load that kept a file open each time would leave none for the report.
TEST(EngineExtension, AGameLoadsTheSampleExtensionAndCallsIt)
{
    std::string dir = engine_temp_game("native_extension");
    engine_write_file(dir + "/native/linux-x86_64/sample_ext.so",
                      engine_read_file(std::string(SAMPLE_EXTENSION_DIR) + "/native/linux-x86_64/sample_ext.so"));
    rlimit files, desktop;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    desktop = files;
    desktop.rlim_cur = std::min<rlim_t>(files.rlim_cur, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &desktop), 0);   // the engine inherits it
    engine_run_result r = engine_run({dir}, 30000);
    setrlimit(RLIMIT_NOFILE, &files);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string report = engine_read_file(dir + "/report.txt");
    EXPECT_NE(report.find("mix=65"), std::string::npos) << report << r.out;
    EXPECT_NE(report.find("\nappended"), std::string::npos) << report;
    EXPECT_NE(report.find("greet=hello, Loom, from native code"), std::string::npos) << report;
    EXPECT_NE(report.find("path=native/linux-x86_64/sample_ext.so"), std::string::npos) << report;
    engine_remove_tree(dir);
}

// The engine's own images ship beside the executable: a notification draws the logo without
// the missing-file warning.
TEST(EngineAssets, NotificationsDrawTheShippedLogo)
{
    std::string dir = engine_temp_game("notify_logo");
    engine_run_result r = engine_run({dir}, 30000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("console-logo.png"), std::string::npos) << r.out;
    engine_remove_tree(dir);
}
