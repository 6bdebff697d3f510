// Typing into a running engine in a real X server with a German layout, at the speed of a quick
// hand or a typing tool: Xvfb (started here on a display it picks itself), setxkbmap, and key
// events sent through XTest on a schedule, a few milliseconds apart, while the engine runs.
#include <gtest/gtest.h>

#include "engine_in_process.h"
#include "x11_layout.h"
#include "xvfb_server.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

// Key events due at given times, sent from the main loop as their time comes.
struct key_script {
    struct event {
        double at_ms;
        KeyCode key;
        bool down;
    };
    Display *d;
    std::vector<event> events;
    double end_ms = 0;
    size_t next = 0;

    explicit key_script(Display *display) : d(display) {}

    void wait(double ms) { end_ms += ms; }

    void key(KeyCode key, bool down)
    {
        events.push_back({end_ms, key, down});
    }

    // A keysym typed as a person would, with Shift or AltGr when the layout needs them.
    bool type_keysym(KeySym sym, double gap_ms)
    {
        KeyCode key = XKeysymToKeycode(d, sym);
        if (key == 0) return false;
        KeyCode shift = XKeysymToKeycode(d, XK_Shift_L), altgr = XKeysymToKeycode(d, XK_ISO_Level3_Shift);
        int level = 0;
        while (level < 4 && XkbKeycodeToKeysym(d, key, 0, level) != sym) level++;
        if (level >= 4) return false;
        bool with_shift = level == 1 || level == 3, with_altgr = level >= 2;
        if (with_shift) key_and_wait(shift, true, gap_ms);
        if (with_altgr) key_and_wait(altgr, true, gap_ms);
        key_and_wait(key, true, gap_ms / 2);
        key_and_wait(key, false, gap_ms);
        if (with_altgr) key_and_wait(altgr, false, gap_ms);
        if (with_shift) key_and_wait(shift, false, gap_ms);
        return true;
    }

    bool type(const std::string &text, double gap_ms)
    {
        for (unsigned char c : text) {
            KeySym sym = c == '\n' ? XK_Return : (KeySym)c;
            if (!type_keysym(sym, gap_ms)) return false;
        }
        return true;
    }

    void key_and_wait(KeyCode key, bool down, double ms)
    {
        this->key(key, down);
        wait(ms);
    }

    // Sends what is due; true once everything was sent.
    bool send_due(steady::time_point start)
    {
        double now = std::chrono::duration<double, std::milli>(steady::now() - start).count();
        bool sent = false;
        while (next < events.size() && events[next].at_ms <= now) {
            XTestFakeKeyEvent(d, events[next].key, events[next].down ? True : False, CurrentTime);
            next++;
            sent = true;
        }
        if (sent) XFlush(d);
        return next == events.size();
    }
};

std::string state_line(const std::string &state, const std::string &name)
{
    size_t at = state.find(name + "=");
    if (at == std::string::npos) return "(missing)";
    at += name.size() + 1;
    return state.substr(at, state.find('\n', at) - at);
}

