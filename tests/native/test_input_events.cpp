// Event delivery: hand-built event batches go through events_process into a recording
// runtime; the raw event Hashes and the callbacks are checked, with the position mapping,
// finger numbering and the controller key tables.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <string>
#include <vector>

#include "host/game.h"
#include "input/event_record.h"
#include "input/events.h"
#include "platform/a11y_views.h"
#include "render/render_context.h"

namespace {

// Drives SDL events through the engine's event pass and checks what the script side receives. The
// fixture packs events into a batch, puts it on the context's queue and calls events_process,
// which calls methods on a Ruby object that logs each call in $calls; the test then compares the
// log's inspect text and empties it. Stick methods log only non-zero values, so a centred stick
// adds nothing to the expected texts. The later mapping and controller tests need no interpreter
// and call the conversion functions directly. The finger counter, the last motion and the
// accessibility buffer outlive a single test, so tests must compare relatively or reset them.
const char *recorder_source = R"(
$calls = []
class EventRecorder
  %i[raw_event mouse_wheel controller_key_down controller_key_held controller_key_up finger_down
     finger_move finger_up mouse_button_up mouse_button_pressed mouse_move_relative textinput
     rawjoystick_connected rawjoystick_disconnected rawjoystick_hat rawjoystick_axis rawjoystick_button
     window_keyboard_focus_changed window_mouse_focus_changed key_down_raw key_up_raw scancode_down_raw
     scancode_up_raw].each do |m|
    define_method(m) { |*a| $calls << [m, *a] }
  end
  (1..4).each do |p|
    %w[left_analog_x left_analog_y right_analog_x right_analog_y].each do |s|
      define_method("#{s}_player_#{p}") { |v| $calls << [:"#{s}_#{p}", v] if v != 0 }
    end
  end
end
$recorder = EventRecorder.new
)";

// Each test gets its own interpreter, context and queue, so key states, focus and listed touches
// start fresh.
class InputEvents : public ::testing::Test {
protected:
    render_context *ctx = nullptr;
    // Value-initialised, so every key state starts at zero and only keys a test sets can show up
    // in the log.
    game g = {};
    mrb_state *mrb = nullptr;

    void SetUp() override
    {
        // The order matters: the script must run before $recorder can be looked up, and g.runtime
        // must be set before events_process has an object to call. The Ruby global also keeps the
        // recorder alive through garbage collection.
        mrb = mrb_open();
        mrb_load_string(mrb, recorder_source);
        ASSERT_EQ(mrb->exc, nullptr);
        g.mrb = mrb;
        g.runtime = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$recorder"));
        events_init(mrb);
        ctx = new render_context();
        ctx->event_queue = threadstreamqueue_create();
        // Window events carry a window id. The tests use 7 for this window and 9 for a foreign
        // one, which still gives a raw event but no focus callback.
        ctx->window_id = 7;
        // Logical and native sizes are equal and the mapping below has scale 1 and no bars, so
        // expected positions can be read straight from the event, apart from the 1 added to mouse
        // y.
        ctx->logical_w = 1280;
        ctx->logical_h = 720;
        ctx->native_w = 1280;
        ctx->native_h = 720;
        ctx->render_scale = 1;
        ctx->mouse = mouse_mapping{1280, 720, 0, 0, 1, 1};
        ctx->a11y_event_type = EVENT_USER;
    }

    void TearDown() override
    {
        // Touches still listed at the end are freed here; the finger test, for one, ends with
        // fingers 11, 12 and 13 still down. The next pointer is read before its node is freed.
        while (ctx->touches) {
            render_touch *next = ctx->touches->next;
            SDL_free(ctx->touches);
            ctx->touches = next;
        }
        threadstreamqueue_unref(ctx->event_queue);
        delete ctx;
        mrb_close(mrb);
    }

    // Builds one batch in the layout events_process reads: an 8-byte record count, then records of
    // EVENT_RECORD_SIZE bytes each. The batch goes to the queue and must not be touched
    // afterwards.
    void queue(const std::vector<SDL_Event> &events)
    {
        ThreadStream *batch = threadstream_allocate();
        // The size is an upper bound, as if every event could be packed. ASSERT needs a void
        // function, and a failure leaves only this helper, not the test that called it.
        ASSERT_TRUE(threadstream_reserve(batch, 8 + EVENT_RECORD_SIZE * events.size()));
        int64_t count = 0;
        batch->write_pos = 8;
        for (const SDL_Event &e : events) {
            // An event that cannot be packed takes no space and is not counted, so count and
            // write_pos stay in step. That is why the count is written last, into the 8 bytes
            // skipped above.
            if (!event_record_pack(&e, batch->data + batch->write_pos)) continue;
            batch->write_pos += EVENT_RECORD_SIZE;
            count++;
        }
        SDL_memcpy(batch->data, &count, 8);
        threadstreamqueue_putitem(ctx->event_queue, batch);
    }

