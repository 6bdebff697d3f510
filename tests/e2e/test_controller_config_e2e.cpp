// A joystick SDL does not know, attached while a game runs: the configuration screen takes
// over, the player binds it with real joystick and key events, and after saving the game finds
// it as player one's gamepad.
#include <gtest/gtest.h>

#include "engine_in_process.h"

#include <cstdio>
#include <functional>
#include <vector>

#include <SDL.h>

#include "render/render_context.h"
#include "window_pixels.h"

namespace {

// Steps run one after another, each a number of simulation ticks after the one before.
struct step {
    int after;
    std::function<void()> run;
};

void press_key(std::vector<step> *steps, SDL_Keycode key, SDL_Scancode code)
{
    steps->push_back({2, [=] { engine_push_key(SDL_KEYDOWN, key, code); }});
    steps->push_back({2, [=] { engine_push_key(SDL_KEYUP, key, code); }});
}

// A virtual joystick SDL has no gamepad mapping for; answers its device index.
int attach_unknown_joystick(int naxes, int nhats, int nbuttons, const char *name)
{
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = (Uint16)naxes;
    desc.nhats = (Uint16)nhats;
    desc.nbuttons = (Uint16)nbuttons;
    desc.name = name;
    return SDL_JoystickAttachVirtualEx(&desc);
}

} // namespace

TEST(ControllerConfigEndToEnd, AnUnknownJoystickIsConfiguredAndBecomesControllerOne)
{
    setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    std::string exe_dir = std::string(QUILLMOSS_EXE).substr(0, std::string(QUILLMOSS_EXE).rfind('/'));
    // The engine keeps the player's mappings next to the executable: a developer's own are put back.
    std::string mappings = exe_dir + "/user_controller_mappings.txt";
    bool had_mappings = engine_file_exists(mappings);
    std::string own_mappings = had_mappings ? engine_read_file(mappings) : "";
    std::remove(mappings.c_str());
    engine_in_process engine("pad_config");

    SDL_Joystick *stick = nullptr;
    char device_guid[33] = "";
    std::vector<step> steps;
    auto button = [&](int b) {
        steps.push_back({3, [&, b] { SDL_JoystickSetVirtualButton(stick, b, 1); }});
        steps.push_back({3, [&, b] { SDL_JoystickSetVirtualButton(stick, b, 0); }});
    };
    auto axis = [&](int a, int16_t v) { steps.push_back({3, [&, a, v] { SDL_JoystickSetVirtualAxis(stick, a, v); }}); };
    steps.push_back({2, [&] {
        int index = attach_unknown_joystick(4, 1, 200, "Odd, Stick\nMk2");
        ASSERT_GE(index, 0) << SDL_GetError();
        ASSERT_FALSE(SDL_IsGameController(index));
        stick = SDL_JoystickOpen(index);
        ASSERT_NE(stick, nullptr);
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(stick), device_guid, sizeof device_guid);
    }});
    // The screen fades in over 90 ticks before it takes input.
    button(0);     // A
    steps[1].after = 110;
    // The screen as it asks for B.
    window_pixels asking;
    steps.push_back({3, [&] { asking.read(); }});
    button(199);   // B on the last of 200 buttons
    press_key(&steps, SDLK_SPACE, SDL_SCANCODE_SPACE);   // no X
    press_key(&steps, SDLK_SPACE, SDL_SCANCODE_SPACE);   // no Y
    // A joystick without a single button arrives meanwhile: it waits for its turn.
    steps.push_back({2, [&] {
        ASSERT_GE(attach_unknown_joystick(2, 0, 0, "Bare"), 0) << SDL_GetError();
    }});
    // The stick is pushed at once, with no event at its resting position before: the screen
    // read where it rests from the joystick.
    axis(0, -20000);
    axis(0, 0);     // left
    axis(0, 20000);
    axis(0, 0);     // right
    steps.push_back({3, [&] { SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_UP); }});   // left stick up: the hat
    steps.push_back({3, [&] { SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_CENTERED); }});
    for (int part = 7; part <= 24; part++) press_key(&steps, SDLK_SPACE, SDL_SCANCODE_SPACE);
    press_key(&steps, SDLK_SPACE, SDL_SCANCODE_SPACE);   // save while playing around
    // The buttonless joystick comes up next and is ignored with Escape.
    press_key(&steps, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    steps[steps.size() - 2].after = 200;
    // After its fade-out the first joystick is the game's: player one's A ends the game.
    steps.push_back({100, [&] { SDL_JoystickSetVirtualButton(stick, 0, 1); }});

    size_t next = 0;
    int32_t next_at = -1;
    bool quit = engine.run([&](int32_t tick) {
        if (next_at < 0) {
            if (!engine.exists("ready.txt")) return;
            next_at = tick + steps[0].after;
        }
        if (next >= steps.size() || tick < next_at) return;
        steps[next].run();
        next++;
        if (next < steps.size()) next_at = tick + steps[next].after;
    }, 40000);
    if (stick) SDL_JoystickClose(stick);
    std::string saved = engine_read_file(mappings);
    std::remove(mappings.c_str());
    if (had_mappings) engine_write_file(mappings, own_mappings);
    ASSERT_TRUE(quit) << "the game never saw player one's A button; saved: " << saved;
    EXPECT_EQ(next, steps.size());

    // The picture of a controller behind the screen's black text: white bands above and below
    // it, the A button where the screen highlights it, and the prompt readable on white.
    ASSERT_TRUE(asking.read_yet());
    const window_pixels &a = asking;
    int width = a.col(1280) - a.col(0);
    EXPECT_GT(a.count_near(a.row(715), 255, 255, 255, 8, a.col(0), a.col(1280)), width * 95 / 100) << "the top band is white";
    EXPECT_TRUE(a.near(a.col(939.5f), a.row(302.5f), 96, 178, 92, 40)) << "the A button of the picture";
    int text_box = (a.col(840) - a.col(440)) * (a.row(550) - a.row(575));
    int not_white = a.count_not_near(a.col(440), a.col(840), a.row(575), a.row(550), 255, 255, 255, 8);
    int dark = text_box - a.count_not_near(a.col(440), a.col(840), a.row(575), a.row(550), 0, 0, 0, 100);
    EXPECT_GT(dark, 30) << "the prompt's black text";
    EXPECT_LT(not_white, text_box / 4) << "on white";

    std::string report = engine.read("report.txt");
    EXPECT_NE(report.find("connected=true a=true name=Odd"), std::string::npos) << report;
    // The game's tick did not run while the screen was up (ready at 5, then about 30 ticks).
    int game_ticks = std::stoi(report.substr(report.find("ticks=") + 6));
    EXPECT_LT(game_ticks, 80) << report;

    // One line, this platform, a clean name, the bindings in table order with the stick merged.
    ASSERT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1) << saved;
    // SDL's name checksum (GUID bytes 2-3) goes into a crc pair, or SDL would never match the line.
    std::string guid(device_guid);
    std::string expected = guid.substr(0, 4) + "0000" + guid.substr(8) +
                           ",Odd  StickMk2,platform:Linux,a:b0,b:b199,leftx:a0,-lefty:h0.1,crc:" + guid.substr(6, 2) +
                           guid.substr(4, 2) + "\n";
    EXPECT_EQ(saved, expected);
    std::string log = engine_read_file(exe_dir + "/logs/pad_config.log");
    EXPECT_NE(log.find("Assigned to: player 1"), std::string::npos);
}
