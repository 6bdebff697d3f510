// Where a stuck tick is said to be: the game's own innermost frame, not the engine's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/stuck_tick.h"

// The text should name the first frame outside quill/, or the innermost frame when all of them are
// the engine's. In the second case quill/array.rb:12 is passed over and app/enemies.rb:30 is
// named, not app/main.rb:9 further out.
TEST(StuckTick, TheInnermostFrameOfAGameFileIsNamed)
{
    struct Case {
        const char *name;
        std::vector<stuck_tick_frame_info> frames;   // innermost first
        const char *said;
    } cases[] = {
        {"in the game's tick", {{"app/main.rb", 4, "tick"}, {"quill/runtime/tick.rb", 120, "tick_core"}}, "app/main.rb:4 (in tick)"},
        {"in the engine, called by the game",
         {{"quill/array.rb", 12, "each"}, {"app/enemies.rb", 30, "move_all"}, {"app/main.rb", 9, "tick"}},
         "app/enemies.rb:30 (in move_all)"},
        {"only the engine's frames", {{"quill/console.rb", 7, "tick"}, {"quill/runtime.rb", 2, nullptr}}, "quill/console.rb:7 (in tick)"},
        {"a frame without a method", {{"app/main.rb", 1, nullptr}}, "app/main.rb:1"},
        {"nothing known", {}, ""},
    };
    for (const auto &c : cases) {
        char out[128];
        // With no frames data() may be null and the count is 0; out must still become an empty
        // string.
        stuck_tick_describe(c.frames.data(), (int)c.frames.size(), out, sizeof out);
        EXPECT_STREQ(out, c.said) << c.name;
    }
}
