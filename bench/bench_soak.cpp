// The soak benchmark: the whole engine, in this process, runs the 5,000-sprite game of
// tests/games/bench_soak with its music and one-shot sounds (the audio fixtures of
// tests/native/fixtures/audio, on the dummy SDL audio driver) and the new Hashes it pushes to
// the outputs every tick (300, 2,000 and 10,000 a tick in turn, 20 s each) for 30 minutes, while random
// keyboard, mouse and gamepad input (a virtual gamepad, detached and attached again every two
// minutes) is pushed to the main loop as SDL events. It prints the ticks per second of every
// minute, the process's resident set sampled every 10 s, and whether the resident set stayed
// flat: target, growth under 1 MiB over the last two-thirds of the run (the last 20 minutes of
// 30). The first minute (start-up, caches filling) is shown but not judged. In it, at 30 s, the
// main loop is held for 3 s, as a dragged window or a busy machine holds it; the memory the
// scenes queued meanwhile still hold 20 s later is printed.
//
// In the first minute, from 5 s on, the game also redraws 32 render targets of 640x360 every
// tick for 15 s, more than the render thread can draw at 60 frames a second, then 4 for 5 s, then
// none: the frames presented in each of the first 30 seconds are printed (the render context's
// count of presents), with the fewest of any second at 32 targets and the rate once back at 4.
//
// It also prints the rise of the resident set from the end of the first minute to the end (when
// every count of new Hashes has had its turn), and ends the run as a FAIL when the resident set
// passes 4 GiB.
//
// Arguments: [--minutes N] (default 30) [--seed S] (default 1) [--new-hashes N] (new Hashes a
// tick, from the first tick on; 0 for none; default: the turns above). With SDL_VIDEODRIVER unset
// the dummy video driver's software renderer draws. Not a test: the figures vary with the
// machine's load, and only the growth line says PASS or FAIL (exit status 1 on FAIL).
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../e2e/engine_in_process.h"
#include "render/render_context.h"

static const int sample_every_s = 10;
static const int pad_reattach_every_s = 120;
static const double growth_target_kib = 1024.0;
static const int stall_ms = 3000;
static const long rss_limit_kib = 4L * 1024 * 1024;

// The render-target phase: from when, how many targets, in order; presents counted per second
// up to frames_until_s.
struct soak_target_step {
    double at_s;
    int targets;
};
static const soak_target_step soak_target_steps[] = {{5, 32}, {20, 4}, {25, 0}};
static const int frames_until_s = 30;

struct soak_key {
    SDL_Keycode sym;
    SDL_Scancode scancode;
};

// Keys a player would press; none the engine itself answers (the console's toggles, Escape).
static const soak_key soak_keys[] = {
    {SDLK_LEFT, SDL_SCANCODE_LEFT}, {SDLK_RIGHT, SDL_SCANCODE_RIGHT}, {SDLK_UP, SDL_SCANCODE_UP},
    {SDLK_DOWN, SDL_SCANCODE_DOWN}, {SDLK_w, SDL_SCANCODE_W},         {SDLK_a, SDL_SCANCODE_A},
    {SDLK_s, SDL_SCANCODE_S},       {SDLK_d, SDL_SCANCODE_D},         {SDLK_SPACE, SDL_SCANCODE_SPACE},
    {SDLK_z, SDL_SCANCODE_Z},       {SDLK_x, SDL_SCANCODE_X},         {SDLK_j, SDL_SCANCODE_J},
    {SDLK_k, SDL_SCANCODE_K},       {SDLK_1, SDL_SCANCODE_1},         {SDLK_2, SDL_SCANCODE_2},
};
static const int soak_key_count = (int)(sizeof soak_keys / sizeof soak_keys[0]);

struct soak_input {
    std::mt19937 rng;
    bool key_held[soak_key_count] = {};
    bool mouse_held = false;
    int mouse_x = 640, mouse_y = 360;
    int pad_index = -1;
    SDL_Joystick *pad = nullptr;
    uint64_t events = 0;
};

