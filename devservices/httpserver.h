// The embedded development HTTP server: HTTP/1.0, one request and one response per connection,
// polled once per simulation step over non-blocking sockets. Requests go to the runtime by id;
// an id that was answered or whose server was stopped reaches nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <mruby.h>

// A request (head plus body) is at most HTTPSERVER_MAX_REQUEST bytes, except a code update,
// which carries a whole source file; the head alone, chunked trailers included, is at most
// HTTPSERVER_MAX_HEAD. Larger requests are refused from what they declare, before their bytes
// are read. A slow client is cut off when it goes quiet for the idle time or has not finished
// its request in the read time.
constexpr size_t HTTPSERVER_MAX_HEAD = 65536;
constexpr uint64_t HTTPSERVER_MAX_REQUEST = 512 * 1024;
constexpr uint64_t HTTPSERVER_MAX_CODE_UPDATE = 4 * 1024 * 1024;
constexpr uint64_t HTTPSERVER_IDLE_MS = 60000;
constexpr uint64_t HTTPSERVER_READ_MS = 60000;
constexpr int HTTPSERVER_MAX_CONNECTIONS = 2048;

enum httpserver_connection_state : int32_t {
    HTTPSERVER_STATE_READ_HEAD = 0,
    HTTPSERVER_STATE_READ_BODY = 1,
    HTTPSERVER_STATE_WAIT_RESPONSE = 2,
    HTTPSERVER_STATE_SEND = 3,
    HTTPSERVER_STATE_CLOSE = 4,
    HTTPSERVER_STATE_DONE = 5,
};

enum httpserver_parse_status : int32_t {
    HTTPSERVER_PARSE_MORE = 0,
    HTTPSERVER_PARSE_COMPLETE = 1,
    HTTPSERVER_PARSE_REFUSED = 2,
};

// What the parser knows about the request read so far. Zero it before the first call.
struct httpserver_parser {
    int32_t phase;            // 0 head, 1 body by length, 2 chunked body, 3 complete
    uint32_t line_count;      // non-empty head lines, the request line included
    size_t head_length;       // bytes through the blank line that ends the head
    uint64_t content_length;
    uint64_t limit;           // head plus body, by the request line (httpserver_request_limit)
    size_t chunk_pos;         // chunked: raw offset of the next chunk-size line
    size_t body_end;          // end of the body in the buffer (decoded in place when chunked)
    int32_t error_status;     // the HTTP status that answers a refused request
    const char *error;        // log line for a refused request, one %s for the peer
};

// The most a request may carry, head plus body, judged by its request line.
uint64_t httpserver_request_limit(const char *request_line, size_t len);

// Reads the request in buffer[0, fill); buffer must have room for one more byte. Chunked bodies
// are decoded in place, so call it again on the same buffer as more bytes arrive.
httpserver_parse_status httpserver_parse(httpserver_parser *p, char *buffer, size_t fill);

struct HttpServerConnection;

struct HttpServerRequest {
    uint64_t id;
    const char *address;
    const char *local_address;   // the address of this machine the peer connected to
    const char *method;
    const char *target;       // null when the request line has no target
    char **header_lines;      // follow the record in its allocation
    uint32_t header_count;
    const char *body;
    uint64_t body_length;
    HttpServerConnection *connection;
    HttpServerRequest *next;
};

// Cuts the buffer of a complete request into its parts (terminators written in place). Null
// when the request line has no blank, or when memory runs out.
HttpServerRequest *httpserver_request_cut(const httpserver_parser *p, char *buffer);

// The bytes of a response (malloc'd, length in *out_len), or null when memory runs out.
char *httpserver_format_response(int32_t status, const char *const *header_lines, int header_count,
                                 const char *body, size_t body_length, bool is_head, size_t *out_len);

// Peer addresses served without remote clients: loopback only.
bool httpserver_is_local_address(const char *address);

// The server's cvars: webserver.port (9001), webserver.enabled and webserver.remote_clients
// (both off). The runtime reads them to start the server in development mode.
extern uint32_t cvar_webserver_port;
extern uint8_t cvar_webserver_enabled;
extern uint8_t cvar_webserver_remote_clients;
bool httpserver_register_cvars();

bool httpserver_init(uint16_t port, bool allow_remote);
// Requests completed in this poll, oldest connection first; each stays registered under its
// id until it is answered with httpserver_respond.
HttpServerRequest *httpserver_tick();
HttpServerRequest *httpserver_tick_at(uint64_t now_ms);
// Answers the request with this id and frees it; false when no such request is waiting.
bool httpserver_respond(uint64_t id, int32_t status, const char *const *header_lines, int header_count,
                        const char *body, size_t body_length);
void httpserver_quit();
// The bound port (0 when not listening) and the number of open connections.
uint16_t httpserver_port();
int httpserver_connection_count();

// The simulation step's hand-off: polls the server and gives every complete request to the
// runtime's new_http_request. Requests that arrive while the runtime is not ticking wait.
void httpserver_step(mrb_state *mrb, mrb_value runtime);