    // Returns the log as inspect text and empties it, so each call shows only what happened since
    // the one before. The bytes are copied into a std::string before the interpreter runs again
    // and could collect the Ruby String.
    std::string calls()
    {
        mrb_value v = mrb_load_string(mrb, "r = $calls.inspect; $calls = []; r");
        return std::string(RSTRING_PTR(v), RSTRING_LEN(v));
    }
};

SDL_Event key_event(uint32_t type, SDL_Keycode sym, SDL_Scancode sc, uint16_t mod, uint8_t repeat)
{
    SDL_Event e = {};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    return e;
}

// In the expected raw Hashes type_enum is 514 plus the sub-event: ENTER is 10 and gives 524,
// FOCUS_LOST is 13 and gives 527.
SDL_Event window_event(uint8_t sub, uint32_t window_id)
{
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = sub;
    e.window.windowID = window_id;
    return e;
}

// Positions are fractions of the game area, from 0 to 1. Touch device -1 is the id SDL gives to
// fingers it makes up from the mouse; the default of 1 stands for a real device.
SDL_Event finger_event(uint32_t type, int64_t finger, float x, float y, int64_t touch = 1)
{
    SDL_Event e = {};
    e.type = type;
    e.tfinger.touchId = touch;
    e.tfinger.fingerId = finger;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
}

} // namespace

