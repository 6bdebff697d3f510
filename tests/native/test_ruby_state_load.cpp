// Loading saved state in the real runtime: objects the state held in more than one place come
// back as one object, both from serialized text and through the save file.
#include "runtime_fixture.h"

namespace {

class StateLoad : public RuntimeFixture {
protected:
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        boot("def tick args\nend\n");
        steps(2);
        eval(R"(
          s = $args.state
          s.p = [1, 2]
          s.q = s.p
          enemy = s.new_entity(:enemy, hp: 3)
          twin = s.new_entity(:enemy, hp: 3)   # the same data under another id: a second enemy
          s.wave = [enemy, twin]
          s.targets = [enemy]
          s.focus = enemy
          boss = s.new_entity_strict(:boss, hp: 9)
          s.bosses = [boss]
          s.arena = [[boss]]
        )");
    }

    // Shared objects of the loaded state named by `state`, as one inspectable Array.
    std::string sharing_of(const std::string &state)
    {
        return eval("l = " + state + "; [l.p, l.p.equal?(l.q), l.wave[0].equal?(l.targets[0]), l.focus.equal?(l.targets[0]), "
                    "l.wave[0].equal?(l.wave[1]), l.bosses[0].equal?(l.arena[0][0]), l.bosses[0].class.superclass]");
    }
};

const char *shared = "[[1, 2], true, true, true, false, true, Loom::StrictEntity]";

TEST_F(StateLoad, SharedObjectsReadBackSharedFromText)
{
    eval("$text = $loom.serialize_state($args.state)");
    EXPECT_NE(eval("$text").find(":entity_keys_by_ref=>{:q=>:p"), std::string::npos) << eval("$text");
    EXPECT_EQ(sharing_of("$loom.deserialize_state($text)"), shared);
    // Each load makes its own objects: two loads of one text share nothing.
    EXPECT_EQ(eval("a = $loom.deserialize_state($text); b = $loom.deserialize_state($text); "
                   "[a.wave[0].equal?(b.wave[0]), a.wave[0].hp = 1, b.wave[0].hp]"),
              "[false, 1, 3]");
}

TEST_F(StateLoad, SharedObjectsReadBackSharedThroughTheSaveFile)
{
    eval("$loom.save_state; $args.state = $args.state.new_entity(:empty)");
    EXPECT_EQ(eval("$loom.load_state.class"), "Loom::OpenEntity");
    EXPECT_EQ(sharing_of("$args.state"), shared);
    // One enemy in two lists stays one enemy: a change through one list shows in the other.
    EXPECT_EQ(eval("s = $args.state; s.targets[0].hp = 1; [s.wave[0].hp, s.focus.hp, s.wave[1].hp]"), "[1, 1, 3]");
}

}  // namespace
