// The HTTP client of games: the runtime's http_* methods in the real VM against a loopback
// server of the test's own, drained step by step as the simulation thread does.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "devservices/httpclient.h"
#include "devservices/local_address.h"
#include "loopback_http.h"
#include "runtime_fixture.h"

namespace {

// A small blocking server: one thread per connection, answers chosen by path.
class LoopbackServer {
public:
    uint16_t port = 0;
    // Set by the destructor and polled by the "/slow" loop, which would otherwise keep sending for
    // as long as its client stays connected and hold up the join of its worker.
    std::atomic<bool> stop{false};
    // Goes up when a "/slow" answer ends, either because sending to the client failed or because
    // the server is stopping.
    std::atomic<int> slow_closed{0};
    // The raw text of the newest request, head and body. It is stored before the answer goes out,
    // so a test that has received its answer finds its own request here.
    std::string last_request;

    // Listening starts before the thread does, so the port is filled in and connections can queue
    // by the time the constructor returns.
    LoopbackServer()
    {
        fd_ = loopback_listen(&port);
        thread_ = std::thread([this] { serve(); });
    }

    // The order matters: the flag ends "/slow" workers, the shutdown wakes the blocked accept, and
    // the accept thread is joined before the workers because it is the one that adds to their
    // list.
    ~LoopbackServer()
    {
        stop = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
        for (auto &t : workers_) t.join();
    }

    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

private:
    int fd_;
    std::thread thread_;
    std::vector<std::thread> workers_;
    // Guards the stored request, since workers for different connections may write it at the same
    // time.
    std::mutex mutex_;

    void serve()
    {
        for (;;) {
            int c = accept(fd_, nullptr, nullptr);
            // A failed accept is how the loop ends when the destructor shuts the listening socket
            // down.
            if (c < 0) return;
            workers_.emplace_back([this, c] { handle(c); });
        }
    }

    // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would end
    // the whole test process.
    static void put(int c, const std::string &s) { send(c, s.data(), s.size(), MSG_NOSIGNAL); }

