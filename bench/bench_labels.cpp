// Labels under load: 2,000 labels of 20 characters per frame, drawn through the label drawing
// function into a 1280x720 render target of SDL's software renderer (dummy video driver) and
// copied to the window, for 120 frames after 10 warm-up frames. Texts change every frame
// (a counter in each), so the glyph lookups, measuring and kerning run as in a live game while
// the glyph cache stays warm. Prints milliseconds per frame, the labels' share of it, and the
// pages the default font used.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <physfs.h>
#include <SDL.h>

#include "scene/scene_format.h"
#include "render/font_atlas.h"
#include "render/render_context.h"
#include "render/scene_interpreter.h"
#include "render/scene_label.h"

static const int label_count = 2000;
static const int frame_count = 120;
static const int warmup_frames = 10;
static const int target_w = 1280, target_h = 720;

// Only differences between two readings mean anything, as the steady clock's starting point is
// arbitrary.
static double bench_now_ms()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

// A label record's fields at the scene format's defaults.
static void bench_label_defaults(scene_value *f)
{
    // The caller must provide room for field_count values. The text length stays -1 in main, which
    // sets only the text pointer.
    const scene_layout *layout = scene_layout_get(SCENE_TAG_LABEL);
    for (int i = 0; i < layout->field_count; i++) {
        f[i].i = layout->fields[i].default_i;
        f[i].f = layout->fields[i].type == SCENE_FIELD_F32 ? layout->fields[i].default_f : 0;
        f[i].s = nullptr;
        f[i].len = -1;
    }
}

// Takes the times by value because it sorts them, and needs at least one entry.
static void bench_report(const char *name, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times) sum += t;
    // Rounds to the nearest rank: for 120 frames, 119 * 0.99 + 0.5 = 118.31 gives index 118, the
    // second slowest frame.
    size_t p99 = (size_t)((double)(times.size() - 1) * 0.99 + 0.5);
    printf("%-34s frames %4zu  mean %8.3f ms  median %8.3f ms  p99 %8.3f ms\n", name, times.size(),
           sum / (double)times.size(), times[times.size() / 2], times[p99]);
}

int main(int argc, char **argv)
{
    // The last argument, 0, leaves a driver already set in the environment in place. This has to
    // come before SDL_Init, which picks the driver.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    // The default font ships beside the executable.
    std::string exe = QUILLMOSS_EXE;
    std::string base = exe.substr(0, exe.rfind('/'));
    if (!PHYSFS_init(argc > 0 ? argv[0] : nullptr) || !PHYSFS_mount(base.c_str(), nullptr, 1)) {
        fprintf(stderr, "PhysicsFS: %s\n", PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return 1;
    }
    // A failed step leaves the following pointers null, so the single check on target covers
    // window, renderer and texture.
    SDL_Window *window = SDL_CreateWindow("labels", 0, 0, target_w, target_h, SDL_WINDOW_HIDDEN);
    SDL_Renderer *renderer =
        window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE) : nullptr;
    SDL_Texture *target =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, target_w, target_h)
                 : nullptr;
    if (!target) {
        fprintf(stderr, "renderer: %s\n", SDL_GetError());
        return 1;
    }
    std::unique_ptr<render_context> ctx(new render_context());
    ctx->renderer = renderer;
    ctx->map_lock = SDL_CreateMutex();
    ctx->font_map = font_map_new();
    // The font is found by this relative name through the directory mounted above.
    ctx->default_font = fontatlas_new(renderer, "font.ttf");
    if (!ctx->default_font) {
        fprintf(stderr, "font: %s\n", SDL_GetError());
        return 1;
    }

    // Each slot holds 20 characters and the terminating zero. The fields keep pointers into this
    // buffer, so it must not be resized afterwards.
    std::vector<char> texts((size_t)label_count * 21);
    std::vector<scene_value> fields((size_t)label_count * SCENE_MAX_FIELDS);
    for (int i = 0; i < label_count; i++) {
        scene_value *f = &fields[(size_t)i * SCENE_MAX_FIELDS];
        bench_label_defaults(f);
        // Spreads the labels over x 0 to 1079 and y 30 to 709; label 100 lands at x 3700 % 1080 =
        // 460 and y 30 + 5300 % 680 = 570.
        f[SCENE_LABEL_x].f = (float)((i * 37) % (target_w - 200));
        f[SCENE_LABEL_y].f = (float)(30 + (i * 53) % (target_h - 40));
        f[SCENE_LABEL_r].i = 40 + i % 200;
        f[SCENE_LABEL_g].i = 255 - i % 200;
        f[SCENE_LABEL_b].i = 128;
        // Size and alignment both follow i % 3, so they vary together: size -1 comes with
        // alignment 0, and size 1 with alignment 2.
        f[SCENE_LABEL_size_enum].f = (float)(i % 3 - 1);
        f[SCENE_LABEL_alignment_enum].i = i % 3;
        f[SCENE_LABEL_text].s = &texts[(size_t)i * 21];
    }
    scene_placement_params place = {0, (float)target_h, 1, 0, 0, true};

    std::vector<double> frame_times, label_times;
    for (int frame = 0; frame < warmup_frames + frame_count; frame++) {
        // Texts are rewritten in place before the clock starts, so formatting is not timed. In
        // frame 10, label 3 reads "Score 00031 AVW 0003", 3 * 7 + 10 being 31.
        for (int i = 0; i < label_count; i++)
            snprintf(&texts[(size_t)i * 21], 21, "Score %05d AVW %04d", (i * 7 + frame) % 100000, i);
        double start = bench_now_ms();
        SDL_SetRenderTarget(renderer, target);
        SDL_SetRenderDrawColor(renderer, 20, 20, 30, 255);
        SDL_RenderClear(renderer);
        double labels_start = bench_now_ms();
        for (int i = 0; i < label_count; i++)
            scene_label_draw(ctx.get(), &fields[(size_t)i * SCENE_MAX_FIELDS], &place, false);
        // SDL may queue draw calls; flushing makes it carry them out before labels_end is read, so
        // their cost falls within the labels' time.
        SDL_RenderFlush(renderer);
        double labels_end = bench_now_ms();
        SDL_SetRenderTarget(renderer, nullptr);
        SDL_RenderCopy(renderer, target, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        double end = bench_now_ms();
        // Warm-up frames do all the work but are not recorded, which leaves exactly 120 entries in
        // each list.
        if (frame < warmup_frames) continue;
        frame_times.push_back(end - start);
        label_times.push_back(labels_end - labels_start);
    }
    printf("%d labels of 20 characters per frame, software renderer %dx%d\n", label_count, target_w, target_h);
    bench_report("frame (clear, labels, present)", frame_times);
    bench_report("labels alone", label_times);
    int pages = 0;
    // The packer's pages form a linked list, so they are counted by walking it.
    for (fontatlas_page *p = ctx->default_font->packer->pages; p; p = p->next) pages++;
    printf("default font pages: %d of %dx%d\n", pages, ctx->default_font->packer->page_width,
           ctx->default_font->packer->page_height);

    // The atlas and the target texture go before the renderer they were created with, since SDL
    // frees a renderer's remaining textures along with it.
    font_map_delete(ctx->font_map);
    fontatlas_delete(ctx->default_font);
    SDL_DestroyMutex(ctx->map_lock);
    SDL_DestroyTexture(target);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    PHYSFS_deinit();
    SDL_Quit();
    return 0;
}
