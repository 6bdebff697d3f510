// args.grid and args.layout in the real runtime: origins, host-position transforms, size reports,
// class-level forwarding, old grid names, and the layout's cell pattern in both orientations.
#include <gtest/gtest.h>

#include <string>

#include "runtime_fixture.h"
#include "host/cvar.h"
#include "host/metadata.h"

namespace {

class GridLayout : public RuntimeFixture {
protected:
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        // The metadata settings have to exist before a test forces a value into one, and some
        // tests do that before they boot.
        ASSERT_TRUE(register_metadata_cvars());
    }

    // Booting is left to the test body instead of SetUp, so that a test can force settings first
    // and have the runtime start with them.
    void boot_game() { boot("def tick args; end\n"); }
};

// One row of the layout table: the call is evaluated inside the layout, so it names methods
// without a receiver and may chain or collect several of them.
struct RectCase {
    const char *layout;  // Ruby expression of the layout under test
    const char *call;    // the call on it
    const char *expect;  // Ruby expression that must equal the answer
};

const char *landscape = "Loom::Layout.new(1280, 720, 16, 9, :landscape)";
const char *portrait = "Loom::Layout.new(720, 1280, 9, 16, :portrait)";

TEST_F(GridLayout, LayoutRectsMatchTheCellPatternInBothOrientations)
{
    boot_game();
    // Cells are 48 wide with a gutter of 4, so neighbours lie 52 apart. In landscape 24 columns
    // take 24 * 48 + 23 * 4 = 1244, leaving 18 on either side of 1280; 12 rows take 620, leaving
    // 50 above and below. Row 0 counts from the top while y grows upward, so its y is 720 - 50 -
    // 48 = 622, and row 11 lies at 622 - 11 * 52 = 50. Without the safe area the margin is one
    // gutter, 4. A pair such as col: [2, -1] starts at column 2 and ends one column short of the
    // last, which makes 21 columns.
    const RectCase cases[] = {
        {landscape, "rect(row: 0, col: 0)",
         "{x: 18, y: 622, w: 48, h: 48, center_x: 42, center_y: 646, center: {x: 42, y: 646}}"},
        {landscape, "rect(row: 11, col: 23).slice(:x, :y)", "{x: 1214, y: 50}"},
        {landscape, "rect(row: 0, col: 0, w: 24, h: 12).slice(:x, :y, :w, :h)", "{x: 18, y: 50, w: 1244, h: 620}"},
        {landscape, "rect({row: 0, col: 0, w: 24, h: 12}).slice(:x, :y, :w, :h)", "{x: 18, y: 50, w: 1244, h: 620}"},
        {landscape, "rect(:ignored, row: 1, col: 1, bogus: 3).slice(:x, :y)", "{x: 70, y: 570}"},
        {landscape, "rect(col: [2, 0]).slice(:x, :w)", "{x: 122, w: 22 * 48 + 21 * 4}"},
        {landscape, "rect(col: [2, -1])[:w]", "21 * 48 + 20 * 4"},
        {landscape, "rect(row: [0, 0])[:h]", "12 * 48 + 11 * 4"},
        {landscape, "rect(row: 0, col: 0, safe_area: false).slice(:x, :y)", "{x: 4, y: 668}"},
        {landscape, "rect(row: 0, col: 0, origin: :bottom_left, safe_area: false).slice(:x, :y)", "{x: 4, y: 4}"},
        {landscape, "rect(row: 0, col: 0, origin: :top_right, safe_area: false).slice(:x, :y)", "{x: 1228, y: 668}"},
        {landscape, "rect(row: 0, col: 0, origin: :bottom_right, safe_area: false).slice(:x, :y)", "{x: 1228, y: 4}"},
        {landscape, "rect(row: 0, col: 0, origin: :bottom_right).slice(:x, :y)", "{x: 1214, y: 50}"},
        {landscape, "rect(row: 0, col: 0, origin: :bottom_left).slice(:x, :y)", "{x: 18, y: 50}"},
        {landscape, "rect(row: 0, col: 0, origin: :top_right).slice(:x, :y)", "{x: 1214, y: 622}"},
        {landscape, "rect(w: 0, h: 0).slice(:w, :h)", "{w: 0, h: 0}"},
        {landscape, "rect(w: 1, include_gutter: true).slice(:x, :y, :w, :h)", "{x: 14, y: 618, w: 56, h: 56}"},
        {landscape, "rect(w: 1, include_col_gutter: true).slice(:x, :y, :w, :h)", "{x: 14, y: 622, w: 56, h: 48}"},
        {landscape, "rect(row_from_bottom: 0, col_from_right: 0).slice(:x, :y)", "{x: 1214, y: 50}"},
        {landscape, "rect(w: 5, h: 5, max_width: 2, max_height: 1).slice(:w, :h)", "{w: 100, h: 48}"},
        {landscape, "rect(dx: 3, dy: -2, merge: {id: :a}).slice(:x, :y, :id)", "{x: 21, y: 620, id: :a}"},
        {landscape, "rect(row: nil, col: nil, w: nil, h: nil).slice(:x, :y, :w, :h)", "{x: 18, y: 622, w: 48, h: 48}"},
        {landscape, "rect(layout_h: 1000)[:y]", "902"},
        {landscape, "control_rect", "{x: 18, y: 52, w: 1244, h: 621}"},
        {landscape, "safe_area_corrections",
         "{top_left: {dx: -14, dy: 46}, bottom_left: {dx: -14, dy: 46}, top_right: {dx: 14, dy: 46}, "
         "bottom_right: {dx: 14, dy: 46}}"},
        {landscape, "[row(0), row_from_bottom(1), col(1), col_from_right(0), w(2), h(2)]",
         "[674, 102, 70, 1214, 100, 100]"},
        {landscape, "[row_count, col_count, row_max_index, col_max_index]", "[12, 24, 11, 23]"},
        {portrait, "rect(row: 0, col: 0).slice(:x, :y, :w, :h)", "{x: 50, y: 1214, w: 48, h: 48}"},
        {portrait, "rect(row: 23, col: 11).slice(:x, :y)", "{x: 622, y: 18}"},
        {portrait, "rect(row: 0, col: 0, safe_area: false).slice(:x, :y)", "{x: 4, y: 1228}"},
        {portrait, "safe_area_corrections",
         "{top_left: {dx: -46, dy: 14}, bottom_left: {dx: -46, dy: 14}, top_right: {dx: 46, dy: 14}, "
         "bottom_right: {dx: 46, dy: 14}}"},
        {portrait, "[row_count, col_count]", "[24, 12]"},
        {portrait, "control_rect", "{x: 50, y: 15, w: 620, h: 1250}"},
    };
    for (const RectCase &c : cases) {
        // instance_eval makes the layout self, which is what lets a row hold a bare call or an
        // array of several calls.
        EXPECT_RUBY(std::string(c.layout) + ".instance_eval { " + c.call + " }", c.expect);
    }
}

