// Loom::Geometry's Ruby functions: angles, lines, rects, shapes, vectors, navigation, and the
// wrapped error texts.
#include <gtest/gtest.h>

#include "test_geometry_vm.h"

namespace {

// Runs short Ruby snippets against Loom::Geometry in an interpreter and compares the printed
// result with an expected string. SetUp prepares the interpreter before each test, then the tests
// walk tables of snippet and expected text through eval. Since the comparison is textual, the
// Integer 20 and the Float 20.0 are different answers, and a raised exception shows up as its
// class name and message. Constants and methods defined by one eval remain for later ones in the
// same test, so the order of cases can matter.
class GeometryModule : public GeometryVmTest {
protected:
    // gtest calls this before each TEST_F body, so G, the Array readers and r2 exist before the
    // first eval of a test.
    void SetUp() override
    {
        // The Array readers let a plain list stand in for a rect, which the scale_rect case with a
        // trailing :tail element needs. r2 rounds to 4 places so that trigonometric residue such
        // as 6.1e-17 prints as 0.0. In a Hash it touches Float values only, so Integers and
        // Symbols still print in their own type.
        open_vm(R"RB(
            G = Loom::Geometry
            class Array
              def x; self[0]; end
              def y; self[1]; end
              def w; self[2]; end
              def h; self[3]; end
            end
            def r2(v); v.is_a?(Hash) ? v.map { |k, x| [k, x.is_a?(Float) ? x.round(4) : x] }.to_h : v.round(4); end
        )RB");
    }
};

// Exact results are compared directly, while those that pass through sine, cosine or a square root
// of 2 go through r2 first.
TEST_F(GeometryModule, AnglesAndPoints)
{
    // Angles are in degrees unless the name ends in _r. The delta takes the short way across 0, so
    // 350 to 10 is 20 and not -340, and a range of exactly 20 still counts as within. A point on
    // the circle is outside: (3, 4) is 5 from the centre with radius 5. The cardinal vectors snap
    // to the nearest 45 degrees, so 44 becomes the diagonal and -100 becomes straight down. Both
    // bezier calls give 0.375 + 0.375 = 0.75 at 0.5, but one takes the parameter first and the
    // other last.
    const geometry_eval_case cases[] = {
        {"r2 G.angle({ x: 0, y: 0 }, { x: 1, y: 1 })", "45.0"},
        {"r2 G.angle({ x: 0, y: 0 }, { x: -1, y: 0 })", "180.0"},
        {"r2 G.angle({ x: 0, y: 0 }, { x: 0, y: -1 })", "270.0"},
        {"r2 G.angle_from({ x: 0, y: 0 }, { x: 1, y: 1 })", "225.0"},
        {"[G.angle_delta(350, 10), G.angle_delta(10, 350)]", "[20, -20]"},
        {"[G.angle_turn_direction(10, 350), G.angle_turn_direction(350, 10), G.angle_turn_direction(5, 5)]", "[-1, 1, 0]"},
        {"[G.angle_within_range?(10, 350, 20), G.angle_within_range?(10, 350, 19)]", "[true, false]"},
        {"r2 G.rotate_point({ x: 1, y: 0, id: :p }, 90)", "{:x=>0.0, :y=>1.0, :id=>:p}"},
        {"r2 G.rotate_point({ x: 2, y: 1 }, 180, { x: 1, y: 1 })", "{:x=>0.0, :y=>1.0}"},
        {"[G.point_inside_circle?({ x: 3, y: 4 }, { x: 0, y: 0 }, 5), G.point_inside_circle?({ x: 3, y: 3 }, { x: 0, y: 0, radius: 5 })]",
         "[false, true]"},
        {"[G.distance({ x: 0, y: 0 }, { x: 3, y: 4 }), G.distance_squared({ x: 0, y: 0 }, { x: 3, y: 4 })]", "[5.0, 25]"},
        {"r2 G.angle_cardinal_vec2(44)", "{:x=>0.7071, :y=>0.7071}"},
        {"r2 G.angle_cardinal_vec2_r(Math::PI)", "{:x=>-1, :y=>0}"},
        {"r2 G.angle_cardinal_vec2(-100)", "{:x=>0, :y=>-1}"},
        {"r2 G.angle_vector(90)", "{:x=>0.0, :y=>1.0}"},
        {"[Math.pow(2, 10), G.cubic_bezier(0.5, 0, 1, 1, 0), G.cubic_bezier_scalar(0, 1, 1, 0, 0.5)]", "[1024, 0.75, 0.75]"},
    };
    // EXPECT_EQ carries on after a mismatch, and the streamed snippet tells which row of the table
    // failed.
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

// Many rows come in pairs with the end points swapped or aligned, because the sign of a slope and
// the side of a point depend on the direction of the line.
TEST_F(GeometryModule, Lines)
{
    // A vertical line has an infinite slope signed by its direction, and replace_infinity keeps
    // that sign: y 5 to 0 gives -1000. A nil option falls back to the line's own replace_infinity,
    // here 7. With min_h 4 a flat line grows evenly about itself, so y becomes 0 - 4 / 2 = -2.
    // line_center_point divides Integers (3 / 2 is 1) where line_midpoint gives 1.5. ray_intersect
    // extends both lines without end, but line_intersect needs the crossing on both segments: (5,
    // 5) lies past the end of 0..2, hence nil.
    const geometry_eval_case cases[] = {
        {"[G.line_vertical?({ x: 0, y: 0, x2: 0, y2: 5 }), G.line_vertical?({ x: 0, y: 5, x2: 0, y2: 0 })]", "[true, true]"},
        {"[G.line_horizontal?({ x: 3, y: 3, x2: 3, y2: 3 }), G.line_horizontal?({ x: 5, y: 0, x2: 0, y2: 0 })]", "[true, true]"},
        {"G.line_slope({ x: 0, y: 5, x2: 0, y2: 0 })", "-Infinity"},
        {"G.line_slope({ x: 0, y: 0, x2: 0, y2: 5 })", "Infinity"},
        {"[G.line_slope({ x: 0, y: 5, x2: 0, y2: 0 }, replace_infinity: 1000), "
         "G.line_slope({ x: 0, y: 0, x2: 0, y2: 5 }, replace_infinity: 1000)]", "[-1000, 1000]"},
        {"[G.line_slope({ x: 0, y: 0, x2: 2, y2: 1 }), G.line_slope({ x: 0, y: 1, x2: 4, y2: 1 })]", "[0.5, 0]"},
        {"G.line_slope({ x: 0, y: 0, x2: 0, y2: 5, replace_infinity: 7 }, replace_infinity: nil)", "7"},
        {"G.line_y_intercept({ x: 2, y: 3, x2: 4, y2: 4 })", "2.0"},
        {"G.line_to_rect({ x: 5, y: 8, x2: 1, y2: 2 })", "{:x=>1, :y=>2, :w=>4, :h=>6}"},
        {"G.line_to_rect({ x: 0, y: 0, x2: 10, y2: 0 }, min_h: 4)", "{:x=>0, :y=>-2, :w=>10, :h=>4}"},
        {"G.line_center_point({ x: 0, y: 0, x2: 3, y2: 3 })", "{:x=>1, :y=>1}"},
        {"G.line_midpoint({ x: 0, y: 0, x2: 3, y2: 3 })", "{:x=>1.5, :y=>1.5}"},
        {"G.line_rise_run({ x: 1, y: 1, x2: 1, y2: 1 })", "{:x=>0, :y=>0}"},
        {"G.line_rise_run({ x: 0, y: 0, x2: 3, y2: 4 })", "{:x=>0.6, :y=>0.8}"},
        {"G.shift_line({ x: 0, y: 1, x2: 2, y2: 3, id: 1 }, 10, 20)", "{:x=>10, :y=>21, :x2=>12, :y2=>23, :id=>1}"},
        // Integer end points: the crossing is found exactly, not floored to an end point.
        {"G.ray_intersect({ x: 0, y: 0, x2: 10, y2: 10 }, { x: 0, y: 10, x2: 10, y2: 0 })", "{:x=>5.0, :y=>5.0}"},
        {"G.ray_intersect({ x: 0, y: 0, x2: 10, y2: 0 }, { x: 0, y: 1, x2: 10, y2: 1 })", "nil"},
        {"G.line_intersect({ x: 0, y: 0, x2: 2, y2: 2 }, { x: 10, y: 0, x2: 0, y2: 10 })", "nil"},
        {"G.line_intersect({ x: 0, y: 0, x2: 6, y2: 6 }, { x: 6, y: 0, x2: 0, y2: 6 })", "{:x=>3.0, :y=>3.0}"},
        {"[G.ray_test({ x: 5, y: 10 }, { x: 0, y: 0, x2: 10, y2: 0 }), G.ray_test({ x: 5, y: -10 }, { x: 0, y: 0, x2: 10, y2: 0 }), "
         "G.ray_test({ x: 5, y: 0 }, { x: 10, y: 0, x2: 0, y2: 0 })]", "[:left, :right, :on]"},
        {"G.line_normal({ x: 0, y: 0, x2: 10, y2: 0 }, { x: 4, y: 7 })", "{:x=>4.0, :y=>0.0}"},
        {"[G.point_on_line?({ x: 5, y: 0 }, { x: 0, y: 0, x2: 10, y2: 0 }), G.point_on_line?({ x: 5, y: 1 }, { x: 0, y: 0, x2: 10, y2: 0 })]",
         "[true, false]"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

// R is assigned inside the first row and read by later ones, so that row must stay ahead of them.
TEST_F(GeometryModule, RectsAndShapes)
{
    // Bounding boxes that only touch do intersect, unlike intersect_rect? with its default
    // tolerance. The circle at x 15 with radius 5 starts at 10 and touches R; at 15.5 it starts at
    // 10.5 and misses. Zooming keeps the centre: width 20 about 5 puts x at -5. Scaling keeps the
    // given anchor instead, so half size at 0.5 moves x by (10 - 5) * 0.5 = 2.5. rect? answers a
    // truthy value and not true, and circle? accepts a false radius. $logged_once is global, so
    // its expected single entry also depends on the rows before it.
    const geometry_eval_case cases[] = {
        {"R = { x: 0, y: 0, w: 10, h: 10 }; G.rect_to_line(R)", "{:x=>0, :y=>0, :x2=>9, :y2=>10}"},
        {"G.inside_rect?(R, R)", "true"},
        {"[G.intersect_bounding_box?(R, { x: 10, y: 0, w: 10, h: 10 }), G.intersect_rect?(R, { x: 10, y: 0, w: 10, h: 10 })]",
         "[true, false]"},
        {"G.intersect_bounding_box?(R, nil)", "nil"},
        {"[G.inside_bounding_box?({ x: 2, y: 2 }, R), G.inside_bounding_box?({ x: 1, y: 1, x2: 12, y2: 2 }, R)]", "[true, false]"},
        // A circle is tested by its bounding square.
        {"[G.intersect_bounding_box?({ x: 15, y: 5, radius: 5 }, R), G.intersect_bounding_box?({ x: 15.5, y: 5, radius: 5 }, R)]",
         "[true, false]"},
        {"G.zoom_rect(rect: R, ratio: 2)", "{:x=>-5.0, :y=>-5.0, :w=>20.0, :h=>20.0, :center=>{:x=>5.0, :y=>5.0}}"},
        {"G.zoom_rect(rect: R, w_px: 4)[:w]", "14.0"},
        {"G.scale_rect(R, 0.5, 0.5)", "{:x=>2.5, :y=>2.5, :w=>5.0, :h=>5.0}"},
        {"G.scale_rect([0, 0, 10, 10, :tail], 2)", "[0, 0, 20, 20, :tail]"},
        {"R.merge(percentage_x: 2, anchor_x: 1).scale_rect_extended[:x]", "-10"},
        {"G.rect_center_point({ x: 0, y: 0, w: 5, h: 5 })", "{:x=>2, :y=>2}"},
        {"G.rect_center_point({ x: 10, y: 10, w: 4, h: 4, anchor_x: 0.5 })", "{:x=>10.0, :y=>12.0}"},
        {"G.center({ x: 0, y: 0, x2: 4, y2: 2 })", "{:x=>2, :y=>1}"},
        {"G.center_inside_rect({ x: 0, y: 0, w: 2, h: 2, id: 1 }, R)", "{:x=>4.0, :y=>4.0, :w=>2, :h=>2, :id=>1}"},
        {"G.center_inside_rect_x({ x: 0, y: 0, w: 2, h: 2 }, R.merge(y: 3))", "{:x=>4.0, :y=>3, :w=>2, :h=>2}"},
        {"G.rect_to_lines(R).map { |l| [l[:x], l[:y], l[:x2], l[:y2]] }",
         "[[0.0, 0.0, 10.0, 0.0], [10.0, 0.0, 10.0, 10.0], [10.0, 10.0, 0.0, 10.0], [0.0, 10.0, 0.0, 0.0]]"},
        {"G.lerp_rect(R, { x: 10, y: 10, w: 20, h: 20 }, 0.5)[:x]", "5.0"},
        {"[G.to_square(10, 5, 5), $logged_once.map(&:first)]", "[[0.0, 0.0, 10, 10], [[:to_square]]]"},
        {"[G.rect?(R), G.rect?({ x: 1 }), G.circle?({ radius: false }), G.line?({ x2: 1, y2: 1 }), G.line?({ x2: 1 })]",
         "[10, nil, true, true, false]"},
        {"G.rect_to_circle({ x: 0, y: 0, w: 10, h: 4 })", "{:x=>5.0, :y=>2.0, :radius=>2}"},
        {"[G.intersect_circle?({ x: 0, y: 0, radius: 2 }, { x: 3, y: 0, radius: 1 }), "
         "G.intersect_circle?({ x: 0, y: 0, radius: 2 }, { x: 3.5, y: 0, radius: 1 })]", "[true, false]"},
        {"[G.circle_intersect_line?({ x: 5, y: 2, radius: 3 }, { x: 0, y: 0, x2: 10, y2: 0 }), "
         "G.circle_intersect_line?({ x: 5, y: 4, radius: 3 }, { x: 0, y: 0, x2: 10, y2: 0 }), "
         "G.circle_intersect_line?({ x: 12, y: 1, radius: 3 }, { x: 0, y: 0, x2: 10, y2: 0 })]", "[true, false, true]"},
        {"[G.vec2_normalize({ x: 0, y: 0 }), G.vec2_normalize({ x: 3, y: 4 })]", "[nil, {:x=>0.6, :y=>0.8}]"},
        {"[G.vec2_angle({ x: 0, y: -1 }), G.vec2_magnitude({ x: 3, y: 4 }), G.vec2_normal({ x: 1, y: 2 }), G.vec2_sub({ x: 1, y: 2 }, { x: 1, y: 1 })]",
         "[270.0, 5.0, {:x=>-2, :y=>1}, {:x=>0, :y=>1}]"},
        {"r2({ x: 0, y: 0 }.angle_to({ x: 0, y: 1 }))", "90.0"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

// Wrapped errors must keep the class of the original exception, so callers that rescue
// NoMethodError still catch it, while the message gains the function and its arguments.
TEST_F(GeometryModule, ErrorsKeepTheirClassAndNameTheFunction)
{
    // These texts are compared whole, including trailing newlines, so a change of wording or
    // spacing fails the row. The nil point_two prints as nothing in the distance message, whereas
    // rect_props prints the word nil.
    const geometry_eval_case cases[] = {
        {"G.distance({ x: 0, y: 0 }, nil)",
         "NoMethodError: :distance failed for point_one: {:x=>0, :y=>0} point_two .\nundefined method 'x'"},
        {"G.line_length({ x: 1, y: 2 })",
         "NoMethodError: * ERROR: Geometry.line_length for line x: 1, x2: nil, y: 2, y2: nil\nundefined method '-'\n"},
        {"G.line_slope({ x: 1, y: 1, x2: 1, y2: 1 })",
         "RuntimeError: * ERROR: Geometry::line_slope\n  I was given a line with zero length and can't compute its slope:\n"
         "  {:x=>1, :y=>1, :x2=>1, :y2=>1}\n"},
        {"G.rect_props(nil)",
         "NoMethodError: * ERROR: Geometry.rect_props for rect: nil.\nundefined method 'x'\n"},
        {"G.shift_line(5, 1, 1)", "RuntimeError: shift_line for 5 is not supported."},
        {"G.line_to_rect({ x: 0, y: 0, x2: 1, y2: 1 }, min_w: -1)",
         "RuntimeError: * ERROR: Geometry::line_rect\n  ~min_w~ and ~min_h~ must be greater than min\n"
         "  line:  {:x=>0, :y=>0, :x2=>1, :y2=>1}\n  min_w: -1\n  min_h: 0\n"},
        {"{ x: 1 }.angle_given_point(2)", "RuntimeError: :angle_given_point has been deprecated use :angle_from instead."},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
    // Giving both ratio and px is ambiguous, so zoom_rect raises instead of choosing one.
    std::string zoom = eval("G.zoom_rect(rect: { x: 0, y: 0, w: 1, h: 1 }, ratio: 2, px: 3)");
    // rfind with position 0 can match only at the very start, which makes this a prefix test; the
    // rest of the message is left open.
    EXPECT_EQ(zoom.rfind("RuntimeError: * ERROR: Geometry::zoom_rect failed to resolve parameters.\n", 0), 0u) << zoom;
    // The line is vertical, so its slope is infinite and no intercept can be computed. The error
    // raised inside is wrapped in one that names line_y_intercept.
    std::string intercept = eval("G.line_y_intercept({ x: 0, y: 0, x2: 0, y2: 5 })");
    EXPECT_EQ(intercept.rfind("RuntimeError: * ERROR: Geometry::line_y_intercept\nThe following exception was thrown", 0), 0u)
        << intercept;
    // The hint may stand anywhere after the wrapped exception, so this looks for it without fixing
    // its position.
    EXPECT_NE(intercept.find("Consider passing in ~replace_infinity: VALUE~"), std::string::npos);
    // A Hash with neither rect, line, circle nor point fields cannot be turned into a rect. The
    // message names the conversion helper, and find allows other text in front of it.
    std::string shape = eval("G.inside_bounding_box?({ a: 1 }, { x: 0, y: 0, w: 1, h: 1 })");
    EXPECT_NE(shape.find("* ERROR: Geometry::__shape_to_rect__\n  The shape {:a=>1} does not have enough"), std::string::npos) << shape;
    // The arguments are not rects at all, yet the deprecation message is still what comes back.
    EXPECT_EQ(eval("G.intersects_rect?(1, 2)").rfind("RuntimeError: intersects_rect? (with an \"s\") has been deprecated.", 0), 0u);
}

// Navigation is checked on a small grid whose items carry ids, so each answer prints as one
// symbol. item places columns and rows 20 apart with boxes 10 wide and high, leaving clear gaps
// between neighbours. lr and ud shorten the calls and wrap by default.
TEST_F(GeometryModule, NavigationMovesBetweenRowsAndWraps)
{
    // Two rows of three; the top row has the greater y.
    eval(R"RB(
        def item(id, col, row); { id: id, x: col * 20, y: row * 20, w: 10, h: 10 }; end
        A = item(:a, 0, 1); B = item(:b, 1, 1); C = item(:c, 2, 1)
        D = item(:d, 0, 0); E = item(:e, 1, 0); F = item(:f, 2, 0)
        ITEMS = [A, B, C, D, E, F]
        def lr(from, dir, wrap = true); G.rect_navigate_left_right(rect: from, rects: ITEMS, left_right: dir, wrap: wrap)[:id]; end
        def ud(from, dir, wrap = true); G.rect_navigate_up_down(rect: from, rects: ITEMS, up_down: dir, wrap: wrap)[:id]; end
    )RB");
    // Positive left_right moves right and positive up_down moves to a greater y. Without wrapping,
    // a move off the edge answers the starting item, and a direction of 0 does the same. wrap_y:
    // false also stops F from moving right, since that step would change rows. The row without a
    // rect answers :e, one right and one down from A. With using: the rect is read through box,
    // but the Struct itself is returned, which is why the row can call id on it.
    const geometry_eval_case cases[] = {
        {"lr(A, 1)", ":b"},
        {"lr(C, 1)", ":d"},          // the last of a row wraps to the leftmost of the row below
        {"lr(F, 1)", ":a"},          // the last row wraps to the leftmost of the top row
        {"lr(F, 1, false)", ":f"},
        {"lr(D, -1)", ":c"},         // the first of a row wraps to the rightmost of the row above
        {"lr(A, -1)", ":f"},
        {"lr(A, 0)", ":a"},
        {"ud(E, 1)", ":b"},
        {"ud(B, 1)", ":e"},          // wraps to the bottom row, nearest in x
        {"ud(B, 1, false)", ":b"},
        {"ud(B, -1)", ":e"},
        {"G.rect_navigate(rects: ITEMS, directional_vector: { x: 1, y: -1 })[:id]", ":e"},
        {"G.rect_navigate(rect: F, rects: ITEMS, left_right: 1, wrap_y: false)[:id]", ":f"},
        {"S = Struct.new(:box, :id); boxes = ITEMS.map { |i| S.new(i, i[:id]) }; "
         "G.rect_navigate_left_right(rect: boxes[0], rects: boxes, left_right: 1, using: :box).id", ":b"},
        {"G.rect_navigate_left_right(rect: nil, rects: ITEMS, left_right: 1)", "nil"},
    };
    // The helpers index the result with [:id], so an unexpected nil would fail its own row as an
    // error text and leave the other rows running.
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

}  // namespace
