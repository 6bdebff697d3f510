// The frame loop: event batches, newest-scene drawing, and the render-stream recording.
#include "test_render_support.h"

#include "host/janitor.h"
#include "input/event_record.h"
#include "platform/a11y_views.h"

using namespace render_test;

namespace {

// Every test publishes ticks of its own: the frame remembers the tick it drew last.
int32_t next_tick()
{
    static int32_t tick = 1000;
    return tick += 10;
}

ThreadStream *top_level_scene(int r, int g, int b, const char *title = nullptr)
{
    Scene s;
    if (title) s.rec(SCENE_TAG_SET_WINDOW_TITLE, {{"title", title}});
    s.passes(1).pass(nullptr, 160, 90, r, g, b).end_pass();
    return s.take();
}

std::vector<uint8_t> read_file(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

class RenderFrame : public RenderFixture {
protected:
    void SetUp() override
    {
        RenderFixture::SetUp();
        sim_clock_reset();
        current_clock.sleep_occurred = 0;
        a11y_activation_text[0] = 0;
        ASSERT_TRUE(cvar_register("renderstream.filename", CVAR_TYPE_STRING, "Render stream file", &cvar_renderstream_filename, ""));
        renderstream_clear_given_up();
    }
    void TearDown() override
    {
        // Jobs still queued run here, on this thread.
        janitor_quit();
        renderstream_close();
        a11y_activation_text[0] = 0;
        RenderFixture::TearDown();
    }
    void publish(int32_t tick) { sim_clock_publish(SDL_GetPerformanceCounter(), SDL_GetPerformanceCounter(), tick); }
    void drain_events()
    {
        while (ThreadStream *b = threadstreamqueue_dequeue(ctx->event_queue)) threadstream_free(b);
    }
};

TEST_F(RenderFrame, OnlyTheNewestSceneIsDrawnWhileOlderCommandsTakeEffect)
{
    ThreadStream *third = top_level_scene(0, 0, 255);
    threadstreamqueue_putitem(ctx->scene_queue, top_level_scene(255, 0, 0, "one"));
    threadstreamqueue_putitem(ctx->scene_queue, top_level_scene(0, 255, 0, "two"));
    threadstreamqueue_putitem(ctx->scene_queue, third);
    publish(next_tick());
    uint32_t frames = ctx->frame_count;
    draw_iteration(ctx);
    EXPECT_STREQ(SDL_GetWindowTitle(ctx->window), "two");
    EXPECT_EQ(pixel(80, 45), 0x0000FFFFu);
    EXPECT_EQ(ctx->current_scene, third);
    EXPECT_EQ(third->read_pos, 0u);
    EXPECT_EQ(ctx->frame_count, frames + 1);
    EXPECT_EQ(threadstreamqueue_count(ctx->scene_queue), 0);

    // The same tick again: nothing is due, the queued scene waits.
    threadstreamqueue_putitem(ctx->scene_queue, top_level_scene(255, 0, 0));
    draw_iteration(ctx);
    EXPECT_EQ(threadstreamqueue_count(ctx->scene_queue), 1);
    // In the background every frame is due.
    current_clock.sleep_occurred = 1;
    draw_iteration(ctx);
    EXPECT_EQ(threadstreamqueue_count(ctx->scene_queue), 0);
    EXPECT_EQ(ctx->frame_count, frames + 2);
    current_clock.sleep_occurred = 0;
}

TEST_F(RenderFrame, ANewTickWithoutScenesPresentsNothing)
{
    threadstreamqueue_putitem(ctx->scene_queue, top_level_scene(0, 255, 0));
    publish(next_tick());
    draw_iteration(ctx);
    ThreadStream *kept = ctx->current_scene;
    uint32_t frames = ctx->frame_count;
    publish(next_tick());
    draw_iteration(ctx);
    EXPECT_EQ(ctx->frame_count, frames);
    EXPECT_EQ(ctx->current_scene, kept);
}

TEST_F(RenderFrame, EventsArePackedIntoA128ByteRecordBatch)
{
    drain_events();
    SDL_Event user;
    SDL_zero(user);
    user.type = SDL_USEREVENT;
    user.user.code = 42;
    ASSERT_EQ(SDL_PushEvent(&user), 1);
    SDL_strlcpy(a11y_activation_text, "button-1", sizeof a11y_activation_text);
    publish(next_tick());
    draw_iteration(ctx);
    ThreadStream *batch = threadstreamqueue_dequeue(ctx->event_queue);
    ASSERT_NE(batch, nullptr);
    int64_t count = 0;
    memcpy(&count, batch->data, 8);
    ASSERT_GE(count, 2);
    EXPECT_EQ(batch->write_pos, 8 + 128 * (uint64_t)count);
    bool saw_user = false, saw_activation = false;
    for (int64_t i = 0; i < count; i++) {
        const uint8_t *rec = batch->data + 8 + 128 * i;
        uint32_t type = event_record_get<uint32_t>(rec, EVREC_TYPE);
        int32_t code = event_record_get<int32_t>(rec, EVREC_USER_CODE);
        const char *data1 = event_record_get<const char *>(rec, EVREC_USER_DATA1);
        if (type == EVENT_USER && code == 42) saw_user = true;
        if (type == ctx->a11y_event_type && data1 == a11y_activation_text) saw_activation = true;
    }
    EXPECT_TRUE(saw_user);
    EXPECT_TRUE(saw_activation);
    threadstream_free(batch);
    a11y_activation_text[0] = 0;
    drain_events();
}

TEST_F(RenderFrame, ReplacedScenesAreRecordedInOrder)
{
    ASSERT_TRUE(janitor_init_workers(0));   // the recorder's jobs run in janitor_tick
    cvar_set("renderstream.filename", "rec/frames.qmr");
    ASSERT_TRUE(PHYSFS_mkdir("rec"));
    ThreadStream *a = top_level_scene(1, 2, 3, "a");
    ThreadStream *b = top_level_scene(4, 5, 6);
    std::vector<uint8_t> bytes_a(a->data, a->data + a->write_pos), bytes_b(b->data, b->data + b->write_pos);
    threadstreamqueue_putitem(ctx->scene_queue, a);
    threadstreamqueue_putitem(ctx->scene_queue, b);
    publish(next_tick());
    draw_iteration(ctx);                        // a is replaced by b and recorded
    EXPECT_TRUE(renderstream_queue_scene(ctx->current_scene));   // b, as at exit
    ctx->current_scene = nullptr;
    janitor_tick();
    EXPECT_TRUE(renderstream_is_recording());
    // The name is fixed once recording has been decided.
    EXPECT_FALSE(cvar_set("renderstream.filename", "other.qmr"));
    renderstream_close();

    std::vector<uint8_t> file = read_file(path("rec/frames.qmr"));
    std::vector<uint8_t> expected = {'Q', 'M', 'R', 'E', 'N', 'D', 'E', 'R', 4, 0, 0, 0};
    for (const auto *scene : {&bytes_a, &bytes_b}) {
        uint32_t n = (uint32_t)scene->size();
        for (int k = 0; k < 4; k++) expected.push_back((uint8_t)(n >> (8 * k)));
        expected.insert(expected.end(), scene->begin(), scene->end());
    }
    EXPECT_EQ(file, expected);
}

TEST_F(RenderFrame, WithoutAFileNameScenesGoStraightBackToThePool)
{
    ASSERT_TRUE(janitor_init_workers(0));
    ThreadStream *first = top_level_scene(0, 0, 0);
    EXPECT_TRUE(renderstream_queue_scene(first));
    janitor_tick();                             // decides: nothing to record
    EXPECT_FALSE(renderstream_is_recording());
    ThreadStream *second = top_level_scene(0, 0, 0);
    EXPECT_TRUE(renderstream_queue_scene(second));
    // Recycled at once: the pool hands the same stream out next, emptied.
    ThreadStream *again = threadstream_allocate();
    EXPECT_EQ(again, second);
    EXPECT_EQ(again->write_pos, 0u);
    threadstream_free(again);
    EXPECT_TRUE(renderstream_queue_scene(nullptr));
}

TEST_F(RenderFrame, AnUnwritableRecordingTurnsRecordingOff)
{
    ASSERT_TRUE(janitor_init_workers(0));
    cvar_set("renderstream.filename", "missing-folder/frames.qmr");
    EXPECT_TRUE(renderstream_queue_scene(top_level_scene(0, 0, 0)));
    janitor_tick();
    EXPECT_FALSE(renderstream_is_recording());
    EXPECT_FALSE(std::filesystem::exists(path("missing-folder/frames.qmr")));
    // The run goes on: later scenes are recycled.
    EXPECT_TRUE(renderstream_queue_scene(top_level_scene(0, 0, 0)));
}

namespace {

// Scene n of a run: its header's first int (the engine's milliseconds) holds n; even scenes
// also title the window, so that the carry of dropped scenes has commands to keep or none.
ThreadStream *numbered_scene(int32_t n)
{
    std::string title = "t" + std::to_string(n);
    ThreadStream *s = top_level_scene(n, 0, 0, n % 2 ? nullptr : title.c_str());
    SDL_memcpy(s->data, &n, 4);
    return s;
}

// The first header int of every scene in a recording, in file order.
std::vector<int32_t> recorded_numbers(const std::vector<uint8_t> &file)
{
    std::vector<int32_t> numbers;
    size_t at = 12;
    while (at + 4 <= file.size()) {
        uint32_t n = 0;
        SDL_memcpy(&n, file.data() + at, 4);
        at += 4;
        if (n < 4 || at + n > file.size()) {
            ADD_FAILURE() << "a scene of " << n << " bytes at " << at << " in " << file.size();
            break;
        }
        int32_t number = 0;
        SDL_memcpy(&number, file.data() + at, 4);
        numbers.push_back(number);
        at += n;
    }
    return numbers;
}

}  // namespace

TEST_F(RenderFrame, ScenesDroppedWhileTheRenderThreadIsHeldAreRecordedInTickOrder)
{
    ASSERT_TRUE(janitor_init_workers(0));
    cvar_set("renderstream.filename", "rec/held.qmr");
    ASSERT_TRUE(PHYSFS_mkdir("rec"));
    threadstreamqueue_putitem(ctx->scene_queue, numbered_scene(0));
    threadstreamqueue_putitem(ctx->scene_queue, numbered_scene(1));
    publish(next_tick());
    draw_iteration(ctx);                        // bounds the queue; 0 is replaced, 1 is shown
    janitor_tick();                             // recording is on
    ASSERT_TRUE(renderstream_is_recording());
    // The render thread is held for ten ticks: the simulation drops 2 to 7 while 1 is shown.
    for (int32_t n = 2; n <= 11; n++) threadstreamqueue_putitem(ctx->scene_queue, numbered_scene(n));
    EXPECT_EQ(threadstreamqueue_count(ctx->scene_queue), 5);
    janitor_tick();
    publish(next_tick());
    draw_iteration(ctx);                        // 11 is shown, after the older scenes' titles
    EXPECT_STREQ(SDL_GetWindowTitle(ctx->window), "t10");
    EXPECT_TRUE(renderstream_queue_scene(ctx->current_scene));   // as at exit
    ctx->current_scene = nullptr;
    janitor_tick();
    renderstream_close();

    std::vector<int32_t> expected;
    for (int32_t n = 0; n <= 11; n++) expected.push_back(n);
    EXPECT_EQ(recorded_numbers(read_file(path("rec/held.qmr"))), expected);
}

TEST_F(RenderFrame, WithoutARecordingDroppedScenesGoBackToThePoolAtOnce)
{
    ASSERT_TRUE(janitor_init_workers(0));
    threadstreamqueue_putitem(ctx->scene_queue, numbered_scene(0));
    threadstreamqueue_putitem(ctx->scene_queue, numbered_scene(1));
    publish(next_tick());
    draw_iteration(ctx);                        // 0 is replaced
    janitor_tick();                             // decides: nothing to record
    ASSERT_FALSE(renderstream_is_recording());
    for (int32_t n = 2; n <= 12; n++) threadstreamqueue_putitem(ctx->scene_queue, numbered_scene(n));
    // The carry keeps the dropped scenes' titles, not the scenes.
    ASSERT_TRUE(ctx->scene_queue->head->carry);
    EXPECT_EQ(ctx->scene_queue->head->dropped, nullptr);
    publish(next_tick());
    draw_iteration(ctx);
    EXPECT_STREQ(SDL_GetWindowTitle(ctx->window), "t12");
}
