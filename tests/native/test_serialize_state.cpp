// State files in the real runtime: a save replaces game_state.txt whole, a failed save keeps
// the previous one, and a load that finds a file it cannot use says so in the log.
#include "runtime_fixture.h"

#include <sys/stat.h>

namespace {

class SerializeState : public RuntimeFixture {
protected:
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        boot("def tick args\nend\n");
        steps(2);
        eval("$args.state.gold = 12; $args.state.name = 'ann'");
    }
};

TEST_F(SerializeState, ASaveReplacesTheFileWholeAndLeavesNoTemporaryFileBehind)
{
    write("game_state.txt", std::string(100000, 'x'));   // longer than the new save
    eval("$loom.save_state");
    std::string text = read("game_state.txt");
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.find('x'), std::string::npos) << "nothing of the old file is left";
    EXPECT_FALSE(exists("game_state.txt.tmp"));
    EXPECT_EQ(eval("$args.state = nil; s = $loom.load_state; [s.gold, s.name]"), "[12, \"ann\"]");
    EXPECT_NE(logs().find("State with length of " + std::to_string(text.size()) + " saved to file game_state.txt."),
              std::string::npos);
}

TEST_F(SerializeState, ASaveThatCannotBeWrittenKeepsThePreviousFileAndSaysSo)
{
    eval("$loom.serialize_state 'slot.txt', $args.state");
    std::string before = read("slot.txt");
    // A folder where the temporary file would go: the write fails before the rename.
    ASSERT_EQ(mkdir(path("slot.txt.tmp").c_str(), 0700), 0);
    logs();
    eval("$args.state.gold = 99; $loom.serialize_state 'slot.txt', $args.state");
    EXPECT_EQ(read("slot.txt"), before);
    std::string log = logs();
    EXPECT_NE(log.find("The state could not be saved to file slot.txt; the file keeps what it held before."), std::string::npos)
        << log;
    EXPECT_EQ(log.find("State with length"), std::string::npos) << "a failed save is not reported as saved";
}

TEST_F(SerializeState, ALoadOfAnEmptyOrUnreadableFileIsLoggedAndLeavesTheStateAlone)
{
    struct Case {
        const char *name, *contents, *call;
    } cases[] = {
        {"game_state.txt", "", "$loom.load_state"},
        {"blank.txt", " \n\n", "$loom.deserialize_state('blank.txt')"},
    };
    for (const Case &c : cases) {
        write(c.name, c.contents);
        logs();
        EXPECT_EQ(eval(std::string("[") + c.call + ", $args.state.gold]"), "[nil, 12]") << c.name;
        EXPECT_NE(logs().find(std::string("The state file ") + c.name + " is empty; no state was loaded from it."), std::string::npos)
            << c.name;
    }
    // No file at all is no news: a game that never saved loads nothing, quietly.
    std::remove(path("game_state.txt").c_str());
    logs();
    EXPECT_EQ(eval("$loom.load_state"), "nil");
    EXPECT_EQ(logs().find("state file"), std::string::npos);
}

}  // namespace
