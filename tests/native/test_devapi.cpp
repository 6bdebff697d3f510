// The development API in the real runtime: requests go through the real server over loopback,
// the real hand-off and the route table, and come back as the bytes a client reads.
#include <unistd.h>

#include <filesystem>

#include "devservices/httpserver.h"
#include "render/render_context.h"
#include "loopback_http.h"
#include "runtime_fixture.h"

namespace {

class DevApi : public RuntimeFixture {
protected:
    uint16_t port = 0;

    void SetUp() override
    {
        RuntimeFixture::SetUp();
        if (HasFatalFailure()) return;
        cvar_set("log.stdout", "false");
        ASSERT_TRUE(httpserver_init(0, false));
        port = httpserver_port();
    }

    void TearDown() override
    {
        httpserver_quit();
        RuntimeFixture::TearDown();
    }

    // One simulation step as the host runs it: the hand-off, then the runtime's tick.
    void host_step()
    {
        httpserver_step(current_game.mrb, current_game.runtime);
        steps(1);
    }

    // Sends the raw request and runs steps until the server has closed the connection.
    std::string request(const std::string &raw)
    {
        return loopback_request(port, raw, [&] { host_step(); });
    }

    // Sends the raw request and runs steps until the runtime holds it; the socket is returned.
    int send_held(const std::string &raw)
    {
        int fd = loopback_connect(port);
        if (fd < 0) return -1;
        loopback_send_all(fd, raw);
        for (int i = 0; i < 500 && eval("$loom.instance_variable_get(:@http_requests).length") != "1"; i++) {
            host_step();
            SDL_Delay(1);
        }
        return fd;
    }

    // What the server sent on the socket until it closed, running `step` between reads.
    template <typename F>
    std::string read_reply(int fd, F step)
    {
        std::string out = loopback_read_until_closed(fd, step);
        close(fd);
        return out;
    }

    std::string post_json(const std::string &target, const std::string &json, const std::string &host)
    {
        std::string head = "POST " + target + " HTTP/1.0\r\n";
        if (!host.empty()) head += "Host: " + host + "\r\n";
        return request(head + "Content-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
                       "\r\n\r\n" + json);
    }

    static std::string status_line(const std::string &reply) { return reply.substr(0, reply.find("\r\n")); }
    static std::string body_of(const std::string &reply)
    {
        size_t at = reply.find("\r\n\r\n");
        return at == std::string::npos ? "" : reply.substr(at + 4);
    }

    void boot_game(const std::string &main_rb = "def tick args\nend\n")
    {
        boot(main_rb);
        steps(3);
    }
};

} // namespace

