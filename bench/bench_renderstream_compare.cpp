// Checks that two builds of the engine draw the same scenes: runs fixture games with each
// executable, recording the render stream (the cvar renderstream.filename), and compares the
// recordings scene by scene, byte for byte, leaving out each scene's first word (the
// milliseconds since the first scene, which no two runs share). A step whose tick the runtime
// skipped (it came less than 16 ms after the last) repeats the scene before it, and how often
// that happens depends on the machine's timing: repeated scenes are counted once. Whether one
// more step runs between a game's quit request and the end is timing too: the recordings must
// agree scene for scene where both have one, and may differ by that one last scene.
// Usage: bench_renderstream_compare <quillmoss before> [<quillmoss after>, default this build's].
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine_runner.h"

struct recording {
    bool ok = false;
    std::vector<std::string> scenes;
};

static bool read_u32(const std::string &data, size_t *pos, uint32_t *out)
{
    if (*pos + 4 > data.size()) return false;
    memcpy(out, data.data() + *pos, 4);
    *pos += 4;
    return true;
}

static recording parse_recording(const std::string &data)
{
    recording r;
    size_t pos = 12;  // the magic and the version
    if (data.size() < pos || memcmp(data.data(), "QMRENDER", 8) != 0) return r;
    uint32_t len = 0;
    while (read_u32(data, &pos, &len)) {
        if (pos + len > data.size() || len < 4) return r;
        std::string scene = data.substr(pos + 4, len - 4);
        if (r.scenes.empty() || r.scenes.back() != scene) r.scenes.push_back(scene);
        pos += len;
    }
    r.ok = true;
    return r;
}

// Runs the game with one executable; the fixture's extra files are written first.
static recording record(const std::string &exe, const std::string &fixture, const std::vector<std::pair<std::string, std::string>> &files)
{
    std::string dir = engine_temp_game(fixture);
    for (const auto &f : files) engine_write_file(dir + "/" + f.first, f.second);
    // The engine writes beside the executable (its base folder).
    std::string out = exe.substr(0, exe.rfind('/') + 1) + "bench_renderstream_scenes.bin";
    unlink(out.c_str());
    std::string cmd = "cd /tmp && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 '" + exe + "' '" + dir +
                      "' --set renderstream.filename bench_renderstream_scenes.bin > /dev/null 2>&1";
    int rc = system(cmd.c_str());
    recording r = parse_recording(engine_read_file(out));
    unlink(out.c_str());
    if (rc != 0) r.ok = false;
    engine_remove_tree(dir);
    return r;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s <quillmoss before> [<quillmoss after>]\n", argv[0]);
        return 2;
    }
    std::string before = argv[1], after = argc > 2 ? argv[2] : QUILLMOSS_EXE;
    std::string bunny = engine_read_file(std::string(LOOM_TESTS_DIR) + "/games/bench_moving_sprites/sprites/bunny.png");
    struct game {
        const char *fixture;
        std::vector<std::pair<std::string, std::string>> files;
    } const games[] = {
        {"bench_moving_sprites", {{"bench_count.txt", "3000 180"}}},
        {"scene_e2e_prims", {{"sprites/quad.png", bunny}}},
        {"scene_e2e_centre", {{"sprites/quad.png", bunny}}},
        {"scene_e2e_letterbox", {{"sprites/quad.png", bunny}}},
        {"scene_e2e_render_target", {{"sprites/quad.png", bunny}}},
    };
    int differing = 0;
    for (const auto &g : games) {
        recording a = record(before, g.fixture, g.files);
        recording b = record(after, g.fixture, g.files);
        size_t bytes = 0, same = 0, n = std::min(a.scenes.size(), b.scenes.size());
        for (size_t i = 0; i < n; i++) {
            bytes += b.scenes[i].size();
            if (a.scenes[i] == b.scenes[i]) same++;
        }
        size_t longer = std::max(a.scenes.size(), b.scenes.size());
        bool identical = a.ok && b.ok && longer - n <= 1 && same == n && n > 0;
        if (!identical) differing++;
        printf("%-24s distinct scenes: before %zu, after %zu (%zu bytes); %zu identical -> %s\n", g.fixture, a.scenes.size(),
               b.scenes.size(), bytes, same, identical ? "IDENTICAL" : "DIFFERENT");
    }
    return differing == 0 ? 0 : 1;
}
