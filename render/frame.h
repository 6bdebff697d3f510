// The render thread's frame: pump events into an event batch, take the scenes queued since the
// last frame, draw the newest, present, pace the loop; and the render-stream recorder.
#pragma once
#include <atomic>
#include <cstdint>
#include "render/render_context.h"

extern char *cvar_renderstream_filename;

// The accessibility views follow the window: its shape now (presentation, scales, sizes) is
// handed to them once per loop, before the accessibility bus's step.
void frame_follow_a11y_views(render_context *ctx);

enum { EVENT_BATCH_RECORD_SIZE = 128 };

void draw_iteration(render_context *ctx);
// Bounds the context's scene queue (done by the first frame): a render thread that falls
// behind finds at most a few scenes and a carry of what older ones must still do.
void frame_bound_scene_queue(render_context *ctx);
// The newest scene of a frame drawn into the window, not yet presented: interpreted in full,
// the window cleared with the clear colour when no top-level pass cleared it, then the bars
// around the presentation rectangle.
void frame_draw_newest(render_context *ctx, ThreadStream *scene);
// The rates the runtime is told once a second (its current_fps): game ticks and presented
// frames per second, over the window since the last report.
struct frame_rate_meter {
    bool started;
    uint64_t since_ms;
    uint32_t frames;
    int32_t ticks;
};
// Takes the current counts; true, with the rates, when a second or more has passed since the
// window began (which then begins again). A tick count that went back restarts the window.
bool frame_rate_measure(frame_rate_meter *m, uint64_t now_ms, uint32_t frames, int32_t ticks, double *simulation_fps,
                        double *render_fps);
// When the window was asked to close (SDL's quit event, also sent for SIGINT and SIGTERM): its
// time in milliseconds, and the simulation tick published then; 0 and -1 before that.
uint64_t frame_quit_seen_at();
int32_t frame_quit_seen_tick();
// True once a close request is `grace_ms` old and no step has been published since: the
// simulation is stuck in Ruby (a tick or a console command that never returns) and cannot be
// interrupted inside the VM.
bool frame_quit_overdue(uint64_t seen_at_ms, int32_t tick_then, uint64_t now_ms, int32_t tick_now, uint64_t grace_ms);
// Hand a scene the render thread no longer needs to the recorder (a janitor job on the last
// worker) while recording is on or not yet decided; else back to the pool. A missing scene is
// true; a refused job returns the scene to the pool and gives false.
bool renderstream_queue_scene(ThreadStream *scene);
// The janitor job: opens the recording on its first run, appends the scene, recycles it.
void renderstream_write_job(void *scene);
// Back to "not yet decided" (start-up).
void renderstream_clear_given_up();
void renderstream_close();
// True while the recording file is open.
bool renderstream_is_recording();
