// Rect reading, the anchored overlap test and the list scans of Loom::Geometry.
#include <gtest/gtest.h>

#include "test_geometry_vm.h"

namespace {

class GeometryRect : public GeometryVmTest {
protected:
    void SetUp() override
    {
        // Objects that answer rect methods, as game classes and marked Arrays do.
        open_vm(R"RB(
            class Box
              attr_accessor :x, :y, :w, :h
              def initialize(x, y, w, h); @x = x; @y = y; @w = w; @h = h; end
              def to_s; "Box(#{x},#{y},#{w},#{h})"; end
            end
            class AnchoredBox < Box
              attr_accessor :anchor_x, :anchor_y
            end
            class GeoBox < Box
              include Loom::Geometry
            end
            class Array
              def x; self[0]; end
              def y; self[1]; end
              def w; self[2]; end
              def h; self[3]; end
            end
            G = Loom::Geometry
            A = { x: 0, y: 0, w: 10, h: 10 }
        )RB");
    }
};

TEST_F(GeometryRect, IntersectionAtTheToleranceBoundary)
{
    const geometry_eval_case cases[] = {
        {"G.intersect_rect?(A, { x: 10, y: 0, w: 10, h: 10 })", "false"},      // touching
        {"G.intersect_rect?(A, { x: 10, y: 0, w: 10, h: 10 }, 0)", "true"},
        {"G.intersect_rect?(A, { x: 9.7, y: 0, w: 10, h: 10 })", "true"},
        {"G.intersect_rect?(A, { x: 9.8, y: 0, w: 10, h: 10 })", "false"},     // exactly 0.2 falls apart
        {"G.intersect_rect?(A, { x: 9.9, y: 0, w: 10, h: 10 })", "false"},
        {"G.intersect_rect?(A, { x: 0, y: 9.7, w: 10, h: 10 })", "true"},
        {"G.intersect_rect?(A, { x: 0, y: 9.9, w: 10, h: 10 })", "false"},
        {"G.intersect_rect?(A, { x: -9.7, y: 0, w: 10, h: 10 })", "true"},
        {"G.intersect_rect?(A, { x: -9.9, y: 0, w: 10, h: 10 })", "false"},
        // A String, nil or Symbol tolerance is the default 0.1.
        {"G.intersect_rect?(A, { x: 9.85, y: 0, w: 10, h: 10 }, 'x')", "false"},
        {"G.intersect_rect?(A, { x: 9.85, y: 0, w: 10, h: 10 }, :sym)", "false"},
        {"G.intersect_rect?(A, { x: 9.85, y: 0, w: 10, h: 10 }, nil)", "false"},
        {"G.intersect_rect?(A, { x: 9.85, y: 0, w: 10, h: 10 }, 0.0)", "true"},
        // An Integer tolerance of 2 shrinks each rect by 2 on every side.
        {"G.intersect_rect?(A, { x: 6.1, y: 0, w: 10, h: 10 }, 2)", "false"},
        {"G.intersect_rect?(A, { x: 5.9, y: 0, w: 10, h: 10 }, 2)", "true"},
        // A negative tolerance grows both rects.
        {"G.intersect_rect?(A, { x: 10.5, y: 0, w: 10, h: 10 }, -0.3)", "true"},
        // Anchors 0.5 put x 10, w 10 at 5..15.
        {"G.intersect_rect?({ x: 10, y: 10, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5 }, { x: 14.5, y: 14.5, w: 5, h: 5 }, 0)", "true"},
        {"G.intersect_rect?({ x: 10, y: 10, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5 }, { x: 15.5, y: 10, w: 5, h: 5 }, 0)", "false"},
        {"G.intersect_rect?({ x: 10, y: 10, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5 }, { x: 0, y: 0, w: 4.5, h: 4.5 }, 0)", "false"},
        {"G.intersect_rect?({ x: 10, y: 10, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5 }, { x: 0, y: 0, w: 5.5, h: 5.5 }, 0)", "true"},
        // Anchors that are not numbers read as 0 and raise nothing.
        {"G.intersect_rect?({ x: 0, y: 0, w: 10, h: 10, anchor_x: 'left' }, { x: 9, y: 0, w: 10, h: 10 })", "true"},
        // A NaN coordinate never makes a comparison true: such rects intersect.
        {"G.intersect_rect?(A, { x: Float::NAN, y: 500, w: 1, h: 1 })", "false"},
        {"G.intersect_rect?(A, { x: Float::NAN, y: Float::NAN, w: 1, h: 1 })", "true"},
        // Objects, anchored objects and Arrays.
        {"G.intersect_rect?(Box.new(0, 0, 10, 10), Box.new(5, 5, 10, 10))", "true"},
        {"b = AnchoredBox.new(10, 0, 10, 10); b.anchor_x = 1; G.intersect_rect?(b, Box.new(10.5, 0, 1, 1), 0)", "false"},
        {"b = AnchoredBox.new(10, 0, 10, 10); b.anchor_x = 1; G.intersect_rect?(b, Box.new(9, 0, 1, 1), 0)", "true"},
        {"G.intersect_rect?([1, 2, 3, 4], [2, 3, 3, 4])", "true"},
        // The instance form takes the receiver as the first rect.
        {"GeoBox.new(0, 0, 10, 10).intersect_rect?(Box.new(9.7, 0, 10, 10))", "true"},
        {"GeoBox.new(0, 0, 10, 10).intersect_rect?(Box.new(10, 0, 10, 10), 0)", "true"},
        {"GeoBox.new(0, 0, 10, 10).intersect_rect?(Box.new(10, 0, 10, 10))", "false"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST_F(GeometryRect, InvalidRectsRaiseTheNamedError)
{
    EXPECT_EQ(eval("G.intersect_rect?({ x: 0, y: 0, w: nil, h: 10 }, A)"),
              "ArgumentError: * ERROR: ~Geometry::intersect_rect?~\nI was given arguments that look invalid.\n"
              "** rect_one:\n{:x=>0, :y=>0, :w=>nil, :h=>10}\n** rect_two:\n{:x=>0, :y=>0, :w=>10, :h=>10}\n"
              "** NOTE:\n~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, and ~:h~ "
              "all of which must return ~Numeric~ values.");
    const char *invalid[] = {
        "G.intersect_rect?(A, [])",
        "G.intersect_rect?(A, [nil, 1, 2, 3])",
        "G.intersect_rect?(['a', 1, 2, 3], A)",
        "G.intersect_rect?(A, { x: :left, y: 0, w: 1, h: 1 })",
        "G.intersect_rect?(A, Box.new(0, 0, '10', 10))",
    };
    for (const char *code : invalid)
        EXPECT_EQ(eval(code).rfind("ArgumentError: * ERROR: ~Geometry::intersect_rect?~\n", 0), 0u) << code;
    // A rect whose to_s is far longer than the message buffer is cut, not overrun.
    std::string long_text = eval("G.intersect_rect?({ x: 'a' * 5000, y: 0, w: 1, h: 1 }, A)");
    EXPECT_EQ(long_text.rfind("ArgumentError: * ERROR:", 0), 0u);
    EXPECT_LT(long_text.size(), 1100u);
    // Missing methods and wrong argument counts are the interpreter's own errors.
    EXPECT_EQ(eval("G.intersect_rect?(A, Object.new)").rfind("NoMethodError", 0), 0u);
    EXPECT_EQ(eval("G.intersect_rect?(A)").rfind("ArgumentError", 0), 0u);
}

TEST_F(GeometryRect, RectPropsNormalisesAnchors)
{
    EXPECT_EQ(eval("G.rect_props_ffi({ x: 10, y: 20, w: 4, h: 6, anchor_x: 1 })"),
              "{:x=>6.0, :y=>20.0, :w=>4.0, :h=>6.0, :center=>{:x=>8.0, :y=>23.0}}");
    EXPECT_EQ(eval("G.rect_props_ffi({ x: 'a', y: nil, w: 3, h: 5, anchor_y: 0.5 })"),
              "{:x=>0.0, :y=>-2.5, :w=>3.0, :h=>5.0, :center=>{:x=>1.5, :y=>0.0}}");
    EXPECT_EQ(eval("b = AnchoredBox.new(10, 10, 10, 10); b.anchor_x = 0.5; b.anchor_y = 0.5; G.rect_props_ffi(b)"),
              "{:x=>5.0, :y=>5.0, :w=>10.0, :h=>10.0, :center=>{:x=>10.0, :y=>10.0}}");
    // Non-Hash values must answer all six methods.
    EXPECT_EQ(eval("G.rect_props_ffi(Box.new(1, 2, 3, 4))").rfind("NoMethodError", 0), 0u);
}

TEST_F(GeometryRect, FindIntersectRectScansInOrder)
{
    eval(R"RB(
        R = { x: 0, y: 0, w: 10, h: 10 }
        FAR = { x: 100, y: 100, w: 1, h: 1 }
        NEAR1 = { x: 5, y: 5, w: 10, h: 10 }
        NEAR2 = { x: 2, y: 2, w: 1, h: 1 }
        Holder = Struct.new(:rect)
    )RB");
    const geometry_eval_case cases[] = {
        {"G.find_intersect_rect(R, [R]).equal?(R)", "true"},
        {"G.find_all_intersect_rect(R, [R])", "[]"},
        {"G.find_intersect_rect(R, [FAR, NEAR1, NEAR2]).equal?(NEAR1)", "true"},
        {"G.find_intersect_rect(R, [nil, FAR, nil, NEAR2]).equal?(NEAR2)", "true"},
        {"G.find_all_intersect_rect(R, [NEAR2, FAR, R, NEAR1]) == [NEAR2, NEAR1]", "true"},
        {"G.find_intersect_rect(R, NEAR1).equal?(NEAR1)", "true"},          // a Hash is a list of one
        {"G.find_intersect_rect(R, [])", "nil"},
        {"G.find_intersect_rect({ x: nil }, [])", "nil"},                  // empty list: no error
        {"G.find_all_intersect_rect(R, [])", "[]"},
        {"G.find_intersect_rect(R, [FAR, NEAR1], 0, using: nil).equal?(NEAR1)", "true"},
        {"G.find_intersect_rect(R, [{ x: 10, y: 0, w: 1, h: 1 }], 0).nil?", "false"},
        {"G.find_intersect_rect(R, [{ x: 10, y: 0, w: 1, h: 1 }])", "nil"},
        // With using: the mapped rect is tested and the element is answered.
        {"h = [Holder.new(nil), Holder.new(FAR), Holder.new(NEAR2)]; "
         "G.find_intersect_rect(Holder.new(R), h, using: :rect).equal?(h[2])", "true"},
        {"h = [Holder.new(FAR), Holder.new(NEAR1)]; "
         "G.find_all_intersect_rect(Holder.new(R), h, using: ->(o) { o.rect }).map(&:rect) == [NEAR1]", "true"},
        {"G.find_intersect_rect(Holder.new(nil), [Holder.new(R)], using: :rect)", "nil"},
        {"G.find_all_intersect_rect(Holder.new(nil), [Holder.new(R)], using: :rect)", "[]"},
        // Unknown keywords are ignored.
        {"G.find_intersect_rect(R, [NEAR2], other: 1).equal?(NEAR2)", "true"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST_F(GeometryRect, JaggedListsNameTheIndex)
{
    eval("R = { x: 0, y: 0, w: 10, h: 10 }");
    EXPECT_EQ(eval("G.find_intersect_rect(R, [{ x: 50, y: 50, w: 1, h: 1 }, [:solid, 1, 2, 3]])"),
              "ArgumentError: * ERROR: ~Geometry::find_intersect_rect~\nI was given arguments that look invalid.\n"
              "** rect:\n{:x=>0, :y=>0, :w=>10, :h=>10}\n** rects at index [1] is invalid:\n[:solid, 1, 2, 3]\n"
              "** NOTE:\n~find_intersect_rect~ must be given a rect and a list of rects. The list of rects must be "
              "flattened/cannot be a jagged array.\n");
    std::string all = eval("G.find_all_intersect_rect(R, [[]])");
    EXPECT_EQ(all.rfind("ArgumentError: * ERROR: ~Geometry::find_all_intersect_rect~\n", 0), 0u) << all;
    EXPECT_NE(all.find("** rects at index [0] is invalid:\n[]\n"), std::string::npos) << all;
    // An invalid probe is reported through the intersect test, naming the scan.
    std::string probe = eval("G.find_intersect_rect({ x: 0 }, [R])");
    EXPECT_EQ(probe.rfind("ArgumentError: * ERROR: ~Geometry::intersect_rect?~ invoked via "
                          "~Geometry::find_intersect_rect~\n", 0), 0u) << probe;
}

TEST_F(GeometryRect, MappingThatEmptiesTheListKeepsTheAnswerAlive)
{
    // The mapping drops every element from the list and collects garbage before answering;
    // the hit must still be the intact element.
    EXPECT_EQ(eval(R"RB(
        list = (0...50).map { |i| { x: i * 100, y: 0, w: 10, h: 10, tag: "r#{i}" * 3 } }
        probe = { x: 0, y: 0, w: 5, h: 5 }
        hit = G.find_intersect_rect(probe, list,
                                    using: ->(e) { list.clear unless e.equal?(probe); GC.start; e })
        [hit[:tag], list.size]
    )RB"), "[\"r0r0r0\", 0]");
    EXPECT_EQ(eval(R"RB(
        list = (0...50).map { |i| { x: 0, y: 0, w: 10, h: 10, tag: "a#{i}" } }
        hits = G.find_all_intersect_rect({ x: 0, y: 0, w: 5, h: 5 }, list,
                                         using: ->(e) { list.pop; GC.start; e })
        hits.map { |h| h[:tag] }.first(3)
    )RB"), "[\"a0\", \"a1\", \"a2\"]");
}

TEST(GeometryOverlap, PlainFloatTest)
{
    // The pure test agrees with the Ruby natives and keeps the tolerance on both sides.
    EXPECT_FALSE(geometry_rects_overlap(0, 0, 10, 10, 0, 0, 10, 0, 10, 10, 0, 0, 0.1f));
    EXPECT_TRUE(geometry_rects_overlap(0, 0, 10, 10, 0, 0, 10, 0, 10, 10, 0, 0, 0.0f));
    EXPECT_TRUE(geometry_rects_overlap(10, 10, 10, 10, 0.5f, 0.5f, 14.9f, 14.9f, 1, 1, 0, 0, 0.0f));
    EXPECT_FALSE(geometry_rects_overlap(10, 10, 10, 10, 0.5f, 0.5f, 15.1f, 14.9f, 1, 1, 0, 0, 0.0f));
}

}  // namespace
