// Prints how the engine keeps up with keys typed faster than it ticks: 3,000 keys (a press, its
// character and its release) pushed 1 ms apart from another thread, as a typing tool does, over
// 37 keys in a shuffled order. Figures: the ticks per second in each second while the keys
// arrive and after, and how long until the game has seen every press.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../e2e/engine_in_process.h"

using clock_type = std::chrono::steady_clock;

int main()
{
    const int keys = 3000;
    std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789 ";
    std::vector<char> text;
    // 3,000 is 81 * 37 + 3, so a, b and c are typed 82 times and the other characters 81 times.
    for (int i = 0; i < keys; i++) text.push_back(alphabet[i % alphabet.size()]);
    // The fixed seed repeats the same order on each run with the same standard library.
    std::mt19937 rng(7);
    std::shuffle(text.begin(), text.end(), rng);

    engine_in_process engine("bench_key_flood");
    std::ofstream(engine.dir + "/expected.txt") << keys;
    // Set on the typing thread and read in the per-tick callback, hence atomic.
    std::atomic<bool> typing_done{false};
    std::thread typist;
    clock_type::time_point typing_start, typing_end, all_seen;
    bool started = false, seen_all = false;
    // Ticks per second, one entry per second of wall time, while typing and after.
    std::vector<int> while_typing, after_typing;
    int32_t second_start_tick = 0;
    clock_type::time_point second_start;
    // Tells which list the current one-second window belongs to, decided when the window opens.
    // The window in which typing stops therefore still counts as typing.
    bool second_began_typing = true;

    engine.run([&](int32_t tick) {
        if (!started) {
            if (!engine.exists("ready.txt")) return;
            started = true;
            typing_start = clock_type::now();
            second_start = typing_start;
            second_start_tick = tick;
            // Typing runs on its own thread so that a slow tick can't slow the keys down. The
            // thread uses main's locals by reference, so it must be joined before they go away.
            typist = std::thread([&]() {
                auto next = clock_type::now();
                for (char c : text) {
                    // SDL's key codes for these characters equal their ASCII values, so the cast
                    // is enough.
                    SDL_Keycode sym = (SDL_Keycode)c;
                    SDL_Scancode sc = SDL_GetScancodeFromKey(sym);
                    char s[2] = {c, 0};
                    engine_push_key(SDL_KEYDOWN, sym, sc);
                    SDL_Event t = {};
                    t.type = SDL_TEXTINPUT;
                    t.text.windowID = current_render_context->window_id;
                    SDL_strlcpy(t.text.text, s, sizeof t.text.text);
                    // SDL copies the event into its queue, so the local one may go out of scope.
                    // The character is pushed between press and release, as in real typing.
                    SDL_PushEvent(&t);
                    engine_push_key(SDL_KEYUP, sym, sc);
                    // The next time is counted from the previous deadline, not from now, so delays
                    // don't add up: after a late wake-up the following keys go out without
                    // sleeping until the schedule is met again.
                    next += std::chrono::milliseconds(1);
                    std::this_thread::sleep_until(next);
                }
                typing_end = clock_type::now();
                typing_done = true;
            });
            return;
        }
        auto now = clock_type::now();
        if (now - second_start >= std::chrono::seconds(1)) {
            int ticks = tick - second_start_tick;
            (second_began_typing ? while_typing : after_typing).push_back(ticks);
            second_began_typing = !typing_done;
            // The new window opens now, not one second after the last one opened. A stall of 2.5 s
            // thus gives one low entry rather than several.
            second_start = now;
            second_start_tick = tick;
        }
        if (!seen_all && engine.exists("done.txt")) {
            seen_all = true;
            all_seen = now;
        }
        // Quits after at least three full windows that began after typing ended, and only once the
        // game has seen every press or 60 s have passed since the first.
        if (typing_done && (seen_all || now - typing_start > std::chrono::seconds(60)) && after_typing.size() >= 3)
            current_clock.quit = 1;
    }, 120000);
    // The thread was never started if the game did not get ready. After the join, typing_end can
    // be read without a race.
    if (typist.joinable()) typist.join();

    auto ms = [](clock_type::duration d) { return (long)std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    auto list = [](const std::vector<int> &v) {
        std::string s;
        for (int n : v) s += (s.empty() ? "" : " ") + std::to_string(n);
        return s;
    };
    printf("key flood: %d keys pushed 1 ms apart over %ld ms\n", keys, ms(typing_end - typing_start));
    printf("ticks per second while typing: %s (min %d)\n", list(while_typing).c_str(),
           while_typing.empty() ? 0 : *std::min_element(while_typing.begin(), while_typing.end()));
    printf("ticks per second after typing: %s (min %d)\n", list(after_typing).c_str(),
           after_typing.empty() ? 0 : *std::min_element(after_typing.begin(), after_typing.end()));
    if (!seen_all) {
        printf("the game saw %s of %d presses\n", engine.read("seen.txt").c_str(), keys);
        return 1;
    }
    printf("every press seen %ld ms after the first was pushed (%ld ms after the last)\n", ms(all_seen - typing_start),
           ms(all_seen - typing_end));
    return 0;
}
