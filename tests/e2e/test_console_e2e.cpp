// The console in a running engine: real SDL key and text events open it, type a sum and press
// Enter, and the photographed window shows the answer where the console draws its newest line.
#include <gtest/gtest.h>

#include "engine_in_process.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "render/render_context.h"
#include "screenshot.h"
#include "window_pixels.h"

namespace {

// Sum of colour differences between two windows of `width` columns over rows [top, bottom).
long window_diff(const shot &s, int x1, int x2, int width, int top, int bottom)
{
    long sum = 0;
    for (int row = top; row < bottom; row++)
        for (int dx = 0; dx < width; dx++) {
            rgba a = s.at_row(x1 + dx, row), b = s.at_row(x2 + dx, row);
            sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        }
    return sum;
}

int bright_pixels(const shot &s, int x, int width, int top, int bottom)
{
    int n = 0;
    for (int row = top; row < bottom; row++)
        for (int dx = 0; dx < width; dx++)
            if (s.at_row(x + dx, row).r > 128) n++;
    return n;
}

} // namespace

TEST(ConsoleEndToEnd, ToggleKeyTypingAndEnterShowTheAnswerInTheWindow)
{
    engine_in_process engine("console_e2e");
    int stage = 0;
    bool quit = engine.run([&](int32_t tick) {
        int32_t t = engine.since_ready(tick);
        if (t < 0) return;
        if (stage == 0 && t >= 2) {
            // The toggle key, as SDL delivers it: a key press and the character it types.
            engine_push_key(SDL_KEYDOWN, SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE);
            engine_push_text("`");
            stage = 1;
        } else if (stage == 1 && t >= 4) {
            // A press and its release within one tick count as a release only.
            engine_push_key(SDL_KEYUP, SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE);
            stage = 2;
        } else if (stage == 2 && t >= 8) {
            for (const char *c : {"1", " ", "+", " ", "2"}) engine_push_text(c);
            stage = 3;
        } else if (stage == 3 && t >= 30) {
            engine_push_key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN);
            stage = 4;
        } else if (stage == 4 && t >= 34) {
            engine_push_key(SDL_KEYUP, SDLK_RETURN, SDL_SCANCODE_RETURN);
            stage = 5;
        }
    }, 30000);
    ASSERT_TRUE(quit) << "the game never saw the answer in a fully open console";

    std::istringstream region(engine.read("region.txt"));
    int y_low = 0, y_high = 0;
    std::string prompt;
    region >> y_low >> y_high >> prompt;
    EXPECT_EQ(prompt, "\"\"") << "Enter leaves an empty prompt";
    shot image;
    ASSERT_TRUE(image.load(engine.dir + "/shots/console.png"));
    ASSERT_EQ(image.w, 1280);
    ASSERT_EQ(image.h, 720);
    // Grid y runs up, PNG rows down.
    int top = image.h - y_high, bottom = image.h - y_low;
    ASSERT_GT(bottom, top);
    ASSERT_GE(top, 0);
    // The console's newest line at x 10, a fresh "=> 3" at x 610 and "=> 4" at x 810.
    const int width = 100;
    EXPECT_GT(bright_pixels(image, 5, width, top, bottom), 20) << "the console drew text there";
    long same = window_diff(image, 5, 605, width, top, bottom);
    long wrong = window_diff(image, 5, 805, width, top, bottom);
    EXPECT_LT(same * 20, wrong) << "same=" << same << " wrong=" << wrong;
}

TEST(ConsoleEndToEnd, AnExceptionInTickOpensTheConsoleWithTheErrorAtTheTopOfTheWindow)
{
    engine_in_process engine("console_raise");
    window_pixels before, after;
    engine.run([&](int32_t tick) {
        int32_t t = engine.since_ready(tick);
        if (t < 0) return;
        // A slow frame may skip a tick: act once a step is reached.
        if (t >= 5 && before.w == 0) before.read();
        // The game raises at its tick 20; the console has slid in a second later.
        if (t >= 100 && after.w == 0) {
            after.read();
            current_clock.quit = 1;
        }
    });
    ASSERT_GT(before.w, 0);
    ASSERT_GT(after.w, 0);
    // Before: the game's colour across the top row.
    EXPECT_GT(before.count_near(2, 40, 60, 80), before.w * 9 / 10);
    // After: the error strip across the top with the error's red text on it.
    EXPECT_GT(after.count_near(2, 70, 0, 0), after.w * 9 / 10);
    int red_text = 0;
    for (int row = 0; row < 40; row++) red_text += after.count_near(row, 255, 80, 80, 60);
    EXPECT_GT(red_text, 50) << "the error's text is drawn in the strip";
    EXPECT_EQ(after.count_near(after.h / 2, 40, 60, 80), 0) << "the console covers the game";
}

