// Prints what a player waits for and what the engine holds: the wall time from starting the
// process to its end for a game that quits once its first tick is drawn (the median of runs),
// and the resident memory (VmRSS) 4 seconds into 100, 10,000 and 30,000 moving 32-px sprites,
// with the engine's own share per sprite over the 100-sprite run. The engine draws with OpenGL
// (SDL's offscreen driver on Mesa) as a window does; ../shared/bench/footprint/compare puts the
// same figures beside LOVE 11's in X11 windows.
// Arguments: [runs] [sprite count...] (defaults: 8 runs; 100 10000 30000).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_runner.h"

static const std::vector<std::string> bench_env = {"SDL_VIDEODRIVER=offscreen"};

static std::string bench_game(int sprites)
{
    std::string dir = engine_temp_game("bench_footprint");
    engine_write_file(dir + "/sprites.txt", std::to_string(sprites));
    return dir;
}

// VmRSS of a process in kB, or -1.
static long bench_rss_kb(pid_t pid)
{
    std::string status = engine_read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

int main(int argc, char **argv)
{
    int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 8;
    std::vector<int> counts;
    for (int i = 2; i < argc; i++) counts.push_back(atoi(argv[i]));
    if (counts.empty()) counts = {100, 10000, 30000};

    std::string dir = bench_game(0);
    std::vector<double> wall_ms;
    for (int run = 0; run < runs; run++) {
        auto t0 = std::chrono::steady_clock::now();
        engine_run_result r = engine_run({dir}, 30000, [](pid_t) {}, bench_env);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (r.exit_code != 0) {
            fprintf(stderr, "start-up run %d failed: exit %d\n%s\n", run, r.exit_code, r.err.c_str());
            engine_remove_tree(dir);
            return 1;
        }
        wall_ms.push_back(ms);
    }
    engine_remove_tree(dir);
    std::sort(wall_ms.begin(), wall_ms.end());
    printf("start-up to first frame and exit: median %.0f ms (min %.0f, max %.0f) over %d runs\n",
           wall_ms[wall_ms.size() / 2], wall_ms.front(), wall_ms.back(), runs);

    printf("%8s %10s %18s\n", "sprites", "rss_mb", "bytes_per_sprite");
    long base_kb = -1;
    int base_n = 0;
    for (int n : counts) {
        std::string game = bench_game(n);
        long kb = -1;
        engine_run_result r = engine_run({game}, 60000, [&](pid_t pid) {
            usleep(4000 * 1000);
            kb = bench_rss_kb(pid);
            kill(pid, SIGTERM);
        }, bench_env);
        engine_remove_tree(game);
        if (kb < 0 || r.exit_code != 0) {
            fprintf(stderr, "%d sprites: no reading (exit %d)\n%s\n", n, r.exit_code, r.err.c_str());
            return 1;
        }
        if (base_kb < 0) {
            base_kb = kb;
            base_n = n;
            printf("%8d %10.1f %18s\n", n, kb / 1024.0, "-");
            continue;
        }
        printf("%8d %10.1f %18.0f\n", n, kb / 1024.0, n > base_n ? (kb - base_kb) * 1024.0 / (n - base_n) : 0.0);
    }
    return 0;
}
