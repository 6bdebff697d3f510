// The development HTTP server: the request parser as a table (whole, split into pieces, refused),
// the exact bytes of responses, and the server over real loopback sockets.
#include <gtest/gtest.h>

#include <SDL.h>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "devservices/httpserver.h"
#include "host/cvar.h"
#include "host/log.h"
#include "loopback_http.h"
#include "test_support.h"

namespace {

// Owns copies of what one parser run produced, so a test can compare them after the read buffer
// and the request record are gone. `status` and `error_status` are set by each run; the strings
// and `headers` are filled only when `cut` is true.
struct parsed {
    httpserver_parse_status status = HTTPSERVER_PARSE_MORE;
    int32_t error_status = 0;
    std::string method, target, body;
    std::vector<std::string> headers;
    // Kept apart from `status` because a head can parse as COMPLETE and still have a request line
    // that cannot be cut; then this stays false and the strings stay empty.
    bool cut = false;
};

// Feeds the text in pieces of `piece` bytes (0: all at once), as reads would deliver it.
parsed parse_in_pieces(const std::string &text, size_t piece)
{
    // One byte more than the text, so there is real storage even for an empty text and a byte past
    // the end of the last body byte.
    std::vector<char> buf(text.size() + 1);
    // The parser state starts zeroed and is carried from call to call; a fresh one for each run
    // keeps table rows from affecting each other.
    httpserver_parser p{};
    parsed out;
    size_t fill = 0;
    // The second condition lets an empty text reach the parser once; the break below then ends the
    // loop, which would otherwise never advance.
    while (fill < text.size() || text.empty()) {
        // The last piece is whatever is left: 20 bytes in pieces of 7 gives fills of 7, 14 and 20.
        size_t n = piece == 0 ? text.size() - fill : std::min(piece, text.size() - fill);
        memcpy(buf.data() + fill, text.data() + fill, n);
        fill += n;
        // Each call gets the buffer from its start with the total filled so far, not just the new
        // piece, so all earlier bytes must stay in place between calls.
        out.status = httpserver_parse(&p, buf.data(), fill);
        // Stops at the first final verdict. Bytes after that point are never copied in, just as a
        // server would stop reading after a refusal.
        if (out.status != HTTPSERVER_PARSE_MORE || text.empty()) break;
    }
    out.error_status = p.error_status;
    // `error_status` is copied before this return, so a refused run still reports its HTTP status.
    if (out.status != HTTPSERVER_PARSE_COMPLETE) return out;
    // Null here means the head ended but gave no usable request line. `buf` has to stay alive
    // until the fields below are copied out.
    HttpServerRequest *req = httpserver_request_cut(&p, buf.data());
    if (!req) return out;
    out.cut = true;
    out.method = req->method;
    out.target = req->target ? req->target : "";
    // Copied by length rather than as a C string, so a body that holds NUL bytes would be kept
    // whole.
    out.body.assign(req->body, req->body_length);
    for (uint32_t i = 0; i < req->header_count; i++) out.headers.push_back(req->header_lines[i]);
    // The record is released with one plain `free`, and only after its strings and header lines
    // have been copied.
    free(req);
    return out;
}

// One row of the parser table. `status` and `error_status` are checked for each row, with 0 as the
// error of a row that is not refused; `target`, `header_count` and `body` are compared only when
// COMPLETE is expected, so other rows leave them empty.
struct parser_case {
    const char *name;
    std::string text;
    httpserver_parse_status status;
    int32_t error_status;
    const char *target;
    size_t header_count;
    std::string body;
};

} // namespace

