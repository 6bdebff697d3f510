// Scene to screen, whole engine: fixture games under tests/games/scene_e2e_* draw through the
// real runtime, scene builder and renderer, photograph the frame through
// args.outputs.screenshots, and the PNGs are checked at chosen pixels.
#include <gtest/gtest.h>

#include <lodepng.h>
#include <stb/stb_image.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_runner.h"
#include "screenshot.h"

namespace {

const rgba BG = {10, 20, 30, 255};
const rgba RED = {255, 0, 0, 255};
const rgba GREEN = {0, 255, 0, 255};
const rgba BLUE = {0, 0, 255, 255};
const rgba WHITE = {255, 255, 255, 255};
const rgba YELLOW = {255, 255, 0, 255};

// 8 x 8: red top left, green top right, blue bottom left, white bottom right.
void write_quad_png(const std::string &path)
{
    std::vector<uint8_t> img;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            rgba c = y < 4 ? (x < 4 ? RED : GREEN) : (x < 4 ? BLUE : WHITE);
            img.insert(img.end(), {(uint8_t)c.r, (uint8_t)c.g, (uint8_t)c.b, 255});
        }
    engine_write_file(path, "");
    ASSERT_EQ(lodepng::encode(path, img, 8, 8), 0u);
}

struct expect_px {
    const char *what;
    int x, y;
    rgba want;
};

void check_areas(const shot &s, const std::vector<expect_px> &cases, int tolerance = 2)
{
    for (const expect_px &c : cases) {
        rgba got = s.area(c.x, c.y);
        EXPECT_TRUE(near(got, c.want, tolerance)) << c.what << " at (" << c.x << ", " << c.y << "): got " << got
                                                  << ", want " << c.want;
    }
}

// Runs a fixture game once; the PNGs it leaves are read by every test of the suite.
struct game_run {
    std::string dir;
    engine_run_result result;

    void run(const std::string &fixture, bool with_quad = false)
    {
        dir = engine_temp_game(fixture);
        if (with_quad) write_quad_png(dir + "/sprites/quad.png");
        result = engine_run({dir}, 30000);
    }

    void remove()
    {
        if (!dir.empty()) engine_remove_tree(dir);
        dir.clear();
    }

    ~game_run() { remove(); }
};

}  // namespace

// ---- every primitive kind, bottom-left origin ------------------------------------------------

class SceneE2EPrims : public ::testing::Test {
protected:
    static game_run game;
    static shot frame, keyed;

    static void SetUpTestSuite()
    {
        game.run("scene_e2e_prims", true);
        frame.load(game.dir + "/shots/frame.png");
        keyed.load(game.dir + "/shots/keyed.png");
    }

    static void TearDownTestSuite() { game.remove(); }

    void SetUp() override
    {
        ASSERT_EQ(game.result.exit_code, 0) << game.result.out << game.result.err;
        ASSERT_EQ(frame.w, 1280) << "no full-frame screenshot\n" << game.result.out;
        ASSERT_EQ(frame.h, 720);
    }
};

game_run SceneE2EPrims::game;
shot SceneE2EPrims::frame, SceneE2EPrims::keyed;

TEST_F(SceneE2EPrims, SolidsBordersAndLinesLandWhereTheGridSays)
{
    check_areas(frame, {
                           {"background", 640, 700, BG},
                           {"solid inside", 150, 630, RED},
                           {"solid left edge", 100, 600, RED},
                           {"left of solid", 99, 630, BG},
                           {"solid right edge", 199, 659, RED},
                           {"right of solid", 200, 630, BG},
                           {"above solid", 150, 660, BG},
                           // Anchors 0.5 move the rectangle by half its size.
                           {"anchored solid", 250, 570, GREEN},
                           {"anchored solid top right", 349, 629, GREEN},
                           {"where it would be unanchored", 370, 640, BG},
                           {"border left edge", 500, 620, BLUE},
                           {"border bottom edge", 550, 580, BLUE},
                           {"border right edge", 599, 620, BLUE},
                           {"border inside stays clear", 550, 620, BG},
                       });
    // Lines are placed as points: grid line y goes to row h - y.
    EXPECT_TRUE(near(frame.point(800, 620), YELLOW)) << frame.point(800, 620);
    EXPECT_TRUE(near(frame.point(800, 621), BG));
    EXPECT_TRUE(near(frame.point(800, 619), BG));
    EXPECT_TRUE(near(frame.point(910, 620), BG)) << "line runs past its end";
    // A line Hash with w and h but no y2 ends at x + w, y + h.
    EXPECT_TRUE(near(frame.area(1000, 600), {0, 255, 255, 255})) << frame.area(1000, 600);
    EXPECT_TRUE(near(frame.area(1001, 600), BG));
}