TEST_F(GridLayout, LayoutFollowsTheGridOriginAndAllscreenOffsets)
{
    boot_game();
    // The runtime feeds the grid's left and bottom into the layout every tick.
    eval("$grid.origin_center!");
    // The new origin reaches the layout with a tick, so the rects are read after one step.
    steps(1);
    // The centre origin moves the bottom-left cell origin by half the screen: 18 - 640 = -622 and
    // 622 - 360 = 262.
    EXPECT_RUBY("$layout.rect(row: 0, col: 0).slice(:x, :y)", "{x: -622, y: 262}");
    EXPECT_RUBY("$layout.origin_name", ":center");
    eval("$grid.origin_bottom_left!");
    steps(1);
    // Comparing inside Ruby lets 18.0 pass for 18; the grid's edges can be floats, and the text of
    // the two would differ.
    EXPECT_RUBY("$layout.rect(row: 0, col: 0).slice(:x, :y) == {x: 18, y: 622}", "true");
    eval("$grid.allscreen_offset_x = 10; $grid.allscreen_offset_y = 20");
    // No step is needed after setting the offsets. They add to the plain position along with dx:
    // 18 + 10 + 1 = 29 and 622 + 20 = 642. The allscreen: true form below gives the same without
    // dx, so 28.
    EXPECT_RUBY("$layout.allscreen_rect(row: 0, col: 0, dx: 1).slice(:x, :y) == {x: 29, y: 642}", "true");
    EXPECT_RUBY("$layout.rect(row: 0, col: 0, allscreen: true).slice(:x, :y) == {x: 28, y: 642}", "true");
}