TEST(HttpServerParser, TableOfRequestsWholeAndSplitIntoEveryPieceSize)
{
    // This head does end with a blank line but is too long, while `no_end` never ends. The header
    // limit must hold both when the end is found and while it is still being waited for.
    std::string big_head = "GET / HTTP/1.0\r\nX-Big: " + std::string(HTTPSERVER_MAX_HEAD, 'a') + "\r\n\r\n";
    std::string no_end = "GET / HTTP/1.0\r\nX-Big: " + std::string(HTTPSERVER_MAX_HEAD + 10, 'a');
    // Head plus body of exactly the limit, and one byte more.
    auto sized_post = [](const std::string &target, uint64_t total) {
        // Builds a request whose head and body together are `total` bytes. The number in
        // Content-Length is part of the head, so its own digit count has to be allowed for.
        std::string head = "POST " + target + " HTTP/1.0\r\nContent-Length: ";
        size_t digits = std::to_string(total).size();
        // The 4 is the two line ends that close the head. With target "/p" the text before the
        // number is 34 bytes, so a total of 150 gives 150 - (34 + 3 + 4) = 109 body bytes.
        uint64_t body = total - (head.size() + digits + 4);
        // When the body length has one digit fewer than the total, the head is a byte shorter and
        // the body takes that byte. For "/p" and 1040: 1040 - 42 = 998 has three digits, so the
        // body becomes 999, and 34 + 3 + 4 + 999 is 1040 again.
        if (std::to_string(body).size() != digits) body++;
        return head + std::to_string(body) + "\r\n\r\n" + std::string(body, 'b');
    };
    std::string at_limit = sized_post("/quill/log/", HTTPSERVER_MAX_REQUEST);
    // Its table row sends only the head of this text, so the refusal has to come from the declared
    // length, before any body byte arrives.
    std::string over_limit = sized_post("/quill/log/", HTTPSERVER_MAX_REQUEST + 1);
    // Each piece added is six bytes for one byte of body, and no zero chunk ever follows. The
    // decoded body stays near a sixth of the limit, so a check on decoded size alone would go on
    // asking for more.
    std::string tiny_chunks = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    while (tiny_chunks.size() <= HTTPSERVER_MAX_REQUEST) tiny_chunks += "1\r\na\r\n";
    // The zero chunk has ended the body, but the blank line after the trailers never comes. The
    // expected status is 431, as for an oversized head, and not the 413 of an oversized body.
    std::string endless_trailers = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n";
    while (endless_trailers.size() <= HTTPSERVER_MAX_HEAD + 64) endless_trailers += "X-T: 1\r\n";
    // In the chunked row the sizes are hexadecimal: 4 for "Wiki", 6 for "pedia " and E, that is
    // 14, for "in ", two line ends and "chunks.". The extension and the trailer are dropped, so
    // one header is counted. Two equal Content-Length lines are refused as well, since repetition
    // alone is the error. 4194305 is one past 4 MiB, and both 67108865 and the chunk size 4000001
    // are one past 64 MiB.
    const std::vector<parser_case> cases = {
        {"plain GET", "GET /x HTTP/1.0\r\nHost: a\r\nAccept: b\r\n\r\n", HTTPSERVER_PARSE_COMPLETE, 0, "/x", 2, ""},
        {"bare LF line ends", "GET /x HTTP/1.0\nHost: a\n\n", HTTPSERVER_PARSE_COMPLETE, 0, "/x", 1, ""},
        {"POST with body", "POST /p HTTP/1.0\r\nContent-Length: 10\r\n\r\n0123456789", HTTPSERVER_PARSE_COMPLETE, 0, "/p", 1, "0123456789"},
        {"pipelined extra bytes are left out", "POST /p HTTP/1.0\r\ncontent-length:3\r\n\r\nabcGET /next HTTP/1.0\r\n\r\n",
         HTTPSERVER_PARSE_COMPLETE, 0, "/p", 1, "abc"},
        {"target with query", "GET /quill/code/edit/?file=app/main.rb HTTP/1.1\r\n\r\n", HTTPSERVER_PARSE_COMPLETE, 0,
         "/quill/code/edit/?file=app/main.rb", 0, ""},
        {"chunked body", "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n6;ext=1\r\npedia \r\nE\r\nin \r\n\r\nchunks.\r\n0\r\nX-Trailer: 1\r\n\r\n",
         HTTPSERVER_PARSE_COMPLETE, 0, "/c", 1, "Wikipedia in \r\n\r\nchunks."},
        {"no end of head yet", "GET / HTTP/1.0\r\nHost: a\r\n", HTTPSERVER_PARSE_MORE, 0, "", 0, ""},
        {"body not all there", "POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nabc", HTTPSERVER_PARSE_MORE, 0, "", 0, ""},
        {"negative Content-Length", "POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", HTTPSERVER_PARSE_REFUSED, 400, "", 0, ""},
        {"Content-Length not a number", "POST / HTTP/1.0\r\nContent-Length: abc\r\n\r\n", HTTPSERVER_PARSE_REFUSED, 400, "", 0, ""},
        {"Content-Length with trailing junk", "POST / HTTP/1.0\r\nContent-Length: 12x\r\n\r\n", HTTPSERVER_PARSE_REFUSED, 400, "", 0, ""},
        {"two Content-Length lines", "POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\na", HTTPSERVER_PARSE_REFUSED, 400, "", 0, ""},
        {"head and body at the request limit", at_limit, HTTPSERVER_PARSE_COMPLETE, 0, "/quill/log/", 1,
         at_limit.substr(at_limit.find("\r\n\r\n") + 4)},
        {"head and body one byte over the request limit", over_limit.substr(0, over_limit.find("\r\n\r\n") + 4), HTTPSERVER_PARSE_REFUSED, 413, "", 0, ""},
        {"16 MB declared on any route", "POST /no/such/route HTTP/1.0\r\nContent-Length: 16000000\r\n\r\n", HTTPSERVER_PARSE_REFUSED, 413, "", 0, ""},
        {"4 MB declared on the code update", "POST /quill/code/update/?file=app/a.rb HTTP/1.0\r\nContent-Length: 4000000\r\n\r\n", HTTPSERVER_PARSE_MORE, 0, "", 0, ""},
        {"past 4 MiB on the code update", "POST /quill/code/update/?file=app/a.rb HTTP/1.0\r\nContent-Length: 4194305\r\n\r\n", HTTPSERVER_PARSE_REFUSED, 413, "", 0, ""},
        {"Content-Length over the body limit", "POST / HTTP/1.0\r\nContent-Length: 67108865\r\n\r\n", HTTPSERVER_PARSE_REFUSED, 413, "", 0, ""},
        {"chunk past the request limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n80000\r\n", HTTPSERVER_PARSE_REFUSED, 413, "", 0, ""},
        // One-byte chunks carry five bytes of framing each: what arrives counts, not what it decodes to.
        {"chunk framing past the request limit", tiny_chunks, HTTPSERVER_PARSE_REFUSED, 413, "", 0, ""},
        {"endless trailers", endless_trailers, HTTPSERVER_PARSE_REFUSED, 431, "", 0, ""},
        {"two Host lines", "GET / HTTP/1.0\r\nHost: localhost\r\nhost: attacker.example\r\n\r\n", HTTPSERVER_PARSE_REFUSED, 400, "", 0, ""},
        {"NUL in the Host", std::string("GET / HTTP/1.0\r\nHost: localhost") + '\0' + ".evil\r\n\r\n", HTTPSERVER_PARSE_REFUSED, 400, "", 0, ""},
        {"NUL in the request line", std::string("GET /a") + '\0' + "b HTTP/1.0\r\n\r\n", HTTPSERVER_PARSE_REFUSED, 400, "", 0, ""},
        {"Content-Length past 64 bits", "POST / HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n", HTTPSERVER_PARSE_REFUSED, 400, "", 0, ""},
        {"head over the header limit", big_head, HTTPSERVER_PARSE_REFUSED, 431, "", 0, ""},
        {"endless head", no_end, HTTPSERVER_PARSE_REFUSED, 431, "", 0, ""},
        {"bad chunk size line", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", HTTPSERVER_PARSE_REFUSED, 400, "", 0, ""},
        {"chunk without its line end", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n0\r\n\r\n", HTTPSERVER_PARSE_REFUSED, 400, "", 0, ""},
        {"chunk size past the body limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4000001\r\n", HTTPSERVER_PARSE_REFUSED, 413, "", 0, ""},
        {"chunked and Content-Length at once", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", HTTPSERVER_PARSE_REFUSED, 400, "", 0, ""},
        {"unknown transfer encoding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", HTTPSERVER_PARSE_REFUSED, 501, "", 0, ""},
    };
    for (const parser_case &c : cases) {
        // Whole, one byte at a time, and in 7-byte reads: the result must not depend on it.
        for (size_t piece : {(size_t)0, (size_t)1, (size_t)7}) {
            // The parser is called once per piece, so a long text would need a call for each of
            // its bytes. The 7-byte pass still covers splits in long texts.
            if (piece == 1 && c.text.size() > 4096) continue;
            parsed r = parse_in_pieces(c.text, piece);
            // Stays in force to the end of this round, so each failed check below names its row
            // and piece size.
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.error_status, c.error_status);
            // The mismatch is already recorded; comparing the remaining fields of a run that went
            // the wrong way would only add noise.
            if (r.status != c.status) continue;
            if (c.status != HTTPSERVER_PARSE_COMPLETE) continue;
            ASSERT_TRUE(r.cut);
            EXPECT_EQ(r.target, c.target);
            EXPECT_EQ(r.headers.size(), c.header_count);
            EXPECT_EQ(r.body, c.body);
        }
    }
}

TEST(HttpServerParser, OnlyTheCodeUpdateRouteTakesTheLargerLimit)
{
    // The larger limit needs the POST method, in either case, and the exact path with or without
    // its last slash; a query or a missing HTTP version does not matter. A longer path, a doubled
    // first slash, another method or a line cut short falls back to the common limit.
    struct { const char *line; uint64_t limit; } cases[] = {
        {"POST /quill/code/update/?file=app/main.rb HTTP/1.1", HTTPSERVER_MAX_CODE_UPDATE},
        {"post /quill/code/update?file=a.rb HTTP/1.0", HTTPSERVER_MAX_CODE_UPDATE},
        {"POST /quill/code/update/", HTTPSERVER_MAX_CODE_UPDATE},
        {"GET /quill/code/update/?file=a.rb HTTP/1.0", HTTPSERVER_MAX_REQUEST},
        {"POST /quill/code/update/x HTTP/1.0", HTTPSERVER_MAX_REQUEST},
        {"POST /quill/code/updates HTTP/1.0", HTTPSERVER_MAX_REQUEST},
        {"POST /quill/eval/ HTTP/1.0", HTTPSERVER_MAX_REQUEST},
        {"POST //quill/code/update/ HTTP/1.0", HTTPSERVER_MAX_REQUEST},
        {"POST", HTTPSERVER_MAX_REQUEST},
        {"", HTTPSERVER_MAX_REQUEST},
    };
    for (auto &c : cases) EXPECT_EQ(httpserver_request_limit(c.line, strlen(c.line)), c.limit) << c.line;
}

TEST(HttpServerParser, RequestLineIsCutIntoMethodTargetAndHeaderLines)
{
    // Pieces of three bytes make the boundaries fall inside words and line ends. Header lines come
    // back whole, name and value together without the line end, so an empty value leaves just
    // "X-Empty:".
    parsed r = parse_in_pieces("HEAD /a/b?x=1 HTTP/1.0\r\nHost: localhost:9001\r\nX-Empty:\r\n\r\n", 3);
    ASSERT_TRUE(r.cut);
    EXPECT_EQ(r.method, "HEAD");
    EXPECT_EQ(r.target, "/a/b?x=1");
    // Fatal on a wrong count, because the lines below index into the vector.
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0], "Host: localhost:9001");
    EXPECT_EQ(r.headers[1], "X-Empty:");
    // A request line without a blank cannot be cut.
    EXPECT_FALSE(parse_in_pieces("GET\r\n\r\n", 0).cut);
    // A head that is only a line end has no request line at all.
    EXPECT_FALSE(parse_in_pieces("\r\n", 0).cut);
}

