// The console in a running engine: real SDL key and text events open it, type a sum and press
// Enter, and the photographed window shows the answer where the console draws its newest line.
#include <gtest/gtest.h>

#include "engine_in_process.h"

#include <SDL.h>

#include <cstdlib>
#include <sstream>

#include "render/render_context.h"
#include "screenshot.h"

namespace {

void push_text(const char *text)
{
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = current_render_context->window_id;
    SDL_strlcpy(e.text.text, text, sizeof(e.text.text));
    SDL_PushEvent(&e);
}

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
            push_text("`");
            stage = 1;
        } else if (stage == 1 && t >= 4) {
            // A press and its release within one tick count as a release only.
            engine_push_key(SDL_KEYUP, SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE);
            stage = 2;
        } else if (stage == 2 && t >= 8) {
            for (const char *c : {"1", " ", "+", " ", "2"}) push_text(c);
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

namespace {

struct window_pixels {
    int w = 0, h = 0;
    std::vector<uint8_t> px;

    // What the renderer last drew to the window (the main thread owns it between frames).
    void read()
    {
        SDL_Renderer *r = current_render_context->renderer;
        SDL_GetRendererOutputSize(r, &w, &h);
        px.assign((size_t)w * h * 4, 0);
        SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ABGR8888, px.data(), w * 4);
    }

    // Pixels of row `row` (from the top) near the colour.
    int count_near(int row, int r, int g, int b, int tolerance = 12) const
    {
        int n = 0;
        for (int x = 0; x < w; x++) {
            const uint8_t *p = &px[((size_t)row * w + x) * 4];
            if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance) n++;
        }
        return n;
    }
};

} // namespace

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