    // Reads one request to its end, stores it, answers by path and closes the connection. Each
    // answer says "Connection: close", so a socket never carries a second request.
    void handle(int c)
    {
        std::string req;
        char buf[4096];
        size_t head_end = std::string::npos;
        size_t want = 0;
        for (;;) {
            ssize_t n = recv(c, buf, sizeof(buf), 0);
            if (n <= 0) break;
            req.append(buf, (size_t)n);
            // The search covers everything received so far, so a blank line split between two
            // reads is still found.
            if (head_end == std::string::npos && (head_end = req.find("\r\n\r\n")) != std::string::npos) {
                size_t cl = req.find("Content-Length: ");
                // The value starts 16 characters after the header's first letter. With the blank
                // line at offset 100 and a length of 10, the request is whole at 100 + 4 + 10 =
                // 114 bytes. A match beyond the head belongs to the body and is ignored; with no
                // length the request ends with its head.
                want = head_end + 4 + (cl != std::string::npos && cl < head_end ? std::stoul(req.substr(cl + 16)) : 0);
            }
            if (head_end != std::string::npos && req.size() >= want) break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last_request = req;
        }
        // "GET /slow HTTP/1.1" is cut after its first space, then at the next one, leaving
        // "/slow". If nothing was received, the path is empty and the echo branch answers.
        std::string path = req.substr(req.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        if (path == "/chunked") {
            put(c, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Kind: chunks\r\nConnection: close\r\n\r\n");
            // Two chunks of 7 and 5 bytes, then the zero chunk that ends the body: 12 bytes once
            // the framing is removed.
            put(c, "7\r\nHello, \r\n");
            put(c, "5\r\nworld\r\n0\r\n\r\n");
        } else if (path == "/redirect") {
            // X-Hop is sent on this hop alone, so finding it in the reported headers would mean
            // the two responses were mixed.
            put(c, "HTTP/1.1 302 Found\r\nLocation: /final\r\nX-Hop: first\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else if (path == "/final") {
            put(c, "HTTP/1.1 200 OK\r\nX-Final: yes\r\nContent-Length: 6\r\nConnection: close\r\n\r\nlanded");
        } else if (path == "/to-ftp") {
            put(c, "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else if (path == "/close-early") {
            // Promises 100 bytes and sends 10 before the close.
            put(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly ten b");
        } else if (path == "/slow") {
            // At 16 bytes every 5 ms this length would take hours, so the transfer is still
            // running whenever a test cancels it.
            put(c, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\nConnection: close\r\n\r\n");
            while (!stop) {
                if (send(c, "xxxxxxxxxxxxxxxx", 16, MSG_NOSIGNAL) < 0) break;
                usleep(5000);
            }
            slow_closed++;
        } else {
            // Echo: what was asked, as the body.
            put(c, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(req.size()) +
                       "\r\nConnection: close\r\n\r\n" + req);
        }
        close(c);
    }
};

class HttpClient : public RuntimeFixture {
protected:
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function only; without this check
        // the boot would go ahead on a half-prepared fixture.
        if (HasFatalFailure()) return;
        cvar_set("log.stdout", "false");
        boot("def tick args\nend\n");
    }

    void TearDown() override
    {
        // Goes first, while the runtime that the base class takes down is still there.
        http_quit();
        RuntimeFixture::TearDown();
    }

    // Steps until the expression is true (or ten seconds have passed).
    bool step_until(const std::string &expr)
    {
        // The limit is real time, not a number of steps, because the server and the transfer run
        // on their own threads and don't follow the game's ticks.
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            http_tick(current_game.mrb);
            steps(1);
            // The result is compared as text, so only a literal true counts: nil, or a number,
            // keeps the loop going until the deadline.
            if (eval(expr) == "true") return true;
            SDL_Delay(2);
        }
        return false;
    }
};

} // namespace

TEST_F(HttpClient, ChunkedBodyArrivesWithHeadersAndEndsComplete)
{
    LoopbackServer server;
    eval("$r = $loom.http_get('" + server.url("/chunked") + "')");
    // The call returns its hash at once, and later steps fill in that same hash.
    EXPECT_EQ(eval("$r[:complete]"), "false");
    ASSERT_TRUE(step_until("$r[:complete]"));
    EXPECT_EQ(eval("$r[:http_response_code]"), "200");
    EXPECT_EQ(eval("$r[:response_data]"), "\"Hello, world\"");
    EXPECT_EQ(eval("$r[:response_headers]['X-Kind']"), "\"chunks\"");
    EXPECT_EQ(eval("$r[:response_read]"), "12");
}

TEST_F(HttpClient, RedirectsAreFollowedAndOnlyTheFinalResponseIsReported)
{
    LoopbackServer server;
    eval("$r = $loom.http_get('" + server.url("/redirect") + "')");
    ASSERT_TRUE(step_until("$r[:complete]"));
    EXPECT_EQ(eval("$r[:http_response_code]"), "200");
    EXPECT_EQ(eval("$r[:response_data]"), "\"landed\"");
    EXPECT_EQ(eval("$r[:response_headers]['X-Final']"), "\"yes\"");
    EXPECT_EQ(eval("$r[:response_headers].key?('X-Hop')"), "false");
    // A redirect to a scheme other than http or https is not followed: the request fails.
    eval("$f = $loom.http_get('" + server.url("/to-ftp") + "')");
    ASSERT_TRUE(step_until("$f[:complete]"));
    // The 302 itself is not reported either; the code is -1, as for a request that got no usable
    // answer.
    EXPECT_EQ(eval("$f[:http_response_code]"), "-1");
}

TEST_F(HttpClient, OtherSchemesAreRefusedWithTheRequestNumber)
{
    logs();
    for (const char *url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "HTTP://127.0.0.1/", "gopher://x"}) {
        EXPECT_EQ(eval(std::string("$loom.http_get('") + url + "')"), "nil") << url;
    }
    std::string log = logs();
    EXPECT_NE(log.find("] Refusing to access URL that doesn't start with 'https://' or 'http://'"), std::string::npos) << log;
    EXPECT_EQ(http_active_count(), 0);
}

TEST_F(HttpClient, CancelInTheHashAbortsAtTheNextMessage)
{
    LoopbackServer server;
    eval("$r = $loom.http_get('" + server.url("/slow") + "')");
    // Waits for the first bytes, so that the cancel meets a transfer in progress and not one still
    // connecting.
    ASSERT_TRUE(step_until("$r[:response_read] > 0"));
    eval("$r[:cancel] = true");
    ASSERT_TRUE(step_until("$r[:complete]"));
    EXPECT_EQ(eval("$r[:http_response_code]"), "-1");
    EXPECT_EQ(http_active_count(), 0);
    // The worker dropped the transfer: the server sees its client go away.
    auto start = std::chrono::steady_clock::now();
    while (server.slow_closed == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) SDL_Delay(5);
    // The server isn't stopping yet, so this count can only come from a send that failed because
    // the client had gone.
    EXPECT_EQ(server.slow_closed, 1);
    // Messages queued before the cancel reach nothing.
    for (int i = 0; i < 5; i++) http_tick(current_game.mrb);
    EXPECT_EQ(eval("$r[:http_response_code]"), "-1");
}

TEST_F(HttpClient, AServerThatClosesEarlyEndsAsAFailure)
{
    LoopbackServer server;
    logs();
    eval("$r = $loom.http_get('" + server.url("/close-early") + "')");
    ASSERT_TRUE(step_until("$r[:complete]"));
    // The 200 in the response head doesn't survive the short body: the final code is -1.
    EXPECT_EQ(eval("$r[:http_response_code]"), "-1");
    EXPECT_NE(logs().find("task completed with an error"), std::string::npos);
}

TEST_F(HttpClient, AFailedTlsHandshakeIsAnErrorEvent)
{
    // A server that answers the handshake with plain text, then hangs up.
    uint16_t port = 0;
    int fd = loopback_listen(&port, 1);
    ASSERT_GE(fd, 0);
    std::thread plain([fd] {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        static const char answer[] = "HTTP/1.0 400 no tls here\r\n\r\n";
        // One less than the array size leaves out the terminating zero.
        send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
        close(c);
    });
    logs();
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    eval("$r = $loom.http_get('" + url + "')");
    ASSERT_TRUE(step_until("$r[:complete]"));
    EXPECT_EQ(eval("$r[:http_response_code]"), "-1");
    EXPECT_NE(logs().find("task completed with an error"), std::string::npos);
    plain.join();
    // Closed only after the join, since the thread accepts on this descriptor.
    close(fd);
}

TEST_F(HttpClient, BodiesAndContentTypesByKind)
{
    LoopbackServer server;
    write("upload.txt", "file bytes");
    // Each row holds a call, a text the raw request must contain and one it must not, both looked
    // for in head and body alike. URL stands for the server's address, whose port is known only at
    // run time.
    struct { const char *call; const char *has; const char *lacks; } cases[] = {
        // A GET carries the default content type; the caller's own replaces it.
        {"$loom.http_get(URL)", "Content-Type: application/octet-stream", "x-www-form"},
        {"$loom.http_get(URL, ['Content-Type: text/x-mine', '  X-Pad :  padded  '])", "Content-Type: text/x-mine\r\n", "octet-stream"},
        {"$loom.http_get(URL, ['  X-Pad :  padded  '])", "X-Pad: padded\r\n", "  padded"},
        // A form POST is always the form type, its fields encoded.
        {"$loom.http_post(URL, { 'a key' => 'x&y', 'k' => 'v' }, ['Content-Type: text/plain'])",
         "Content-Type: application/x-www-form-urlencoded\r\n", "text/plain"},
        {"$loom.http_post(URL, { 'a key' => 'x&y' })", "\r\n\r\na%20key=x%26y", "x&y"},
        {"$loom.http_post_body(URL, 'raw body')", "POST / HTTP/1.1", "form"},
        {"$loom.http_put(URL, 'upload.txt')", "PUT / HTTP/1.1", "form"},
        {"$loom.http_put(URL, 'upload.txt')", "\r\n\r\nfile bytes", "Transfer-Encoding"},
    };
    for (auto &c : cases) {
        std::string call = c.call;
        // Replaces the first "URL" only, and a row without one would throw here.
        call.replace(call.find("URL"), 3, "'" + server.url("/") + "'");
        eval("$r = " + call);
        // The first test covers a refused call: $r is then nil, and indexing it would raise an
        // error instead of letting the wait run out.
        ASSERT_TRUE(step_until("$r && $r[:complete]")) << c.call;
        std::string echoed = eval("$r[:response_data]");
        EXPECT_EQ(eval("$r[:http_response_code]"), "200") << c.call;
        // The server's copy is searched because eval answers the inspected string, in which line
        // ends are escaped and "\r\n" would not match.
        std::string seen = server.last_request;
        EXPECT_NE(seen.find(c.has), std::string::npos) << c.call << "\n" << seen;
        EXPECT_EQ(seen.find(c.lacks), std::string::npos) << c.call << "\n" << seen;
    }
    // The debug log names the content type the request goes out with, the caller's own too.
    logs();
    // The name is in lower case and the value has stray spaces, yet the log shows the trimmed
    // value: header names match in any case.
    eval("$r = $loom.http_get('" + server.url("/") + "', ['content-type:  text/x-mine '])");
    ASSERT_TRUE(step_until("$r[:complete]"));
    EXPECT_NE(logs().find("] Request mimetype: 'text/x-mine'\n"), std::string::npos);
    // Without form fields a form POST is not started; a missing PUT file is not either.
    EXPECT_EQ(eval("$loom.http_post('" + server.url("/") + "')"), "nil");
    EXPECT_EQ(eval("$loom.http_put('" + server.url("/") + "', 'missing.txt')"), "nil");
    // A header that is not a String raises an error, unlike the two calls above, which answer nil.
    EXPECT_EQ(eval("begin; $loom.http_get('" + server.url("/") + "', [1]); rescue => e; e.class; end"), "TypeError");
}

TEST(HttpClientHelpers, UrlEncodingAndFormBodies)
{
    char *e = http_url_encode("a b&c=d~_.-\xc3\xa9");
    // Letters, digits and "~_.-" stay as they are, a space becomes %20 rather than "+", and the
    // two UTF-8 bytes of the accented letter are encoded one by one.
    EXPECT_STREQ(e, "a%20b%26c%3Dd~_.-%C3%A9");
    // The string is allocated for the caller, who frees it; the same holds for form bodies, even
    // an empty one.
    free(e);
    const char *pairs[] = {"k1", "v 1", "k2", "", "lonely"};
    // Keys and values alternate and the count is of strings, not pairs. With 5, the last key has
    // no partner and is written with an empty value.
    char *body = http_form_body(pairs, 5);
    EXPECT_STREQ(body, "k1=v%201&k2=&lonely=");
    free(body);
    body = http_form_body(pairs, 0);
    EXPECT_STREQ(body, "");
    free(body);
}

TEST(HttpClientHelpers, LocalAddressPrefersIpv4AndSkipsLoopback)
{
    sockaddr_in lo4{}, v4{};
    sockaddr_in6 lo6{}, v6{};
    lo4.sin_family = v4.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &lo4.sin_addr);
    inet_pton(AF_INET, "192.168.1.5", &v4.sin_addr);
    lo6.sin6_family = v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::1", &lo6.sin6_addr);
    inet_pton(AF_INET6, "fd00::5", &v6.sin6_addr);
    ifaddrs e4{}, e6{}, elo{}, elo6{};
    // Built from the tail, the list runs e4, e6, elo6, elo, so the entry a call starts from
    // decides which addresses it sees. The flags are all 0 and elo6 is named "eth1", so only its
    // address shows that it is a loopback.
    elo = {nullptr, (char *)"lo", 0, (sockaddr *)&lo4};
    elo6 = {&elo, (char *)"eth1", 0, (sockaddr *)&lo6};
    e6 = {&elo6, (char *)"eth0", 0, (sockaddr *)&v6};
    e4 = {&e6, (char *)"eth0", 0, (sockaddr *)&v4};
    char buf[64];
    ASSERT_TRUE(local_address_pick(&e4, buf, sizeof(buf)));
    EXPECT_STREQ(buf, "192.168.1.5");
    // From here the only IPv4 address is the loopback one, so the IPv6 address is chosen.
    ASSERT_TRUE(local_address_pick(&e6, buf, sizeof(buf)));
    EXPECT_STREQ(buf, "fd00::5");
    EXPECT_FALSE(local_address_pick(&elo6, buf, sizeof(buf)));
    EXPECT_FALSE(local_address_pick(&e4, buf, 5));
}
