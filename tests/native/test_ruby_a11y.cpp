// Accessibility in the real runtime: a view pressed on the render side reaches the game as
// args.inputs.a11y, the accessibility step sends window points every 30 ticks, and the
// emulation walks the entries with the keyboard.
#include "probe_game_fixture.h"

#include <string>
#include <vector>

#include "scene/threadstream.h"
#include "input/event_record.h"
#include "input/events.h"
#include "platform/a11y_views.h"
#include "render/frame.h"
#include "render/render_context.h"

namespace {

class RubyA11y : public ProbeGameFixture {
protected:
    void queue_view(const char *id)
    {
        a11yviews_queue(id, (int32_t)SDL_strlen(id), id, (int32_t)SDL_strlen(id), "button", 6, nullptr, -1, 0, 0, 10, 10);
    }
};

// The frame loop pushes one user event that points at the activation buffer.
void push_activation_batch(render_context *ctx)
{
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_USEREVENT;
    e.user.code = (Sint32)ctx->a11y_event_type;
    e.user.data1 = a11y_activation_text;
    ThreadStream *batch = threadstream_allocate();
    ASSERT_TRUE(threadstream_reserve(batch, 8 + EVENT_RECORD_SIZE));
    int64_t count = 1;
    SDL_memcpy(batch->data, &count, 8);
    ASSERT_TRUE(event_record_pack(&e, batch->data + 8));
    batch->write_pos = 8 + EVENT_RECORD_SIZE;
    threadstreamqueue_putitem(ctx->event_queue, batch);
}

TEST_F(RubyA11y, APressedViewReachesArgsInputsA11yOnceAndIdsStayApart)
{
    start();
    render_context *ctx = new render_context();
    ctx->event_queue = threadstreamqueue_create();
    ctx->a11y_event_type = EVENT_USER;
    a11yviews_reset();
    a11yviews_begin();
    for (const char *id : {"ab", "c", "a", "bc"}) queue_view(id);
    a11yviews_end();
    probe("a = args.inputs.a11y; raw = (args.events[:raw] || []).select { |e| e[:type] == :a11y_activation_event }; "
          "[a[:activated], a[:activated_id], a[:activated_at].is_a?(Integer), a[:activated_global_at_raw], "
          "raw.map { |e| e[:activated_id] }]");

    // The frame loop's poll at `tick` (none: no poll), its event, and the game's next tick.
    auto deliver = [&](int tick) {
        if (tick) a11yviews_publish_activation(tick);
        push_activation_batch(ctx);
        events_process(ctx, &current_game);
        steps(1);
        return seen();
    };
    ASSERT_TRUE(a11yviews_press("a"));
    EXPECT_EQ(deliver(30), "[[true, \"a\", true, 30, [\"a\"]]]");
    // The buffer stays and the event repeats every frame, but the activation is delivered once.
    EXPECT_EQ(deliver(0), "[[nil, nil, false, nil, []]]");
    // Presses within one poll: each reaches the game in a tick of its own, in the order pressed
    // ("c" then "ab" then "c" again), the ids kept apart ("ab" and "c", not "abc").
    ASSERT_TRUE(a11yviews_press("c"));
    ASSERT_TRUE(a11yviews_press("ab"));
    ASSERT_TRUE(a11yviews_press("c"));
    std::vector<std::string> got;
    std::string first = deliver(60);
    EXPECT_NE(first.find(", [\"c\", \"ab\", \"c\"]]]"), std::string::npos) << first;   // three events
    if (first.find("[[true,") == 0) got.push_back(first);
    for (int i = 0; i < 40; i++) {
        steps(1);
        std::string s = seen();
        if (s.find("[[true,") == 0) got.push_back(s);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].rfind("[[true, \"c\", true, 60, ", 0), 0u) << got[0];
    EXPECT_EQ(got[1].rfind("[[true, \"ab\", true, 60, ", 0), 0u) << got[1];
    EXPECT_EQ(got[2].rfind("[[true, \"c\", true, 60, ", 0), 0u) << got[2];

    a11yviews_reset();
    threadstreamqueue_unref(ctx->event_queue);
    delete ctx;
    a11y_activation_text[0] = 0;
}

}  // namespace