bool valid_utf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (int k = 1; k < len; k++)
            if (((unsigned char)s[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

} // namespace

TEST(ConsoleTypingEndToEnd, UmlautsAQuickChordAndFastCommandsOnAGermanLayout)
{
    xvfb_server x;
    std::string why;
    Display *d = x11_open_with_layout(x, "de", &why);
    ASSERT_NE(d, nullptr) << why;
    ASSERT_NE(XKeysymToKeycode(d, XK_odiaeresis), 0) << "the layout is not German";

    key_script script(d);
    const int commands = 40;
    script.wait(300);
    // Umlauts and sharp s with the console closed.
    for (KeySym sym : {XK_odiaeresis, XK_adiaeresis, XK_udiaeresis, XK_ssharp}) ASSERT_TRUE(script.type_keysym(sym, 150));
    // Ctrl+S as a tool sends it: all four changes at once.
    KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), s = XKeysymToKeycode(d, XK_s);
    script.wait(200);
    script.key(ctrl, true), script.key(s, true), script.key(s, false), script.key(ctrl, false);
    script.wait(300);
    // The key left of 1 opens the console; once it is open, commands typed 3 ms a key.
    KeyCode console_key = XKeysymToKeycode(d, XK_dead_circumflex);
    script.key_and_wait(console_key, true, 30);
    script.key_and_wait(console_key, false, 1500);
    for (int i = 1; i <= commands; i++) {
        std::string n = std::to_string(i);
        ASSERT_TRUE(script.type("q" + n + " = " + n + "\n", 3));
    }
    // A log longer than a page, then Ctrl+B and Ctrl+F at a human pace.
    ASSERT_TRUE(script.type("200.times do puts rand end\n", 3));
    script.wait(700);
    KeyCode b = XKeysymToKeycode(d, XK_b), f = XKeysymToKeycode(d, XK_f);
    for (KeyCode k : {b, f}) {
        script.key_and_wait(ctrl, true, 60);
        script.key_and_wait(k, true, 60);
        script.key_and_wait(k, false, 60);
        script.key_and_wait(ctrl, false, 400);
    }

    std::string exe = QUILLMOSS_EXE;
    std::string log_path = exe.substr(0, exe.rfind('/')) + "/logs/console_typing.log";
    remove(log_path.c_str());
    engine_in_process engine("console_typing");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", x.display.c_str(), 1);
    int stage = 0;
    int32_t at = 0;
    steady::time_point start;
    engine.run([&](int32_t tick) {
        int32_t t = engine.since_ready(tick);
        if (t < 0) return;
        if (stage == 0 && t >= 2) {
            // The keys go to the window that has the focus: asked for until SDL has it.
            if (SDL_GetKeyboardFocus() == current_render_context->window) {
                stage = 1, at = t;
                return;
            }
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            if (t % 10 == 2 && SDL_GetWindowWMInfo(current_render_context->window, &info) && info.subsystem == SDL_SYSWM_X11) {
                XSetInputFocus(d, info.info.x11.window, RevertToParent, CurrentTime);
                XWarpPointer(d, None, info.info.x11.window, 0, 0, 0, 0, 100, 100);
                XFlush(d);
            }
        } else if (stage == 1 && t >= at + 3) {
            start = steady::now();
            stage = 2;
        } else if (stage == 2 && script.send_due(start)) {
            stage = 3, at = t;
        } else if (stage == 3 && t >= at + 30) {
            current_clock.quit = 1;
        }
    }, 60000);
    XCloseDisplay(d);
    ASSERT_EQ(stage, 3) << "the typing did not finish";

    std::string state = engine.read("state.txt");
    EXPECT_EQ(state_line(state, "raws").rfind("246 228 252 223 ", 0), 0u) << state;
    EXPECT_EQ(state_line(state, "chars").rfind("\xC3\xB6\xC3\xA4\xC3\xBC\xC3\x9F", 0), 0u) << state;
    EXPECT_EQ(state_line(state, "ctrl_s"), "1") << state;
    // Every command whole and in order, each run once.
    std::string expected;
    for (int i = 1; i <= commands; i++) expected += "q" + std::to_string(i) + " = " + std::to_string(i) + "|";
    expected += "200.times do puts rand end";
    std::string history = state_line(state, "history");
    ASSERT_GE(history.size(), expected.size()) << history;
    EXPECT_EQ(history.substr(history.size() - expected.size()), expected);
    // Ctrl+B scrolled the log back a page, Ctrl+F to its end.
    std::string offsets = state_line(state, "offsets");
    EXPECT_NE(offsets, "0") << "Ctrl+B did not scroll";
    EXPECT_EQ(offsets.substr(offsets.size() - 2), " 0") << offsets;

    std::string log = engine_read_file(log_path);
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(valid_utf8(log)) << "every log line is UTF-8";
    EXPECT_EQ(log.find("xception"), std::string::npos) << log;
}