static double soak_now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The resident set of this process in KiB, from /proc/self/statm; 0 when unreadable.
static long soak_rss_kib()
{
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long size = 0, resident = 0;
    int n = fscanf(f, "%ld %ld", &size, &resident);
    fclose(f);
    return n == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

static bool soak_chance(soak_input *in, double p) { return std::uniform_real_distribution<double>(0, 1)(in->rng) < p; }

static int soak_pick(soak_input *in, int n) { return std::uniform_int_distribution<int>(0, n - 1)(in->rng); }

static void soak_push(soak_input *in, SDL_Event *e)
{
    if (SDL_PushEvent(e) == 1) in->events++;
}

static void soak_pad_attach(soak_input *in)
{
    in->pad_index = engine_attach_virtual_gamepad();
    in->pad = in->pad_index >= 0 ? SDL_JoystickOpen(in->pad_index) : nullptr;
}

static void soak_pad_detach(soak_input *in)
{
    if (in->pad) SDL_JoystickClose(in->pad);
    if (in->pad_index >= 0) SDL_JoystickDetachVirtual(in->pad_index);
    in->pad = nullptr;
    in->pad_index = -1;
}

// One simulation step's worth of random input.
static void soak_random_input(soak_input *in)
{
    if (soak_chance(in, 0.3)) {
        int k = soak_pick(in, soak_key_count);
        bool down = !in->key_held[k];
        in->key_held[k] = down;
        engine_push_key(down ? SDL_KEYDOWN : SDL_KEYUP, soak_keys[k].sym, soak_keys[k].scancode);
        in->events++;
    }
    if (soak_chance(in, 0.5)) {
        int x = SDL_clamp(in->mouse_x + soak_pick(in, 41) - 20, 0, 1279);
        int y = SDL_clamp(in->mouse_y + soak_pick(in, 41) - 20, 0, 719);
        SDL_Event e = {};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = current_render_context->window_id;
        e.motion.state = in->mouse_held ? SDL_BUTTON_LMASK : 0;
        e.motion.x = x;
        e.motion.y = y;
        e.motion.xrel = x - in->mouse_x;
        e.motion.yrel = y - in->mouse_y;
        in->mouse_x = x;
        in->mouse_y = y;
        soak_push(in, &e);
    }
    if (soak_chance(in, 0.05)) {
        engine_push_mouse_button(in->mouse_held ? SDL_MOUSEBUTTONUP : SDL_MOUSEBUTTONDOWN, in->mouse_x, in->mouse_y);
        in->mouse_held = !in->mouse_held;
        in->events++;
    }
    if (soak_chance(in, 0.05)) {
        SDL_Event e = {};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = current_render_context->window_id;
        e.wheel.y = soak_chance(in, 0.5) ? 1 : -1;
        e.wheel.preciseY = (float)e.wheel.y;
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        soak_push(in, &e);
    }
    if (soak_chance(in, 0.03)) {
        SDL_Event e = {};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = current_render_context->window_id;
        e.text.text[0] = (char)('a' + soak_pick(in, 26));
        soak_push(in, &e);
    }
    if (!in->pad) return;
    if (soak_chance(in, 0.15)) {
        int button = soak_pick(in, SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1);
        if (button != SDL_CONTROLLER_BUTTON_GUIDE) {
            SDL_JoystickSetVirtualButton(in->pad, button, (Uint8)soak_pick(in, 2));
            in->events++;
        }
    }
    if (soak_chance(in, 0.2)) {
        SDL_JoystickSetVirtualAxis(in->pad, soak_pick(in, SDL_CONTROLLER_AXIS_MAX),
                                   (Sint16)(soak_pick(in, 65535) - 32767));
        in->events++;
    }
}

struct soak_options {
    int minutes = 30;
    uint32_t seed = 1;
    std::string new_hashes = "cycle";   // or a count a tick
};

static bool soak_parse_args(int argc, char **argv, soak_options *o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--minutes" && i + 1 < argc) o->minutes = atoi(argv[++i]);
        else if (a == "--seed" && i + 1 < argc) o->seed = (uint32_t)strtoul(argv[++i], nullptr, 10);
        else if (a == "--new-hashes" && i + 1 < argc) o->new_hashes = std::to_string(atoi(argv[++i]));
        else return false;
    }
    return o->minutes >= 2;
}

static double soak_mib(long kib) { return kib / 1024.0; }