namespace {

// The grid of a 1280 x 720 game in a window of the given points and pixels with a letterbox
// offset (logical units) on the left.
std::string size_call(int window_w_pt, int px_w, int px_h, int offset_px, double scale)
{
    char buf[256];
    SDL_snprintf(buf, sizeof buf,
                 "$loom.windowevent_size_changed 1280, 720, %d, %d, %d, %d, %d, 0, 1.0, 100, %g, 1.0, 60, {}",
                 window_w_pt, window_w_pt * 720 / 1280, px_w, px_h, offset_px, scale);
    return buf;
}

// The nodes are in the game's units, y from the top of its area: the render thread places them
// in the window (platform/a11y_views), so a window of any size, HD or not, sends the same nodes.
TEST_F(RubyA11y, TheStepSendsGameUnitsEvery30TicksSortedFromTheTop)
{
    start();
    record_draw_calls();
    eval("$p = $args.outputs.a11y_processed; $p.clear\n"
         "$p['low'] = { x: 300, y: 100, w: 40, h: 20, a11y_id: 'low', a11y_text: \"two\\nlines\", a11y_trait: 'label' }\n"
         "$p['play'] = { x: 100, y: 200, w: 50, h: 20, a11y_id: 'play', a11y_text: 'Play', a11y_trait: 'button' }\n"
         "$p['left'] = { x: 10, y: 200, w: 50, h: 20, a11y_id: 'left', a11y_text: 'L', a11y_trait: 'label' }");
    auto sent = [&](int tick) {
        return eval("$rec.calls.clear; Kernel.global_tick_count = " + std::to_string(tick) +
                    "; $loom.a11y_tick_loom_engine_after; "
                    "$rec.calls.map { |c| c[1].map { |n| [n[:a11y_id], n[:x], n[:y], n[:w], n[:h]] } }");
    };
    const char *from_top = "[[[\"left\", 10.0, 500.0, 50.0, 20.0], [\"play\", 100.0, 500.0, 50.0, 20.0], [\"low\", 300.0, 600.0, 40.0, 20.0]]]";
    struct Case {
        const char *what;
        std::string size;
        int tick;
        const char *nodes;
    } cases[] = {
        {"tick 31 sends nothing", size_call(1280, 1280, 720, 0, 1.0), 31, "[]"},
        {"tick 30: (100, 200, 50, 20) is x 100, y 500 from the top", size_call(1280, 1280, 720, 0, 1.0), 30, from_top},
        {"a window of twice the pixels", size_call(1280, 2560, 1440, 0, 2.0), 60, from_top},
        {"a window twice as wide in points", size_call(2560, 2560, 1440, 0, 2.0), 90, from_top},
        {"a letterbox offset", size_call(1400, 1400, 720, 60, 1.0), 120, from_top},
    };
    for (const Case &c : cases) {
        eval(c.size);
        EXPECT_EQ(sent(c.tick), c.nodes) << c.what;
    }
    // With the origin at the centre, entries are placed from there.
    eval("$args.grid.origin_center!");
    EXPECT_EQ(sent(150), "[[[\"left\", 650.0, 140.0, 50.0, 20.0], [\"play\", 740.0, 140.0, 50.0, 20.0], [\"low\", 940.0, 240.0, 40.0, 20.0]]]");
    eval("$args.grid.origin_bottom_left!");
    EXPECT_EQ(eval("Kernel.global_tick_count = 30; $loom.a11y_tick_loom_engine_after; "
                   "$rec.calls.last[1].map { |n| [n[:a11y_text], n[:a11y_trait]] }"),
              "[[\"L\", \"label\"], [\"Play\", \"button\"], [\"two lines\", \"label\"]]");
    // A waiting notification is sent at once.
    eval("$p['note'] = { x: 0, y: 0, w: 0, h: 0, a11y_id: 'note', a11y_text: 'Saved', a11y_trait: 'notification' }");
    EXPECT_NE(sent(31).find("[\"note\", "), std::string::npos);
    // Entries gone: one empty list removes the views, and then nothing more is sent.
    eval("$p.clear");
    EXPECT_EQ(sent(180), "[[]]");
    EXPECT_EQ(sent(210), "[]");
}

TEST_F(RubyA11y, TheEmulationWalksTheEntriesWithTheKeyboard)
{
    start();
    eval("$emu = $loom.instance_variable_get(:@a11y_emulation); $emu.enable!\n"
         "$p = $args.outputs.a11y_processed; $p.clear\n"
         "$p['title'] = { x: 100, y: 600, w: 200, h: 40, a11y_id: 'title', a11y_text: 'Welcome', a11y_trait: 'label' }\n"
         "$p['play'] = { x: 100, y: 400, w: 100, h: 40, a11y_id: 'play', a11y_text: 'Play', a11y_trait: 'button' }\n"
         "$p['quit'] = { x: 300, y: 400, w: 100, h: 40, a11y_id: 'quit', a11y_text: 'Quit', a11y_trait: 'button' }\n"
         "def press *keys\n"
         "  k = $args.inputs.keyboard; k.key_down.set keys, true\n"
         "  k.key_held.set [:shift], true if keys.include?(:shift)\n"
         "  $loom.instance_variable_set(:@notification_message, nil); $args.inputs.a11y.clear\n"
         "  $emu.tick_before\n"
         "  k.key_down.set keys, nil; k.key_held.set [:shift], nil\n"
         "  [$emu.current_key, $loom.instance_variable_get(:@notification_message), $args.inputs.a11y[:activated_id]]\n"
         "end");
    EXPECT_EQ(eval("$emu.enabled?"), "true");
    struct Row {
        const char *keys;
        const char *result;   // [current, said, activated id]
    } walk[] = {
        {":backspace", "[\"title\", nil, nil]"},            // only makes the first current
        {":i", "[\"title\", \"Welcome\", nil]"},
        {":enter", "[\"title\", \"Welcome . Label.\", nil]"},
        {":down_arrow, :shift", "[\"quit\", \"Quit . Button.\", nil]"},   // the last
        {":left_arrow", "[\"play\", \"Play . Button.\", nil]"},
        {":space", "[\"play\", nil, \"play\"]"},
        {":up_arrow, :shift", "[\"title\", \"Welcome\", nil]"},           // the first
        {":m", "[\"title\", nil, nil]"},
        {":x", "[\"title\", nil, nil]"},                                  // no action
    };
    for (const Row &r : walk) EXPECT_EQ(eval(std::string("press ") + r.keys), r.result) << r.keys;

    // A single entry: every Left and Right says where the list ends.
    eval("$p.delete 'title'; $p.delete 'quit'; $emu.instance_variable_set(:@current_key, nil)");
    EXPECT_EQ(eval("press :right_arrow"), "[\"play\", \"Already at the end of the list.\", nil]");
    EXPECT_EQ(eval("press :left_arrow"), "[\"play\", \"Already at the beginning of the list.\", nil]");
    EXPECT_EQ(eval("press :left_arrow"), "[\"play\", \"Already at the beginning of the list.\", nil]");

    // After the tick: the focus and every entry are outlined; without entries the guidance is
    // logged once and the current element is dropped.
    EXPECT_EQ(eval("$args.outputs.reserved.clear; $emu.tick_after; "
                   "$args.outputs.reserved.map { |r| [r[:x], r[:y], r[:w], r[:h], r[:a], r[:text]] }"),
              "[[98, 398, 104, 44, 255, nil], [151.0, 439, nil, nil, nil, \"play\"], [150.0, 440, nil, nil, nil, \"play\"], "
              "[98, 398, 104, 44, 128, nil]]");
    logs();
    EXPECT_EQ(eval("$p.clear; $emu.tick_after; $emu.tick_after; [$emu.current_key, $emu.current_value]"), "[nil, nil]");
    std::string log = logs();
    size_t at = log.find("A11y Emulation: No element to interact with.");
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("A11y Emulation: No element to interact with.", at + 1), std::string::npos) << "once";
}

