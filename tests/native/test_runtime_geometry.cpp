// The geometry natives, Geometry and Easing and the numeric extensions as a game reaches them
// through the real runtime booted in the real VM.
#include "runtime_fixture.h"

class RuntimeGeometry : public RuntimeFixture {};

TEST_F(RuntimeGeometry, GamesReachGeometryEasingAndRandomThroughTheRuntime)
{
    boot("def tick args\nend\n");
    steps(2);
    struct Case {
        const char *code;
        const char *expected;
    } cases[] = {
        {"Geometry.intersect_rect?({x: 0, y: 0, w: 10, h: 10}, {x: 5, y: 5, w: 10, h: 10})", "true"},
        {"{x: 0, y: 0, w: 10, h: 10}.intersect_rect?({x: 20, y: 0, w: 1, h: 1})", "false"},
        {"Geometry.find_all_intersect_rect({x: 0, y: 0, w: 4, h: 4}, [{x: 1, y: 1, w: 1, h: 1}, {x: 9, y: 9, w: 1, h: 1}]).length", "1"},
        {"Easing.ease(0, 30, 60, :identity)", "0.5"},
        {"srand(42); a = rand(1000); srand(42); a == rand(1000)", "true"},
        {"Random.new(7).rand(100) == Random.new(7).rand(100)", "true"},
        {"5.remap(0, 10, 0, 100)", "50.0"},
        {"{x: 1, y: 2}.hash == {y: 2, x: 1}.hash", "true"},
    };
    for (auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST_F(RuntimeGeometry, TextAndSpritesAreMeasuredWithoutAWindow)
{
    // No render context here: the natives still answer, from the files themselves.
    boot("def tick args\nend\n");
    steps(2);
    write("sprites/dot.png", "not a png");
    EXPECT_EQ(eval("$loom.calcspritebox('sprites/dot.png')"), "[256, 256]");
    EXPECT_EQ(eval("$loom.calcstringbox('')"), "[0.0, 0.0]");
    EXPECT_EQ(eval("$loom.calcstringbox_h(nil).keys"), "[:w, :h]");
}