// Least-squares slope of the samples from `first` on, in KiB per sample.
static double soak_slope(const std::vector<long> &rss, size_t first)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = first; i < rss.size(); i++) {
        double x = (double)(i - first), y = (double)rss[i];
        n++;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// Presented frames in each of the first seconds, and what the render-target phase showed. The
// game reads its count every 30 ticks, so each step is in force from the second after it.
static void soak_print_frames(const std::vector<uint32_t> &frames)
{
    printf("frames presented each second from the start (32 render targets from %.0f s, 4 from %.0f s, none from %.0f s):",
           soak_target_steps[0].at_s, soak_target_steps[1].at_s, soak_target_steps[2].at_s);
    for (size_t i = 0; i < frames.size(); i++) printf("%s%u", i % 15 == 0 ? "\n  " : " ", frames[i]);
    printf("\n");
    uint32_t fewest = UINT32_MAX, total = 0, back = 0;
    int seconds = 0;
    for (size_t i = (size_t)soak_target_steps[0].at_s + 1; i < (size_t)soak_target_steps[1].at_s && i < frames.size(); i++) {
        fewest = std::min(fewest, frames[i]);
        total += frames[i];
        seconds++;
    }
    size_t at_four = (size_t)soak_target_steps[1].at_s + 1;
    if (at_four < frames.size()) back = frames[at_four];
    if (!seconds) {
        printf("render targets: the run was too short for the phase\n");
        return;
    }
    printf("32 render targets: %u frames presented in %d s (%.1f a second), fewest in one second %u; "
           "back at 4: %u in its first whole second\n",
           total, seconds, (double)total / seconds, fewest, back);
}

static void soak_copy_sounds(const std::string &dir)
{
    std::string from = std::string(LOOM_TESTS_DIR) + "/native/fixtures/audio/";
    std::string cmd = "mkdir -p '" + dir + "/sounds' && cp '" + from + "minute.ogg' '" + from + "tone_left.ogg' '" +
                      from + "tone_mono.ogg' '" + std::string(LOOM_TESTS_DIR) + "/games/host_audio/sounds/blip.wav' '" +
                      dir + "/sounds/'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not copy the sounds into %s\n", dir.c_str());
}