TEST_F(GridLayout, RectsWrapByTheArgumentSizeAndItemsMaySupplyTheirOwn)
{
    boot_game();
    // Two items of width 10 fill columns 0 to 19; a third would end at column 30, past the 24
    // there are, so it starts row 1.
    EXPECT_RUBY("$layout.rects([{}, {}, {}], w: 10).map { |r| r[:layout].slice(:row, :col) }", "[{row: 0, col: 0}, {row: 0, col: 10}, {row: 1, col: 0}]");
    // Going down a column, the first item takes rows 10 and 11. The next would start at row 12,
    // which does not exist, so it moves to column 1 and back to the starting row 10, not to row 0.
    EXPECT_RUBY("$layout.rects([1, 2], direction: :col, row: 10, h: 2).map { |r| r[:layout].slice(:row, :col) }", "[{row: 10, col: 0}, {row: 10, col: 1}]");
    // The first item's own w of 3 wins over the default and pushes the second item to column 3,
    // while h: 2 from the shared arguments still applies. The second item falls back to one cell,
    // 48 wide.
    EXPECT_RUBY("r = $layout.rects([{id: 1, rect_args: {w: 3}}, {id: 2}], h: 2)\n"
                   "[r[0][:item][:id], r[0][:layout], r[1][:layout][:col], r[1][:w]]", "[1, {row: 0, col: 0, w: 3, h: 2, include_row_gutter: false, include_col_gutter: false}, 3, 48]");
    // The item's own keys are not mixed into the rect, so slicing :a finds nothing; the item is
    // reached through :item.
    EXPECT_RUBY("$layout.rects([{a: 1}])[0].slice(:x, :y, :a)", "{x: 18, y: 622}");
    EXPECT_RUBY("[$layout.rects(nil), $layout.rects([])]", "[[], []]");
}

TEST_F(GridLayout, RectGroupPointOffsetsAndCentering)
{
    boot_game();
    // Column 2 starts at 18 + 2 * 52 = 122, and dcol: 2 moves the next member 104 further, to 226.
    // Two cells and the gutter between them make the width 100.
    EXPECT_RUBY("$layout.rect_group(row: 1, col: 2, dcol: 2, w: 2, h: 1, group: [{id: :a}, {id: :b}])"
                   ".map { |r| r.slice(:id, :x, :y, :w) }", "[{id: :a, x: 122, y: 570, w: 100}, {id: :b, x: 226, y: 570, w: 100}]");
    // Labels shift right by half or all of their width by alignment.
    EXPECT_RUBY("$layout.rect_group(w: 2, h: 1, group: [{primitive_marker: :label, alignment_enum: 1},"
                   " {primitive_marker: :label, alignment_enum: 2}, {primitive_marker: :label}]).map { |r| r[:x] }", "[68, 118, 18]");
    EXPECT_RUBY("$layout.rect_group(row_from_bottom: 0, col_from_right: 1, w: 1, h: 1, group: [{}])[0].slice(:x, :y)", "{x: 1162, y: 50}");
    // Four items of 2 columns take 8 of the 24, so centring them leaves (24 - 8) / 2 = 8 columns
    // in front, and x is 18 + 8 * 52 = 434. The offset is a float, hence to_f on the expected
    // side.
    EXPECT_RUBY("$layout.rect_group(col_offset: {count: 4, w: 2}, w: 2, h: 1, group: [{}])[0][:x]", "(18 + 8 * 52).to_f");
    // The offset is half of the cells left over: (12 - 3 * 2) / 2 = 3.0 rows and (24 - 5) / 2 =
    // 9.5 columns. count and length are both accepted, and with neither the result is the middle,
    // 12.0.
    EXPECT_RUBY("[$layout.calc_row_offset(count: 3, h: 2), $layout.calc_col_offset(length: 5),"
                   " $layout.calc_col_offset]", "[3.0, 9.5, 12.0]");
    // Cell (1, 1) has its corner at 70, 570. An anchor is a fraction of the cell, so 0.5 adds 24
    // across and 1 adds the full 48 upward.
    EXPECT_RUBY("$layout.point(row: 1, col: 1, col_anchor: 0.5, row_anchor: 1).slice(:x, :y)", "{x: 94.0, y: 618}");
    // The first rect moves and keeps its size; the second is the reference. Its centre is (30,
    // 35), and taking off half of 100 by 50 gives (-20, 10).
    EXPECT_RUBY("$layout.rect_center({x: 0, y: 0, w: 100, h: 50}, {x: 10, y: 20, w: 40, h: 30})", "{x: -20.0, y: 10.0, w: 100, h: 50}");
}

