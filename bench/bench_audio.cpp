// Audio costs: one synchronisation of the audio hash per simulation step with 0, 16 and 64
// playing entries (target: under 0.5 ms at 64), the first load (decode and upload) of a
// one-minute Ogg Vorbis file, and the simulation steps of a game that queues that file as music:
// the step that queues it and the steps until it plays, with the samples uploaded to OpenAL by
// the decoder worker or (as on a library without thread-local contexts) by the step in which
// the music starts. Mixing runs on the loopback device between steps, untimed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <SDL.h>
#include <physfs.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/variable.h>
#include "audio/bridge.h"
#include "audio/sources.h"
#include "host/cptr.h"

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

static bool copy_host_file(const std::string &from, const std::string &to)
{
    FILE *in = fopen(from.c_str(), "rb");
    FILE *out = in ? fopen(to.c_str(), "wb") : nullptr;
    bool ok = in && out;
    char buf[65536];
    size_t n;
    while (ok && (n = fread(buf, 1, sizeof(buf), in)) > 0) ok = fwrite(buf, 1, n, out) == n;
    if (in) fclose(in);
    if (out && fclose(out) != 0) ok = false;
    return ok;
}

// A game queues a one-minute Ogg file nobody played before (a copy, so that the cache does not
// have it) as looping music, on a fresh device. Steps are paced at 60 Hz with a step's worth of
// mixing between them. With `blips`, every step also starts a short generated sound, whose
// upload needs the device's buffer lock that the worker holds while it copies the music's samples.
static void bench_music_steps(mrb_state *mrb, mrb_value runtime, const char *path, bool worker_uploads, bool blips)
{
    mrb_load_string(mrb, "$rt.audio = {}");
    audio_bridge_sync(mrb, runtime, 0);
    audio_quit();
    audio_force_upload_fallback(!worker_uploads);
    if (!audio_init_loopback(false)) {
        printf("no loopback audio device\n");
        return;
    }
    printf("one-minute Ogg queued as music, %s%s:\n", worker_uploads ? "the worker uploads" : "the simulation thread uploads",
           blips ? ", a short generated sound started in every step" : "");
    if (worker_uploads != audio_uploads_on_worker()) printf("  (the worker cannot upload on this device)\n");
    std::string code = std::string("$rt.audio = { music: { input: '") + path + "', looping: true } }";
    mrb_load_string(mrb, code.c_str());
    std::vector<float> mix(735 * 2);
    double slowest_waiting = 0.0;
    for (int step = 0; step < 120; step++) {
        if (blips) {
            std::string blip = "$rt.audio['blip" + std::to_string(step) + "'] = { input: [1, 44100, $blip] }";
            mrb_load_string(mrb, blip.c_str());
        }
        uint64_t uploaded = audio_bytes_uploaded_by_this_thread();
        double t0 = now_ms();
        audio_bridge_sync(mrb, runtime, step);
        double ms = now_ms() - t0;
        uploaded = audio_bytes_uploaded_by_this_thread() - uploaded;
        mrb_value music = mrb_funcall(mrb, mrb_funcall(mrb, runtime, "audio", 0), "[]", 1, mrb_symbol_value(mrb_intern_lit(mrb, "music")));
        bool playing = mrb_hash_p(music) && mrb_test(mrb_hash_get(mrb, music, mrb_symbol_value(mrb_intern_lit(mrb, "cptr"))));
        if (step == 0) printf("  the step that queues it: %.3f ms\n", ms);
        else if (!playing && ms > slowest_waiting) slowest_waiting = ms;
        if (playing) {
            if (step > 0) {
                printf("  steps while it was decoding: %d, the slowest %.3f ms\n", step - 1, slowest_waiting);
                printf("  the step in which it starts: %.3f ms (%.1f MB uploaded by the step), %.0f ms after it was queued\n", ms,
                       uploaded / 1e6, step * 1000.0 / 60);
            }
            printf("  it plays from step %d\n", step);
            break;
        }
        audio_loopback_render(mix.data(), 735);
        SDL_Delay(16);
    }
    if (slowest_waiting == 0.0 && !audio_playlist) printf("  it did not start within 120 steps\n");
    mrb_load_string(mrb, "$rt.audio = {}");
    audio_bridge_sync(mrb, runtime, 0);
}

int main()
{
    if (!audio_init_loopback(false)) {
        printf("no loopback audio device\n");
        return 1;
    }
    mrb_state *mrb = mrb_open();
    cptr_define(mrb, mrb_define_module(mrb, "FFI"));
    mrb_load_string(mrb,
                    "class BenchRuntime; attr_accessor :audio; end\n"
                    "$rt = BenchRuntime.new\n"
                    "$samples = Array.new(44100 * 2) { |i| (i % 100) / 100.0 }\n"
                    "$blip = Array.new(735) { |i| (i % 50) / 100.0 }\n");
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
        // audio_play_source decodes on the calling thread: this is what the step that queued the
        // file cost when the bridge decoded every file itself.
        if (s) printf("first load of a %.1f s Ogg Vorbis file on the calling thread (decode + upload): %.1f ms\n", s->length, load);
        else printf("fixtures/minute.ogg could not be loaded\n");
        t0 = now_ms();
        audio_source *again = audio_play_source(&d, 1.0f);
        printf("the same file again (cached buffer): %.4f ms\n", again ? now_ms() - t0 : -1.0);
        if (s) audio_stop_source(s);
        if (again) audio_stop_source(again);
    } else {
        printf("fixture folder %s not found\n", dir);
    }

    char music_dir[] = "/tmp/quillmoss-bench-audio-XXXXXX";
    if (mkdtemp(music_dir) && copy_host_file(std::string(dir) + "/minute.ogg", std::string(music_dir) + "/minute.ogg") &&
        PHYSFS_mount(music_dir, "music", 0)) {
        // Each case three times: the decode and the upload land on different moments of a step.
        for (int round = 0; round < 3; round++) {
            bench_music_steps(mrb, runtime, "music/minute.ogg", false, false);
            bench_music_steps(mrb, runtime, "music/minute.ogg", true, false);
            bench_music_steps(mrb, runtime, "music/minute.ogg", true, true);
        }
        audio_force_upload_fallback(false);
        PHYSFS_unmount(music_dir);
    } else {
        printf("could not copy the one-minute Ogg file to %s\n", music_dir);
    }
    remove((std::string(music_dir) + "/minute.ogg").c_str());
    remove(music_dir);
    audio_quit();
    mrb_close(mrb);
    PHYSFS_deinit();
    return 0;
}