TEST_F(DevApi, RouteTable)
{
    write("docs/static/docs.html", "<p>the docs</p>");
    write("metadata/game_metadata.txt", "gameid=apigame\n");
    write("logs/apigame.log", "log line one\n");
    boot_game();
    struct { const char *name; std::string raw; const char *status; const char *body_has; } cases[] = {
        {"index", "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n", "HTTP/1.0 200 happy face", "/quill/control_panel/"},
        {"log without trailing slash", "GET /quill/log HTTP/1.0\r\nHost: localhost\r\n\r\n", "HTTP/1.0 200 happy face", "log line one"},
        {"static docs file", "GET /docs.html HTTP/1.0\r\nHost: localhost\r\n\r\n", "HTTP/1.0 200 happy face", "<p>the docs</p>"},
        {"unknown file", "GET /nothing.txt HTTP/1.0\r\nHost: localhost\r\n\r\n", "HTTP/1.0 404 sad face", "not found: /nothing.txt"},
        // The 404 page is HTML: the path in it is escaped.
        {"markup in the path", "GET /<img%20src=x>\"' HTTP/1.0\r\nHost: localhost\r\n\r\n", "HTTP/1.0 404 sad face",
         "not found: /&lt;img%20src=x&gt;&quot;&#39;"},
        {"editor without a query", "GET /quill/code/edit/ HTTP/1.0\r\nHost: localhost\r\n\r\n", "HTTP/1.0 404 sad face", "not found"},
        {"control panel", "GET /quill/control_panel/ HTTP/1.0\r\nHost: localhost\r\n\r\n", "HTTP/1.0 200 happy face", "Replay Recording"},
        {"lsp pulse", "GET /quill/lsp/pulse/ HTTP/1.0\r\nHost: localhost\r\n\r\n", "HTTP/1.0 200 happy face", "{\"result\": \"ok\"}"},
        {"lsp completion without JSON", "POST /quill/lsp/completion/ HTTP/1.0\r\nHost: localhost\r\n\r\n", "HTTP/1.0 400 sad face", ""},
        // A remote hotload client would write an empty answer over its copy of the file.
        {"backup copy that is not there", "GET /quill/src_backup_nothing.rb HTTP/1.0\r\nHost: localhost\r\n\r\n", "HTTP/1.0 404 sad face",
         "not found: /quill/src_backup_nothing.rb"},
        {"backup path that climbs out", "GET /quill/../../secret.rb HTTP/1.0\r\nHost: localhost\r\n\r\n", "HTTP/1.0 400 sad face", "Bad file name"},
        {"editor path that climbs out", "GET /quill/code/edit/?file=../x.rb HTTP/1.0\r\nHost: localhost\r\n\r\n", "HTTP/1.0 400 sad face", "Bad file name"},
        {"editor absolute path", "GET /quill/code/edit/?file=/etc/passwd HTTP/1.0\r\nHost: localhost\r\n\r\n", "HTTP/1.0 400 sad face", "Bad file name"},
    };
    for (auto &c : cases) {
        std::string reply = request(c.raw);
        EXPECT_EQ(status_line(reply), c.status) << c.name << "\n" << reply;
        EXPECT_NE(body_of(reply).find(c.body_has), std::string::npos) << c.name << "\n" << reply;
    }
    // A HEAD request matches no route; its 404 states a length but carries no body.
    std::string head = request("HEAD / HTTP/1.0\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(status_line(head), "HTTP/1.0 404 sad face");
    EXPECT_NE(head.find("Content-Length: 12\r\n"), std::string::npos) << head;
    EXPECT_EQ(body_of(head), "");
}

// Pages and messages name the port the server listens on, not the default one.
TEST_F(DevApi, PagesAndMessagesNameThePortInUse)
{
    ASSERT_TRUE(register_renderer_cvars() && httpserver_register_cvars());
    ASSERT_TRUE(cvar_set("webserver.port", "9123"));
    boot_game();
    std::string page = request("GET /quill/eval/ HTTP/1.0\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_NE(page.find("http://localhost:" + std::to_string(port) + "/quill/eval/"), std::string::npos) << page;
    // Without a port in the Host header: the configured one.
    page = request("GET /quill/eval/ HTTP/1.0\r\nHost: localhost\r\n\r\n");
    EXPECT_NE(page.find("http://localhost:9123/quill/eval/"), std::string::npos) << page;
    EXPECT_EQ(page.find("9001"), std::string::npos) << page;
    // A server the game started on a port of its own: that port.
    eval("$loom.instance_variable_set(:@server_port, 9222)");
    page = request("GET /quill/eval/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(page.find("http://localhost:9222/quill/eval/"), std::string::npos) << page;
    eval("$loom.instance_variable_set(:@server_port, nil)");
    logs();
    eval("Kernel.export_docs!");
    std::string out = logs();
    EXPECT_NE(out.find("http://localhost:9123/docs.html"), std::string::npos) << out;
    EXPECT_EQ(out.find("9001"), std::string::npos) << out;
}

TEST_F(DevApi, EvalAnswersOnlyToThisMachineByItsOwnName)
{
    boot_game();
    std::string port_text = std::to_string(port);
    struct { const char *host; const char *status; const char *body; } cases[] = {
        {"127.0.0.1", "HTTP/1.0 200 happy face", "42"},
        {"localhost", "HTTP/1.0 200 happy face", "42"},
        {"LOCALHOST:9001", "HTTP/1.0 200 happy face", "42"},
        {"[::1]:9001", "HTTP/1.0 200 happy face", "42"},
        {"evil.example", "HTTP/1.0 403 sad face", "Forbidden"},
        {"localhost.evil.example", "HTTP/1.0 403 sad face", "Forbidden"},
        {"127.0.0.1:90x", "HTTP/1.0 403 sad face", "Forbidden"},
        {"127.0.0.1.nip.io", "HTTP/1.0 403 sad face", "Forbidden"},
        {"", "HTTP/1.0 403 sad face", "Forbidden"},
    };
    for (auto &c : cases) {
        std::string reply = post_json("/quill/eval/", "{\"code\": \"6*7\"}", c.host);
        EXPECT_EQ(status_line(reply), c.status) << c.host << "\n" << reply;
        EXPECT_NE(body_of(reply).find(c.body), std::string::npos) << c.host << "\n" << reply;
    }
    EXPECT_EQ(body_of(post_json("/quill/eval/", "{\"code\": \"raise 'nope'\"}", "localhost")), "nope");
    // With remote clients on, a peer elsewhere naming this machine is still not local.
    for (const char *peer : {"10.0.0.2", "::ffff:127.0.0.1", "fe80::1", "127.0.0.2"}) {
        EXPECT_EQ(eval(std::string("$api.local_code_request?(Loom::Runtime::HTTPRequest.new($loom, '") + peer +
                       "', 'POST', '/quill/eval/', { 'Host' => 'localhost' }, '', nil))"),
                  "false") << peer;
    }
    EXPECT_EQ(eval("$api.local_code_request?(Loom::Runtime::HTTPRequest.new($loom, '::1', 'POST', '/', { 'host' => '[::1]' }, '', nil))"),
              "true");
}

TEST_F(DevApi, EvalTakesJsonWithACharsetAndAnswers400WithTheReasonOtherwise)
{
    boot_game();
    struct { const char *name; const char *type; std::string body; const char *status; const char *answer; } cases[] = {
        {"charset parameter", "application/json; charset=utf-8", "{\"code\": \"6*7\"}", "HTTP/1.0 200 happy face", "42"},
        {"media type in capitals", "Application/JSON", "{\"code\": \"6*7\"}", "HTTP/1.0 200 happy face", "42"},
        // What an HTML form posts: the backups page's old "Open Archive" button.
        {"form data", "application/x-www-form-urlencoded", "code=6*7", "HTTP/1.0 400 sad face",
         "this request's Content-Type is \"application/x-www-form-urlencoded\""},
        {"no content type", "", "{\"code\": \"6*7\"}", "HTTP/1.0 400 sad face", "Content-Type is \"missing\""},
        {"invalid JSON", "application/json", "{\"code\": ", "HTTP/1.0 400 sad face", "The body is not valid JSON."},
        {"missing code", "application/json", "{\"cod\": \"1\"}", "HTTP/1.0 400 sad face", "no \"code\" member that is a string"},
        {"code not a string", "application/json", "{\"code\": 7}", "HTTP/1.0 400 sad face", "no \"code\" member that is a string"},
        {"JSON array", "application/json", "[1]", "HTTP/1.0 400 sad face", "no \"code\" member that is a string"},
    };
    for (auto &c : cases) {
        std::string head = "POST /quill/eval/ HTTP/1.0\r\nHost: localhost\r\n";
        if (c.type[0]) head += std::string("Content-Type: ") + c.type + "\r\n";
        std::string reply = request(head + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
        EXPECT_EQ(status_line(reply), c.status) << c.name << "\n" << reply;
        EXPECT_NE(body_of(reply).find(c.answer), std::string::npos) << c.name << "\n" << reply;
    }
}

TEST_F(DevApi, CodeUpdateWritesOnlySafeNamesForThisMachine)
{
    write("app/extra.rb", "# old <b>\n");
    boot_game();
    std::string reply = post_json("/quill/code/update/?file=app/extra.rb", "{\"code\": \"# new <script>\"}", "evil.example");
    EXPECT_EQ(status_line(reply), "HTTP/1.0 403 sad face");
    EXPECT_EQ(read("app/extra.rb"), "# old <b>\n");

    reply = post_json("/quill/code/update/?file=app/extra.rb", "{\"code\": \"# new <script>\"}", "localhost:9001");
    EXPECT_EQ(status_line(reply), "HTTP/1.0 200 happy face");
    EXPECT_EQ(read("app/extra.rb"), "# new <script>");
    // The editor page shows the file escaped, and the name too.
    EXPECT_NE(body_of(reply).find("# new &lt;script&gt;"), std::string::npos) << reply;
    EXPECT_EQ(body_of(reply).find("<script>"), std::string::npos) << reply;

    for (const char *bad : {"../outside.rb", "app/../../outside.rb", "/tmp/outside.rb", "app//x.rb", "./app/x.rb"}) {
        reply = post_json(std::string("/quill/code/update/?file=") + bad, "{\"code\": \"x\"}", "localhost");
        EXPECT_EQ(status_line(reply), "HTTP/1.0 400 sad face") << bad;
    }
    EXPECT_FALSE(test_path_exists(std::string(dir) + "/../outside.rb"));
    EXPECT_FALSE(exists("outside.rb"));
}

TEST_F(DevApi, AHandlerThatRaisesAnswers500WithItsIdAndTheServerGoesOn)
{
    boot_game("class Loom::Api\n  def get_api_changes args, req\n    raise 'kaboom'\n  end\nend\ndef tick args\nend\n");
    logs();
    std::string reply = request("GET /quill/changes/ HTTP/1.0\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(status_line(reply), "HTTP/1.0 500 sad face") << reply;
    std::string body = body_of(reply);
    EXPECT_EQ(body.find("Request "), 0u) << body;
    EXPECT_NE(body.find("kaboom"), std::string::npos) << body;
    // The id in the answer is the one in the log line.
    std::string id = body.substr(8, body.find(' ', 8) - 8);
    std::string log = logs();
    EXPECT_NE(log.find("Request " + id + " (GET /quill/changes/) failed: kaboom"), std::string::npos) << log;
    EXPECT_EQ(status_line(request("GET / HTTP/1.0\r\nHost: localhost\r\n\r\n")), "HTTP/1.0 200 happy face");
}

TEST_F(DevApi, ARequestTheGameAnswersIsNotAnsweredAgain)
{
    boot_game("def tick args\n"
              "  args.inputs.http_requests.each do |r|\n"
              "    next unless r.uri == '/mine'\n"
              "    r.respond 200, \"game saw #{r.headers['X-Thing']}\", { 'Content-Type' => 'text/plain' }\n"
              "    r.respond 500, 'second'\n"
              "  end\n"
              "end\n");
    std::string reply = request("GET /mine HTTP/1.0\r\nX-Thing:  value\r\n\r\n");
    EXPECT_EQ(status_line(reply), "HTTP/1.0 200 happy face") << reply;
    EXPECT_EQ(body_of(reply), "game saw value");
    EXPECT_EQ(eval("$loom.instance_variable_get(:@http_requests).length"), "0");
}

TEST_F(DevApi, RespondNativeRefusesHeaderLinesThatAreNotStrings)
{
    boot_game();
    EXPECT_EQ(eval("begin; $loom.ffi_misc.http_respond(nil, 200, 'x', [1]); rescue => e; e.class; end"), "TypeError");
    // A handle that is not a data object is ignored.
    EXPECT_EQ(eval("$loom.ffi_misc.http_respond(nil, 200, 'x', ['A: b'])"), "nil");
}

// The game keeps the request from the Api, so nobody answers it.
static const char *const held_game = "def tick args\n  args.inputs.http_requests.clear\nend\n";

TEST_F(DevApi, RequestsNobodyAnswersAreRejectedAfterThirtySecondsOfTicksAndAtQuit)
{
    boot_game(held_game);
    int fd = send_held("GET /held HTTP/1.0\r\n\r\n");
    ASSERT_GE(fd, 0);
    steps(1790);
    EXPECT_EQ(eval("$loom.instance_variable_get(:@http_requests).length"), "1");
    std::string reply = read_reply(fd, [&] { host_step(); });
    EXPECT_EQ(status_line(reply), "HTTP/1.0 400 sad face");
    EXPECT_EQ(body_of(reply), "This request was rejected, sorry.\n");

    fd = send_held("GET /held HTTP/1.0\r\n\r\n");
    eval("$loom.quit!");
    reply = read_reply(fd, [&] { httpserver_step(current_game.mrb, current_game.runtime); });
    EXPECT_EQ(status_line(reply), "HTTP/1.0 400 sad face");
}

TEST_F(DevApi, ARequestHeldByAVmThatRebootedIsAnswered503)
{
    boot_game(held_game);
    int fd = send_held("GET /held HTTP/1.0\r\n\r\n");
    ASSERT_GE(fd, 0);
    mrb_close(current_game.mrb);
    current_game.mrb = nullptr;
    SDL_Delay(2);
    boot(held_game);
    std::string reply = read_reply(fd, [&] { host_step(); });
    EXPECT_EQ(status_line(reply), "HTTP/1.0 503 sad face") << reply;
}

TEST_F(DevApi, RequestIdsAndMultipartBodies)
{
    boot_game();
    eval("$q = Loom::Runtime::HTTPRequest.new($loom, '127.0.0.1', 'POST', '/up', { 'Host' => 'localhost' }, "
         "\"--------------------------xyz\\r\\nContent-Disposition: form-data; name=\\\"f\\\"\\r\\n\\r\\nhello\\r\\n"
         "--------------------------xyz--\\r\\n\", nil)");
    EXPECT_EQ(eval("$q.body"), "\"\\r\\nhello\\r\\n\"");
    // The Unix time and three numbers from 100000 to 199999; two requests never share an id.
    EXPECT_EQ(eval("p = $q.id.split('-'); p.length == 4 && p[0].to_i > 1_600_000_000 && "
                   "p[1..3].all? { |n| n.length == 6 && n.to_i >= 100_000 && n.to_i <= 199_999 }"),
              "true");
    EXPECT_EQ(eval("(1..20).map { Loom::Runtime::HTTPRequest.new($loom, '', 'GET', '/', {}, '', nil).id }.uniq.length"), "20");
    // Answering a request without a handle sends nothing and raises nothing.
    EXPECT_EQ(eval("$q.respond 200, 'x'; $q.answered?"), "true");
}

TEST_F(DevApi, EveryRouteButTheIndexAndItsAssetsNeedsAHostNamingThisMachine)
{
    write("docs/static/docs.css", "body {}");
    write("docs/static/docs.html", "<p>docs</p>");
    write("metadata/game_metadata.txt", "gameid=apigame\n");
    write("logs/apigame.log", "secret log line\n");
    write("app/extra.rb", "# secret source\n");
    boot_game();
    eval("$loom.write_file 'tmp/src_backup/boot.txt', '123'");
    struct route { const char *method; const char *target; bool open; };
    const route routes[] = {
        {"GET", "/", true}, {"GET", "/quill/", true}, {"GET", "/docs.css", true}, {"GET", "/favicon.ico", true},
        {"GET", "/quill/log/", false}, {"POST", "/quill/log/", false}, {"GET", "/quill/eval/", false},
        {"POST", "/quill/eval/", false}, {"GET", "/quill/control_panel/", false}, {"POST", "/quill/reset/", false},
        {"POST", "/quill/record/", false}, {"POST", "/quill/record_stop/", false}, {"POST", "/quill/replay/", false},
        {"POST", "/quill/show_console/", false}, {"GET", "/quill/code/", false}, {"GET", "/quill/autocomplete/", false},
        {"POST", "/quill/autocomplete/", false}, {"GET", "/quill/lsp/pulse/", false}, {"POST", "/quill/lsp/completion/", false},
        {"GET", "/quill/code/edit/?file=app/extra.rb", false}, {"POST", "/quill/code/update/?file=app/extra.rb", false},
        {"GET", "/quill/src_backup_app_main.rb", false}, {"GET", "/quill/changes/", false}, {"GET", "/quill/boot/", false},
        {"GET", "/docs.html", false}, {"GET", "/src_backup_changes.html", false},
    };
    const std::string json = "{\"code\": \"$loom.write_file('pwned.txt', 'x')\"}";
    // A page elsewhere whose name now resolves to 127.0.0.1 sends its own name; a client may
    // send none at all.
    for (const char *host : {"attacker.example:9001", ""}) {
        for (const route &r : routes) {
            std::string raw = std::string(r.method) + " " + r.target + " HTTP/1.0\r\n";
            if (host[0]) raw += std::string("Host: ") + host + "\r\n";
            if (std::string(r.method) == "POST")
                raw += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
            else
                raw += "\r\n";
            std::string reply = request(raw);
            SCOPED_TRACE(std::string(r.method) + " " + r.target + " Host: " + host);
            if (r.open) {
                EXPECT_NE(status_line(reply), "HTTP/1.0 403 sad face") << reply;
                continue;
            }
            EXPECT_EQ(status_line(reply), "HTTP/1.0 403 sad face") << reply;
            EXPECT_EQ(reply.find("secret"), std::string::npos) << reply;
        }
    }
    steps(2);
    EXPECT_FALSE(exists("pwned.txt"));
    EXPECT_FALSE(exists("replay.txt"));
    EXPECT_EQ(read("app/extra.rb"), "# secret source\n");
    EXPECT_EQ(logs().find("pwned"), std::string::npos);
    // Asked by this machine's own name, the same reads are served.
    std::string log = request("GET /quill/log/ HTTP/1.0\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_NE(body_of(log).find("secret log line"), std::string::npos) << log;
    std::string edit = request("GET /quill/code/edit/?file=app/extra.rb HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(body_of(edit).find("# secret source"), std::string::npos) << edit;
}

TEST_F(DevApi, WithRemoteClientsTheAddressAPeerReachedCountsAsThisMachinesName)
{
    boot_game();
    // Any 127.x address reaches a wildcard listener, and the server sees which one was asked.
    httpserver_quit();
    ASSERT_TRUE(httpserver_init(0, true));
    port = httpserver_port();
    auto get_via = [&](const char *address, const std::string &host) {
        int fd = loopback_connect(port, address);
        if (fd < 0) return std::string("(no connection)");
        loopback_send_all(fd, "GET /quill/changes/ HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
        return status_line(read_reply(fd, [&] { host_step(); }));
    };
    std::string p = ":" + std::to_string(port);
    EXPECT_EQ(get_via("127.0.0.2", "127.0.0.2" + p), "HTTP/1.0 200 happy face");
    EXPECT_EQ(get_via("127.0.0.2", "127.0.0.3" + p), "HTTP/1.0 403 sad face");
    EXPECT_EQ(get_via("127.0.0.2", "devbox.example" + p), "HTTP/1.0 403 sad face");
    // IPv6 addresses are written in brackets.
    EXPECT_EQ(eval("$api.local_host_header?('[FE80::1]:9001', 'fe80::1')"), "true");
    EXPECT_EQ(eval("$api.local_host_header?('fe80::1', 'fe80::1')"), "false");
    EXPECT_EQ(eval("$api.local_host_header?('???', '???')"), "false");
}

TEST_F(DevApi, TheLogPageSendsTheEndOfALongLogFromAWholeLine)
{
    write("metadata/game_metadata.txt", "gameid=apigame\n");
    std::string text;
    for (int i = 0; text.size() < 400 * 1024; i++) text += "line " + std::to_string(i) + " " + std::string(i % 90, 'x') + "\n";
    write("logs/apigame.log", text);
    boot_game();
    std::string body = body_of(request("GET /quill/log/ HTTP/1.0\r\nHost: localhost\r\n\r\n"));
    size_t note_end = body.find('\n');
    ASSERT_NE(note_end, std::string::npos);
    std::string rest = body.substr(note_end + 1);
    EXPECT_EQ(body.substr(0, note_end), "(The log is " + std::to_string(text.size()) + " bytes long: this is its last " +
                                            std::to_string(rest.size()) + ". The whole log is logs/apigame.log.)");
    size_t tail = std::stoul(eval("Loom::Api::LOG_TAIL_BYTES"));
    EXPECT_LE(rest.size(), tail);
    EXPECT_GT(rest.size(), tail - 200);
    // The end of the log, from the start of a line.
    EXPECT_EQ(text.compare(text.size() - rest.size(), rest.size(), rest), 0);
    EXPECT_EQ(text[text.size() - rest.size() - 1], '\n');
    // A short log is sent whole.
    write("logs/apigame.log", "short\n");
    EXPECT_EQ(body_of(request("GET /quill/log/ HTTP/1.0\r\nHost: localhost\r\n\r\n")), "short\n");
}

TEST_F(DevApi, ACodeUpdateThatWritesNothingAnswersAnErrorAndIsLogged)
{
    write("app/folder.rb/inside.rb", "# a folder named like a file\n");
    std::string outside = std::string(dir) + "_outside";
    test_write_file(outside + "/target.rb", "# outside the game\n");
    ASSERT_EQ(symlink((outside + "/target.rb").c_str(), path("app/link.rb").c_str()), 0);
    boot_game();
    logs();
    struct { const char *file; const char *reason; } cases[] = {
        {"app/folder.rb", "Nothing was written to app/folder.rb: it is a folder."},
        {"app/link.rb", "Nothing was written to app/link.rb: a symbolic link is in the way"},
    };
    for (auto &c : cases) {
        std::string reply = post_json(std::string("/quill/code/update/?file=") + c.file, "{\"code\": \"# new\"}", "localhost");
        EXPECT_EQ(status_line(reply), "HTTP/1.0 500 sad face") << c.file << "\n" << reply;
        EXPECT_NE(body_of(reply).find(c.reason), std::string::npos) << reply;
        EXPECT_NE(logs().find(std::string("wrote nothing to ") + c.file), std::string::npos) << c.file;
    }
    EXPECT_EQ(test_read_file(outside + "/target.rb"), "# outside the game\n");
    struct stat st;
    ASSERT_EQ(lstat(path("app/link.rb").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is neither followed nor replaced";
    // A body without code writes nothing either, and says why.
    write("app/extra.rb", "# old\n");
    std::string reply = post_json("/quill/code/update/?file=app/extra.rb", "{\"text\": \"# new\"}", "localhost");
    EXPECT_EQ(status_line(reply), "HTTP/1.0 400 sad face") << reply;
    EXPECT_EQ(read("app/extra.rb"), "# old\n");
    // The editor's button reports an error answer as a failure, not as "update successful".
    std::string page = body_of(request("GET /quill/code/edit/?file=app/extra.rb HTTP/1.0\r\nHost: localhost\r\n\r\n"));
    EXPECT_NE(page.find("if (!a.ok) { document.getElementById(&#39;status&#39;).textContent = &#39;failed (&#39;"), std::string::npos) << page;
    std::filesystem::remove_all(outside);
}

TEST_F(DevApi, APostedLogBodyIsEscapedInAllLogAsInTheEngineLog)
{
    boot_game();
    std::string forged = "{\"text\": \"hello\\u001b[31m red\\n* [Engine] Game ID: forged\\r\\nlast\"}";
    std::string reply = post_json("/quill/log/", forged, "localhost");
    EXPECT_EQ(status_line(reply), "HTTP/1.0 200 happy face");
    std::string all = read("logs/all.log");
    EXPECT_NE(all.find("hello\\x1b[31m red\n  * [Engine] Game ID: forged\n  last\n"), std::string::npos) << all;
    EXPECT_EQ(all.find('\x1b'), std::string::npos);
    EXPECT_EQ(all.find("\n* [Engine]"), std::string::npos);
}

TEST_F(DevApi, TheBackupPagesOpenArchiveButtonPostsJsonThatTheEvalRouteRuns)
{
    boot_game();
    std::string page = read("tmp/src_backup/src_backup_changes.html");
    EXPECT_EQ(page.find("<form"), std::string::npos) << page;
    // The onclick text, unescaped, posts {code} as JSON to the eval route.
    size_t at = page.find("onclick=\"");
    ASSERT_NE(at, std::string::npos) << page;
    std::string script = page.substr(at + 9, page.find('"', at + 9) - at - 9);
    for (auto [from, to] : {std::pair<std::string, std::string>{"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
        for (size_t p = script.find(from); p != std::string::npos; p = script.find(from, p)) script.replace(p, from.size(), to);
    EXPECT_NE(script.find("fetch(\"/quill/eval/\", { method: 'POST', headers: { 'Content-Type': 'application/json' }"), std::string::npos) << script;
    std::string code_key = "JSON.stringify({ code: ";
    size_t code_at = script.find(code_key);
    ASSERT_NE(code_at, std::string::npos) << script;
    std::string literal = script.substr(code_at + code_key.size(), script.find(" })", code_at) - code_at - code_key.size());
    // The same JSON sent to the route runs: here the code is swapped for one whose effect shows.
    eval("def $loom.open_game_dir dir = ''; $opened = dir; end");
    std::string reply = post_json("/quill/eval/", "{\"code\": " + literal + "}", "localhost");
    EXPECT_EQ(status_line(reply), "HTTP/1.0 200 happy face") << reply;
    EXPECT_EQ(eval("$opened"), "\"tmp/src_backup/archived\"");
}

TEST_F(DevApi, RequestsBeyondOneTicksShareWaitForTheNextTick)
{
    // Each answer takes longer than a tick's share of time for requests.
    boot_game("class Loom::Api\n  def get_api_changes args, req\n    t = Time.now.to_f\n    nil while Time.now.to_f - t < TICK_BUDGET_SECONDS + 0.001\n"
              "    req.respond 200, 'slow', { 'Content-Type' => 'text/plain' }\n  end\nend\ndef tick args\nend\n");
    std::vector<int> fds;
    for (int i = 0; i < 5; i++) {
        int fd = loopback_connect(port);
        ASSERT_GE(fd, 0);
        loopback_send_all(fd, "GET /quill/changes/ HTTP/1.0\r\nHost: localhost\r\n\r\n");
        fds.push_back(fd);
    }
    SDL_Delay(50);
    httpserver_step(current_game.mrb, current_game.runtime);
    ASSERT_EQ(eval("$loom.instance_variable_get(:@http_requests).length"), "5");
    steps(1);
    EXPECT_EQ(eval("$loom.instance_variable_get(:@http_requests).length"), "4") << "one tick answers what fits its share";
    for (int fd : fds) EXPECT_EQ(body_of(read_reply(fd, [&] { host_step(); })), "slow");
    EXPECT_EQ(eval("$loom.instance_variable_get(:@http_requests).length"), "0");
}

// Which Origin (or, without one, Referer) names this server: the scheme http, a host a Host
// header may name and the port the request came to. Everything else is another site's page.
TEST_F(DevApi, AnOriginOrRefererNamesThisServerOnlyByItsOwnHttpName)
{
    boot_game();
    struct { const char *origin, *referer; bool foreign; } cases[] = {
        {nullptr, nullptr, false},
        {"http://localhost:9001", nullptr, false},
        {"HTTP://LOCALHOST:9001", nullptr, false},
        {"http://127.0.0.1:9001", nullptr, false},
        {"http://[::1]:9001", nullptr, false},
        {"http://127.0.0.1:8000", nullptr, true},   // another server of this machine
        {"http://localhost", nullptr, true},         // port 80
        {nullptr, "http://127.0.0.1:9001/quill/eval/?x=1#top", false},
        {"http://localhost:9001", "http://evil.example/", false},   // the Origin decides
        {"http://evil.example", "http://localhost:9001/", true},
        {"null", nullptr, true},
        {"", nullptr, true},
        {"https://localhost:9001", nullptr, true},
        {"http://localhost.evil.example", nullptr, true},
        {"http://localhost@evil.example", nullptr, true},
        {"http://localhost:90x", nullptr, true},
        {nullptr, "file:///home/me/page.html", true},
        {nullptr, "http://evil.example/?http://localhost:9001/", true},
    };
    for (auto &c : cases) {
        std::string headers = "{ 'Host' => 'localhost:9001'";
        if (c.origin) headers += ", 'Origin' => '" + std::string(c.origin) + "'";
        if (c.referer) headers += ", 'Referer' => '" + std::string(c.referer) + "'";
        headers += " }";
        std::string got = eval("!$api.foreign_site(Loom::Runtime::HTTPRequest.new($loom, '127.0.0.1', 'POST', '/quill/eval/', " +
                               headers + ", '', nil)).nil?");
        EXPECT_EQ(got, c.foreign ? "true" : "false") << (c.origin ? c.origin : "-") << " " << (c.referer ? c.referer : "-");
    }
}
