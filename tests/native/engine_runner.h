// Runs the quillmoss executable as a child process for whole-engine tests and benchmarks:
// a temporary copy of a fixture game, chosen arguments and environment, a time limit, and
// the exit status with everything it printed.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

struct engine_run_result {
    int exit_code = -1;      // -1 when killed by a signal or timed out
    int term_signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
};

inline std::string engine_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The numbers a file holds, separated by blanks or lines (Mesa's GALLIUM_HUD dumps, say).
inline std::vector<double> engine_read_numbers(const std::string &path)
{
    std::vector<double> v;
    std::istringstream in(engine_read_file(path));
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

inline bool engine_file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Polls until the file exists; false when it did not appear within timeout_ms.
inline bool engine_wait_for_file(const std::string &path, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!engine_file_exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline void engine_write_file(const std::string &path, const std::string &text)
{
    std::string dir = path.substr(0, path.rfind('/'));
    std::string cmd = "mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0) return;
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A fresh temporary folder; copies the fixture game from tests/games/<name> into it when named.
inline std::string engine_temp_game(const std::string &fixture = "")
{
    char tmpl[] = "/tmp/quillmoss-game-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    if (!fixture.empty()) {
        std::string cmd = "cp -r '" + std::string(LOOM_TESTS_DIR) + "/games/" + fixture + "/.' '" + dir + "/'";
        if (system(cmd.c_str()) != 0) return dir;
    }
    return dir;
}

inline void engine_remove_tree(const std::string &dir)
{
    if (dir.rfind("/tmp/quillmoss-", 0) != 0) return;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) return;
}

// Starts the engine with standard output and error on the given descriptors and standard input
// from /dev/null; the display and sound come from `extra_env` or are SDL's dummy drivers. The
// pid, or -1.
inline pid_t engine_spawn(const std::vector<std::string> &args, int out_fd, int err_fd,
                          const std::vector<std::string> &extra_env = {}, const std::string &exe = QUILLMOSS_EXE)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> env_strings;
    for (char **e = environ; *e; e++) {
        std::string kv = *e;
        if (kv.rfind("SDL_VIDEODRIVER=", 0) == 0 || kv.rfind("SDL_AUDIODRIVER=", 0) == 0 ||
            kv.rfind("DISPLAY=", 0) == 0 || kv.rfind("WAYLAND_DISPLAY=", 0) == 0)
            continue;
        env_strings.push_back(kv);
    }
    // extra_env may choose another video driver (offscreen for OpenGL); getenv takes the first.
    for (const auto &e : extra_env) env_strings.push_back(e);
    env_strings.push_back("SDL_VIDEODRIVER=dummy");
    env_strings.push_back("SDL_AUDIODRIVER=dummy");
    std::vector<char *> envp;
    for (auto &e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings = {exe};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Runs the engine; `on_started` (may be empty) is called with the pid while it runs. `exe` runs
// a copy of the engine elsewhere (its folder is its write folder).
template <typename F>
engine_run_result engine_run(const std::vector<std::string> &args, int timeout_ms, F on_started,
                             const std::vector<std::string> &extra_env = {}, const std::string &exe = QUILLMOSS_EXE)
{
    engine_run_result result;
    char out_tmpl[] = "/tmp/quillmoss-out-XXXXXX";
    char err_tmpl[] = "/tmp/quillmoss-err-XXXXXX";
    int out_fd = mkstemp(out_tmpl);
    int err_fd = mkstemp(err_tmpl);
    pid_t pid = engine_spawn(args, out_fd, err_fd, extra_env, exe);
    close(out_fd);
    close(err_fd);
    if (pid < 0) return result;
    on_started(pid);
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeout_ms)) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status) && !result.timed_out) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    result.out = engine_read_file(out_tmpl);
    result.err = engine_read_file(err_tmpl);
    unlink(out_tmpl);
    unlink(err_tmpl);
    return result;
}

inline engine_run_result engine_run(const std::vector<std::string> &args, int timeout_ms = 20000,
                                    const std::vector<std::string> &extra_env = {})
{
    return engine_run(args, timeout_ms, [](pid_t) {}, extra_env);
}