TEST_F(GridLayout, FontSizesAndSerialization)
{
    boot_game();
    // The medium size is 70 percent of the cell height converted to points, about 25.2. The
    // comparison has a tolerance because the conversion factor is a rounded decimal.
    EXPECT_RUBY("($layout.font_size_med - 48 / 1.33333 * 0.7).abs < 0.0001", "true");
    // Sizes 0 and 1 give the same result, and from the next line size 2 is one eleventh of the
    // medium size.
    EXPECT_RUBY("$layout.font_relative_size_enum(0) == $layout.font_relative_size_enum(1)", "true");
    EXPECT_RUBY("($layout.font_relative_size_enum(2) - $layout.font_size_med / 11).abs < 0.0001", "true");
    EXPECT_RUBY("[$layout.font_px_to_pt(24), ($layout.font_pt_to_px(18) - 23.999994).abs < 0.0001]", "[18, true]");
    // The expected hash is turned to text by the same interpreter, so the test does not depend on
    // how that interpreter prints hashes. Key order still counts.
    EXPECT_EQ(eval("$layout.to_s"),
              eval("{w: 1280, h: 720, aspect_ratio_w: 16, aspect_ratio_h: 9, orientation: :landscape, gutter_left: 18,"
                   " gutter_right: 18, gutter_top: 47, gutter_bottom: 52, cell_size: 48, gutter: 4}.to_s"));
}

TEST_F(GridLayout, ReinitializeFollowsAnOrientationFlipButKeepsMemoisedRects)
{
    boot_game();
    // This first call fills the memo for the landscape control rect, which the check after the
    // flip relies on.
    EXPECT_RUBY("$layout.control_rect[:w]", "1244");
    // The grid and the orientation are changed by hand first, since orientation_changed! takes no
    // arguments and has to find the new values in place.
    eval("$grid.w = 720; $grid.h = 1280; $grid.__aspect_ratio_w__ = 9; $grid.__aspect_ratio_h__ = 16\n"
         "$loom.instance_variable_set(:@orientation, :portrait)\n"
         "Loom::Layout.orientation_changed!");
    EXPECT_RUBY("[$layout.row_count, $layout.col_count, $layout.orientation, $layout.aspect_ratio_w]", "[24, 12, :portrait, 9]");
    EXPECT_RUBY("$layout.rect(row: 0, col: 0).slice(:x, :y)", "{x: 50, y: 1214}");
    // A freshly computed portrait control rect would be 620 wide. The old 1244 shows that the memo
    // survives the flip although cell rects already follow it.
    EXPECT_RUBY("$layout.control_rect[:w]", "1244");
    EXPECT_RUBY("[$layout.portrait?, $layout.landscape?]", "[true, false]");
    eval("$layout.reset");
    EXPECT_RUBY("$layout.rect(row: 0, col: 0).slice(:x, :y)", "{x: 50, y: 1214}");
}

