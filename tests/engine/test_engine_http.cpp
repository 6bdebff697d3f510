// The development server in the running engine: a curl client evaluates code in a fixture game over
// loopback, a foreign Host is refused, and the game is ended through the API.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "engine_runner.h"
#include "loopback_http.h"

namespace {

// One request through libcurl (the engine links it, so no outside program is needed):
// the body it answered, or with `status_only` the HTTP status.
std::string curl_request(const std::string &url, const std::string &json, const std::string &host = "",
                         bool status_only = false)
{
    CURL *c = curl_easy_init();
    std::string body;
    struct curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (!host.empty()) headers = curl_slist_append(headers, ("Host: " + host).c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char *p, size_t s, size_t n, void *out) {
        ((std::string *)out)->append(p, s * n);
        return s * n;
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK) return std::string("(curl: ") + curl_easy_strerror(rc) + ")";
    return status_only ? std::to_string(status) : body;
}

} // namespace

TEST(EngineHttp, CurlEvaluatesCodeInTheRunningGame)
{
    std::string dir = engine_temp_game("http_api");
    uint16_t port = loopback_free_port();
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string answer, refused, counter, quit;
    engine_run_result r = engine_run({dir, "--set", "webserver.port", std::to_string(port)}, 60000, [&](pid_t pid) {
        for (int i = 0; i < 2000 && !engine_file_exists(dir + "/server_up.txt"); i++) usleep(10000);
        std::string eval = base + "/quill/eval/";
        answer = curl_request(eval, "{\"code\": \"6*7\"}");
        // A page in a browser that reached this port by another name is refused.
        refused = curl_request(eval, "{\"code\": \"$loom.request_quit\"}", "attacker.example", true);
        counter = curl_request(eval, "{\"code\": \"$args.state.counter > 2\"}");
        quit = curl_request(eval, "{\"code\": \"$loom.request_quit; :bye\"}");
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

// A second engine is the development machine: a copy of the executable in a folder of its own,
// so its source backups and boot file are its own. It answers the client's boot request 404
// twice, its change list 500 once and the changed file's fetch 404 once; the client must still
// boot, poll and bring the changed file over, and say so once per kind of failure.
TEST(EngineHttp, RemoteHotloadGetsPastFailedAnswersFromARealServer)
{
    char tmpl[] = "/tmp/quillmoss-server-XXXXXX";
    std::string server_home = mkdtemp(tmpl);
    std::string exe_dir = std::string(QUILLMOSS_EXE).substr(0, std::string(QUILLMOSS_EXE).rfind('/'));
    std::string copy = "cp '" + std::string(QUILLMOSS_EXE) + "' '" + exe_dir + "/font.ttf' '" + exe_dir + "/console-logo.png' '" +
                       server_home + "/'";
    ASSERT_EQ(system(copy.c_str()), 0);
    std::string server_exe = server_home + "/quillmoss";
    std::string server_dir = engine_temp_game("remote_hotload_server");
    std::string client_dir = engine_temp_game("remote_hotload_client");
    uint16_t port = loopback_free_port();
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    engine_run_result client;
    engine_run_result server = engine_run({server_dir, "--set", "webserver.port", std::to_string(port)}, 120000, [&](pid_t) {
        for (int i = 0; i < 3000 && !engine_file_exists(server_dir + "/server_up.txt"); i++) usleep(10000);
        client = engine_run({client_dir, "--set", "webserver.port", std::to_string(port)}, 90000);
        curl_request(base + "/quill/eval/", "{\"code\": \"$loom.request_quit; :bye\"}");
    }, {}, server_exe);
    EXPECT_FALSE(client.timed_out) << client.out << client.err;
    EXPECT_EQ(client.exit_code, 0);
    EXPECT_EQ(engine_read_file(client_dir + "/app/greeting.rb"), "$greeting = \"hello from the development machine\"\n");
    for (const char *line : {"* REMOTE HOTLOAD WARNING: The boot request (" , "* REMOTE HOTLOAD WARNING: The change list (",
                             "* REMOTE HOTLOAD WARNING: A file fetch ("}) {
        size_t at = client.out.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << client.out;
        EXPECT_EQ(client.out.find(line, at + 1), std::string::npos) << line << "\n" << client.out;
    }
    EXPECT_NE(client.out.find(") was answered with HTTP 404."), std::string::npos) << client.out;
    EXPECT_NE(client.out.find("/quill/changes/) was answered with HTTP 500."), std::string::npos) << client.out;
    EXPECT_FALSE(server.timed_out);
    EXPECT_EQ(server.exit_code, 0) << server.out << server.err;
    engine_remove_tree(server_dir);
    engine_remove_tree(client_dir);
    engine_remove_tree(server_home);
}
