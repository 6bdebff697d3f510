// Prints how many simulation steps pass between a key event pushed on the render thread
// and the game seeing it: 1 means the very next step.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "../e2e/engine_in_process.h"


int main()
{
    engine_in_process engine("bench_latency");
    std::vector<int32_t> pushed;
    // A negative start means the game has not yet written ready.txt; no key is pushed until it
    // has.
    int32_t start = -1, next_at = 0;
    const int presses = 60;
    bool released = true;
    engine.run([&](int32_t tick) {
        if (start < 0) {
            if (!engine.exists("ready.txt")) return;
            start = tick;
            next_at = tick + 3;
        }
        // Press and release alternate at least 4 ticks apart. If the game is ready at tick 100,
        // the first press goes out at 103, its release at 107 and the next press at 111. Comparing
        // with >= keeps this going when a tick number is skipped.
        if ((int)pushed.size() < presses && tick >= next_at && released) {
            engine_push_key(SDL_KEYDOWN, SDLK_SPACE, SDL_SCANCODE_SPACE);
            pushed.push_back(tick);
            released = false;
        } else if (!released && tick >= pushed.back() + 4) {
            engine_push_key(SDL_KEYUP, SDLK_SPACE, SDL_SCANCODE_SPACE);
            released = true;
            next_at = tick + 4;
        } else if ((int)pushed.size() == presses && released && tick >= next_at) {
            engine_push_key(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
            // Keeps Escape from being pushed again on later ticks.
            next_at = INT32_MAX;
        }
    }, 60000);
    std::istringstream in(engine.read("seen.txt"));
    std::vector<int32_t> seen;
    int32_t t;
    while (in >> t) seen.push_back(t);
    // Presses are paired with sightings by position, so one lost press would shift all later
    // pairs; unequal counts end the program instead.
    if (seen.size() != pushed.size()) {
        fprintf(stderr, "pushed %zu presses, the game saw %zu\n", pushed.size(), seen.size());
        return 1;
    }
    std::vector<int32_t> late;
    // A press pushed at tick 103 and seen at 104 counts as 1.
    for (size_t i = 0; i < seen.size(); i++) late.push_back(seen[i] - pushed[i]);
    std::sort(late.begin(), late.end());
    int on_next = (int)std::count(late.begin(), late.end(), 1);
    printf("input latency over %zu key presses: min %d, median %d, max %d steps after the push "
           "(1 = the next simulation step); %d of %zu on the next step\n",
           late.size(), late.front(), late[late.size() / 2], late.back(), on_next, late.size());
    return 0;
}
