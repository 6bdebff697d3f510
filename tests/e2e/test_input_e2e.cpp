// Real SDL events pushed into a running engine, and a virtual gamepad attached to it: the
// fixture game moves and reports what it saw.
#include <gtest/gtest.h>

#include "engine_in_process.h"

#include <SDL.h>

#include "render/render_context.h"

namespace {

int seen_at(const std::string &report, const std::string &what)
{
    size_t pos = report.find(what + " ");
    return pos == std::string::npos ? -1 : std::stoi(report.substr(pos + what.size() + 1));
}

// The rest of the report line that starts with `what` and a blank.
std::string report_line(const std::string &report, const std::string &what)
{
    size_t pos = report.find(what + " ");
    if (pos == std::string::npos) return "(missing)";
    size_t end = report.find('\n', pos);
    return report.substr(pos + what.size() + 1, end == std::string::npos ? std::string::npos : end - pos - what.size() - 1);
}

// A virtual gamepad button pressed and released before the engine's next frame: SDL sees both
// changes, and no poll of the simulation can fall between them.
void tap_virtual_button(SDL_Joystick *pad, int button)
{
    SDL_JoystickSetVirtualButton(pad, button, 1);
    SDL_JoystickUpdate();
    SDL_JoystickSetVirtualButton(pad, button, 0);
    SDL_JoystickUpdate();
}

} // namespace

TEST(InputEndToEnd, KeyboardMouseAndAVirtualGamepadReachTheGame)
{
    // A headless window never has keyboard focus, and SDL drops joystick input without it.
    setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    engine_in_process engine("input_e2e");
    int pad_index = -1;
    SDL_Joystick *pad = nullptr;
    int32_t key_pushed_at = -1, pad_pressed_at = -1;
    bool quit = engine.run([&](int32_t tick) {
        // Frames outnumber ticks, but a slow frame may skip a tick: act once a step is reached.
        int32_t t = engine.since_ready(tick);
        if (t < 0) return;
        static bool key_released, mouse_clicked, pad_released, escaped;
        if (t >= 2 && key_pushed_at < 0) {
            engine_push_key(SDL_KEYDOWN, SDLK_RIGHT, SDL_SCANCODE_RIGHT);
            key_pushed_at = tick;
        }
        if (t >= 12 && !key_released) {
            engine_push_key(SDL_KEYUP, SDLK_RIGHT, SDL_SCANCODE_RIGHT);
            key_released = true;
        }
        if (t >= 14 && pad_index < 0) {
            pad_index = engine_attach_virtual_gamepad();
            pad = SDL_JoystickOpen(pad_index);
        }
        if (t >= 20 && pad && pad_pressed_at < 0) {
            SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
            SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
            pad_pressed_at = tick;
        }
        if (t >= 26 && pad && !pad_released) {
            SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 0);
            SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, 0);
            pad_released = true;
        }
        if (t >= 28 && !mouse_clicked) {
            engine_push_mouse_button(SDL_MOUSEBUTTONDOWN, 10, 10);
            engine_push_mouse_button(SDL_MOUSEBUTTONUP, 10, 10);
            mouse_clicked = true;
        }
        if (t >= 32 && !escaped) {
            engine_push_key(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
            escaped = true;
        }
    });
    if (pad) SDL_JoystickClose(pad);
    ASSERT_TRUE(quit) << "the game never saw Escape";
    std::string report = engine.read("report.txt");
    // The key pushed between two frames reaches the game at the next simulation step at the latest.
    int seen_right = seen_at(report, "key_down_right");
    ASSERT_GE(seen_right, 0) << report;
    EXPECT_LE(seen_right - key_pushed_at, 2) << report;
    EXPECT_GE(seen_at(report, "key_up_right"), seen_right) << report;
    EXPECT_GE(seen_at(report, "pad_connected"), 0) << report;
    int seen_a = seen_at(report, "pad_a");
    ASSERT_GE(seen_a, 0) << report;
    EXPECT_LE(seen_a - pad_pressed_at, 3) << report;
    EXPECT_GE(seen_at(report, "pad_up"), 0) << report;
    EXPECT_NE(report.find("click "), std::string::npos) << report;
    EXPECT_EQ(report.find("x=100\n"), std::string::npos) << report;   // the player moved right
    EXPECT_EQ(report.find("y=100"), std::string::npos) << report;     // and up with the pad
}

