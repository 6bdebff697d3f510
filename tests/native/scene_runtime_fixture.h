// The real runtime with a render context that has no window: a game ticks, the builder walks
// its passes, and the scene is decoded with the engine's reader.
#pragma once
#include "runtime_fixture.h"
#include "test_scene_decode.h"

#include "draw/primitive_readers.h"
#include "draw/scene_builder.h"
#include "draw/window_natives.h"
#include "host/metadata.h"
#include "natives/ffi.h"

class SceneRuntimeFixture : public RuntimeFixture {
protected:
    render_context *fake_ctx = nullptr;

    void TearDown() override
    {
        draw_bind_view(nullptr);
        delete fake_ctx;
        fake_ctx = nullptr;
        RuntimeFixture::TearDown();
    }

    // A 1280x720 landscape context with only the fields the builder and natives read.
    render_context *use_fake_context(int32_t global_tick, int32_t texture_scale)
    {
        if (!fake_ctx) fake_ctx = new render_context();
        fake_ctx->logical_w = 1280;
        fake_ctx->logical_h = 720;
        fake_ctx->landscape = 1;
        fake_ctx->texture_scale_enum = texture_scale;
        fake_ctx->global_tick_count = global_tick;
        draw_bind_view(fake_ctx);
        return fake_ctx;
    }

    // Letterboxing, grid and aspect changes left by earlier runs would add fills to the passes.
    static void clear_window_changes()
    {
        cvar_game_metadata_hd_letterbox = 0;
        cvar_game_metadata_shaders = 0;
        pending_grid_change_tick = -1;
        pending_aspect_change = pending_aspect{-1, 0, 0};
    }

    // One accepted tick with a scene open, as the simulation step runs it, then the build.
    DecodedScene tick_scene()
    {
        ThreadStream *s = scene_stream_new();
        current_scene_stream = s;
        step_at(ms + 16);
        draw_build_scene(&current_game, s);
        current_scene_stream = nullptr;
        DecodedScene d = decode_stream(s);
        threadstream_free(s);
        return d;
    }
};
