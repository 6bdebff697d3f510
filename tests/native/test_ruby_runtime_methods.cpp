// Runtime methods games call directly, in the real runtime: angle conversions on numbers,
// purging the game's globals, the deprecated stop_music.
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

}  // namespace