TEST(InputEndToEnd, GamepadsFillFourSlotsAndARemovedSlotIsReused)
{
    engine_in_process engine("input_pads");
    std::vector<int> indices;
    int stage = 0;
    bool quit = engine.run([&](int32_t tick) {
        int32_t t = engine.since_ready(tick);
        if (t < 0) return;
        if (stage == 0 && t >= 2) {
            for (int i = 0; i < 5; i++) engine_attach_virtual_gamepad();   // the fifth finds no free slot
            stage = 1;
        } else if (stage == 1 && t >= 8) {
            // Player two's pad goes away; device indices shift down after a removal.
            SDL_JoystickDetachVirtual(1);
            stage = 2;
        } else if (stage == 2 && t >= 14) {
            engine_attach_virtual_gamepad();
            stage = 3;
        } else if (stage == 3 && t >= 20) {
            engine_push_key(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
            stage = 4;
        }
    });
    ASSERT_TRUE(quit);
    std::string report = engine.read("report.txt");
    EXPECT_NE(report.find("1111"), std::string::npos) << report;
    EXPECT_NE(report.find("1011"), std::string::npos) << report;
    EXPECT_EQ(report.substr(report.rfind('\n') + 1), "1111") << report;
    std::string exe_dir = std::string(QUILLMOSS_EXE).substr(0, std::string(QUILLMOSS_EXE).rfind('/'));
    std::string log = engine_read_file(exe_dir + "/logs/input_pads.log");
    EXPECT_NE(log.find("No available controller slots, ignoring."), std::string::npos);
    EXPECT_NE(log.find("This was player two's controller."), std::string::npos);
}

// Taps shorter than a tick: each press and its release reach the engine in the same frame, so
// in the same simulation step. Every one must be seen by the game, and two taps of the console
// key open the console and close it again without typing "`" into its prompt.
TEST(InputEndToEnd, TapsWithinOneTickAreEachSeenAndToggleTheConsole)
{
    setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    engine_in_process engine("input_taps");
    SDL_Joystick *pad = nullptr;
    int console_taps = 0, key_taps = 0, pad_taps = 0, mouse_taps = 0;
    bool escaped = false;
    bool quit = engine.run([&](int32_t tick) {
        int32_t t = engine.since_ready(tick);
        if (t < 0) return;
        if (!pad) pad = SDL_JoystickOpen(engine_attach_virtual_gamepad());
        if (console_taps < 2 && t >= 2 + 30 * console_taps) {
            engine_push_key(SDL_KEYDOWN, SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE);
            engine_push_text("`");
            engine_push_key(SDL_KEYUP, SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE);
            console_taps++;
        } else if (console_taps == 2 && key_taps < 20 && t >= 50 + 3 * key_taps) {
            engine_push_key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A);
            engine_push_key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A);
            key_taps++;
        } else if (key_taps == 20 && pad && pad_taps < 5 && t >= 120 + 4 * pad_taps) {
            tap_virtual_button(pad, SDL_CONTROLLER_BUTTON_A);
            pad_taps++;
        } else if (pad_taps == 5 && mouse_taps < 5 && t >= 145 + 3 * mouse_taps) {
            engine_push_mouse_button(SDL_MOUSEBUTTONDOWN, 10, 10);
            engine_push_mouse_button(SDL_MOUSEBUTTONUP, 10, 10);
            mouse_taps++;
        } else if (mouse_taps == 5 && !escaped && t >= 170) {
            engine_push_key(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
            escaped = true;
        }
    });
    if (pad) SDL_JoystickClose(pad);
    ASSERT_TRUE(quit) << "the game never saw Escape";
    std::string report = engine.read("report.txt");
    EXPECT_EQ(report_line(report, "console"), "open,closed") << report;
    EXPECT_EQ(report_line(report, "prompt"), "\"\"") << report;
    EXPECT_EQ(seen_at(report, "key_a"), 20) << report;
    EXPECT_EQ(seen_at(report, "pad_a"), 5) << report;
    EXPECT_EQ(seen_at(report, "pad_a_up"), 5) << report;
    EXPECT_EQ(seen_at(report, "clicks"), 5) << report;
    EXPECT_EQ(seen_at(report, "button_down_ticks"), 5) << report;
}