TEST_F(RubyA11y, TheEmulationFollowsNotificationsAndSwitchesWithItsNotices)
{
    start();
    eval("$emu = $loom.instance_variable_get(:@a11y_emulation)");
    EXPECT_EQ(eval("$emu.enable!; [$emu.enabled?, $loom.instance_variable_get(:@notification_message)]"),
              "[true, \"A11y Emulation: Enabled\"]");
    eval("$p = $args.outputs.a11y_processed; $p.clear\n"
         "$p['play'] = { x: 100, y: 400, w: 100, h: 40, a11y_id: 'play', a11y_text: 'Play', a11y_trait: 'button' }\n"
         "$p['n'] = { x: 0, y: 0, w: 0, h: 0, a11y_id: 'n', a11y_trait: 'notification', a11y_notification_target: 'play' }");
    EXPECT_EQ(eval("$emu.tick_after; [$emu.current_key, $loom.instance_variable_get(:@notification_message)]"),
              "[\"play\", \"Play\"]");
    eval("$p['n'] = { x: 0, y: 0, w: 0, h: 0, a11y_id: 'n', a11y_trait: 'notification', a11y_text: 'Saved' }");
    EXPECT_EQ(eval("$emu.tick_after; $loom.instance_variable_get(:@notification_message)"), "\"\\\"Saved\\\".\"");
    // Ctrl+R turns it off; enabling again within 60 ticks only asks for a reset.
    EXPECT_EQ(eval("$emu.disable_via_ctrl_r!; $emu.enable!; $emu.enabled?"), "false");
    EXPECT_EQ(eval("Kernel.global_tick_count += 61; $emu.enable!; $emu.enabled?"), "true");
    EXPECT_EQ(eval("$emu.disable!; [$emu.enabled?, $loom.instance_variable_get(:@notification_message)]"),
              "[false, \"A11y Emulation: Disabled\"]");
}

TEST_F(RubyA11y, TheEmulationRunsInsideWholeTicks)
{
    start();
    eval("$emu = $loom.instance_variable_get(:@a11y_emulation); $emu.enable!");
    logs();
    probe("args.outputs.a11y[:b] = { x: 10, y: 10, w: 100, h: 40, a11y_text: 'B', a11y_trait: :button }; "
          "args.inputs.keyboard.key_down.right_arrow");
    steps(1);
    eval("$args.inputs.keyboard.key_down.set [:right_arrow], true");
    steps(2);
    EXPECT_EQ(seen(), "[nil, nil, nil]") << "the game sees no input while the emulation runs";
    EXPECT_EQ(eval("[$args.outputs.a11y_processed.keys, $emu.current_key, $loom.instance_variable_get(:@notification_message)]"),
              "[[\"b\"], \"b\", \"Already at the end of the list.\"]");
    std::string log = logs();
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

}  // namespace
