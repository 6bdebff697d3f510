// What a scene dropped by the scene queue's bound leaves behind, and a frame that finds more
// scenes than the bound: older scenes' commands and render targets still take effect in order.
#include "test_render_support.h"

#include "host/sim_clock.h"

using namespace render_test;

namespace {

// Layout ids of a scene's records, in order (pass headers and nested items included).
std::vector<int32_t> layouts_of(const ThreadStream *s)
{
    std::vector<int32_t> ids;
    scene_read_each(s->data, s->write_pos, [&](const scene_record &rec) {
        ids.push_back(rec.layout_id);
        return true;
    });
    return ids;
}

ThreadStream *empty_scene()
{
    ThreadStream *s = threadstream_allocate();
    threadstream_pack_int(s, 0);
    threadstream_pack_int(s, 1);
    return s;
}

Scene &sprite(Scene &s, const char *path = "solid")
{
    return s.rec(SCENE_TAG_SPRITE, {{"path", V(path)}, {"x", 1}, {"y", 1}, {"w", 4}, {"h", 4}});
}

Scene &shader(Scene &s)
{
    s.rec(SCENE_TAG_SHADER, {{"target", ""}, {"texture_count", 1}, {"uniform_count", 1}});
    s.rec(SCENE_LAYOUT_SHADER_TEXTURE);
    return s.rec(SCENE_LAYOUT_SHADER_UNIFORM);
}

enum : int32_t {
    TITLE = SCENE_TAG_SET_WINDOW_TITLE, PASSES = SCENE_TAG_PASSES, HEADER = SCENE_LAYOUT_PASS_HEADER,
    END = SCENE_TAG_PASS_END, SPRITE = SCENE_TAG_SPRITE, SOLID = SCENE_TAG_SOLID, LABEL = SCENE_TAG_LABEL,
    SHADER = SCENE_TAG_SHADER, TEX = SCENE_LAYOUT_SHADER_TEXTURE, UNIFORM = SCENE_LAYOUT_SHADER_UNIFORM,
    SHOT = SCENE_TAG_SCREENSHOT, NODES = SCENE_TAG_A11Y_NODES, NODE = SCENE_LAYOUT_A11Y_NODE,
};

}  // namespace

TEST(SceneKeep, ASkippedSceneKeepsAllButWhatItsTopLevelPassesDraw)
{
    struct Case {
        const char *name;
        std::function<void(Scene &)> build;
        std::vector<int32_t> kept;
    } cases[] = {
        {"commands and accessibility nodes",
         [](Scene &s) {
             s.rec(TITLE, {{"title", "t"}}).rec(NODES, {{"count", 2}}).rec(NODE).rec(NODE);
             s.rec(SCENE_TAG_RESET_TEXTURE_CACHE);
         },
         {TITLE, NODES, NODE, NODE, SCENE_TAG_RESET_TEXTURE_CACHE}},
        {"a top-level pass keeps its header, shader and end",
         [](Scene &s) {
             s.passes(1).pass(nullptr, 160, 90, 1, 2, 3);
             sprite(s);
             s.solid(0, 0, 1, 1, 1, 1, 1).rec(LABEL, {{"text", "x"}});
             shader(s);
             sprite(s).end_pass();
         },
         {PASSES, HEADER, SHADER, TEX, UNIFORM, END}},
        {"a render target's pass stays whole",
         [](Scene &s) {
             s.passes(2).pass("rt", 10, 10, 0, 0, 0);
             sprite(s).solid(0, 0, 1, 1, 1, 1, 1).end_pass();
             s.pass(nullptr, 160, 90, 0, 0, 0);
             sprite(s, "rt").end_pass();
             s.rec(TITLE, {{"title", "after"}});
         },
         {PASSES, HEADER, SPRITE, SOLID, END, HEADER, END, TITLE}},
        {"a block that takes a screenshot stays whole",
         [](Scene &s) {
             s.passes(1, true).pass(nullptr, 160, 90, 0, 0, 0);
             sprite(s).end_pass();
             s.rec(SHOT, {{"path", "a.png"}, {"w", 1}, {"h", 1}});
         },
         {PASSES, HEADER, SPRITE, END, SHOT}},
    };
    for (const Case &c : cases) {
        Scene s;
        c.build(s);
        ThreadStream *out = empty_scene();
        EXPECT_TRUE(scene_keep_when_skipped(s.s, out)) << c.name;
        EXPECT_EQ(layouts_of(out), c.kept) << c.name;
        threadstream_free(out);
    }
}