namespace {

void push_mouse_motion(int x, int y)
{
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = current_render_context->window_id;
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
}

} // namespace

TEST(ConsoleEndToEnd, TheConsoleButtonIsDrawnAndAClickOnItOpensTheConsoleAndNotTheGame)
{
    engine_in_process engine("console_button");
    window_pixels before, after;
    int stage = 0;
    int32_t at = 0;
    engine.run([&](int32_t tick) {
        int32_t t = engine.since_ready(tick);
        if (t < 0) return;
        // The button: 50 pixels square, 55 from the right edge and 50 from the top of the grid.
        if (stage == 0 && t >= 5) {
            before.read();
            push_mouse_motion(before.col(1250), before.row(645));
            engine_push_mouse_button(SDL_MOUSEBUTTONDOWN, before.col(1250), before.row(645));
            stage = 1, at = t;
        } else if (stage == 1 && t >= at + 3) {
            engine_push_mouse_button(SDL_MOUSEBUTTONUP, before.col(1250), before.row(645));
            stage = 2, at = t;
        } else if (stage == 2 && t >= at + 70) {
            after.read();
            current_clock.quit = 1;
        }
    });
    ASSERT_TRUE(before.read_yet());
    ASSERT_TRUE(after.read_yet()) << "the engine stopped before the console could open";
    const window_pixels &b = before;
    int button = b.count_not_near(b.col(1225), b.col(1275), b.row(670), b.row(620), 40, 60, 80, 4);
    int beside = b.count_not_near(b.col(1100), b.col(1150), b.row(670), b.row(620), 40, 60, 80, 4);
    EXPECT_GT(button, (b.col(1275) - b.col(1225)) * (b.row(620) - b.row(670)) / 4) << "the button is drawn over the game";
    EXPECT_EQ(beside, 0) << "and nothing beside it";
    EXPECT_TRUE(after.near(after.col(640), after.row(360), 0, 0, 0, 4)) << "the console covers the game";
    EXPECT_FALSE(engine.exists("clicks.txt")) << "the game saw the click: " << engine.read("clicks.txt");
}

TEST(ConsoleEndToEnd, TheMenuButtonsKeepTheirBordersInASmallWindow)
{
    engine_in_process engine("console_button");
    window_pixels shown;
    int stage = 0;
    int32_t at = 0;
    engine.run([&](int32_t tick) {
        int32_t t = engine.since_ready(tick);
        if (t < 0) return;
        if (stage == 0 && t >= 2) {
            SDL_SetWindowSize(current_render_context->window, 960, 400);
            stage = 1, at = t;
        } else if (stage == 1 && t >= at + 3) {
            engine_push_key(SDL_KEYDOWN, SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE);
            stage = 2, at = t;
        } else if (stage == 2 && t >= at + 3) {
            engine_push_key(SDL_KEYUP, SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE);
            stage = 3;
        } else if (stage == 3 && engine.exists("menu.txt")) {
            stage = 4, at = t;
        } else if (stage == 4 && t >= at + 5) {
            shown.read();
            current_clock.quit = 1;
        }
    });
    ASSERT_TRUE(shown.read_yet()) << "the console never opened";
    ASSERT_EQ(shown.w, 960);
    ASSERT_EQ(shown.h, 400);
    float x, y, w, h;
    std::istringstream(engine.read("menu.txt")) >> x >> y >> w >> h;
    ASSERT_GT(w, 0);
    ASSERT_LT(shown.scale(), 0.6f);
    int left = shown.col(x) + 3, right = shown.col(x + w) - 3;
    auto edge_drawn = [&](float grid_y) {
        int row = shown.row(grid_y), best = 0;
        for (int r = row - 2; r <= row + 2; r++) best = std::max(best, shown.count_near(r, 255, 255, 255, 60, left, right));
        return best;
    };
    EXPECT_GE(edge_drawn(y + h), (right - left) * 8 / 10) << "the top edge";
    EXPECT_GE(edge_drawn(y), (right - left) * 8 / 10) << "the bottom edge";
}

