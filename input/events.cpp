// Event delivery: takes the render thread's event batches on the simulation thread.
// The full delivery to the runtime's input callbacks arrives with the input module; until
// then a batch only carries the quit request, and controllers fill their player slots.
#include "input/events.h"

#include "host/game.h"
#include "host/log.h"

events_motion events_last_motion;

enum { EVENT_RECORD_SIZE = 128, EVENT_TYPE_QUIT = 0x100 };

void events_init(mrb_state *mrb) { }

static void events_process_batch(ThreadStream *batch, game *g)
{
    if (batch->write_pos < 8) return;
    int64_t count = 0;
    SDL_memcpy(&count, batch->data, 8);
    uint64_t available = (batch->write_pos - 8) / EVENT_RECORD_SIZE;
    if (count < 0 || (uint64_t)count > available) count = (int64_t)available;
    for (int64_t i = 0; i < count; i++) {
        uint32_t type = 0;
        SDL_memcpy(&type, batch->data + 8 + i * EVENT_RECORD_SIZE, 4);
        if (type == EVENT_TYPE_QUIT) g->key_states[0][ENGINE_KEY_QUIT] = KEY_STATE_DOWN;
    }
}

void events_process(render_context *ctx, game *g)
{
    if (!ctx) return;
    while (ThreadStream *batch = threadstreamqueue_dequeue(ctx->event_queue)) {
        events_process_batch(batch, g);
        threadstream_free(batch);
    }
}

void events_refresh_last_motion(render_context *ctx) { }

void events_open_connected_game_controllers(game *g)
{
    int slot = 0;
    for (int i = 0; i < SDL_NumJoysticks() && slot < GAME_PLAYER_COUNT; i++) {
        if (!SDL_IsGameController(i)) continue;
        while (slot < GAME_PLAYER_COUNT && g->gamepads[slot]) slot++;
        if (slot >= GAME_PLAYER_COUNT) break;
        log_info("Engine", "DIAG: startup enumeration opening jid=%d.", i);
        g->gamepads[slot] = SDL_GameControllerOpen(i);
    }
}

void events_close_game_controllers(game *g)
{
    for (int i = 0; i < GAME_PLAYER_COUNT; i++) {
        if (g->gamepads[i]) SDL_GameControllerClose(g->gamepads[i]);
        g->gamepads[i] = nullptr;
    }
}