TEST_F(GridLayout, DebugPrimitivesAreCachedPerColourAndOrigin)
{
    boot_game();
    // The caption checked further down prints the texture scale, where 125 reads as 1.25.
    eval("$grid.allscreen_w = 1280; $grid.allscreen_offset_x = 0; $grid.allscreen_offset_y = 0;"
         " $grid.texture_scale_enum = 125");
    // Three primitives for each of the 24 * 12 cells make 864, and the other groups add 17, so 881
    // in all. equal? compares identity: a second call must hand back the same array, not an equal
    // copy.
    EXPECT_RUBY("p = $layout.debug_primitives; [p.length, p.equal?($layout.debug_primitives)]",
              "[" + std::to_string(24 * 12 * 3 + 6 + 6 + 1 + 4) + ", true]");
    EXPECT_RUBY("$layout.debug_primitives.find { |p| p[:id] == :row_0_col_0_border }"
                   ".slice(:x, :y, :w, :h, :r, :a, :primitive_marker)", "{x: 18, y: 622, w: 48, h: 48, r: 0, a: 255, primitive_marker: :border}");
    // Cell (2, 3) has its corner at 18 + 3 * 52 = 174 and 622 - 2 * 52 = 518, which is the label's
    // text, while the label itself sits at the centre, 24 further both ways.
    EXPECT_RUBY("$layout.debug_primitives.find { |p| p[:id] == :row_2_col_3_px_label }.slice(:x, :y, :text, :anchor_y)", "{x: 198, y: 542, text: \"174,518\", anchor_y: 0.0}");
    EXPECT_RUBY("$layout.debug_primitives.find { |p| p[:id] == :crosshair_top }.slice(:x, :y, :w)", "{x: 640, y: 720, w: 1280}");
    // The safe area printed here is the block of cells widened by one gutter on all sides: 18 - 4
    // = 14, 50 - 4 = 46, 1244 + 8 = 1252 and 620 + 8 = 628.
    EXPECT_RUBY("$layout.debug_primitives.find { |p| p[:id] == :single_cell_label }[:text]", "\"scaling: [1.25] safe area: [14,46,1252,628] cell: [48,48] cell 2X: [100,100]\"");
    // Colour options select a separate cached set; without that, a call with inverted colours
    // would get back the primitives drawn in the default ones.
    EXPECT_RUBY("p = $layout.debug_primitives; q = $layout.debug_primitives(invert_colors: true, a: 80)\n"
                   "[p.equal?(q), q[0][:r], q[0][:a]]", "[false, 255, 80]");
    // The options are the same before and after, so the new array can come only from the changed
    // origin: its first x is now 18 - 640 = -622.
    EXPECT_RUBY("p = $layout.debug_primitives(invert_colors: true, a: 80)\n"
                   "$layout.tick_before(-640, -360, 1280, 720, 16, 9, :landscape, :center)\n"
                   "q = $layout.debug_primitives(invert_colors: true, a: 80)\n"
                   "[p.equal?(q), q[0][:x]]", "[false, -622]");
    eval("$grid.allscreen_offset_x = 40; $grid.allscreen_offset_y = 10");
    // The centre origin set by the previous check still holds, so the offsets add to -622 and 262.
    EXPECT_RUBY("$layout.debug_primitives(allscreen: true, invert_colors: true, a: 80)[0].slice(:x, :y)", "{x: -582, y: 272}");
}

TEST_F(GridLayout, OriginsSetEdgesAndTellTheRenderer)
{
    boot_game();
    // Recording starts after boot, so the call lists below hold what the tests themselves cause.
    record_draw_calls();
    // With the origin at the bottom left the render origin is 720 down: Ruby's y grows upward and
    // the renderer's downward, so 0 maps to the lower edge.
    EXPECT_RUBY("[$grid.origin_name, $grid.left, $grid.right, $grid.bottom, $grid.top, $grid.center,"
                   " $grid.render_origin_x, $grid.render_origin_y]", "[:bottom_left, 0.0, 1280, 0.0, 720, {x: 640, y: 360}, 0.0, 720]");
    eval("$grid.origin_center!");
    EXPECT_RUBY("[$grid.left, $grid.right, $grid.bottom, $grid.top, $grid.render_origin_x, $grid.render_origin_y,"
                   " $grid.center, $grid.x, $grid.y, $grid.origin_center?]", "[-640, 640, -360, 360, 640, 360, {x: 0.0, y: 0.0, w: 0, h: 0}, -640, -360, true]");
    // transform goes from grid to renderer coordinates and untransform goes back. y is mirrored,
    // 360 - 0 = 360, while x is only shifted, -640 + 640 = 0.
    EXPECT_RUBY("[$grid.transform_y(0), $grid.untransform_y(360), $grid.transform_x(-640), $grid.untransform_x(0)]", "[360.0, 0.0, 0, -640]");
    // Switching to the centre tells the renderer twice, and repeating it, as the next check shows,
    // tells it once. A change in either count means the calls to the renderer have changed.
    EXPECT_RUBY("$rec.calls", "[[:set_grid, true], [:set_grid, true]]");
    eval("$rec.calls.clear; $grid.origin_center!");
    EXPECT_RUBY("$rec.calls", "[[:set_grid, true]]");
    // The two forms run back to back: the first changes the origin and reports it, and the second
    // finds it already set and stays silent.
    eval("$rec.calls.clear; $grid.__origin_bottom_left__!; $grid.origin_bottom_left!");
    EXPECT_RUBY("[$rec.calls, $grid.origin_bottom_left?, $grid.transform_y(0), $grid.untransform_y(720)]", "[[[:set_grid, false]], true, 720.0, 0.0]");
    // With force the origin is set and reported; the same call without force right after finds the
    // centre already in place and adds nothing.
    eval("$rec.calls.clear; $grid.__origin_center__!(force: true); $grid.__origin_center__!");
    EXPECT_RUBY("$rec.calls", "[[:set_grid, true]]");
    // An odd width puts the extra unit on the left.
    EXPECT_RUBY("$grid.w = 1281; $grid.origin_center!(force: true); [$grid.left, $grid.right, $grid.w_half]", "[-641, 640, 640]");
}

