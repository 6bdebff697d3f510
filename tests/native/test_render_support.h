// Shared by the renderer tests: a headless render context over a temporary game folder, a
// scene writer driven by the record table, and pixel read-back.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <lodepng.h>
#include <physfs.h>
#include <SDL.h>

#include "scene/scene_format.h"
#include "scene/threadstream.h"
#include "host/cvar.h"
#include "app/simulation.h"
#include "host/log.h"
#include "host/metadata.h"
#include "render/frame.h"
#include "devservices/httpserver.h"
#include "render/render_context.h"
#include "render/scene_interpreter.h"
#include "render/texture_cache.h"
#include "test_support.h"

namespace render_test {

// A field value for the scene writer: a number, a text, the absent text, or bytes.
struct V {
    // pack_record chooses how to write a text or bytes field from the kind, while numeric fields
    // just read num.
    enum Kind { NUM, TEXT, ABSENT, BYTES } kind;
    double num = 0;
    std::string text;
    V(double n) : kind(NUM), num(n) {}
    V(int n) : kind(NUM), num(n) {}
    // A null pointer becomes ABSENT here instead of reaching std::string, which must not be built
    // from null.
    V(const char *s) : kind(s ? TEXT : ABSENT), text(s ? s : "") {}
    V(std::nullptr_t) : kind(ABSENT) {}
    static V bytes(const void *data, size_t len)
    {
        // V has no default constructor, and the literal 0 matches the int one exactly, so this is
        // only a placeholder whose kind is replaced next.
        V v(0);
        v.kind = BYTES;
        // The explicit length keeps zero bytes inside the data, and the copy lets the caller's
        // buffer go away.
        v.text.assign((const char *)data, len);
        return v;
    }
};

using Fields = std::vector<std::pair<const char *, V>>;

// Packs one record of a layout: the tag (for tagged layouts), then every field of the table in
// order, each the given value or the table's default.
inline void pack_record(ThreadStream *s, int32_t layout_id, const Fields &given = {})
{
    const scene_layout *layout = scene_layout_get(layout_id);
    // The assertion leaves only this function, so a chain of Scene calls carries on after a
    // failure.
    ASSERT_NE(layout, nullptr);
    if (layout_id < SCENE_TAG_COUNT) threadstream_pack_int(s, layout_id);
    // Holds the value of each numeric field packed so far, for defaults that refer to another
    // field. Text fields leave their slot at 0.
    std::vector<double> numbers(layout->field_count, 0);
    for (int32_t k = 0; k < layout->field_count; k++) {
        const scene_field_layout &fl = layout->fields[k];
        const V *value = nullptr;
        // The loop has no early exit, so the last entry of a repeated name wins. Scene::solid
        // relies on this. A name the layout lacks is ignored.
        for (const auto &g : given)
            if (SDL_strcmp(g.first, fl.name) == 0) value = &g.second;
        if (fl.type == SCENE_FIELD_STR || fl.type == SCENE_FIELD_BYTES) {
            if (value && value->kind == V::BYTES) threadstream_pack_buffer(s, value->text.data(), (uint32_t)value->text.size());
            else if (value) threadstream_pack_string(s, value->kind == V::ABSENT ? nullptr : value->text.c_str());
            else threadstream_pack_string(s, fl.default_kind == SCENE_DEFAULT_VALUE ? fl.default_s : "");
            continue;
        }
        double n = 0;
        // A given value comes first, then a default copied from another field, then the table's
        // constant. For a copy, default_i is an index into numbers and must name an earlier field:
        // if field 2 was given 40 and field 3 defaults to field 2, field 3 packs 40.
        if (value) n = value->num;
        else if (fl.default_kind == SCENE_DEFAULT_FIELD) n = numbers[fl.default_i];
        else if (fl.type == SCENE_FIELD_F32) n = fl.default_f;
        else if (fl.default_kind == SCENE_DEFAULT_VALUE) n = fl.default_i;
        numbers[k] = n;
        if (fl.type == SCENE_FIELD_F32) threadstream_pack_float(s, (float)n);
        else threadstream_pack_int(s, (int32_t)n);
    }
}

// A scene under construction.
struct Scene {
    // Owned by the scene until take() hands it over; null afterwards, so nothing more can be
    // recorded.
    ThreadStream *s;
    Scene()
    {
        s = threadstream_allocate();
        threadstream_pack_int(s, 0);
        threadstream_pack_int(s, 1);
    }
    Scene &rec(int32_t layout_id, const Fields &f = {})
    {
        pack_record(s, layout_id, f);
        return *this;
    }
    // The count is whatever the test states; it is not derived from the pass() calls that follow.
    Scene &passes(int n, bool screenshot = false)
    {
        return rec(SCENE_TAG_PASSES, {{"pass_count", n}, {"take_screenshot", screenshot ? 1 : 0}});
    }
    // A pass header; target nullptr is the top-level pass.
    Scene &pass(const char *target, int rw, int rh, int r, int g, int b, int a = 255, bool clear = true)
    {
        return rec(SCENE_LAYOUT_PASS_HEADER, {{"background_r", r}, {"background_g", g}, {"background_b", b},
                                              {"background_a", a}, {"target", V(target)}, {"render_width", rw},
                                              {"render_height", rh}, {"clear_before_render", clear ? 1 : 0}});
    }
    Scene &end_pass() { return rec(SCENE_TAG_PASS_END); }
    Scene &solid(float x, float y, float w, float h, int r, int g, int b, Fields extra = {})
    {
        Fields f = {{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"r", r}, {"g", g}, {"b", b}};
        // Extras go last so that they override the named arguments: an extra {"w", 20} beats the w
        // parameter.
        f.insert(f.end(), extra.begin(), extra.end());
        return rec(SCENE_TAG_SOLID, f);
    }
    // The caller must free the returned stream, as the destructor then skips it.
    ThreadStream *take()
    {
        ThreadStream *t = s;
        s = nullptr;
        return t;
    }
    ~Scene()
    {
        if (s) threadstream_free(s);
    }
};

inline std::vector<std::string> drain_log()
{
    return drain_log_texts();
}

inline int count_containing(const std::vector<std::string> &texts, const std::string &piece)
{
    int n = 0;
    // Adds 0 or 1 per text, so a message holding the piece twice still counts once.
    for (const std::string &t : texts) n += t.find(piece) != std::string::npos;
    return n;
}

// Writes an RGBA image as a PNG file.
inline void write_png(const std::string &path, const std::vector<uint8_t> &rgba, unsigned w, unsigned h)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(lodepng::encode(path, rgba, w, h), 0u);
}

