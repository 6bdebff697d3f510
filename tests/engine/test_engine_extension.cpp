// Whole-engine runs of games that use what ships beside the executable: the sample native
// extension, and the engine's own images.
#include <gtest/gtest.h>

#include "engine_runner.h"

TEST(EngineExtension, AGameLoadsTheSampleExtensionAndCallsIt)
{
    std::string dir = engine_temp_game("native_extension");
    engine_write_file(dir + "/native/linux-x86_64/sample_ext.so",
                      engine_read_file(std::string(SAMPLE_EXTENSION_DIR) + "/native/linux-x86_64/sample_ext.so"));
    engine_run_result r = engine_run({dir}, 30000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string report = engine_read_file(dir + "/report.txt");
    EXPECT_NE(report.find("mix=65"), std::string::npos) << report << r.out;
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
