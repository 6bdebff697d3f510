// The development API in the real runtime: requests go through the real server over loopback,
// the real hand-off and the route table, and come back as the bytes a client reads.
#include "devservices/httpserver.h"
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
        {"index", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 happy face", "/quill/control_panel/"},
        {"log without trailing slash", "GET /quill/log HTTP/1.0\r\n\r\n", "HTTP/1.0 200 happy face", "log line one"},
        {"static docs file", "GET /docs.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 happy face", "<p>the docs</p>"},
        {"unknown file", "GET /nothing.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 404 sad face", "not found: /nothing.txt"},
        // The 404 page is HTML: the path in it is escaped.
        {"markup in the path", "GET /<img%20src=x>\"' HTTP/1.0\r\n\r\n", "HTTP/1.0 404 sad face",
         "not found: /&lt;img%20src=x&gt;&quot;&#39;"},
        {"editor without a query", "GET /quill/code/edit/ HTTP/1.0\r\n\r\n", "HTTP/1.0 404 sad face", "not found"},
        {"control panel", "GET /quill/control_panel/ HTTP/1.0\r\n\r\n", "HTTP/1.0 200 happy face", "Replay Recording"},
        {"lsp pulse", "GET /quill/lsp/pulse/ HTTP/1.0\r\n\r\n", "HTTP/1.0 200 happy face", "{\"result\": \"ok\"}"},
        {"lsp completion without JSON", "POST /quill/lsp/completion/ HTTP/1.0\r\n\r\n", "HTTP/1.0 400 sad face", ""},
        {"backup path that climbs out", "GET /quill/../../secret.rb HTTP/1.0\r\n\r\n", "HTTP/1.0 400 sad face", "Bad file name"},
        {"editor path that climbs out", "GET /quill/code/edit/?file=../x.rb HTTP/1.0\r\n\r\n", "HTTP/1.0 400 sad face", "Bad file name"},
        {"editor absolute path", "GET /quill/code/edit/?file=/etc/passwd HTTP/1.0\r\n\r\n", "HTTP/1.0 400 sad face", "Bad file name"},
    };
    for (auto &c : cases) {
        std::string reply = request(c.raw);
        EXPECT_EQ(status_line(reply), c.status) << c.name << "\n" << reply;
        EXPECT_NE(body_of(reply).find(c.body_has), std::string::npos) << c.name << "\n" << reply;
    }
    // A HEAD request matches no route; its 404 states a length but carries no body.
    std::string head = request("HEAD / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_line(head), "HTTP/1.0 404 sad face");
    EXPECT_NE(head.find("Content-Length: 12\r\n"), std::string::npos) << head;
    EXPECT_EQ(body_of(head), "");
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
    // Only exactly application/json counts as JSON: anything else evaluates nothing.
    std::string charset = request("POST /quill/eval/ HTTP/1.0\r\nHost: localhost\r\nContent-Type: application/json; "
                                  "charset=utf-8\r\nContent-Length: 15\r\n\r\n{\"code\": \"6*7\"}");
    EXPECT_EQ(status_line(charset), "HTTP/1.0 200 happy face");
    EXPECT_EQ(body_of(charset), "");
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
    std::string reply = request("GET /quill/changes/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_line(reply), "HTTP/1.0 500 sad face") << reply;
    std::string body = body_of(reply);
    EXPECT_EQ(body.find("Request "), 0u) << body;
    EXPECT_NE(body.find("kaboom"), std::string::npos) << body;
    // The id in the answer is the one in the log line.
    std::string id = body.substr(8, body.find(' ', 8) - 8);
    std::string log = logs();
    EXPECT_NE(log.find("Request " + id + " (GET /quill/changes/) failed: kaboom"), std::string::npos) << log;
    EXPECT_EQ(status_line(request("GET / HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 happy face");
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
