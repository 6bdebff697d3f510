// Accessibility in the real runtime: a view pressed on the render side reaches the game as
// args.inputs.a11y, the accessibility step sends window points every 30 ticks, and the
// emulation walks the entries with the keyboard.
#include "runtime_fixture.h"

#include <string>
#include <vector>

#include "draw/threadstream.h"
#include "input/event_record.h"
#include "input/events.h"
#include "render/a11y_views.h"
#include "render/frame.h"
#include "render/render_context.h"

namespace {

const char *probe_game = R"(
$seen = []
$probe = nil
def tick args
  $seen << $probe.call(args) if $probe
end
)";

class RubyA11y : public RuntimeFixture {
protected:
    void start()
    {
        boot(probe_game);
        steps(2);
        ASSERT_EQ(eval("Kernel.tick_count"), "0");
    }
    void probe(const std::string &body) { ASSERT_EQ(eval("$seen = []; $probe = lambda { |args| " + body + " }; nil"), "nil"); }
    std::string seen() { return eval("r = $seen; $seen = []; r"); }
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

    ASSERT_TRUE(a11yviews_press("a"));
    frame_poll_a11y_activation(30);
    push_activation_batch(ctx);
    events_process(ctx, &current_game);
    steps(1);
    EXPECT_EQ(seen(), "[[true, \"a\", true, 30, [\"a\"]]]");

    // The buffer stays and the event repeats every frame, but the activation is delivered once.
    push_activation_batch(ctx);
    events_process(ctx, &current_game);
    steps(1);
    EXPECT_EQ(seen(), "[[nil, nil, false, nil, []]]");

    // Two presses in one poll: "ab" and "c" arrive as themselves, not as "abc".
    ASSERT_TRUE(a11yviews_press("c"));
    ASSERT_TRUE(a11yviews_press("ab"));
    frame_poll_a11y_activation(60);
    push_activation_batch(ctx);
    events_process(ctx, &current_game);
    steps(1);
    EXPECT_EQ(seen(), "[[true, \"c\", true, 60, [\"ab\", \"c\"]]]");

    a11yviews_reset();
    threadstreamqueue_unref(ctx->event_queue);
    delete ctx;
    a11y_activation_text[0] = 0;
}

}  // namespace