TEST(HttpServerResponse, ExactBytesWithDefaultsAndDroppedCallerLines)
{
    // Only "X-One" may survive. The formatter writes Content-Length and Connection itself and so
    // drops the caller's, whatever their case; the last line holds a line end that would smuggle a
    // second header into the response.
    const char *lines[] = {"Content-Length: 99", "X-One: 1", "connection: keep-alive", "X-Bad: a\r\nSet-Cookie: b"};
    size_t len = 0;
    char *bytes = httpserver_format_response(200, lines, 4, "hello", 5, false, &len);
    ASSERT_NE(bytes, nullptr);
    std::string expected = std::string("HTTP/1.0 200 happy face\r\nServer: quillmoss-httpd/") + LOOM_GIT_HASH +
                           "\r\nContent-Type: text/html; charset=utf-8\r\n"
                           "Cross-Origin-Embedder-Policy: require-corp\r\nCross-Origin-Opener-Policy: same-origin\r\n"
                           "Content-Length: 5\r\nConnection: close\r\nX-One: 1\r\n\r\nhello";
    // Compared over `len` bytes, so the test also proves that the reported length covers head and
    // body exactly.
    EXPECT_EQ(std::string(bytes, len), expected);
    // The formatted response is a heap block that the caller frees; the same pointer is reused for
    // the second response.
    free(bytes);

    // The caller's own Content-Type replaces the default; HEAD states the length, sends no body.
    const char *typed[] = {"content-type: text/plain"};
    // The body "not found: /x" is 13 bytes long. With the HEAD flag set that length must still be
    // announced, though the body itself is left out.
    bytes = httpserver_format_response(404, typed, 1, "not found: /x", 13, true, &len);
    std::string head(bytes, len);
    free(bytes);
    EXPECT_EQ(head.find("HTTP/1.0 404 sad face\r\n"), 0u);
    EXPECT_EQ(head.find("text/html"), std::string::npos);
    EXPECT_NE(head.find("Content-Length: 13\r\nConnection: close\r\ncontent-type: text/plain\r\n\r\n"), std::string::npos);
    // Ending on the blank line shows that no body byte follows the head.
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

TEST(HttpServerResponse, OnlyLoopbackPeersAreLocal)
{
    // The host name matches in any case.
    for (const char *a : {"127.0.0.1", "::1", "LocalHost"}) EXPECT_TRUE(httpserver_is_local_address(a)) << a;
    for (const char *a : {"192.168.1.5", "127.0.0.2", "::ffff:10.0.0.1", "", "???"}) EXPECT_FALSE(httpserver_is_local_address(a)) << a;
}

// ---- the server over loopback sockets ----------------------------------------------------------

namespace {

// Everything the server sends until it closes, while the test keeps polling the server (at a
// fixed clock when `now` is given).
std::string read_until_closed(int fd, uint64_t *now = nullptr)
{
    // Client and server share this thread, so a plain blocking read would wait for a server that
    // nobody polls. Requests returned by these polls are thrown away, so call this only when no
    // further request is expected.
    return loopback_read_until_closed(fd, [&] {
        if (now) httpserver_tick_at(*now);
        else httpserver_tick();
    }, 5000);
}

// Polls until a request completes (or the time is up).
HttpServerRequest *tick_until_request(int limit_ms = 5000)
{
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(limit_ms)) {
        // A tick may return a list of requests linked by `next`; the callers here have one request
        // under way and use just the first.
        HttpServerRequest *r = httpserver_tick();
        if (r) return r;
        SDL_Delay(1);
    }
    // Callers must check for null before they use the request.
    return nullptr;
}

// Gives each test a running server on a port of its own. The server works only while it is polled,
// so a test that waits for a reply has to keep calling the tick functions.
class HttpServerLive : public ::testing::Test {
protected:
    uint16_t port = 0;
    void SetUp() override
    {
        cvar_quit();
        ASSERT_TRUE(log_init());
        cvar_set("log.stdout", "false");
        // Port 0 asks the system for any free port, so tests do not collide with a server already
        // running; the real number is read back below.
        ASSERT_TRUE(httpserver_init(0, false));
        port = httpserver_port();
        // A port of 0 is what a server that is not running reports, as the shutdown test checks.
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        // The server goes down before the log it writes to, and queued entries are freed before
        // the log itself closes. One test has already called `httpserver_quit`, so a second call
        // must be harmless.
        httpserver_quit();
        log_free_entries(log_detach_queue());
        log_quit();
        cvar_quit();
    }
};

} // namespace