TEST_F(InputEvents, EachKindReachesRawEventAndItsCallback)
{
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.which = 0;
    motion.motion.x = 100;
    motion.motion.y = 50;
    motion.motion.xrel = 3;
    motion.motion.yrel = -2;
    SDL_Event touch_motion = motion;
    // Mouse motion that SDL makes up from a touch still reaches raw_event, but mouse_move_relative
    // must not be called for it.
    touch_motion.motion.which = SDL_TOUCH_MOUSEID;
    SDL_Event button = {};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.button = 1;
    button.button.state = SDL_PRESSED;
    button.button.clicks = 2;
    button.button.x = 10;
    button.button.y = 20;
    SDL_Event wheel = {};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.preciseX = 0.0f;
    // The integer wheel fields stay 0, yet the Hash must show y as -1: it comes from the precise
    // value, cut toward zero.
    wheel.wheel.preciseY = -1.5f;
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    SDL_Event text = {};
    text.type = SDL_TEXTINPUT;
    SDL_strlcpy(text.text.text, "é!", sizeof text.text.text);
    SDL_Event axis = {};
    axis.type = SDL_JOYAXISMOTION;
    axis.jaxis.which = 3;
    axis.jaxis.axis = 1;
    axis.jaxis.value = -32768;
    SDL_Event cbutton = {};
    cbutton.type = SDL_CONTROLLERBUTTONDOWN;
    cbutton.cbutton.which = 4;
    cbutton.cbutton.button = SDL_CONTROLLER_BUTTON_A;
    cbutton.cbutton.state = SDL_PRESSED;
    SDL_Event reset = {};
    reset.type = SDL_RENDER_TARGETS_RESET;
    SDL_Event drop = {};
    drop.type = SDL_DROPFILE;
    // SDL's contract is that the receiver releases the dropped path with SDL_free, so the event
    // carries a heap copy and not a literal.
    drop.drop.file = SDL_strdup("/tmp/dropped.png");

    // The expected text holds the whole log, so an extra, missing or reordered callback fails the
    // case. Types shown as :unknown can still have a callback, as the joystick axis does.
    struct Case {
        SDL_Event event;
        const char *expected;
    } cases[] = {
        {key_event(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT, 0),
         "[[:raw_event, {:type_enum=>769, :type=>:key_up, :state=>0, :repeat=>0, :keysym=>{:scancode=>4, :sym=>97, :mod=>1}}], "
         "[:key_up_raw, 97, 1], [:scancode_up_raw, 4, 1]]"},
        {key_event(SDL_KEYDOWN, SDLK_RIGHT, SDL_SCANCODE_RIGHT, 0, 1),
         "[[:raw_event, {:type_enum=>768, :type=>:key_down, :state=>1, :repeat=>1, :keysym=>{:scancode=>79, :sym=>1073741903, :mod=>0}}], "
         "[:key_down_raw, 1073741903, 0], [:scancode_down_raw, 79, 0]]"},
        {motion,
         "[[:raw_event, {:type_enum=>1024, :type=>:mouse_motion, :which=>0, :x=>100, :y=>50, :xrel=>3, :yrel=>-2}], "
         "[:mouse_move_relative, 100, 51, 3, -2]]"},
        {touch_motion,
         "[[:raw_event, {:type_enum=>1024, :type=>:mouse_motion, :which=>4294967295, :x=>100, :y=>50, :xrel=>3, :yrel=>-2}]]"},
        {button,
         "[[:raw_event, {:type_enum=>1025, :type=>:mouse_button, :x=>10, :y=>20, :clicks=>2, :state=>1, :which=>0, :button=>1}], "
         "[:mouse_button_pressed, 1]]"},
        {wheel,
         "[[:raw_event, {:type_enum=>1027, :type=>:mouse_wheel, :which=>0, :x=>0, :y=>-1, :direction=>1, :precise_x=>0.0, :precise_y=>-1.5}], "
         "[:mouse_wheel, 0.0, -1.5, true]]"},
        {text, "[[:raw_event, {:type_enum=>771, :type=>:text_input, :text=>\"é!\"}], [:textinput, \"é!\"]]"},
        {axis, "[[:raw_event, {:type_enum=>1536, :type=>:unknown}], [:rawjoystick_axis, 3, 1, -32768]]"},
        {cbutton, "[[:raw_event, {:type_enum=>1617, :type=>:controller_button, :which=>4, :button=>0, :state=>1}]]"},
        {reset, "[[:raw_event, {:type_enum=>8192, :type=>:render_targets_reset}]]"},
        {drop, "[[:raw_event, {:type_enum=>4096, :type=>:drop_file, :file=>\"/tmp/dropped.png\"}]]"},
        {window_event(SDL_WINDOWEVENT_FOCUS_LOST, 9), "[[:raw_event, {:type_enum=>527, :type=>:unknown}]]"},
        {window_event(SDL_WINDOWEVENT_FOCUS_LOST, 7),
         "[[:raw_event, {:type_enum=>527, :type=>:unknown}], [:window_keyboard_focus_changed, false]]"},
        {window_event(SDL_WINDOWEVENT_ENTER, 7),
         "[[:raw_event, {:type_enum=>524, :type=>:unknown}], [:window_mouse_focus_changed, true]]"},
    };
    // Cases share one context and run in order, one batch each, so the state checked after the
    // loop is what the whole sequence left behind.
    for (auto &c : cases) {
        queue({c.event});
        events_process(ctx, &g);
        std::string got = calls();
        // Text results depend on how mruby escapes bytes; compare the parts that matter.
        EXPECT_EQ(got, c.expected) << "event type " << c.event.type;
    }
    // Set by the two events for window 7: focus lost clears the keyboard flag, enter sets the
    // mouse flag.
    EXPECT_EQ(ctx->keyboard_focus, 0);
    EXPECT_EQ(ctx->mouse_focus, 1);
    // The remembered motion holds the mapped position, not the raw one: the event's y of 50 is
    // kept as 51.
    EXPECT_EQ(events_last_motion.x, 100);
    EXPECT_EQ(events_last_motion.y, 51);
}

TEST_F(InputEvents, QuitSetsTheEngineQuitKeyAfterTheKeyStatePass)
{
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    queue({quit});
    events_process(ctx, &g);
    // The quit key is left DOWN for controller slot 0, but the log below has no
    // controller_key_down: the key is set too late for this step's report.
    EXPECT_EQ(g.key_states[0][ENGINE_KEY_QUIT], KEY_STATE_DOWN);
    EXPECT_EQ(calls(), "[[:raw_event, {:type_enum=>256, :type=>:unknown}]]");
}

TEST_F(InputEvents, KeyStatesAreReportedAndAnEmptySlotReleasesThem)
{
    // Reported as down; the poll of the same step finds no gamepad holding it, so it is
    // reported as up once on the next step, then no more.
    g.key_states[1][13] = KEY_STATE_DOWN;
    // Slots count from 0 and callbacks number controllers from 1, so slot 2 is reported as 3. The
    // queue is empty throughout: key states are reported without any event.
    g.key_states[2][4] = KEY_STATE_HELD;
    events_process(ctx, &g);
    EXPECT_EQ(calls(), "[[:controller_key_down, 2, 13], [:controller_key_held, 3, 4]]");
    events_process(ctx, &g);
    EXPECT_EQ(calls(), "[[:controller_key_up, 2, 13], [:controller_key_up, 3, 4]]");
    events_process(ctx, &g);
    EXPECT_EQ(calls(), "[]");
}

