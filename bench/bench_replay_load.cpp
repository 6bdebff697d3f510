// Prints how a long replay file starts: the executable replays a 200,000-line file (mouse moves,
// keys and text over 200,000 ticks) into a game that times its own ticks, and reports how long
// the file took to read before the replay started and the longest time between two ticks
// meanwhile (60 ticks a second is 17 ms). Target: no tick held up for seconds (the file used to
// be read within the first tick, about 12 s).
#include <cstdio>
#include <random>
#include <string>

#include "engine_runner.h"

static const char *const game_rb = R"(def tick args
  now = Time.now.to_f
  $g ||= { longest: 0, first: now, last: now }
  gap = now - $g[:last]
  $g[:longest] = gap if gap > $g[:longest]
  $g[:last] = now
  return unless $recording.is_replaying?
  $loom.write_file "result.txt", "#{((now - $g[:first]) * 1000).round} #{($g[:longest] * 1000).round}"
  $loom.request_quit
end
)";

int main()
{
    std::string dir = engine_temp_game();
    engine_write_file(dir + "/app/main.rb", game_rb);
    engine_write_file(dir + "/metadata/game_metadata.txt", "devid=bench\ndevtitle=Bench\ngameid=bench_replay_load\ngametitle=Bench\nversion=1.0\n");
    std::mt19937 rng(1);
    std::string replay = "replay_version 2.1\nstopped_at 200010\nseed 1\nrecorded_at bench\n";
    const int lines = 200000;
    for (int i = 1; i <= lines; i++) {
        std::string tail = ", " + std::to_string(i) + ", " + std::to_string(i) + "]\n";
        switch (rng() % 10) {
        case 0: case 1: replay += "[:textinput, \"a\", 0, 1" + tail; break;
        case 2: case 3: case 4: replay += "[:key_down_raw, 97, 0, 2" + tail; break;
        default: replay += "[:mouse_move, " + std::to_string(rng() % 1280) + ", " + std::to_string(rng() % 720) + ", 2" + tail;
        }
    }
    engine_write_file(dir + "/replay.txt", replay);
    engine_run_result r = engine_run({dir, "--replay", "replay.txt"}, 300000);
    std::string result = engine_read_file(dir + "/result.txt");
    long read_ms = -1, longest_ms = -1;
    if (sscanf(result.c_str(), "%ld %ld", &read_ms, &longest_ms) != 2) {
        printf("the replay did not start (exit %d)\n%s%s", r.exit_code, r.out.c_str(), r.err.c_str());
        engine_remove_tree(dir);
        return 1;
    }
    printf("replay of %d lines (%.1f MB): read in %ld ms before it started; longest time between two ticks meanwhile: %ld ms\n",
           lines, replay.size() / 1e6, read_ms, longest_ms);
    engine_remove_tree(dir);
    return 0;
}
