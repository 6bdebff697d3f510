// The passes that the scenes a frame skips leave undrawn: only those into a render target that a
// later pass draws again from a clear before anything shown reads it. A target that no later pass
// draws again keeps what the last pass drew into it.
#include "test_render_support.h"

#include "render/skip_plan.h"

using namespace render_test;

namespace {

// One pass: its target (nullptr: top level), the paths its sprites read, whether it clears.
struct P {
    const char *target;
    std::vector<const char *> reads;
    bool clear = true;
};

// A scene of one pass block; `before` adds records ahead of the block.
ThreadStream *scene_of(const std::vector<P> &passes, bool screenshot = false, const std::function<void(Scene &)> &before = {})
{
    Scene s;
    if (before) before(s);
    s.passes((int)passes.size(), screenshot);
    for (const P &p : passes) {
        s.pass(p.target, 64, 36, 0, 0, 0, 255, p.clear);
        for (const char *path : p.reads) s.rec(SCENE_TAG_SPRITE, {{"path", V(path)}, {"w", 8}, {"h", 8}});
        s.end_pass();
    }
    return s.take();
}

// The usual game: targets drawn, then shown by the top-level pass.
ThreadStream *draws_and_shows(std::vector<const char *> targets)
{
    std::vector<P> passes;
    for (const char *t : targets) passes.push_back({t, {"solid"}});
    passes.push_back({nullptr, targets});
    return scene_of(passes);
}

using Undrawn = std::vector<std::vector<int32_t>>;

Undrawn plan_of(const std::vector<ThreadStream *> &scenes, bool last_shown, skip_plan_memory *memory)
{
    std::vector<skip_plan_scene> plan;
    skip_plan_make(scenes.data(), (int)scenes.size(), last_shown, memory, &plan);
    Undrawn out;
    for (const skip_plan_scene &p : plan) out.push_back(p.undrawn);
    return out;
}

}  // namespace