TEST_F(HttpServerLive, RequestIsAnsweredOnceByIdAndTheConnectionCloses)
{
    int fd = loopback_connect(port);
    ASSERT_GE(fd, 0);
    // Ten body bytes are declared and five are sent, which leaves the request open.
    loopback_send_all(fd, "POST /quill/eval/ HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n01234");
    // Half the body: nothing is complete yet, however often the server is polled.
    for (int i = 0; i < 20; i++) ASSERT_EQ(httpserver_tick(), nullptr);
    // Only the first five bytes belong to the body; the rest lies past the declared length and
    // must not show up in it.
    loopback_send_all(fd, "56789 and bytes after the body");
    HttpServerRequest *req = tick_until_request();
    ASSERT_NE(req, nullptr);
    EXPECT_STREQ(req->method, "POST");
    EXPECT_STREQ(req->address, "127.0.0.1");
    EXPECT_EQ(std::string(req->body, req->body_length), "0123456789");
    // Saved before answering, because `req` must not be read once `httpserver_respond` has taken
    // the answer.
    uint64_t id = req->id;
    const char *lines[] = {"Content-Type: text/plain"};
    EXPECT_TRUE(httpserver_respond(id, 200, lines, 1, "42", 2));
    // The record is gone: a second answer by the same id reaches nothing.
    EXPECT_FALSE(httpserver_respond(id, 500, nullptr, 0, "late", 4));
    std::string reply = read_until_closed(fd);
    close(fd);
    EXPECT_EQ(reply.find("HTTP/1.0 200 happy face\r\n"), 0u) << reply;
    // Six characters are the blank line and "42", so this also proves that nothing follows the
    // body.
    EXPECT_EQ(reply.substr(reply.size() - 6), "\r\n\r\n42");
}