TEST_F(GridLayout, SizeReportsFillTheGridAndFlipTheOrientation)
{
    // The spaces around the names are deliberate, since the list must come out as clean symbols.
    // The setting names both orientations before the runtime boots.
    cvar_force_set("game_metadata.orientation", " landscape, portrait ");
    boot_game();
    EXPECT_RUBY("$grid.supported_orientations", "[:landscape, :portrait]");
    eval("$loom.windowevent_size_changed(1280, 720, 1280, 720, 2560, 1440, 0, 0, 2.0, 200, 2.0, 2.0, 60.0,"
         " {aspect_mode: 0, aspect_size: 720, aspect_ratio_w: 16, aspect_ratio_h: 9})");
    // The pixel size and the logical size are kept apart: 2560 by 1440 pixels for a 1280 by 720
    // grid, at a texture scale of 2.0.
    EXPECT_RUBY("[$grid.w_px, $grid.h_px, $grid.rect_px, $grid.allscreen_rect, $grid.texture_scale,"
                   " $grid.aspect_ratio_w, $grid.aspect_ratio_h, $grid.x_px, $grid.y_px]", "[2560, 1440, {x: 0, y: 0, w: 2560, h: 1440}, {x: 0, y: 0, w: 1280, h: 720}, 2.0, 16, 9, 0, 0]");
    // A tall window flips the grid to portrait and the layout with it.
    eval("$loom.windowevent_size_changed(720, 1280, 720, 1280, 720, 1280, 0, 0, 1.0, 100, 1.0, 1.0, 60.0,"
         " {aspect_mode: 0, aspect_size: 720, aspect_ratio_w: 9, aspect_ratio_h: 16})");
    // These values are read without a step in between, so the grid itself flips as soon as the
    // report arrives.
    EXPECT_RUBY("[$grid.orientation, $grid.portrait?, $grid.orientation_changed, $grid.aspect_ratio_w,"
                   " $grid.aspect_ratio_h, $grid.w, $grid.h]", "[:portrait, true, true, 9, 16, 720, 1280]");
    // The layout takes the new size at the next tick, safe-area corrections included.
    steps(1);
    EXPECT_RUBY("[$layout.row_count, $layout.col_count]", "[24, 12]");
    EXPECT_RUBY("$layout.rect(row: 0, col: 0).slice(:x, :y) == {x: 50, y: 1214}", "true");
    EXPECT_RUBY("$layout.rect(row: 0, col: 0, safe_area: false).slice(:x, :y) == {x: 4, y: 1228}", "true");
    // Even outside the safe area one gutter stays free at the edge: 720 - 4 = 716, less the cell's
    // width.
    EXPECT_RUBY("$layout.rect(row: 0, col: 0, origin: :bottom_right, safe_area: false).slice(:x, :y) == {x: 716 - 48, y: 4}", "true");
}

TEST_F(GridLayout, SupportedOrientationsPreferThePlatformsOwnSetting)
{
    cvar_force_set("game_metadata.orientation", "landscape");
    cvar_force_set("game_metadata.orientation_ios", "portrait,landscape");
    boot_game();
    // The iOS setting is present but the platform is not iOS, so the general setting answers.
    EXPECT_RUBY("$grid.supported_orientations", "[:landscape]");
    // A new grid is made for each further platform because $grid has already given its answer. The
    // order in the setting is kept, portrait first.
    EXPECT_RUBY("g = Loom::Grid.new($loom, 1280, 720); $loom.platform = 'iOS'; g.supported_orientations", "[:portrait, :landscape]");
    // Android has no setting of its own in this test, so it falls back to the general one.
    EXPECT_RUBY("g = Loom::Grid.new($loom, 1280, 720); $loom.platform = 'Android'; g.supported_orientations", "[:landscape]");
}