// The console button shows in the window, but the game's own screenshots are of the game only.
TEST(ConsoleEndToEnd, TheConsoleButtonIsLeftOutOfTheGamesScreenshots)
{
    engine_in_process engine("console_button_shot");
    window_pixels shown;
    bool quit = engine.run([&](int32_t tick) {
        if (engine.since_ready(tick) >= 5 && !shown.read_yet()) shown.read();
    });
    ASSERT_TRUE(quit);
    ASSERT_TRUE(shown.read_yet());
    // The button: 50 pixels square, 55 from the right edge and 50 from the top of the grid.
    auto button_pixels = [](auto colour_at) {
        int differ = 0;
        for (int y = 55; y < 95; y++)
            for (int x = 1230; x < 1270; x++) differ += colour_at(x, y) ? 0 : 1;
        return differ;
    };
    int in_window = button_pixels([&](int x, int y) { return shown.near(shown.col(x), shown.row(720 - y), 40, 60, 80, 4); });
    EXPECT_GT(in_window, 100) << "the window shows the button";
    shot image;
    ASSERT_TRUE(image.load(engine.dir + "/shots/game.png"));
    ASSERT_EQ(image.w, 1280);
    int in_shot = button_pixels([&](int x, int y) { return near(image.at_row(x, y), rgba{40, 60, 80, 255}, 4); });
    EXPECT_EQ(in_shot, 0) << "the game's screenshot holds no button";
}

namespace {

// Runs the strip fixture in a mode; answers the window as it was with the console open, and the
// rows and width of the strip's first line (region.txt).
struct strip_run {
    window_pixels shown;
    int y_low = 0, y_high = 0, width = 0;

    void run(const std::string &mode)
    {
        engine_in_process engine("console_strip");
        engine_write_file(engine.dir + "/mode.txt", mode);
        int32_t seen = -1;
        engine.run([&](int32_t tick) {
            if (engine.since_ready(tick) < 0) return;
            if (seen < 0 && engine.exists("region.txt")) seen = tick;
            if (seen >= 0 && tick >= seen + 5 && !shown.read_yet()) {
                shown.read();
                current_clock.quit = 1;
            }
        });
        std::istringstream(engine.read("region.txt")) >> y_low >> y_high >> width;
    }

    // The strip's first line against the references drawn 200 (what it should show) and 300
    // (what it must not) grid pixels lower; answers {same, wrong}.
    std::pair<long, long> compare() const
    {
        const window_pixels &s = shown;
        int top = s.row(y_high), height = s.row(y_low) - top, x = s.col(5), w = s.col(width + 15) - x;
        return {s.diff(x, top, x, s.row(y_high - 200), w, height), s.diff(x, top, x, s.row(y_high - 300), w, height)};
    }
};

} // namespace

TEST(ConsoleEndToEnd, TheErrorStripShowsTheMessagesOwnSentenceNotTheKeyList)
{
    strip_run run;
    run.run("key");
    ASSERT_TRUE(run.shown.read_yet()) << "the console never showed the strip";
    ASSERT_GT(run.width, 100);
    ASSERT_GT(run.y_high - run.y_low, 5);
    int red_text = 0;
    for (int row = run.shown.row(run.y_high); row < run.shown.row(run.y_low); row++)
        red_text += run.shown.count_near(row, 255, 80, 80, 60);
    EXPECT_GT(red_text, 100) << "the strip has text";
    auto [same, wrong] = run.compare();
    EXPECT_LT(same * 10, wrong) << "same=" << same << " wrong=" << wrong;
}

TEST(ConsoleEndToEnd, TheErrorStripDrawsMarkupWithoutItsMarks)
{
    strip_run run;
    run.run("markup");
    ASSERT_TRUE(run.shown.read_yet()) << "the console never showed the strip";
    ASSERT_GT(run.width, 100);
    auto [same, wrong] = run.compare();
    EXPECT_LT(same * 10, wrong) << "same=" << same << " wrong=" << wrong;
}
