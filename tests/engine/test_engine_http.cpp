// The development server in the running engine: curl evaluates code in a fixture game over
// loopback, a foreign Host is refused, and the game is ended through the API.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "engine_runner.h"

namespace {

// A port nobody listens on right now.
uint16_t free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Runs curl (no shell) and answers what it printed.
std::string run_curl(const std::vector<std::string> &args)
{
    char tmpl[] = "/tmp/quillmoss-curl-XXXXXX";
    int fd = mkstemp(tmpl);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    std::vector<std::string> argv_strings = {"curl", "-s", "--max-time", "10"};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    if (rc != 0) {
        unlink(tmpl);
        return "(curl could not be started)";
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string out = engine_read_file(tmpl);
    unlink(tmpl);
    return out;
}

} // namespace

TEST(EngineHttp, CurlEvaluatesCodeInTheRunningGame)
{
    std::string dir = engine_temp_game("http_api");
    uint16_t port = free_port();
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string answer, refused, counter, quit;
    engine_run_result r = engine_run({dir, "--set", "webserver.port", std::to_string(port)}, 60000, [&](pid_t pid) {
        for (int i = 0; i < 2000 && !engine_file_exists(dir + "/server_up.txt"); i++) usleep(10000);
        answer = run_curl({"-H", "Content-Type: application/json", "-d", "{\"code\": \"6*7\"}", base + "/quill/eval/"});
        // A page in a browser that reached this port by another name is refused.
        refused = run_curl({"-o", "/dev/null", "-w", "%{http_code}", "-H", "Host: attacker.example", "-H",
                            "Content-Type: application/json", "-d", "{\"code\": \"$loom.request_quit\"}", base + "/quill/eval/"});
        counter = run_curl({"-H", "Content-Type: application/json", "-d", "{\"code\": \"$args.state.counter > 2\"}",
                            base + "/quill/eval/"});
        quit = run_curl({"-H", "Content-Type: application/json", "-d", "{\"code\": \"$loom.request_quit; :bye\"}",
                         base + "/quill/eval/"});
    });
    EXPECT_EQ(answer, "42");
    EXPECT_EQ(refused, "403");
    EXPECT_EQ(counter, "true");
    EXPECT_EQ(quit, "bye");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // SDL's log line goes to standard error.
    EXPECT_NE(r.err.find("Starting Web Server on port " + std::to_string(port) + ", allow_remote_clients: 0"),
              std::string::npos) << r.out << r.err;
    engine_remove_tree(dir);
}