TEST(SceneKeep, KeptScenesFollowOneAnotherAndAShortSceneKeepsOnlyWholeBlocks)
{
    Scene first, second;
    first.rec(TITLE, {{"title", "one"}}).passes(1).pass(nullptr, 160, 90, 0, 0, 0);
    sprite(first).end_pass();
    second.rec(TITLE, {{"title", "two"}}).passes(1).pass("rt", 10, 10, 0, 0, 0);
    sprite(second).end_pass();
    ThreadStream *out = empty_scene();
    ASSERT_TRUE(scene_keep_when_skipped(first.s, out));
    ASSERT_TRUE(scene_keep_when_skipped(second.s, out));
    EXPECT_EQ(layouts_of(out), (std::vector<int32_t>{TITLE, PASSES, HEADER, END, TITLE, PASSES, HEADER, SPRITE, END}));

    // Cut inside its pass block: the title before it stays, the half block does not.
    uint64_t whole = second.s->write_pos;
    second.s->write_pos = whole - 6;
    ThreadStream *cut = empty_scene();
    EXPECT_FALSE(scene_keep_when_skipped(second.s, cut));
    EXPECT_EQ(layouts_of(cut), std::vector<int32_t>{TITLE});
    // Appending after it still reads as scenes.
    ASSERT_TRUE(scene_keep_when_skipped(first.s, cut));
    EXPECT_EQ(layouts_of(cut), (std::vector<int32_t>{TITLE, TITLE, PASSES, HEADER, END}));
    second.s->write_pos = whole;
    threadstream_free(out);
    threadstream_free(cut);
}

namespace {

class SceneQueueBound : public RenderFixture {
protected:
    void SetUp() override
    {
        RenderFixture::SetUp();
        if (HasFatalFailure()) return;
        sim_clock_reset();
        current_clock.sleep_occurred = 0;
        ASSERT_TRUE(cvar_register("renderstream.filename", CVAR_TYPE_STRING, "Render stream file", &cvar_renderstream_filename, ""));
        renderstream_clear_given_up();
    }

    // Scene n: titles the window "tn", paints pixel n of the render target "marks" (cleared by
    // scene 0 only, so the marks add up) and fills the window with grey sprites.
    ThreadStream *scene(int n)
    {
        Scene s;
        std::string title = "t" + std::to_string(n);
        s.rec(SCENE_TAG_SET_GRID, {{"origin_center", 0}});
        s.rec(TITLE, {{"title", V(title.c_str())}});
        s.passes(2).pass("marks", 40, 1, 0, 0, 0, 255, n == 0);
        s.solid((float)n, 0, 1, 1, 255, 255, 255);
        s.end_pass().pass(nullptr, 160, 90, 0, 0, 0);
        for (int i = 0; i < 200; i++) s.rec(SPRITE, {{"path", "solid"}, {"x", 0}, {"y", 0}, {"w", 160}, {"h", 90}, {"r", 90}, {"g", 90}, {"b", 90}});
        s.rec(SPRITE, {{"path", "marks"}, {"x", 0}, {"y", 80}, {"w", 40}, {"h", 1}});
        s.end_pass();
        return s.take();
    }
};

}  // namespace