// A headless render context over a temporary game folder. Tests set cvars in configure().
class RenderFixture : public ::testing::Test {
protected:
    // ctx->game_dir points into this string, so it must stay unchanged while the context lives.
    std::string dir;
    render_context *ctx = nullptr;
    int window_w = 160, window_h = 90;

    // An override replaces this setting unless it calls the base. It runs once the cvars are
    // registered and before the context is created.
    virtual void configure()
    {
        cvar_force_set("game_metadata.aspect_size", "90");
    }

    void SetUp() override
    {
        // The final 0 keeps a driver already set in the environment. This must precede the video
        // initialisation that reads it.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/render_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(PHYSFS_init(nullptr));
        // Mounted first, so a test's file hides one of the same name beside the executable.
        ASSERT_TRUE(PHYSFS_mount(dir.c_str(), nullptr, 1));
        // The default font ships beside the executable.
        std::string exe_dir = QUILLMOSS_EXE;
        exe_dir = exe_dir.substr(0, exe_dir.rfind('/'));
        ASSERT_TRUE(PHYSFS_mount(exe_dir.c_str(), nullptr, 1));
        ASSERT_TRUE(PHYSFS_setWriteDir(dir.c_str()));
        cvar_quit();
        ASSERT_TRUE(log_init());
        ASSERT_TRUE(register_metadata_cvars());
        ASSERT_TRUE(register_renderer_cvars() && httpserver_register_cvars());
        cvar_set("renderer.start_headless", "true");
        cvar_set("renderer.vsync", "false");
        configure();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ctx = render_context_new(true, false);
        ASSERT_NE(ctx, nullptr) << SDL_GetError();
        resize(window_w, window_h);
        ctx->game_dir = dir.c_str();
        // Discards messages logged during setup, so a test's first drain starts with its own.
        drain_log();
    }

    void TearDown() override
    {
        // The context goes before the video subsystem it uses, and PhysFS closes before the folder
        // is removed.
        render_context_delete(ctx);
        ctx = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        drain_log();
        log_quit();
        cvar_quit();
        PHYSFS_deinit();
        std::filesystem::remove_all(dir);
    }

    void resize(int w, int h)
    {
        SDL_SetWindowSize(ctx->window, w, h);
        SDL_PumpEvents();
        // Drops the queued resize events; the sizes are updated directly below instead.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        render_context_update_sizes(ctx);
    }

    // Interprets a scene as the newest of a frame.
    void draw(Scene &scene, bool skip = false)
    {
        // The stream is borrowed, so the scene still frees it.
        ThreadStream *s = scene.s;
        ctx->window_uncleared = 1;
        draw_scene(ctx, s, skip);
    }

    // The window pixel at (x, y) as 0xRRGGBBAA.
    uint32_t pixel(int x, int y)
    {
        // SDL reads from the current target, so the window has to be selected first; it stays
        // selected afterwards.
        SDL_SetRenderTarget(ctx->renderer, nullptr);
        uint8_t px[4] = {0, 0, 0, 0};
        SDL_Rect r = {x, y, 1, 1};
        // On a little-endian machine this format puts the bytes in the order R, G, B, A: 255, 128,
        // 0, 255 gives 0xFF8000FF. EXPECT is used because ASSERT cannot return from a function
        // with a result.
        EXPECT_EQ(SDL_RenderReadPixels(ctx->renderer, &r, SDL_PIXELFORMAT_ABGR8888, px, 4), 0) << SDL_GetError();
        return (uint32_t)px[0] << 24 | (uint32_t)px[1] << 16 | (uint32_t)px[2] << 8 | px[3];
    }

    std::string path(const std::string &name) { return dir + "/" + name; }
};

}  // namespace render_test
