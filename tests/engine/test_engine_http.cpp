// The development server in the running engine: a curl client evaluates code in a fixture game over
// loopback, a foreign Host is refused, and the game is ended through the API.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <vector>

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

struct http_answer {
    long status = 0;
    std::string head, body;
};

// Any request through libcurl: the method, the body (none when empty and not a POST) and the
// header lines as given.
http_answer http_exchange(const std::string &method, const std::string &url, const std::string &body = "",
                          const std::vector<std::string> &header_lines = {})
{
    CURL *c = curl_easy_init();
    http_answer a;
    struct curl_slist *headers = nullptr;
    for (const std::string &line : header_lines) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (method == "POST") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, (long)body.size());
    } else if (method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    auto collect = +[](char *p, size_t s, size_t n, void *out) {
        ((std::string *)out)->append(p, s * n);
        return s * n;
    };
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &a.head);
    CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK) a.body = std::string("(curl: ") + curl_easy_strerror(rc) + ")";
    return a;
}

const std::string JSON = "Content-Type: application/json";

// Runs the http_api fixture (with `main_rb` when given) on a free port; `talk` gets the base
// URL and the game folder once the server is up, and the game is ended through the API after it.
template <typename F>
engine_run_result with_dev_server(const std::string &dir, F talk)
{
    uint16_t port = loopback_free_port();
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    return engine_run({dir, "--set", "webserver.port", std::to_string(port)}, 60000, [&](pid_t) {
        for (int i = 0; i < 2000 && !engine_file_exists(dir + "/server_up.txt"); i++) usleep(10000);
        talk(base, port);
        curl_request(base + "/quill/eval/", "{\"code\": \"$loom.request_quit; :bye\"}");
    });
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

// A second engine, run from the same folder, is the development machine (each game keeps its
// source backups and boot file in its own folder). It answers the client's boot request 404
// twice, its change list 500 once and the changed file's fetch 404 once; the client must still
// boot, poll and bring the changed file over, and say so once per kind of failure.
TEST(EngineHttp, RemoteHotloadGetsPastFailedAnswersFromARealServer)
{
    std::string server_dir = engine_temp_game("remote_hotload_server");
    std::string client_dir = engine_temp_game("remote_hotload_client");
    uint16_t port = loopback_free_port();
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    engine_run_result client;
    engine_run_result server = engine_run({server_dir, "--set", "webserver.port", std::to_string(port)}, 120000, [&](pid_t) {
        for (int i = 0; i < 3000 && !engine_file_exists(server_dir + "/server_up.txt"); i++) usleep(10000);
        client = engine_run({client_dir, "--set", "webserver.port", std::to_string(port)}, 90000);
        curl_request(base + "/quill/eval/", "{\"code\": \"$loom.request_quit; :bye\"}");
    });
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
}

// Two games run at once from one engine folder: each server answers its own game's backup
// copies and change list, never the other's, also for a copy the other game has and it has not.
TEST(EngineHttp, TwoGamesFromOneEngineFolderServeEachTheirOwnBackups)
{
    std::string a_dir = engine_temp_game("http_api"), b_dir = engine_temp_game("http_api");
    engine_write_file(a_dir + "/app/main.rb", engine_read_file(a_dir + "/app/main.rb") + "# game A\n");
    engine_write_file(b_dir + "/app/main.rb", engine_read_file(b_dir + "/app/main.rb") + "# game B\nrequire 'app/only_b.rb'\n");
    engine_write_file(b_dir + "/app/only_b.rb", "# only in game B\n");
    http_answer a_main, a_changes, a_only_b, b_main, b_changes;
    engine_run_result b_run;
    engine_run_result a_run = with_dev_server(a_dir, [&](const std::string &a_base, uint16_t) {
        // B starts after A is serving, and writes its backups then.
        b_run = with_dev_server(b_dir, [&](const std::string &b_base, uint16_t) {
            a_main = http_exchange("GET", a_base + "/src_backup_app_main.rb");
            a_changes = http_exchange("GET", a_base + "/quill/changes/");
            a_only_b = http_exchange("GET", a_base + "/quill/src_backup_app_only_b.rb");
            b_main = http_exchange("GET", b_base + "/src_backup_app_main.rb");
            b_changes = http_exchange("GET", b_base + "/quill/changes/");
        });
    });
    EXPECT_EQ(a_run.exit_code, 0) << a_run.out;
    EXPECT_EQ(b_run.exit_code, 0) << b_run.out;
    EXPECT_EQ(a_main.status, 200);
    EXPECT_NE(a_main.body.find("# game A"), std::string::npos) << a_main.body;
    EXPECT_EQ(a_main.body.find("# game B"), std::string::npos) << a_main.body;
    EXPECT_NE(b_main.body.find("# game B"), std::string::npos) << b_main.body;
    EXPECT_EQ(a_changes.body.rfind("tmp/src_backup/src_backup_app_main.rb, ", 0), 0u) << a_changes.body;
    EXPECT_EQ(a_changes.body.find("only_b"), std::string::npos) << a_changes.body;
    EXPECT_NE(b_changes.body.find(", app/only_b.rb"), std::string::npos) << b_changes.body;
    EXPECT_EQ(a_only_b.status, 404) << a_only_b.body;
    // The copies are in each game's own folder.
    EXPECT_NE(engine_read_file(a_dir + "/tmp/src_backup/src_backup_app_main.rb").find("# game A"), std::string::npos);
    EXPECT_TRUE(engine_file_exists(b_dir + "/tmp/src_backup/src_backup_app_only_b.rb"));
    engine_remove_tree(a_dir);
    engine_remove_tree(b_dir);
}

// What a page of another site can send: a form or a "no-cors" fetch (text or form data, any
// Origin), or JSON after the browser's question, which this server does not answer. None of it
// changes the game; a tool without an Origin, or a page of this server, still can. The log takes
// a bounded share of posted text per second.
TEST(EngineHttp, PagesOfOtherSitesChangeNothingAndTheLogTakesABoundedShare)
{
    std::string dir = engine_temp_game("http_api");
    std::vector<std::pair<std::string, long>> refusals;
    http_answer preflight, own_page, tool, too_long;
    int taken = 0, waited = 0;
    double seconds = 0;
    std::string log;
    engine_run_result r = with_dev_server(dir, [&](const std::string &base, uint16_t port) {
        const std::string plain = "Content-Type: text/plain;charset=UTF-8";
        const std::string marker = "{\"code\": \"$loom.write_file('changed.txt', 'x')\"}";
        struct { const char *what; const char *path; std::string body; std::vector<std::string> headers; } cases[] = {
            {"no-cors text to the log", "/quill/log/", "* EXCEPTION: INJECTED by a page", {plain, "Origin: http://evil.example"}},
            {"JSON to the log from another server of this machine", "/quill/log/", "{\"text\": \"INJECTED\"}",
             {JSON, "Origin: http://127.0.0.1:" + std::to_string(port + 1)}},
            {"form to the log", "/quill/log/", "text=INJECTED", {"Content-Type: application/x-www-form-urlencoded"}},
            {"JSON to the log from another site", "/quill/log/", "{\"text\": \"INJECTED\"}", {JSON, "Origin: http://evil.example"}},
            {"eval from another site's page (Referer)", "/quill/eval/", marker, {JSON, "Referer: http://evil.example/attack.html"}},
            {"eval from a sandboxed frame", "/quill/eval/", marker, {JSON, "Origin: null"}},
            {"eval from this machine over https", "/quill/eval/", marker, {JSON, "Origin: https://localhost:" + std::to_string(port)}},
            {"eval from a look-alike name", "/quill/eval/", marker, {JSON, "Origin: http://localhost.evil.example:" + std::to_string(port)}},
            {"reset as text", "/quill/reset/", "{}", {plain}},
            {"reset from another site", "/quill/reset/", "{}", {JSON, "Origin: http://evil.example"}},
            {"code update as text", "/quill/code/update/?file=app/main.rb", "{\"code\": \"# gone\"}", {plain}},
        };
        for (auto &c : cases) refusals.push_back({c.what, http_exchange("POST", base + c.path, c.body, c.headers).status});
        preflight = http_exchange("OPTIONS", base + "/quill/eval/", "", {"Origin: http://evil.example", "Access-Control-Request-Method: POST"});
        own_page = http_exchange("POST", base + "/quill/log/", "{\"text\": \"from the log page\"}",
                                 {JSON, "Origin: http://127.0.0.1:" + std::to_string(port), "Referer: " + base + "/quill/log/"});
        tool = http_exchange("POST", base + "/quill/log/", "{\"text\": \"from a tool\"}", {JSON});
        too_long = http_exchange("POST", base + "/quill/log/", "{\"text\": \"" + std::string(70 * 1024, 'x') + "\"}", {JSON});
        log = http_exchange("GET", base + "/quill/log/").body;
        // A flood of 16 KiB posts for a second and a half.
        std::string chunk = "{\"text\": \"flood " + std::string(16 * 1024, 'y') + "\"}";
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
            long status = http_exchange("POST", base + "/quill/log/", chunk, {JSON}).status;
            taken += status == 200;
            waited += status == 429;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
    for (auto &[what, status] : refusals) EXPECT_TRUE(status == 403 || status == 400) << what << ": " << status;
    EXPECT_EQ(preflight.status, 404) << "a browser's question gets no permission";
    EXPECT_EQ(preflight.head.find("Access-Control-Allow"), std::string::npos) << preflight.head;
    EXPECT_EQ(own_page.status, 200) << own_page.body;
    EXPECT_EQ(tool.status, 200) << tool.body;
    EXPECT_EQ(too_long.status, 413) << too_long.body;
    EXPECT_FALSE(engine_file_exists(dir + "/changed.txt"));
    EXPECT_NE(engine_read_file(dir + "/app/main.rb").find("server_up"), std::string::npos);
    EXPECT_EQ(log.find("INJECTED"), std::string::npos);
    EXPECT_NE(log.find("from the log page"), std::string::npos);
    EXPECT_NE(log.find("from a tool"), std::string::npos);
    // 64 KiB a second is four of these: at most the shares of the seconds the flood touched.
    EXPECT_GT(waited, 0);
    EXPECT_GE(taken, 1);
    EXPECT_LE(taken, 4 * ((int)seconds + 2)) << taken << " in " << seconds << " s";
    engine_remove_tree(dir);
}

// The editor opens and saves a file whose name holds "&", a blank and "#"; a name cut short at
// one of them creates nothing. The pages' icon and the completion page's cursor are right.
TEST(EngineHttp, TheEditorKeepsAFileNameWithAmpersandBlankAndHash)
{
    std::string dir = engine_temp_game("http_api");
    const std::string name = "app/a&b c#d.rb";
    engine_write_file(dir + "/" + name, "# <old> & text\n");
    engine_write_file(dir + "/app/main.rb", engine_read_file(dir + "/app/main.rb") + "require 'app/a&b c#d.rb'\n");
    http_answer code_page, editor, saved, cut_short, icon, completion;
    std::string link;
    engine_run_result r = with_dev_server(dir, [&](const std::string &base, uint16_t) {
        code_page = http_exchange("GET", base + "/quill/code/");
        size_t at = code_page.body.find("href=\"/quill/code/edit/?file=app/a");
        if (at != std::string::npos) link = code_page.body.substr(at + 6, code_page.body.find('"', at + 6) - at - 6);
        editor = http_exchange("GET", base + link);
        saved = http_exchange("POST", base + "/quill/code/update/?file=app/a%26b%20c%23d.rb", "{\"code\": \"# new\\n\"}", {JSON});
        cut_short = http_exchange("POST", base + "/quill/code/update/?file=app/a", "{\"code\": \"# stray\"}", {JSON});
        icon = http_exchange("GET", base + "/favicon.ico");
        completion = http_exchange("GET", base + "/quill/autocomplete/");
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(link, "/quill/code/edit/?file=app/a%26b%20c%23d.rb") << code_page.body;
    EXPECT_EQ(editor.status, 200);
    EXPECT_NE(editor.body.find("<h1>app/a&amp;b c#d.rb</h1>"), std::string::npos) << editor.body;
    EXPECT_NE(editor.body.find("# &lt;old&gt; &amp; text"), std::string::npos) << editor.body;
    // The page's Update button posts to the same, encoded, name.
    EXPECT_NE(editor.body.find("/quill/code/update/?file=app/a%26b%20c%23d.rb"), std::string::npos) << editor.body;
    EXPECT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(engine_read_file(dir + "/" + name), "# new\n");
    EXPECT_EQ(cut_short.status, 404) << cut_short.body;
    EXPECT_FALSE(engine_file_exists(dir + "/app/a"));
    EXPECT_EQ(icon.status, 200);
    EXPECT_NE(icon.head.find("Content-Type: image/x-icon"), std::string::npos) << icon.head;
    EXPECT_EQ(icon.body.substr(0, 4), std::string("\0\0\1\0", 4));
    // The cursor is right after the page's own "args.state.".
    size_t value = completion.body.find("id=\"index\" value=\"");
    ASSERT_NE(value, std::string::npos) << completion.body;
    int index = std::stoi(completion.body.substr(value + 18));
    std::string text = "def tick args\n  args.outputs.labels << [100, 100, \"hello\"]\n  args.state.\nend";
    EXPECT_EQ(index, (int)(text.find("args.state.") + 11));
    engine_remove_tree(dir);
}
