// A whole-engine run of a game that loads the sample native extension and calls its natives.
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