TEST_F(SceneE2EPrims, SpritesHonourSourceTileFlipRotationAndBlend)
{
    // Each sprite is 80 x 80 at y 400; quadrant centres are 20 in from the sprite's edges.
    struct quadrants {
        const char *what;
        int x;
        rgba top_left, top_right, bottom_left, bottom_right;
    } const cases[] = {
        {"plain", 100, RED, GREEN, BLUE, WHITE},
        {"source rect (top right quarter)", 200, GREEN, GREEN, GREEN, GREEN},
        {"flip horizontally", 300, GREEN, RED, WHITE, BLUE},
        {"flip vertically", 400, BLUE, WHITE, RED, GREEN},
        {"angle 90 (counter-clockwise)", 500, GREEN, WHITE, RED, BLUE},
        {"tile (bottom left quarter, from the top)", 600, BLUE, BLUE, BLUE, BLUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        check_areas(frame, {{"top left", c.x + 20, 460, c.top_left},
                            {"top right", c.x + 60, 460, c.top_right},
                            {"bottom left", c.x + 20, 420, c.bottom_left},
                            {"bottom right", c.x + 60, 420, c.bottom_right}});
    }
    check_areas(frame, {
                           // Added onto dark red: (100, 0, 0) + (0, 100, 0).
                           {"additive blend", 720, 440, {100, 100, 0, 255}},
                           // Alpha 128 over dark red: half of each.
                           {"alpha modulation", 760, 440, {50, 100, 0, 255}},
                       },
                3);
}

TEST_F(SceneE2EPrims, TrianglesFromAHashAndFromTheRuntimeAreFilled)
{
    check_areas(frame, {
                           {"hash triangle near its right angle", 110, 160, YELLOW},
                           {"hash triangle middle", 150, 200, YELLOW},
                           {"beyond its hypotenuse", 250, 300, BG},
                           {"runtime triangle near its right angle", 410, 160, {255, 0, 255, 255}},
                           {"runtime triangle beyond its hypotenuse", 550, 300, BG},
                       });
}

// Triangles as the docs write them name only their corners: each is filled in its colour, from
// a Hash in sprites or primitives, with or without a path, and from an object's variables.
TEST_F(SceneE2EPrims, TrianglesWithoutSourceCornersDrawInTheirColour)
{
    struct {
        const char *what;
        int x;
        rgba colour;
    } const cases[] = {
        {"sprite Hash, path :solid", 20, {0, 160, 90, 255}},
        {"sprite Hash, no path", 150, {200, 0, 200, 255}},
        {"primitive Hash, path :solid", 280, {0, 0, 200, 255}},
        {"primitive Hash, no path", 410, {200, 100, 0, 255}},
        {"object with instance variables", 750, {0, 200, 200, 255}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        check_areas(frame, {{"near the right angle", c.x + 10, 510, c.colour},
                            {"middle", c.x + 30, 525, c.colour},
                            {"beyond the hypotenuse", c.x + 90, 570, BG}});
    }
    // An image without source corners shows all of it, stretched over the bounding box.
    check_areas(frame, {{"image bottom left", 610, 510, BLUE},
                        {"image top left", 610, 565, RED},
                        {"image bottom right", 680, 505, WHITE},
                        {"beyond the image's hypotenuse", 690, 570, BG}});
}

TEST_F(SceneE2EPrims, RenderTargetIsDrawnThenUsedAsASprite)
{
    // The 100 x 100 target, drawn at 200 x 200: red left half on its blue background.
    check_areas(frame, {
                           {"left half", 950, 250, RED},
                           {"right half", 1050, 250, BLUE},
                           {"bottom left corner", 900, 150, RED},
                           {"top right corner", 1099, 349, BLUE},
                           {"outside", 1110, 250, BG},
                       });
}

TEST_F(SceneE2EPrims, ChromaKeyedScreenshotClearsAlphaWithinTheTolerance)
{
    ASSERT_EQ(keyed.w, 60);
    ASSERT_EQ(keyed.h, 20);
    // Black and (3, 3, 3) lie within 4 of the black key and become transparent; (9, 9, 9)
    // keeps its alpha. The colours themselves are kept.
    check_areas(keyed, {
                           {"black", 10, 10, {0, 0, 0, 0}},
                           {"near black", 30, 10, {3, 3, 3, 0}},
                           {"dark grey", 50, 10, {9, 9, 9, 255}},
                       },
                0);
}

// A screenshot that gives no colour key (a tolerance is not one) keeps every pixel opaque:
// black shapes and text are not hollowed out.
TEST_F(SceneE2EPrims, ScreenshotsWithoutAColourKeyKeepEveryPixelOpaque)
{
    check_areas(frame, {{"black square of the plain screenshot", 1110, 610, {0, 0, 0, 255}},
                        {"near black", 1130, 610, {3, 3, 3, 255}}},
                0);
    shot tolerance_only;
    ASSERT_TRUE(tolerance_only.load(game.dir + "/shots/tolerance_only.png"));
    check_areas(tolerance_only, {{"black", 10, 10, {0, 0, 0, 255}}, {"near black", 30, 10, {3, 3, 3, 255}}}, 0);
    int transparent = 0;
    for (size_t i = 3; i < frame.px.size(); i += 4) transparent += frame.px[i] != 255;
    EXPECT_EQ(transparent, 0);
}

// ---- centre origin ---------------------------------------------------------------------------

TEST(SceneE2ECentre, CentreOriginPlacesPrimitivesTargetsAndScreenshotsFromTheMiddle)
{
    game_run game;
    game.run("scene_e2e_centre");
    ASSERT_EQ(game.result.exit_code, 0) << game.result.out << game.result.err;
    shot s;
    ASSERT_TRUE(s.load(game.dir + "/shots/quarter.png")) << game.result.out;
    // The screenshot from (0, 0) to (640, 360) is the upper right quarter of the screen.
    ASSERT_EQ(s.w, 640);
    ASSERT_EQ(s.h, 360);
    check_areas(s, {
                       {"square at the origin", 0, 0, RED},
                       {"square top right", 99, 99, RED},
                       {"right of the square", 100, 50, BG},
                       {"straddling square, right half", 25, 175, BLUE},
                       {"right of the straddling square", 55, 175, BG},
                       // The target's own origin is its centre: its square fills the upper right quarter.
                       {"target lower left", 320, 120, BLUE},
                       {"target upper left", 320, 180, BLUE},
                       {"target upper right", 380, 180, RED},
                       {"target lower right", 380, 120, BLUE},
                   });
    EXPECT_TRUE(near(s.point(100, 250), YELLOW)) << s.point(100, 250);
}

// ---- letterboxing at a 4:3 window ------------------------------------------------------------

TEST(SceneE2ELetterbox, HdGameInA4By3WindowIsDrawnAtHalfSizeBetweenBars)
{
    game_run game;
    game.run("scene_e2e_letterbox");
    ASSERT_EQ(game.result.exit_code, 0) << game.result.out << game.result.err;
    shot s;
    ASSERT_TRUE(s.load(game.dir + "/shots/game.png")) << game.result.out;
    // 640 x 480 fits 1280 x 720 at scale 0.5, with 60-pixel bars above and below the game.
    ASSERT_EQ(s.w, 640);
    ASSERT_EQ(s.h, 360);
    // The screenshot covers exactly the game area: the bands sit on its first and last rows, so
    // drawing and capture agree on the bar offset and the scale.
    check_areas(s, {
                       {"bottom band, first row", 320, 0, RED},
                       {"bottom band, last row", 320, 19, RED},
                       {"above the bottom band", 320, 20, BG},
                       {"top band, last row", 320, 359, GREEN},
                       {"top band, first row", 320, 340, GREEN},
                       {"below the top band", 320, 339, BG},
                       {"middle square", 320, 180, BLUE},
                       {"middle square left edge", 300, 180, BLUE},
                       {"left of the middle square", 299, 180, BG},
                   });
}

// ---- the grid's origin must reach the renderer ----------------------------------------------

// Until the runtime's grid sends its origin (FFI::Draw#set_grid) at boot, a game that never
// touches the grid itself draws nothing; the fixtures above send it themselves.
TEST(SceneE2EGrid, AGameThatNeverSetsTheGridStillDraws)
{
    game_run game;
    game.dir = engine_temp_game("scene_e2e_prims");
    write_quad_png(game.dir + "/sprites/quad.png");
    std::string main_rb = engine_read_file(game.dir + "/app/main.rb");
    std::string call = "$loom.ffi_draw.set_grid(false) if t == 0";
    size_t at = main_rb.find(call);
    ASSERT_NE(at, std::string::npos);
    main_rb.erase(at, call.size());
    engine_write_file(game.dir + "/app/main.rb", main_rb);
    game.result = engine_run({game.dir}, 30000);
    ASSERT_EQ(game.result.exit_code, 0) << game.result.out << game.result.err;
    shot s;
    ASSERT_TRUE(s.load(game.dir + "/shots/frame.png"));
    check_areas(s, {{"solid", 150, 630, RED}, {"background", 640, 700, BG}});
}

// ---- a render target drawn as a sprite --------------------------------------------------------

TEST(SceneE2ERenderTarget, RenderTargetDrawnAsASpriteShowsWhatWasDrawnIntoIt)
{
    game_run game;
    game.run("scene_e2e_render_target");
    shot s;
    bool loaded = s.load(game.dir + "/shot.png");
    ASSERT_EQ(game.result.exit_code, 0) << game.result.out << game.result.err;
    ASSERT_TRUE(loaded) << game.result.out;
    ASSERT_EQ(s.w, 1280);
    ASSERT_EQ(s.h, 720);
    // The 40x40 target is drawn at (100, 100) scaled to 80x80: each of its squares covers 40x40.
    const rgba WINDOW = {230, 230, 230, 255};
    check_areas(s,
                {
                    {"the target's red square, bottom left", 120, 120, RED},
                    {"the target's green square, top right", 160, 160, GREEN},
                    {"the target's blue background", 160, 120, BLUE},
                    {"the target's blue background", 120, 160, BLUE},
                    {"the window's background outside the sprite", 50, 50, WINDOW},
                    {"the window's background right of the sprite", 200, 120, WINDOW},
                },
                0);
}