TEST_F(HttpServerLive, RefusedRequestsGetTheirStatusAndALogLine)
{
    // The first two are refused while the head is parsed. The third has a complete head but a
    // request line that cannot be cut, and must get an answer and a log line all the same.
    struct { const char *request; const char *status; const char *log; } cases[] = {
        {"POST / HTTP/1.0\r\nContent-Length: -5\r\n\r\n", "HTTP/1.0 400", "sent a bogus Content-Length"},
        {"POST / HTTP/1.0\r\nContent-Length: 900000000\r\n\r\n", "HTTP/1.0 413", "wants to send too much data"},
        {"GET\r\n\r\n", "HTTP/1.0 400", "sent a bogus request line"},
    };
    for (auto &c : cases) {
        int fd = loopback_connect(port);
        ASSERT_GE(fd, 0);
        loopback_send_all(fd, c.request);
        // No request is handed to the test here: the server writes the refusal itself during these
        // polls.
        std::string reply = read_until_closed(fd);
        close(fd);
        EXPECT_EQ(reply.find(c.status), 0u) << c.request << reply;
        std::string logs = drain_log_lines();
        EXPECT_NE(logs.find(c.log), std::string::npos) << logs;
    }
}

TEST_F(HttpServerLive, ALargeDeclaredBodyIsRefusedUnreadAndACodeUpdateOfMegabytesIsReadWhole)
{
    // Only the head is sent: the refusal does not wait for the 16 MB.
    int fd = loopback_connect(port);
    ASSERT_GE(fd, 0);
    loopback_send_all(fd, "POST /nothing/ HTTP/1.0\r\nHost: localhost\r\nContent-Length: 16000000\r\n\r\n");
    std::string reply = read_until_closed(fd);
    close(fd);
    EXPECT_EQ(reply.find("HTTP/1.0 413 sad face\r\n"), 0u) << reply;
    EXPECT_NE(drain_log_lines().find("wants to send too much data"), std::string::npos);

    // Three MiB, which fits under the 4 MiB allowed for a code update.
    std::string code(3 * 1024 * 1024, 'c');
    fd = loopback_connect(port);
    ASSERT_GE(fd, 0);
    // Sending this much blocks once the socket buffers are full, and they drain only while the
    // server is polled. With both on one thread the test would hang, so the sending gets its own.
    std::thread sender([&] {
        loopback_send_all(fd, "POST /quill/code/update/?file=app/a.rb HTTP/1.0\r\nContent-Length: " + std::to_string(code.size()) +
                                  "\r\n\r\n" + code);
    });
    HttpServerRequest *req = tick_until_request(20000);
    // Joined before the fatal check: if that check returned early with the thread still joinable,
    // its destructor would end the whole process.
    sender.join();
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->body_length, code.size());
    EXPECT_EQ(std::string(req->body, 16), std::string(16, 'c'));
    httpserver_respond(req->id, 200, nullptr, 0, "ok", 2);
    EXPECT_NE(read_until_closed(fd).find("\r\n\r\nok"), std::string::npos);
    close(fd);
}