TEST_F(InputEvents, FingersAreNumberedOnceAndUnknownFingersAreIgnored)
{
    // Finger 10 is lifted before 13 goes down, to show that its number is not reused. Finger 99
    // never went down, so its motion and release must leave no callback.
    queue({finger_event(SDL_FINGERDOWN, 10, 0.5f, 0.5f), finger_event(SDL_FINGERDOWN, 11, 0, 0),
           finger_event(SDL_FINGERDOWN, 12, 1, 1), finger_event(SDL_FINGERUP, 10, 0, 0),
           finger_event(SDL_FINGERDOWN, 13, 0.25f, 0.75f), finger_event(SDL_FINGERMOTION, 99, 0, 0),
           finger_event(SDL_FINGERUP, 99, 0, 0), finger_event(SDL_FINGERMOTION, 13, 0.5f, 0.5f),
           finger_event(SDL_FINGERDOWN, 14, 0.5f, 0.5f, -1)});
    events_process(ctx, &g);
    std::string got = calls();
    // The finger counter lives for the whole process: numbers continue from earlier tests.
    mrb_value v = mrb_load_string(mrb, "1");
    (void)v;
    auto count = [&](const std::string &needle) {
        size_t n = 0;
        for (size_t pos = got.find(needle); pos != std::string::npos; pos = got.find(needle, pos + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("[:finger_down,"), 4u) << got;   // the mouse-synthesised finger is left out
    EXPECT_EQ(count("[:finger_up,"), 1u) << got;
    EXPECT_EQ(count("[:finger_move,"), 1u) << got;
    // 0.5 * 1280 = 640 and 0.5 * 720 = 360; the next check is 0.25 * 1280 = 320 and 0.75 * 720 =
    // 540. Finger y gets no extra 1, unlike mouse y.
    EXPECT_NE(got.find(", 640, 360]"), std::string::npos) << got;   // centre of the game area
    EXPECT_NE(got.find(", 320, 540]"), std::string::npos) << got;
    // Three fingers down, the first lifted, a fourth down: the fourth's number is the third's + 1.
    int numbers[4] = {};
    int found = 0;
    // The needle is 15 characters long, so pos + 15 is where the number starts, and stoi stops at
    // the comma after it. The test on found keeps the writes inside the four-element array.
    for (size_t pos = got.find("[:finger_down, "); pos != std::string::npos && found < 4; pos = got.find("[:finger_down, ", pos + 1))
        numbers[found++] = std::stoi(got.substr(pos + 15));
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_EQ(numbers[2], numbers[1] + 1);
    EXPECT_EQ(numbers[3], numbers[2] + 1);
}

TEST_F(InputEvents, AccessibilityActivationIsDeliveredOnce)
{
    // Ten bytes: eight characters, the written NUL and the literal's own NUL, which ends the list
    // with an empty entry.
    SDL_memcpy(a11y_activation_text, "button-1\0", 10);   // a list of ids, each ended by a NUL
    atomic_a11y_activation_occurred_at = 42;
    SDL_Event user = {};
    user.type = SDL_USEREVENT;
    user.user.code = SDL_USEREVENT;
    user.user.data1 = a11y_activation_text;
    SDL_Event other = user;
    other.user.code = 5;
    // The first event delivers the id and the time 42 and resets the time to 0. The identical
    // second event then finds nothing pending and comes out as :unknown.
    queue({user, user, other});
    events_process(ctx, &g);
    EXPECT_EQ(calls(),
              "[[:raw_event, {:type_enum=>32768, :type=>:a11y_activation_event, :activated_id=>\"button-1\", :activated_global_at=>42}], "
              "[:raw_event, {:type_enum=>32768, :type=>:unknown}], [:raw_event, {:type_enum=>32768, :type=>:unknown}]]");
    EXPECT_EQ(atomic_a11y_activation_occurred_at.load(), 0);
    // The buffer is global, so it is emptied to keep the id from reaching later tests.
    a11y_activation_text[0] = 0;
}

TEST_F(InputEvents, ATruncatedBatchIsReadOnlyAsFarAsItsBytesGo)
{
    ThreadStream *batch = threadstream_allocate();
    ASSERT_TRUE(threadstream_reserve(batch, 8 + EVENT_RECORD_SIZE));
    // The header claims 1000 records while the bytes hold one. The batch is built by hand because
    // queue() writes the true count; write_pos has to bound the reading, giving exactly one raw
    // event.
    int64_t claimed = 1000;
    SDL_memcpy(batch->data, &claimed, 8);
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    event_record_pack(&quit, batch->data + 8);
    batch->write_pos = 8 + EVENT_RECORD_SIZE;
    threadstreamqueue_putitem(ctx->event_queue, batch);
    events_process(ctx, &g);
    EXPECT_EQ(calls(), "[[:raw_event, {:type_enum=>256, :type=>:unknown}]]");
}

TEST(InputMapping, MousePositionsAtTheEdgesOfTheGameArea)
{
    render_context ctx;
    ctx.logical_w = 1280;
    ctx.logical_h = 720;
    // A position is turned into pixels, the bar is subtracted, the result is divided by the scale
    // and the fraction dropped; y then gets 1 added. In the last case x is 960 / 1.5 = 640 and y
    // is (660 - 60) / 1.5 + 1 = 401. Points on a bar are not clamped, so x can be -160.
    struct Case {
        mouse_mapping m;
        float px, py;
        int32_t x, y;
    } cases[] = {
        {{1280, 720, 0, 0, 1, 1}, 0, 0, 0, 1},
        {{1280, 720, 0, 0, 1, 1}, 1279, 719, 1279, 720},
        // A 1600x720 window: the game is scaled by 1 with 160-pixel bars left and right.
        {{1600, 720, 160, 0, 1, 1}, 160, 0, 0, 1},
        {{1600, 720, 160, 0, 1, 1}, 0, 0, -160, 1},
        // Twice the size on a high-DPI display: 2 pixels per point, 2 pixels per game unit.
        {{2560, 1440, 0, 0, 2, 2}, 639.7f, 359.2f, 639, 360},
        // 1920x1200 output, scale 1.5, 60-pixel bars above and below.
        {{1920, 1200, 0, 60, 1.5f, 1}, 960, 660, 640, 401},
    };
    for (auto &c : cases) {
        ctx.mouse = c.m;
        int32_t x, y;
        events_map_mouse_position(&ctx, c.px, c.py, &x, &y);
        EXPECT_EQ(x, c.x) << c.px << "," << c.py;
        EXPECT_EQ(y, c.y) << c.px << "," << c.py;
    }
}

TEST(InputControllers, StickThresholdsAndTheDpadShareKeys)
{
    // The threshold is strict on both sides: 20000 is not a press, 20001 is. Fields not named in a
    // sample are zero or false. One input can press two keys, as dpad_up does with 1 and 24.
    struct Case {
        gamepad_sample s;
        std::vector<int> pressed;
    } cases[] = {
        {{.left_x = 20000}, {}},
        {{.left_x = 20001}, {4}},
        {{.left_x = -20000}, {}},
        {{.left_x = -20001}, {3}},
        {{.left_y = 32767}, {2}},
        {{.trigger_left = 20001, .trigger_right = 20000}, {22}},
        {{.dpad_up = true}, {1, 24}},
        {{.start = true, .back = true, .guide = true}, {13, 28, 29}},
        {{.south = true, .east = true, .west = true, .north = true}, {14, 15, 16, 17}},
        {{.left_shoulder = true, .right_stick = true}, {18, 21}},
    };
    for (auto &c : cases) {
        // The array starts uninitialised, so events_gamepad_pressed_keys must write all 30
        // entries, the false ones too.
        bool pressed[30];
        events_gamepad_pressed_keys(&c.s, pressed);
        std::vector<int> got;
        // Keys are collected in ascending order, so the expected lists must be sorted.
        for (int k = 0; k < 30; k++)
            if (pressed[k]) got.push_back(k);
        EXPECT_EQ(got, c.pressed);
    }
}

TEST(InputControllers, PollTransitionsFollowTheKeyStateMachine)
{
    // All four states with the button pressed and released. DOWN stays DOWN even when the button
    // is already released, so a short press is not lost before it is reported; only HELD turns
    // into UP. A press during UP starts again at DOWN.
    struct Case {
        int32_t state;
        bool pressed;
        int32_t after;
    } cases[] = {
        {KEY_STATE_NONE, true, KEY_STATE_DOWN}, {KEY_STATE_DOWN, true, KEY_STATE_DOWN},
        {KEY_STATE_HELD, true, KEY_STATE_HELD}, {KEY_STATE_UP, true, KEY_STATE_DOWN},
        {KEY_STATE_NONE, false, KEY_STATE_NONE}, {KEY_STATE_HELD, false, KEY_STATE_UP},
        {KEY_STATE_DOWN, false, KEY_STATE_DOWN}, {KEY_STATE_UP, false, KEY_STATE_UP},
    };
    for (auto &c : cases) EXPECT_EQ(events_key_state_after_poll(c.state, c.pressed), c.after);
}
