// The start-up of the real executable: --version and the start-up failures, on standard output
// and standard error with their exit status.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <string.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine_runner.h"
#include "xvfb_server.h"

TEST(StartupProcess, VersionPrintsAndExitsWithoutStarting)
{
    for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"version"}, {"game", "---version"}}) {
        engine_run_result r = engine_run(args, 10000);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "7.25\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(StartupProcess, FailuresGoToStandardErrorWithStatusOne)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--fullscreen", "mygame"},
         "The game directory must be provided as the first argument to ./quillmoss if you want to use switches."},
        {{"/nonexistent/quillmoss-game"}, "Couldn't mount '/nonexistent/quillmoss-game' directory: "},
    };
    for (auto &c : cases) {
        engine_run_result r = engine_run(c.args, 10000);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("Startup failure!:\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Ended by the failure itself, not by a crash in the clean-up after it.
        EXPECT_EQ(r.err.find("Error: signal"), std::string::npos) << r.err;
    }
}

TEST(StartupProcess, ARelativeGameFolderIsTakenFromTheFolderTheUserIsIn)
{
    std::string dir = engine_temp_game("host_run");
    std::string parent = dir.substr(0, dir.rfind('/')), name = dir.substr(dir.rfind('/') + 1);
    char *was = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(parent.c_str()), 0);
    engine_run_result ran = engine_run({name}, 30000);
    engine_run_result missing = engine_run({"./" + name + "-missing"}, 10000);
    ASSERT_EQ(chdir(was), 0);
    free(was);
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    EXPECT_TRUE(engine_file_exists(dir + "/report.txt")) << ran.out;
    EXPECT_NE(ran.out.find("Game Dir: " + dir + "\n"), std::string::npos) << ran.out;
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("Couldn't mount '" + dir + "-missing' directory: "), std::string::npos) << missing.err;
    engine_remove_tree(dir);
}

TEST(StartupProcess, AMisspeltCvarAndAMissingMetadataFileAreWarned)
{
    std::string dir = engine_temp_game("host_run");
    remove((dir + "/metadata/game_metadata.txt").c_str());
    engine_run_result r = engine_run({dir, "--set", "webserver.enable", "true"}, 30000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("No metadata/game_metadata.txt in the game folder: the game runs as 'hello-SDL'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Unknown cvar 'webserver.enable' (set to 'true'), did you mean 'webserver.enabled'?"), std::string::npos)
        << r.out;
    engine_remove_tree(dir);
}

namespace {

// The window's title as window managers read it (_NET_WM_NAME, which SDL's message box sets).
std::string window_title(Display *d, Window w)
{
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string title;
    Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data && format == 8)
        title.assign((const char *)data, strnlen((const char *)data, count));
    if (data) XFree(data);
    return title;
}

// True while a window of the display (at any depth) has this title.
bool window_titled(Display *d, Window w, const char *title)
{
    bool found = window_title(d, w) == title;
    if (found) return true;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
    for (unsigned i = 0; i < count && !found; i++) found = window_titled(d, children[i], title);
    if (children) XFree(children);
    return found;
}

bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(20000);
    }
    return true;
}

// The engine on the display with a terminal (a pseudo-terminal) on its standard input, as when a
// developer starts it from a shell; its standard error goes to err_path.
pid_t spawn_at_terminal(const std::vector<std::string> &args, const std::string &display, const std::string &err_path,
                        int *terminal)
{
    *terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (*terminal < 0 || grantpt(*terminal) != 0 || unlockpt(*terminal) != 0) return -1;
    std::vector<std::string> argv_strings = {QUILLMOSS_EXE};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char **e = environ; *e; e++) {
        std::string kv = *e;
        if (kv.rfind("SDL_VIDEODRIVER=", 0) != 0 && kv.rfind("DISPLAY=", 0) != 0) env_strings.push_back(kv);
    }
    env_strings.push_back("DISPLAY=" + display);
    std::vector<char *> envp;
    for (auto &e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, ptsname(*terminal), O_RDWR, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, QUILLMOSS_EXE, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status once the process ended within timeout_ms; -1 when it had not (it is then
// killed), -2 when it ended by a signal.
int wait_for_exit(pid_t pid, int timeout_ms)
{
    int status = 0;
    if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

} // namespace

// A start-up failure on a real display: the message box is for a developer at a terminal, and a
// quit signal ends the process while it shows. A script, a CI job or a supervisor gets the message
// on standard error and status 1 at once.
TEST(StartupProcess, AFailureMessageBoxOnlyAtATerminalAndAQuitSignalEndsIt)
{
    xvfb_server x;
    x.start();
    ASSERT_FALSE(x.display.empty()) << "Xvfb could not be started (Debian package xvfb)";
    Display *d = XOpenDisplay(x.display.c_str());
    ASSERT_NE(d, nullptr);
    auto box_shown = [&] { return window_titled(d, DefaultRootWindow(d), "Startup failure!"); };
    std::string err_path = engine_temp_game() + "/err.txt";

    int terminal = -1;
    pid_t pid = spawn_at_terminal({"/nonexistent/quillmoss-game"}, x.display, err_path, &terminal);
    ASSERT_GT(pid, 0);
    bool shown = wait_until(box_shown, 30000);
    EXPECT_TRUE(shown) << engine_read_file(err_path);
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_for_exit(pid, 10000), 1) << "SIGTERM ends the process while the box shows";
    EXPECT_TRUE(wait_until([&] { return !box_shown(); }, 10000)) << "the box goes with the engine";
    close(terminal);
    EXPECT_NE(engine_read_file(err_path).find("Couldn't mount '/nonexistent/quillmoss-game' directory: "), std::string::npos);

    // With --test (or --replay) nobody is there to click: no box, status 1 at once.
    pid = spawn_at_terminal({"/nonexistent/quillmoss-game", "--test", "t.rb"}, x.display, err_path, &terminal);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_for_exit(pid, 30000), 1);
    close(terminal);
    EXPECT_NE(engine_read_file(err_path).find("Startup failure!:\n"), std::string::npos);

    // Standard input that is no terminal: the same.
    engine_run_result r = engine_run({"/nonexistent/quillmoss-game"}, 30000, {"SDL_VIDEODRIVER=x11", "DISPLAY=" + x.display});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("Couldn't mount '/nonexistent/quillmoss-game' directory: "), std::string::npos) << r.err;
    EXPECT_FALSE(box_shown());
    XCloseDisplay(d);
    engine_remove_tree(err_path.substr(0, err_path.rfind('/')));
}
