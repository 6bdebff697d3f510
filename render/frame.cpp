// One frame of the render thread: pump SDL's events into an event batch for the simulation,
// take the scenes queued since the last frame, draw the newest, present, and pace the loop.
// Replaced scenes go to the render-stream recorder, which appends them to a file on the last
// janitor worker, or straight back to the pool when nothing is recorded.
#include "render/frame.h"

#include "input/event_record.h"

#include <physfs.h>

#include "scene/scene_format.h"
#include "host/cvar.h"
#include "host/sim_clock.h"
#include "host/janitor.h"
#include "host/log.h"
#include "host/metadata.h"
#include "platform/a11y_views.h"
#include "render/game_shaders.h"
#include "render/scene_interpreter.h"
#include "render/skip_plan.h"
#include "render/sprite_batch.h"

#include <vector>

char *cvar_renderstream_filename;

// ---- render-stream recorder ---------------------------------------------------------------

// Written by the last janitor worker, read by the render thread: a stale read only sends a
// scene to the job, which gives it back to the pool.
static std::atomic<PHYSFS_File *> renderstream_file;
static std::atomic<bool> renderstream_decided;
static char *renderstream_path;   // owned by the job's thread while the file is open

static const char renderstream_magic[8] = {'Q', 'M', 'R', 'E', 'N', 'D', 'E', 'R'};
enum { RENDERSTREAM_VERSION = 4 };

