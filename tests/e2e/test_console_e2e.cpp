// The console in a running engine: real SDL key and text events open it, type a sum and press
// Enter, and the photographed window shows the answer where the console draws its newest line.
#include <gtest/gtest.h>

#include "engine_in_process.h"

#include <SDL.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <sstream>

#include "render/render_context.h"

namespace {

void push_text(const char *text)
{
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = current_render_context->window_id;
    SDL_strlcpy(e.text.text, text, sizeof(e.text.text));
    SDL_PushEvent(&e);
}

struct image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;

    bool load(const std::string &path)
    {
        int n = 0;
        stbi_uc *data = stbi_load(path.c_str(), &w, &h, &n, 4);
        if (!data) return false;
        px.assign(data, data + (size_t)w * h * 4);
        stbi_image_free(data);
        return true;
    }

    // Sum of colour differences between two windows of `width` columns over rows [top, bottom).
    long diff(int x1, int x2, int width, int top, int bottom) const
    {
        long sum = 0;
        for (int row = top; row < bottom; row++)
            for (int dx = 0; dx < width; dx++)
                for (int c = 0; c < 3; c++)
                    sum += std::abs(px[((size_t)row * w + x1 + dx) * 4 + c] - px[((size_t)row * w + x2 + dx) * 4 + c]);
        return sum;
    }

    int bright(int x, int width, int top, int bottom) const
    {
        int n = 0;
        for (int row = top; row < bottom; row++)
            for (int dx = 0; dx < width; dx++)
                if (px[((size_t)row * w + x + dx) * 4] > 128) n++;
        return n;
    }
};

} // namespace

TEST(ConsoleEndToEnd, ToggleKeyTypingAndEnterShowTheAnswerInTheWindow)
{
    engine_in_process engine("console_e2e");
    int32_t start = -1;
    int stage = 0;
    bool quit = engine.run([&](int32_t tick) {
        if (start < 0) {
            if (!engine.exists("ready.txt")) return;
            start = tick;
        }
        int32_t t = tick - start;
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
    image shot;
    ASSERT_TRUE(shot.load(engine.dir + "/shots/console.png"));
    ASSERT_EQ(shot.w, 1280);
    ASSERT_EQ(shot.h, 720);
    // Grid y runs up, PNG rows down.
    int top = shot.h - y_high, bottom = shot.h - y_low;
    ASSERT_GT(bottom, top);
    ASSERT_GE(top, 0);
    // The console's newest line at x 10, a fresh "=> 3" at x 610 and "=> 4" at x 810.
    const int width = 100;
    EXPECT_GT(shot.bright(5, width, top, bottom), 20) << "the console drew text there";
    long same = shot.diff(5, 605, width, top, bottom);
    long wrong = shot.diff(5, 805, width, top, bottom);
    if (same * 20 >= wrong) system(("cp " + engine.dir + "/shots/console.png /tmp/console_fail.png").c_str());
    EXPECT_LT(same * 20, wrong) << "same=" << same << " wrong=" << wrong;
}