TEST_F(HttpServerLive, AtTheConnectionLimitANewClientTakesThePlaceOfTheOldestIdleOne)
{
    // Both ends of every connection live in this process.
    rlimit files;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    // Two descriptors per connection, one for each end, plus 256 for everything else the process
    // has open: 1000 connections would need 2256.
    rlim_t need = 2 * (rlim_t)HTTPSERVER_MAX_CONNECTIONS + 256;
    // Raises only the soft limit, which a process may do by itself up to the hard limit. The new
    // value stays in force for the rest of the process.
    if (files.rlim_cur < need) {
        ASSERT_GE(files.rlim_max, need) << "the test needs " << need << " open files";
        files.rlim_cur = need;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    std::vector<int> idle;
    for (int i = 0; i < HTTPSERVER_MAX_CONNECTIONS; i++) {
        int fd = loopback_connect(port);
        ASSERT_GE(fd, 0) << i;
        loopback_send_all(fd, "GET /idle HTTP/1.0\r\n");   // a head that never ends
        idle.push_back(fd);
        // Accepts now and then, so that the kernel's queue of pending connections does not fill
        // up.
        if (i % 64 == 0) httpserver_tick();
    }
    auto start = std::chrono::steady_clock::now();
    // A client counts as connected before the server has accepted it, so polling goes on until the
    // server's own count reaches the limit.
    while (httpserver_connection_count() < HTTPSERVER_MAX_CONNECTIONS && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        httpserver_tick();
    ASSERT_EQ(httpserver_connection_count(), HTTPSERVER_MAX_CONNECTIONS);
    int fresh = loopback_connect(port);
    ASSERT_GE(fresh, 0);
    loopback_send_all(fresh, "GET /fresh HTTP/1.0\r\n\r\n");
    HttpServerRequest *req = tick_until_request(3000);
    ASSERT_NE(req, nullptr) << "the new client waits for an idle one to time out";
    EXPECT_STREQ(req->target, "/fresh");
    // Still exactly at the limit: one connection was dropped for the one let in.
    EXPECT_EQ(httpserver_connection_count(), HTTPSERVER_MAX_CONNECTIONS);
    httpserver_respond(req->id, 200, nullptr, 0, "fresh", 5);
    EXPECT_NE(read_until_closed(fresh).find("\r\n\r\nfresh"), std::string::npos);
    close(fresh);
    // The oldest idle client was the one let go; the newest is still open.
    char byte;
    // Cleared so that the check below cannot be satisfied by an error left over from an earlier
    // call.
    errno = 0;
    // A dropped peer reads as 0 after an orderly close, or as ECONNRESET when the server closed
    // with bytes unread; either one counts.
    ssize_t r = recv(idle.front(), &byte, 1, MSG_DONTWAIT);
    EXPECT_TRUE(r == 0 || (r == -1 && errno == ECONNRESET)) << r << " " << errno;
    // Needs the check after it: -1 alone could also be a reset, while EAGAIN means open with
    // nothing to read.
    EXPECT_EQ(recv(idle.back(), &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_NE(drain_log_lines().find("connections are open: dropping 127.0.0.1"), std::string::npos);
    for (int fd : idle) close(fd);
}

TEST_F(HttpServerLive, QuietClientTimesOutButAWaitingRequestDoesNot)
{
    uint64_t now = SDL_GetTicks64();
    int quiet = loopback_connect(port);
    int waiting = loopback_connect(port);
    ASSERT_GE(quiet, 0);
    ASSERT_GE(waiting, 0);
    loopback_send_all(quiet, "GET / HTTP/1.0\r\n");
    loopback_send_all(waiting, "GET /w HTTP/1.0\r\n\r\n");
    HttpServerRequest *req = nullptr;
    // Each poll uses the same instant, so for the server no time passes however long the request
    // takes to arrive.
    for (int i = 0; i < 500 && !req; i++, SDL_Delay(1)) req = httpserver_tick_at(now);
    ASSERT_NE(req, nullptr);
    // A minute later the quiet one is cut off with 408; the one waiting for its answer stays.
    uint64_t later = now + HTTPSERVER_IDLE_MS + 1;
    std::string reply = read_until_closed(quiet, &later);
    close(quiet);
    EXPECT_EQ(reply.find("HTTP/1.0 408"), 0u) << reply;
    // Answered only after the polls at `later` have cut off the quiet client, so success proves
    // that the waiting one outlived the same clock.
    EXPECT_TRUE(httpserver_respond(req->id, 204, nullptr, 0, nullptr, 0));
    reply = read_until_closed(waiting, &later);
    close(waiting);
    EXPECT_EQ(reply.find("HTTP/1.0 204"), 0u) << reply;
}

TEST_F(HttpServerLive, ASlowDripClientIsCutOffAtTheReadTime)
{
    uint64_t now = SDL_GetTicks64();
    int fd = loopback_connect(port);
    ASSERT_GE(fd, 0);
    // One byte every 50 "seconds" keeps the idle time fresh; the read time still ends it.
    const char *drip = "GET / HTTP/1.0\r\nX: y";
    std::string reply;
    // Stops as soon as a reply arrives. The text has no blank line, so the request can never
    // complete and the time limit is the only way out.
    for (int i = 0; drip[i] && reply.empty(); i++) {
        loopback_send_all(fd, std::string(1, drip[i]));
        // Byte `i` arrives at `i` times 50000 ms: the fourth at 150000, the twentieth and last at
        // 950000.
        uint64_t at = now + (uint64_t)i * 50000;
        // Several polls at one instant give the server time to accept and read the byte before the
        // clock jumps again.
        for (int k = 0; k < 20; k++) httpserver_tick_at(at);
        // Looks without waiting. The socket turns readable only when the server has replied or
        // closed, and only then is it read to the end.
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) reply = read_until_closed(fd, &at);
    }
    close(fd);
    EXPECT_EQ(reply.find("HTTP/1.0 408"), 0u) << reply;
}

TEST_F(HttpServerLive, QuitAnswersWaitingRequestsWith503AndForgetsTheirIds)
{
    int fd = loopback_connect(port);
    ASSERT_GE(fd, 0);
    loopback_send_all(fd, "GET / HTTP/1.0\r\n\r\n");
    HttpServerRequest *req = tick_until_request();
    ASSERT_NE(req, nullptr);
    uint64_t id = req->id;
    // From here on nothing polls the server, so the 503 must be sent and the connection closed
    // within this call.
    httpserver_quit();
    std::string reply;
    // Blocking reads will do here, since the server has already closed its end and `recv` comes
    // back with 0 after the last byte.
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) reply.append(buf, (size_t)n);
    close(fd);
    EXPECT_EQ(reply.find("HTTP/1.0 503 sad face\r\n"), 0u) << reply;
    EXPECT_NE(reply.find("This server is shutting down, sorry.\n"), std::string::npos);
    EXPECT_FALSE(httpserver_respond(id, 200, nullptr, 0, "x", 1));
    EXPECT_EQ(httpserver_port(), 0);
}

TEST_F(HttpServerLive, ServesIpv6LoopbackOnTheSamePort)
{
    int fd = loopback_connect(port, "::1");
    // A machine without IPv6 loopback fails this test rather than skipping it.
    if (fd < 0) GTEST_FAIL() << "no IPv6 loopback listener on port " << port;
    loopback_send_all(fd, "GET /six HTTP/1.0\r\n\r\n");
    HttpServerRequest *req = tick_until_request();
    ASSERT_NE(req, nullptr);
    EXPECT_STREQ(req->address, "::1");
    httpserver_respond(req->id, 200, nullptr, 0, "6", 1);
    EXPECT_NE(read_until_closed(fd).find("\r\n\r\n6"), std::string::npos);
    close(fd);
}

TEST_F(HttpServerLive, AThousandConnectionsAtOnceAreAllServed)
{
    // The server's connection limit must be at least this high, or the oldest clients would be
    // dropped and the final count would fall short.
    const int count = 1000;
    int answered = 0;
    std::vector<int> fds;
    for (int i = 0; i < count; i++) {
        int fd = loopback_connect(port);
        ASSERT_GE(fd, 0) << i;
        loopback_send_all(fd, "GET /many HTTP/1.0\r\n\r\n");
        fds.push_back(fd);
        // The kernel's backlog is limited: keep accepting while the clients connect.
        if (i % 50 == 0)
            for (HttpServerRequest *r = httpserver_tick(); r; r = r->next) answered++;
    }
    auto start = std::chrono::steady_clock::now();
    while (answered < count && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        // One tick can complete many requests, so the whole list is walked; counting ticks would
        // come out too low.
        for (HttpServerRequest *r = httpserver_tick(); r; r = r->next) answered++;
        SDL_Delay(1);
    }
    EXPECT_EQ(answered, count);
    // No request is responded to, so each connection must still be open and waiting for its
    // answer.
    EXPECT_EQ(httpserver_connection_count(), count);
    for (int fd : fds) close(fd);
}
