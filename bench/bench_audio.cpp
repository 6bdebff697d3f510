// Audio costs: one synchronisation of the audio hash per simulation step with 0, 16 and 64
// playing entries (target: under 0.5 ms at 64), and the first load (decode and upload) of a
// one-minute Ogg Vorbis file. Mixing runs on the loopback device between steps, untimed.
#include <cstdio>
#include <vector>
#include <SDL.h>
#include <physfs.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/variable.h>
#include "audio/bridge.h"
#include "audio/sources.h"
#include "natives/misc.h"

static double now_ms()
{
    return (double)SDL_GetPerformanceCounter() * 1000.0 / (double)SDL_GetPerformanceFrequency();
}

static double bench_sync(mrb_state *mrb, mrb_value runtime, int sources, int steps)
{
    char code[256];
    snprintf(code, sizeof(code),
             "$rt.audio = {}\n"
             "%d.times { |i| $rt.audio[\"loop#{i}\"] = { input: [2, 44100, $samples], looping: true, gain: 0.01, x: i * 0.1 } }",
             sources);
    mrb_load_string(mrb, code);
    std::vector<float> mix(735 * 2);
    audio_bridge_sync(mrb, runtime, 0);   // starts them
    double total = 0;
    for (int i = 0; i < steps; i++) {
        audio_loopback_render(mix.data(), 735);
        double t0 = now_ms();
        audio_bridge_sync(mrb, runtime, i);
        total += now_ms() - t0;
    }
    int playing = 0;
    for (audio_source *s = audio_playlist; s; s = s->next) playing++;
    if (playing != sources) printf("  (expected %d playing sources, found %d)\n", sources, playing);
    return total / steps;
}

int main()
{
    if (!audio_init_loopback(false)) {
        printf("no loopback audio device\n");
        return 1;
    }
    mrb_state *mrb = mrb_open();
    ffi_init_cptr(mrb, mrb_define_module(mrb, "FFI"));
    mrb_load_string(mrb,
                    "class BenchRuntime; attr_accessor :audio; end\n"
                    "$rt = BenchRuntime.new\n"
                    "$samples = Array.new(44100 * 2) { |i| (i % 100) / 100.0 }\n");
    mrb_value runtime = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$rt"));
    const int steps = 600;
    int counts[] = {0, 16, 64};
    for (int n : counts) {
        double ms = bench_sync(mrb, runtime, n, steps);
        printf("audio sync per step, %2d playing sources: %.4f ms (mean of %d steps)\n", n, ms, steps);
    }
    mrb_load_string(mrb, "$rt.audio = {}");
    audio_bridge_sync(mrb, runtime, 0);

    PHYSFS_init(nullptr);
    const char *dir = LOOM_SOURCE_DIR "/tests/native/fixtures/audio";
    if (PHYSFS_mount(dir, "fixtures", 0)) {
        audio_source d;
        SDL_zero(d);
        d.kind = AUDIO_SOURCE_FILE;
        d.data.path = (char *)"fixtures/minute.ogg";
        d.gain = 1.0f;
        d.pitch = 1.0f;
        d.callable = mrb_nil_value();
        d.paused = 1;
        double t0 = now_ms();
        audio_source *s = audio_play_source(&d, 1.0f);
        double load = now_ms() - t0;
        if (s) printf("first load of a %.1f s Ogg Vorbis file (decode + upload): %.1f ms\n", s->length, load);
        else printf("fixtures/minute.ogg could not be loaded\n");
        t0 = now_ms();
        audio_source *again = audio_play_source(&d, 1.0f);
        printf("the same file again (cached buffer): %.4f ms\n", again ? now_ms() - t0 : -1.0);
    } else {
        printf("fixture folder %s not found\n", dir);
    }
    audio_quit();
    mrb_close(mrb);
    PHYSFS_deinit();
    return 0;
}