static bool renderstream_write_u32(PHYSFS_File *file, uint32_t value)
{
    uint8_t bytes[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
    return PHYSFS_writeBytes(file, bytes, 4) == 4;
}

// A failed write leaves no partial recording behind, and recording stays off.
static void renderstream_abandon()
{
    PHYSFS_File *file = renderstream_file.exchange(nullptr);
    if (file) PHYSFS_close(file);
    if (renderstream_path) {
        PHYSFS_delete(renderstream_path);
        log_warn("Render", "Couldn't write the render stream to %s; recording is off.", renderstream_path);
    }
    SDL_free(renderstream_path);
    renderstream_path = nullptr;
}

static void renderstream_open()
{
    renderstream_decided = true;
    cvar_lock("renderstream.filename");
    char *name = cvar_string_copy(&cvar_renderstream_filename);
    if (!name || !*name) {
        SDL_free(name);
        return;
    }
    PHYSFS_File *file = PHYSFS_openWrite(name);
    if (!file) {
        log_warn("Render", "Couldn't open the render stream file %s: %s", name, PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        SDL_free(name);
        return;
    }
    renderstream_path = name;
    renderstream_file = file;
    if (PHYSFS_writeBytes(file, renderstream_magic, 8) != 8 || !renderstream_write_u32(file, RENDERSTREAM_VERSION))
        renderstream_abandon();
}

void renderstream_write_job(void *data)
{
    ThreadStream *scene = (ThreadStream *)data;
    if (!renderstream_decided) renderstream_open();
    PHYSFS_File *file = renderstream_file;
    if (file && scene) {
        // A scene too long for the 32-bit length cannot be recorded faithfully.
        bool ok = scene->write_pos <= UINT32_MAX && renderstream_write_u32(file, (uint32_t)scene->write_pos);
        if (ok && scene->write_pos)
            ok = PHYSFS_writeBytes(file, scene->data, scene->write_pos) == (PHYSFS_sint64)scene->write_pos;
        if (!ok) renderstream_abandon();
    }
    threadstream_free(scene);
}

// True while replaced scenes go to the recorder: recording is on or not yet decided. Once it
// answers false it never answers true again.
static bool renderstream_wants_scenes()
{
    return renderstream_file.load() || !renderstream_decided;
}

bool renderstream_queue_scene(ThreadStream *scene)
{
    if (!scene) return true;
    if (renderstream_wants_scenes()) {
        if (janitor_queue_job(renderstream_write_job, scene, JANITOR_QUEUE_LAST_WORKER, false)) return true;
        threadstream_free(scene);
        return false;
    }
    threadstream_free(scene);
    return true;
}

void renderstream_clear_given_up()
{
    renderstream_decided = false;
}

void renderstream_close()
{
    PHYSFS_File *file = renderstream_file.exchange(nullptr);
    if (file) PHYSFS_close(file);
    SDL_free(renderstream_path);
    renderstream_path = nullptr;
}

bool renderstream_is_recording()
{
    return renderstream_file.load() != nullptr;
}

// ---- event batch --------------------------------------------------------------------------

// With both orientations allowed, a window narrower than 0.8 of its height turns portrait and
// a wider one landscape.
static void frame_follow_window_shape(render_context *ctx, SDL_Window *window)
{
    if (!cvar_game_metadata_orientation_both || !window) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    if (h <= 0) return;
    float ratio = (float)w / (float)h;
    if (ctx->landscape && ratio < 0.8f) cvar_force_set("game_metadata.orientation_current", "portrait");
    else if (!ctx->landscape && ratio > 0.8f) cvar_force_set("game_metadata.orientation_current", "landscape");
}

static void frame_window_event(render_context *ctx, const SDL_Event *event)
{
    // Game shaders are built again after their GL context or the textures they read are lost.
    if (event->type == SDL_RENDER_DEVICE_RESET || event->type == SDL_RENDER_TARGETS_RESET)
        draw_shader_mark_rebuild(event->type == SDL_RENDER_DEVICE_RESET);
    if (event->type == SDL_RENDER_DEVICE_RESET) sprite_batch_release(nullptr);
    if (event->type != SDL_WINDOWEVENT) return;
    bool ours = event->window.windowID == ctx->window_id;
    switch (event->window.event) {
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_RESIZED:
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        if (!ours) return;
        break;
    default:
        return;
    }
    SDL_Window *window = SDL_GetWindowFromID(event->window.windowID);
    frame_follow_window_shape(ctx, window ? window : ctx->window);
    render_context_update_orientation(ctx);
    render_context_update_sizes(ctx);
    if (ours) draw_shader_mark_rebuild(false);
}

// Polls every pending event into one batch. False when the batch could not be filled; the
// stream then goes back to the pool.
static std::atomic<uint64_t> frame_quit_at{0};
static std::atomic<int32_t> frame_quit_tick{-1};

uint64_t frame_quit_seen_at() { return frame_quit_at.load(); }
int32_t frame_quit_seen_tick() { return frame_quit_tick.load(); }

bool frame_quit_overdue(uint64_t seen_at_ms, int32_t tick_then, uint64_t now_ms, int32_t tick_now, uint64_t grace_ms)
{
    if (seen_at_ms == 0 || now_ms < seen_at_ms) return false;
    return tick_now == tick_then && now_ms - seen_at_ms >= grace_ms;
}

static void frame_note_quit(const SDL_Event *event)
{
    if (event->type != SDL_QUIT || frame_quit_at.load() != 0) return;
    frame_quit_tick.store(sim_clock_read().tick);
    frame_quit_at.store(SDL_GetTicks64() | 1);
}

static bool frame_fill_batch(render_context *ctx, ThreadStream *batch, int64_t *count)
{
    *count = 0;
    if (!threadstream_reserve(batch, 8)) return false;
    uint64_t count_at = batch->write_pos;
    batch->write_pos += 8;
    SDL_Event event;
    for (;;) {
        if (!threadstream_reserve(batch, EVENT_BATCH_RECORD_SIZE)) return false;
        if (!SDL_PollEvent(&event)) break;
        frame_window_event(ctx, &event);
        frame_note_quit(&event);
        // Stored records keep SDL 3's type numbers and layouts (input/event_record.h).
        if (!event_record_pack(&event, batch->data + batch->write_pos)) continue;
        batch->write_pos += EVENT_BATCH_RECORD_SIZE;
        (*count)++;
    }
    SDL_memcpy(batch->data + count_at, count, 8);
    return true;
}

static void frame_push_activation(render_context *ctx)
{
    if (!a11y_activation_text[0] || !ctx->a11y_event_type || ctx->a11y_event_type == (uint32_t)-1) return;
    SDL_Event event;
    SDL_zero(event);
    event.type = ctx->a11y_event_type;
    event.user.code = (Sint32)ctx->a11y_event_type;
    event.user.data1 = a11y_activation_text;
    SDL_PushEvent(&event);
}

static void frame_pump_events(render_context *ctx)
{
    ThreadStream *batch = threadstream_allocate();
    if (!batch) return;
    frame_push_activation(ctx);
    if (batch->error) {
        threadstream_free(batch);
        return;
    }
    int64_t count = 0;
    bool filled = frame_fill_batch(ctx, batch, &count);
    if (!filled || batch->error || count == 0) {
        threadstream_free(batch);
        return;
    }
    threadstreamqueue_putitem(ctx->event_queue, batch);
}

// ---- accessibility --------------------------------------------------------------------------

void frame_follow_a11y_views(render_context *ctx)
{
    if (!ctx || !ctx->renderer || !ctx->window) return;
    a11y_window_geometry g;
    g.presentation_x = ctx->presentation.x, g.presentation_y = ctx->presentation.y;
    g.presentation_w = ctx->presentation.w, g.presentation_h = ctx->presentation.h;
    g.native_w = ctx->native_w, g.native_h = ctx->native_h;
    g.render_scale = ctx->render_scale;
    g.render_offset_x = ctx->render_offset_x, g.render_offset_y = ctx->render_offset_y;
    // The output size the presentation was computed from (the live one may be newer).
    int ww = 0, wh = 0;
    SDL_GetWindowSize(ctx->window, &ww, &wh);
    g.output_w = ctx->mouse.output_w, g.output_h = ctx->mouse.output_h, g.window_w = ww, g.window_h = wh;
    a11yviews_follow_window(g);
}

// The screen-reader state is looked at every 60th frame; a change reaches the runtime through
// the simulation step.
static void frame_check_a11y(render_context *ctx)
{
    if (ctx->frame_count % 60 != 0) return;
    bool on = a11yviews_screen_reader_on();
    if (on != (ctx->a11y_enabled != 0)) current_clock.a11y_changed = on ? 2 : 1;
}

// ---- measured rates -------------------------------------------------------------------------

bool frame_rate_measure(frame_rate_meter *m, uint64_t now_ms, uint32_t frames, int32_t ticks, double *simulation_fps,
                        double *render_fps)
{
    if (!m->started || ticks < m->ticks || now_ms < m->since_ms) {
        *m = frame_rate_meter{true, now_ms, frames, ticks};
        return false;
    }
    uint64_t elapsed = now_ms - m->since_ms;
    if (elapsed < 1000) return false;
    *simulation_fps = (double)(ticks - m->ticks) * 1000.0 / (double)elapsed;
    // The frame counter may wrap: the difference of unsigned counts is still right.
    *render_fps = (double)(uint32_t)(frames - m->frames) * 1000.0 / (double)elapsed;
    *m = frame_rate_meter{true, now_ms, frames, ticks};
    return true;
}

// ---- scene queue bound ----------------------------------------------------------------------

// Scenes a render thread that fell behind may find waiting. Past these, the simulation thread
// drops the oldest: what interpreting it skipped would still do (its commands, render-target
// passes, screenshots, shader and accessibility records) joins the carry at the head of the
// queue, the rest (the drawing of its top-level passes, nearly all of its bytes) is given up.
// The scene itself goes back to the pool. While it may be recorded it waits in the carry
// instead, and reaches the recorder when the render thread takes the carry: the file holds
// scenes in the order the render thread replaced them, and the scene the render thread still
// shows, older than any queued one, is replaced only at its next frame.
enum { FRAME_SCENE_QUEUE_LIMIT = 4 };

static ThreadStream *frame_scene_overflow(ThreadStream *carry, ThreadStream *oldest)
{
    ThreadStream *out = carry;
    if (!out) {
        out = threadstream_allocate();
        if (out && threadstream_reserve(out, SCENE_HEADER_SIZE)) {
            // The header of the oldest scene it carries.
            if (oldest->write_pos >= SCENE_HEADER_SIZE) SDL_memcpy(out->data, oldest->data, SCENE_HEADER_SIZE);
            else SDL_memset(out->data, 0, SCENE_HEADER_SIZE);
            out->write_pos = SCENE_HEADER_SIZE;
        }
    }
    if (out && !out->error) scene_keep_when_skipped(oldest, out);
    if (out && !out->error && renderstream_wants_scenes()) {
        oldest->next = out->dropped;
        out->dropped = oldest;
    } else {
        renderstream_queue_scene(oldest);
    }
    if (!carry && out && (out->error || (out->write_pos <= SCENE_HEADER_SIZE && !out->dropped))) {
        threadstream_free(out);
        return nullptr;
    }
    return out;
}

void frame_bound_scene_queue(render_context *ctx)
{
    if (ctx && ctx->scene_queue && !ctx->scene_queue->overflow)
        threadstreamqueue_set_limit(ctx->scene_queue, FRAME_SCENE_QUEUE_LIMIT, frame_scene_overflow);
}

// A scene that has been drawn or interpreted skipped and is no longer needed. A carry is the
// queue's own; the scenes dropped into it are replaced now, in their place in the order.
static void frame_release_scene(ThreadStream *scene)
{
    if (!scene || !scene->carry) {
        renderstream_queue_scene(scene);
        return;
    }
    // The list is newest first: turned round, then handed on.
    ThreadStream *oldest_first = nullptr;
    while (ThreadStream *dropped = scene->dropped) {
        scene->dropped = dropped->next;
        dropped->next = oldest_first;
        oldest_first = dropped;
    }
    while (ThreadStream *dropped = oldest_first) {
        oldest_first = dropped->next;
        dropped->next = nullptr;
        renderstream_queue_scene(dropped);
    }
    threadstream_free(scene);
}

// ---- frame --------------------------------------------------------------------------------

// Takes the n scenes queued when the frame began, and the scene behind a carry among them. The
// list is the render thread's own, kept from frame to frame.
static std::vector<ThreadStream *> &frame_take_scenes(render_context *ctx, int n)
{
    static std::vector<ThreadStream *> scenes;
    scenes.clear();
    for (int i = 0; i < n || (!scenes.empty() && scenes.back()->carry); i++) {
        ThreadStream *scene = threadstreamqueue_dequeue(ctx->scene_queue);
        if (!scene) break;
        scenes.push_back(scene);
    }
    return scenes;
}

static sim_perf_counters frame_read_slot(bool *published)
{
    *published = sim_clock_published();
    if (!*published) return sim_perf_counters{0, 0, -1};
    sim_perf_counters slot = sim_clock_read();
    if (slot.tick < 0) *published = false;
    return slot;
}

static void frame_idle(render_context *ctx, const sim_perf_counters *slot, bool published)
{
    int64_t per_ms = current_clock.perf_counts_per_ms.load(std::memory_order_relaxed);
    int64_t one_ms = per_ms > 0 ? per_ms : (int64_t)(SDL_GetPerformanceFrequency() / 1000);
    int64_t ahead = (int64_t)(slot->deadline - SDL_GetPerformanceCounter());
    SDL_Delay(((published && ahead > one_ms) || ctx->a11y_enabled) ? 1 : 0);
}

void frame_draw_newest(render_context *ctx, ThreadStream *scene)
{
    ctx->window_uncleared = 1;
    draw_scene(ctx, scene, false);
    if (!ctx->renderer) return;
    if (ctx->window_uncleared) {
        SDL_SetRenderTarget(ctx->renderer, nullptr);
        SDL_SetRenderDrawColor(ctx->renderer, ctx->clear_color[0], ctx->clear_color[1], ctx->clear_color[2], 255);
        SDL_RenderClear(ctx->renderer);
    }
    render_context_draw_presentation_bars(ctx);
}

void draw_iteration(render_context *ctx)
{
    static int32_t last_drawn_tick = -2;
    if (!ctx) return;
    frame_bound_scene_queue(ctx);
    frame_check_a11y(ctx);
    frame_pump_events(ctx);

    bool published = false;
    sim_perf_counters slot = frame_read_slot(&published);
    bool due = current_clock.sleep_occurred.load() != 0 || slot.tick < 0 || slot.tick != last_drawn_tick;
    if (!due) {
        frame_idle(ctx, &slot, published);
        return;
    }
    last_drawn_tick = slot.tick;
    int n = threadstreamqueue_count(ctx->scene_queue);
    if (ctx->renderer) SDL_SetRenderTarget(ctx->renderer, nullptr);
    if (n <= 0) {
        SDL_Delay(0);
        return;
    }
    if (ctx->current_scene) renderstream_queue_scene(ctx->current_scene);
    ctx->current_scene = nullptr;
    std::vector<ThreadStream *> &scenes = frame_take_scenes(ctx, n);
    if (scenes.empty()) return;
    ThreadStream *newest = scenes.back();
    // Older scenes still carry out their commands, and draw what of their render targets the
    // newest may still show; only the newest is shown. A carry is never shown: a scene is
    // always queued behind it.
    bool shown = !newest->carry;
    static std::vector<skip_plan_scene> plan;
    static skip_plan_memory plan_memory;
    skip_plan_make(scenes.data(), (int)scenes.size(), shown, &plan_memory, &plan);
    for (size_t i = 0; i + (shown ? 1 : 0) < scenes.size(); i++) {
        draw_scene_planned(ctx, scenes[i], true, &plan[i]);
        frame_release_scene(scenes[i]);
    }
    if (!shown) return;
    frame_draw_newest(ctx, newest);
    newest->read_pos = 0;
    ctx->current_scene = newest;
    if (ctx->renderer) SDL_RenderPresent(ctx->renderer);
    if (cvar_renderer_background_sleep && !ctx->keyboard_focus) SDL_Delay(cvar_renderer_background_sleep);
    ctx->frame_count.fetch_add(1, std::memory_order_relaxed);
    // Presses are polled every 30 ticks; a frame that skips the 30th tick polls at the next one.
    static int32_t a11y_polled_block = -1;
    if (ctx->a11y_enabled && slot.tick >= 0 && slot.tick / 30 != a11y_polled_block) {
        a11y_polled_block = slot.tick / 30;
        a11yviews_publish_activation(slot.tick);
    }
}
