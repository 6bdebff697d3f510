// Runs the whole engine inside the test process: start-up on a copy of a fixture game, then
// the test drives the main loop frame by frame, so it can push SDL events and attach virtual
// devices between frames, and finally the engine drains and shuts down.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <SDL.h>

#include "engine_runner.h"
#include "app/simulation.h"
#include "app/main.h"
#include "render/render_context.h"

struct engine_in_process {
    std::string dir;
    std::vector<std::string> args;
    std::vector<char *> argv;

    explicit engine_in_process(const std::string &fixture, const std::vector<std::string> &switches = {})
        : dir(engine_temp_game(fixture))
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        args = {QUILLMOSS_EXE, dir};
        args.insert(args.end(), switches.begin(), switches.end());
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
    }

    ~engine_in_process() { engine_remove_tree(dir); }

    // Starts the engine and runs frames, calling `each_frame(global_tick)` before every frame,
    // until the game quits or the time runs out. True when the game quit by itself.
    bool run(const std::function<void(int32_t)> &each_frame, int timeout_ms = 20000)
    {
        engine_start((int)args.size(), argv.data());
        auto start = std::chrono::steady_clock::now();
        bool quit = false;
        for (;;) {
            each_frame(current_render_context->global_tick_count.load());
            if (engine_frame()) {
                quit = true;
                break;
            }
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeout_ms)) break;
        }
        if (!quit) current_clock.quit = 1;
        engine_finish();
        return quit;
    }

    // Ticks since the first frame that found the game's "ready.txt"; -1 until then.
    int32_t ready_tick = -1;
    int32_t since_ready(int32_t tick)
    {
        if (ready_tick < 0 && exists("ready.txt")) ready_tick = tick;
        return ready_tick < 0 ? -1 : tick - ready_tick;
    }

    std::string read(const std::string &name) { return engine_read_file(dir + "/" + name); }
    bool exists(const std::string &name) { return engine_file_exists(dir + "/" + name); }
};

// Input a test pushes between frames, as SDL would deliver it to the engine's window.
inline void engine_push_key(uint32_t type, SDL_Keycode sym, SDL_Scancode scancode)
{
    SDL_Event e = {};
    e.type = type;
    e.key.windowID = current_render_context->window_id;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scancode;
    SDL_PushEvent(&e);
}

// Text typed into the engine's window (SDL's text input event).
inline void engine_push_text(const char *text)
{
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = current_render_context->window_id;
    SDL_strlcpy(e.text.text, text, sizeof(e.text.text));
    SDL_PushEvent(&e);
}

// A left-button press or release at a window position.
inline void engine_push_mouse_button(uint32_t type, int x, int y)
{
    SDL_Event e = {};
    e.type = type;
    e.button.windowID = current_render_context->window_id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

// Attaches a virtual gamepad with every standard button and axis; answers its device index.
inline int engine_attach_virtual_gamepad()
{
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Virtual Pad";
    return SDL_JoystickAttachVirtualEx(&desc);
}