TEST_F(GridLayout, HdFlagsAreReadUntilTrue)
{
    boot_game();
    EXPECT_RUBY("[$grid.hd?, $grid.highdpi?]", "[false, false]");
    cvar_force_set("game_metadata.hd", "true");
    // Both flags were read as false above, yet the new setting is seen at once, so a false answer
    // is not remembered.
    EXPECT_RUBY("[$grid.hd?, $grid.hd, Loom::Grid.hd?]", "[true, true, true]");
    cvar_force_set("game_metadata.hd", "false");
    // A true answer is remembered: turning the setting off afterwards no longer changes it.
    EXPECT_RUBY("$grid.hd?", "true");
}

TEST_F(GridLayout, TheClassForwardsToTheCurrentGridAndLayout)
{
    boot_game();
    EXPECT_RUBY("[Loom::Grid.w, Loom::Grid.rect, Loom::Grid.origin_name, Loom::Grid.supported_orientations.class]", "[1280, {x: 0.0, y: 0.0, w: 1280, h: 720}, :bottom_left, Array]");
    EXPECT_RUBY("Loom::Grid.letterbox = false; [$grid.letterbox, Loom::Grid.letterbox?]", "[false, false]");
    EXPECT_RUBY("Loom::Grid.origin_center!; $grid.origin_name", ":center");
    // respond_to? has to agree with the forwarding, setters included, or callers that ask first
    // would skip names that work.
    EXPECT_RUBY("Loom::Grid.respond_to?(:allscreen_w_pt=)", "true");
    // An unknown name must fail with that name in the message instead of vanishing in the
    // forwarding.
    EXPECT_NE(eval("Loom::Grid.no_such_thing").find(":no_such_thing method missing"), std::string::npos);
    EXPECT_RUBY("[Loom::Layout.row_count, Loom::Layout.rect(row: 0, col: 0)[:x]]", "[12, 18]");
    EXPECT_NE(eval("Loom::Layout.no_such_thing").find(":no_such_thing method missing"), std::string::npos);
}

TEST_F(GridLayout, OldGridNamesWarnOnceAndForward)
{
    boot_game();
    // The two values differ, so an old name forwarded to the wrong attribute gives a visibly wrong
    // number.
    eval("$grid.allscreen_w = 1400; $grid.allscreen_w_pt = 900");
    // Discards what was logged so far, so that the counts below cover just the renamed calls.
    logs();
    // hd_width is read twice on purpose: both reads must return the value, but only one warning
    // may be logged.
    EXPECT_RUBY("[$grid.hd_width, $grid.hd_width, $grid.allscreen_width, $grid.window_w, $grid.name]", "[1400, 1400, 1400, 900, :bottom_left]");
    std::string log = logs();
    auto count = [&](const std::string &needle) {
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("~Grid#hd_width~ has been renamed. Use ~Grid#allscreen_w~ instead.\n"), 1u) << log;
    EXPECT_EQ(count("~Grid#allscreen_width~ has been renamed."), 1u) << log;
    EXPECT_EQ(count("~Grid#window_w~ has been renamed. Use ~Grid#w_pt~ instead(or ~Grid#w_points~).\n"), 1u) << log;
    // A renamed setter has to pass its value on, and it warns under its own name, with the equals
    // sign.
    eval("$grid.hd_offset_x = 7");
    EXPECT_RUBY("$grid.allscreen_offset_x", "7");
    EXPECT_NE(logs().find("~Grid#hd_offset_x=~ has been renamed. Use ~Grid#allscreen_offset_x=~ instead.\n"),
              std::string::npos);
}

TEST_F(GridLayout, ArgsCreatesAPortraitLayoutFromThePortraitGrid)
{
    boot_game();
    // The layout is built from the portrait grid's own numbers. Twelve columns take 620 of the 720
    // width, which leaves the 50 in front of column 0.
    EXPECT_RUBY("g = Loom::Grid.new($loom, 720, 1280); g.__aspect_ratio_w__ = 9; g.__aspect_ratio_h__ = 16\n"
                   "l = Loom::Layout.new(g.w, g.h, g.aspect_ratio_w, g.aspect_ratio_h, :portrait)\n"
                   "[g.center, l.aspect_ratio_w, l.aspect_ratio_h, l.rect(row: 0, col: 0)[:x]]", "[{x: 360, y: 640}, 9, 16, 50]");
}

}  // namespace