TEST_F(SceneQueueBound, AFrameThatFellBehindFindsABoundedQueueAndEveryOlderCommand)
{
    frame_bound_scene_queue(ctx);
    // The first scene clears the marks target; the render thread then falls behind by twenty.
    threadstreamqueue_putitem(ctx->scene_queue, scene(0));
    sim_clock_publish(SDL_GetPerformanceCounter(), SDL_GetPerformanceCounter(), 5000);
    draw_iteration(ctx);
    size_t largest = 0;
    for (int n = 1; n <= 20; n++) {
        threadstreamqueue_putitem(ctx->scene_queue, scene(n));
        size_t bytes = 0;
        for (ThreadStream *s = ctx->scene_queue->head; s; s = s->next) bytes += s->write_pos;
        largest = std::max(largest, bytes);
        EXPECT_LE(threadstreamqueue_count(ctx->scene_queue), 5);
    }
    // Four full scenes and a carry of small ones: a few full scenes' worth, not twenty.
    EXPECT_LT(largest, 5 * ctx->scene_queue->tail->write_pos + 4096);
    EXPECT_TRUE(ctx->scene_queue->head->carry);

    sim_clock_publish(SDL_GetPerformanceCounter(), SDL_GetPerformanceCounter(), 5010);
    draw_iteration(ctx);
    EXPECT_EQ(threadstreamqueue_count(ctx->scene_queue), 0);
    EXPECT_STREQ(SDL_GetWindowTitle(ctx->window), "t20");
    // Every scene's mark, the dropped ones' included, is in the target shown at the top left.
    for (int n = 0; n <= 20; n++) EXPECT_EQ(pixel(n, 9), 0xFFFFFFFFu) << "mark " << n;
    EXPECT_EQ(pixel(30, 9), 0x000000FFu);
    EXPECT_EQ(pixel(80, 45), 0x5A5A5AFFu);
    EXPECT_FALSE(ctx->current_scene->carry);
}

namespace {

// Fills a target with one colour, in a pass of its own.
void fill(Scene &s, const char *target, int r, int g, int b)
{
    s.pass(target, 16, 16, r, g, b);
    s.solid(0, 0, 16, 16, r, g, b);
    s.end_pass();
}

// Shows each target in a 16x16 cell of the window's bottom row, from the left.
void show(Scene &s, const std::vector<const char *> &targets)
{
    s.pass(nullptr, 160, 90, 0, 0, 0);
    for (size_t i = 0; i < targets.size(); i++)
        s.rec(SPRITE, {{"path", V(targets[i])}, {"x", (int)i * 16}, {"y", 0}, {"w", 16}, {"h", 16}});
    s.end_pass();
}

}  // namespace

// Skipped scenes leave undrawn the passes a later clear hides (render/skip_plan), each found by
// its place in its scene: the older scene fills "a" red, "b" green and "c" red, the middle one
// "a" yellow and "c" white, the newest "a" blue and shows the three: a is the newest's, b the
// older scene's, c the middle one's.
TEST_F(SceneQueueBound, SkippedScenesDrawTheTargetsTheNewestStillShows)
{
    frame_bound_scene_queue(ctx);
    Scene older, middle, newest;
    older.rec(SCENE_TAG_SET_GRID, {{"origin_center", 0}});
    older.passes(3);
    fill(older, "a", 255, 0, 0);
    fill(older, "b", 0, 255, 0);
    fill(older, "c", 255, 0, 0);
    middle.passes(2);
    fill(middle, "a", 255, 255, 0);
    fill(middle, "c", 255, 255, 255);
    newest.passes(2);
    fill(newest, "a", 0, 0, 255);
    show(newest, {"a", "b", "c"});
    threadstreamqueue_putitem(ctx->scene_queue, older.take());
    threadstreamqueue_putitem(ctx->scene_queue, middle.take());
    threadstreamqueue_putitem(ctx->scene_queue, newest.take());
    sim_clock_publish(SDL_GetPerformanceCounter(), SDL_GetPerformanceCounter(), 7000);
    draw_iteration(ctx);
    EXPECT_EQ(pixel(8, 82), 0x0000FFFFu) << "a: the newest's";
    EXPECT_EQ(pixel(24, 82), 0x00FF00FFu) << "b: kept from the older scene";
    EXPECT_EQ(pixel(40, 82), 0xFFFFFFFFu) << "c: the middle scene's";
}
