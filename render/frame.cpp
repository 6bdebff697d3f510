// One frame of the render thread: pump SDL's events into an event batch for the simulation,
// take the scenes queued since the last frame, present the newest, and pace the loop.
#include "render/frame.h"

#include "host/game.h"
#include "host/log.h"
#include "input/event_record.h"

char *cvar_renderstream_filename;
std::atomic<int32_t> atomic_a11y_activation_occurred_at;




static ThreadStream *frame_pump_events(render_context *ctx)
{
    ThreadStream *batch = nullptr;
    int64_t count = 0;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (!batch) {
            batch = threadstream_allocate();
            if (!batch || !threadstream_reserve(batch, 8)) continue;
            batch->write_pos = 8;
        }
        if (!threadstream_reserve(batch, EVENT_RECORD_SIZE)) continue;
        if (!event_record_pack(&event, batch->data + batch->write_pos)) continue;
        batch->write_pos += EVENT_RECORD_SIZE;
        count++;
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            render_context_update_sizes(ctx);
    }
    if (!batch) return nullptr;
    if (batch->error || count == 0) {
        threadstream_free(batch);
        return nullptr;
    }
    SDL_memcpy(batch->data, &count, 8);
    return batch;
}

void renderstream_queue_scene(ThreadStream *scene)
{
    threadstream_free(scene);
}

void renderstream_clear_given_up() { }
void renderstream_close() { }

static void frame_present(render_context *ctx)
{
    if (!ctx->renderer) return;
    SDL_SetRenderTarget(ctx->renderer, nullptr);
    SDL_SetRenderDrawColor(ctx->renderer, ctx->clear_color[0], ctx->clear_color[1], ctx->clear_color[2], 255);
    SDL_RenderClear(ctx->renderer);
    SDL_RenderPresent(ctx->renderer);
    ctx->frame_count++;
}

static void frame_pace()
{
    sim_perf_counters slot = sim_perf_read();
    uint64_t now = SDL_GetPerformanceCounter();
    int64_t one_ms = perf_counts_per_ms > 0 ? perf_counts_per_ms : (int64_t)(SDL_GetPerformanceFrequency() / 1000);
    if ((int64_t)(slot.deadline - now) > one_ms) SDL_Delay(1);
    else SDL_Delay(0);
}

void draw_iteration(render_context *ctx)
{
    static int32_t last_drawn_tick = -2;
    if (!ctx) return;
    ThreadStream *batch = frame_pump_events(ctx);
    if (batch) threadstreamqueue_putitem(ctx->event_queue, batch);

    sim_perf_counters slot = sim_perf_read();
    bool new_tick = slot.tick < 0 || slot.tick != last_drawn_tick;
    if (!new_tick) {
        frame_pace();
        return;
    }
    int count = threadstreamqueue_count(ctx->scene_queue);
    if (count <= 0) {
        frame_pace();
        return;
    }
    for (int i = 0; i < count; i++) {
        ThreadStream *scene = threadstreamqueue_dequeue(ctx->scene_queue);
        if (!scene) break;
        if (ctx->current_scene) renderstream_queue_scene(ctx->current_scene);
        ctx->current_scene = scene;
    }
    frame_present(ctx);
    last_drawn_tick = slot.tick;
    frame_pace();
}