int main(int argc, char **argv)
{
    soak_options opt;
    if (!soak_parse_args(argc, argv, &opt)) {
        fprintf(stderr, "usage: %s [--minutes N (at least 2)] [--seed S] [--new-hashes N]\n", argv[0]);
        return 2;
    }
    // A headless window never has keyboard focus, and SDL drops joystick input without it.
    setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    // The engine's test harness chooses the dummy driver; a driver chosen for the run (x11 on
    // Xvfb, offscreen) stands.
    const char *chosen = getenv("SDL_VIDEODRIVER");
    std::string video_driver = chosen ? chosen : "";
    engine_in_process engine("bench_soak");
    if (!video_driver.empty()) setenv("SDL_VIDEODRIVER", video_driver.c_str(), 1);
    soak_copy_sounds(engine.dir);
    engine_write_file(engine.dir + "/soak_new_hashes.txt", opt.new_hashes);
    const double duration_s = opt.minutes * 60.0;
    const int judged_from_s = opt.minutes * 60 / 3;   // the last two-thirds are judged
    std::string hashes = opt.new_hashes == "cycle" ? "300/2,000/10,000 new Hashes a tick in turn" : opt.new_hashes + " new Hashes a tick";
    printf("soak: %d minutes of tests/games/bench_soak (5,000 sprites, %s, music, one-shots, random input), seed %u, %s video driver\n",
           opt.minutes, hashes.c_str(), opt.seed, getenv("SDL_VIDEODRIVER"));
    printf("target: resident set grows under %.0f MiB from %d:%02d to the end\n", growth_target_kib / 1024,
           judged_from_s / 60, judged_from_s % 60);
    fflush(stdout);

    soak_input in;
    in.rng.seed(opt.seed);
    std::vector<long> rss;
    std::vector<double> tps;
    double start = -1, next_sample = 0, minute_start = 0, next_minute = 60, next_pad_cycle = 0;
    int32_t minute_ticks = 0, last_tick = -1;
    bool escaped = false, stalled = false, over_limit = false;
    const double stall_at_s = 30;
    long before_stall = 0, after_stall = 0;
    size_t target_step = 0;
    std::vector<uint32_t> frames_each_s;   // presents in second k of the run
    uint32_t frames_at_second = 0;
    bool quit = engine.run([&](int32_t tick) {
        double now = soak_now_s();
        if (start < 0) {
            start = now;
            minute_start = now;
            minute_ticks = tick;
        }
        double t = now - start;
        if (t >= next_sample && !escaped) {
            rss.push_back(soak_rss_kib());
            next_sample += sample_every_s;
            if (rss.back() > rss_limit_kib) {
                printf("resident set %.1f MiB at %.0f s: over the limit, the run ends\n", soak_mib(rss.back()), t);
                over_limit = true;
                engine_push_key(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
                escaped = true;
                return;
            }
        }
        if (t >= next_minute && !escaped) {
            double rate = (tick - minute_ticks) / (now - minute_start);
            tps.push_back(rate);
            printf("minute %2zu: %6.2f ticks/s, resident %8.1f MiB\n", tps.size(), rate, soak_mib(rss.back()));
            fflush(stdout);
            minute_start = now;
            minute_ticks = tick;
            next_minute += 60;
        }
        if (start >= 0 && (int)frames_each_s.size() < frames_until_s && t >= frames_each_s.size() + 1) {
            uint32_t frames = current_render_context->frame_count.load();
            frames_each_s.push_back(frames - frames_at_second);
            frames_at_second = frames;
        }
        if (target_step < sizeof soak_target_steps / sizeof soak_target_steps[0] && t >= soak_target_steps[target_step].at_s) {
            engine_write_file(engine.dir + "/soak_render_targets.txt", std::to_string(soak_target_steps[target_step].targets));
            target_step++;
        }
        if (escaped || engine.since_ready(tick) < 0) return;
        // Just past the end, so that the last sample and the last minute are taken first.
        if (t >= duration_s + 0.5) {
            engine_push_key(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
            escaped = true;
            return;
        }
        if (t >= stall_at_s && !stalled) {
            before_stall = soak_rss_kib();
            SDL_Delay(stall_ms);
            stalled = true;
        }
        if (stalled && !after_stall && t >= stall_at_s + 20) after_stall = soak_rss_kib();
        if (t >= next_pad_cycle) {
            soak_pad_detach(&in);
            soak_pad_attach(&in);
            next_pad_cycle = t + pad_reattach_every_s;
        }
        if (tick == last_tick) return;
        last_tick = tick;
        soak_random_input(&in);
    }, (int)(duration_s * 1000) + 120000);
    soak_pad_detach(&in);

    printf("resident set every %d s (MiB):", sample_every_s);
    for (size_t i = 0; i < rss.size(); i++) printf("%s%.1f", i % 12 == 0 ? "\n  " : " ", soak_mib(rss[i]));
    printf("\n");
    printf("input events pushed: %llu\n", (unsigned long long)in.events);
    soak_print_frames(frames_each_s);
    std::string seen = engine.read("soak_seen.txt");
    long long g_ticks = 0, keys = 0, clicks = 0, wheels = 0, pads = 0, sounds = 0;
    if (sscanf(seen.c_str(), "%lld %lld %lld %lld %lld %lld", &g_ticks, &keys, &clicks, &wheels, &pads, &sounds) == 6)
        printf("the game saw: %lld ticks, %lld key presses, %lld clicks, %lld wheel turns, %lld pad presses; "
               "it played %lld one-shot sounds\n",
               g_ticks, keys, clicks, wheels, pads, sounds);
    else
        printf("the game wrote no soak_seen.txt\n");

    size_t per_minute = 60 / sample_every_s;
    size_t judged_first = (size_t)judged_from_s / sample_every_s;
    if (over_limit) {
        printf("FAIL: the resident set passed %.0f MiB after %zu samples\n", soak_mib(rss_limit_kib), rss.size());
        return 1;
    }
    if (!quit || rss.size() <= judged_first + 1 || rss.size() <= per_minute) {
        printf("FAIL: the run did not finish (%s, %zu samples)\n", quit ? "quit" : "did not quit", rss.size());
        return 1;
    }
    long first = rss.front(), after_minute = rss[per_minute], last = rss.back();
    long low = after_minute, high = after_minute;
    for (size_t i = per_minute; i < rss.size(); i++) {
        low = std::min(low, rss[i]);
        high = std::max(high, rss[i]);
    }
    double mean_tps = 0;
    for (double r : tps) mean_tps += r;
    mean_tps = tps.empty() ? 0 : mean_tps / (double)tps.size();
    long growth = last - rss[judged_first];
    double trend = soak_slope(rss, judged_first) * (double)(rss.size() - 1 - judged_first);
    printf("ticks/s: mean %.2f over %zu minutes\n", mean_tps, tps.size());
    printf("resident: start %.1f MiB, after 1 min %.1f MiB, end %.1f MiB; after the first minute between %.1f and "
           "%.1f MiB\n",
           soak_mib(first), soak_mib(after_minute), soak_mib(last), soak_mib(low), soak_mib(high));
    printf("from the end of the first minute to the end: %+.2f MiB (highest %+.2f MiB)\n",
           soak_mib(last - after_minute), soak_mib(high - after_minute));
    printf("main loop held %d ms at %.0f s: resident %.1f MiB before, %.1f MiB 20 s later (%+.1f MiB kept)\n", stall_ms,
           stall_at_s, soak_mib(before_stall), soak_mib(after_stall), soak_mib(after_stall - before_stall));
    printf("least-squares trend from %d:%02d to the end: %+.2f MiB\n", judged_from_s / 60, judged_from_s % 60,
           soak_mib((long)trend));
    bool pass = growth < growth_target_kib;
    printf("%s: growth from %d:%02d to the end %+.2f MiB (target under %.0f MiB)\n", pass ? "PASS" : "FAIL",
           judged_from_s / 60, judged_from_s % 60, soak_mib(growth), growth_target_kib / 1024);
    return pass ? 0 : 1;
}