TEST(SkipPlan, SkippedPassesAreLeftUndrawnOnlyWhereALaterClearHidesThem)
{
    struct Case {
        const char *name;
        std::function<std::vector<ThreadStream *>()> scenes;
        bool last_shown;
        Undrawn undrawn;
        std::vector<std::string> shader_textures_before = {};
    } cases[] = {
        {"targets redrawn by the newest are drawn once, by it",
         [] { return std::vector<ThreadStream *>{draws_and_shows({"a", "b"}), draws_and_shows({"a", "b"}), draws_and_shows({"a", "b"})}; },
         true, {{0, 1}, {0, 1}, {}}},
        {"a target the newest only reads keeps the last skipped drawing",
         [] { return std::vector<ThreadStream *>{draws_and_shows({"a"}), draws_and_shows({"a"}), scene_of({{nullptr, {"a"}}})}; },
         true, {{0}, {}, {}}},
        {"the newest shows a target before drawing it again: it shows the older drawing",
         [] { return std::vector<ThreadStream *>{draws_and_shows({"a"}), scene_of({{nullptr, {"a"}}, {"a", {"solid"}}})}; },
         true, {{}, {}}},
        {"a later pass that does not clear draws over what is there",
         [] { return std::vector<ThreadStream *>{draws_and_shows({"a"}), scene_of({{"a", {"solid"}, false}, {nullptr, {"a"}}})}; },
         true, {{}, {}}},
        {"a drawn pass that reads a target between two drawings keeps the first",
         [] {
             return std::vector<ThreadStream *>{scene_of({{"a", {"solid"}}}), scene_of({{"b", {"a"}}, {"a", {"solid"}}}),
                                                scene_of({{nullptr, {"a", "b"}}})};
         },
         true, {{}, {}, {}}},
        {"a reader that is itself left undrawn reads nothing",
         [] {
             return std::vector<ThreadStream *>{scene_of({{"a", {"solid"}}, {"b", {"a"}}}), scene_of({{"a", {"solid"}}, {"b", {"a"}}, {nullptr, {"b"}}})};
         },
         true, {{0, 1}, {}}},
        {"a skipped top-level pass shows nothing, so its reads do not count",
         [] { return std::vector<ThreadStream *>{draws_and_shows({"a"}), draws_and_shows({"a"})}; },
         true, {{0}, {}}},
        {"a block that takes a screenshot draws whole and its reads count",
         [] {
             return std::vector<ThreadStream *>{scene_of({{"a", {"solid"}}, {nullptr, {"a"}}}, true), draws_and_shows({"a"})};
         },
         true, {{}, {}}},
        {"a pass that draws reads what a shader has named, in this frame or before",
         [] {
             Scene middle;
             middle.passes(1).pass("b", 64, 36, 0, 0, 0);
             middle.rec(SCENE_TAG_SHADER, {{"target", "b"}, {"texture_count", 1}, {"uniform_count", 0}});
             middle.rec(SCENE_LAYOUT_SHADER_TEXTURE, {{"name", "a"}});
             middle.rec(SCENE_TAG_SPRITE, {{"path", "solid"}, {"w", 8}, {"h", 8}}).end_pass();
             return std::vector<ThreadStream *>{scene_of({{"a", {"solid"}}}), middle.take(), scene_of({{"a", {"solid"}}, {nullptr, {"b"}}})};
         },
         true, {{}, {}, {}}},
        {"the same frame with no shader: the middle pass does not read a",
         [] {
             return std::vector<ThreadStream *>{scene_of({{"a", {"solid"}}}), scene_of({{"b", {"solid"}}}),
                                                scene_of({{"a", {"solid"}}, {nullptr, {"b"}}})};
         },
         true, {{0}, {}, {}}},
        {"a shader that named a in an earlier frame still reads it",
         [] {
             return std::vector<ThreadStream *>{scene_of({{"a", {"solid"}}}), scene_of({{"b", {"solid"}}}),
                                                scene_of({{"a", {"solid"}}, {nullptr, {"b"}}})};
         },
         true, {{}, {}, {}}, {"a"}},
        {"a target unloaded, uploaded to or reset before its next drawing keeps the older one (c is drawn again before the reset)",
         [] {
             return std::vector<ThreadStream *>{
                 draws_and_shows({"a", "b", "c", "d"}),
                 scene_of({{"a", {"solid"}}, {"b", {"solid"}}, {"c", {"solid"}}, {nullptr, {"a", "b", "c", "d"}}}, false,
                          [](Scene &s) {
                              s.rec(SCENE_TAG_UNLOAD_SPRITE, {{"path", "a"}});
                              uint8_t px[4] = {1, 2, 3, 4};
                              s.rec(SCENE_TAG_UPLOAD_PIXEL_ARRAY, {{"name", "b"}, {"w", 1}, {"h", 1}, {"pixels", V::bytes(px, 4)}});
                          }),
                 scene_of({{"c", {"solid"}}, {"d", {"solid"}}, {nullptr, {"c", "d"}}}, false,
                          [](Scene &s) { s.rec(SCENE_TAG_RESET_TEXTURE_CACHE); }),
             };
         },
         true, {{2}, {}, {}}},
        {"without a shown scene every target keeps its last drawing",
         [] { return std::vector<ThreadStream *>{draws_and_shows({"a", "b"}), draws_and_shows({"a"})}; },
         false, {{0}, {}}},
        {"a scene whose error flag is set draws nothing and hides nothing",
         [] {
             ThreadStream *bad = draws_and_shows({"a"});
             bad->error = 1;
             return std::vector<ThreadStream *>{draws_and_shows({"a"}), bad};
         },
         false, {{}, {}}},
    };
    for (const Case &c : cases) {
        std::vector<ThreadStream *> scenes = c.scenes();
        skip_plan_memory memory;
        memory.shader_textures.insert(c.shader_textures_before.begin(), c.shader_textures_before.end());
        EXPECT_EQ(plan_of(scenes, c.last_shown, &memory), c.undrawn) << c.name;
        for (ThreadStream *s : scenes) threadstream_free(s);
    }
}
