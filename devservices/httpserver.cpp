// The embedded development HTTP server. It has no thread of its own: the simulation step polls
// it, every socket is non-blocking, and a poll never waits. A connection carries one request and
// one response and is then closed.
#include "devservices/httpserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "host/cptr.h"
#include "host/cvar.h"
#include "host/log.h"
#include "host/ruby_call.h"
#include "host/symbols.h"
#include "host/util.h"
#include "host/ffi_state.h"

uint32_t cvar_webserver_port;
uint8_t cvar_webserver_enabled;
uint8_t cvar_webserver_remote_clients;

bool httpserver_register_cvars()
{
    char port[16];
    SDL_snprintf(port, sizeof port, "%u", 9001u);
    return cvar_register("webserver.port", CVAR_TYPE_UINT, "Default port the webserver will listen on if enabled", &cvar_webserver_port, port) &&
           cvar_register("webserver.enabled", CVAR_TYPE_BOOL, "If True, the web server will be started in dev mode.", &cvar_webserver_enabled, "false") &&
           cvar_register("webserver.remote_clients", CVAR_TYPE_BOOL, "If True, the web server will respond to http requests other than local host.", &cvar_webserver_remote_clients, "false");
}

static const char *const httpserver_subsystem = "HTTPServer";
// Accepting is bounded per poll so that a burst of clients never stalls a step.
static const int httpserver_accepts_per_poll = 256;
static const int httpserver_backlog = 1024;
// A read takes at most this much per connection and poll.
static const size_t httpserver_read_chunk = 65536;

struct HttpServerConnection {
    int socket;
    int32_t state;
    uint64_t deadline;        // idle: refreshed by every byte moved
    uint64_t read_deadline;   // the whole request must arrive by then
    char *buffer;
    size_t capacity;          // buffer size while reading, response length while sending
    size_t fill;              // bytes read while reading, bytes sent while sending
    httpserver_parser parser;
    uint8_t is_head;
    uint8_t handed;           // the request has been given to the runtime
    char address[64];
    char local_address[64];   // this machine's address the peer connected to
    struct sockaddr_storage peer;
    HttpServerRequest *request;   // the request waiting for its answer; owned here
    HttpServerConnection *next;
};

// The listening sockets (-1 when none): one, or the IPv4 and IPv6 loopback addresses.
static int httpserver_listen_sockets[2] = {-1, -1};
static bool httpserver_started;
static bool httpserver_allow_remote;
static uint16_t httpserver_bound_port;
static HttpServerConnection *httpserver_connections;
static int httpserver_open_count;
static bool httpserver_refusal_noticed;
static uint64_t httpserver_next_id = 1;
static int32_t httpserver_handoff_last_global_tick;

// ---- connections -------------------------------------------------------------------------

bool httpserver_is_local_address(const char *address)
{
    return strcmp(address, "127.0.0.1") == 0 || strcmp(address, "::1") == 0 || strcasecmp(address, "localhost") == 0;
}

static bool httpserver_set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

static void httpserver_send(HttpServerConnection *c, bool writable, uint64_t now);
static void httpserver_close(HttpServerConnection *c);

// The response goes out at once as far as the socket takes it; the rest in later polls.
static void httpserver_start_send(HttpServerConnection *c, char *bytes, size_t len, uint64_t now)
{
    free(c->buffer);
    c->buffer = bytes;
    c->capacity = len;
    c->fill = 0;
    c->deadline = now + HTTPSERVER_IDLE_MS;
    c->state = HTTPSERVER_STATE_SEND;
    httpserver_send(c, true, now);
}

static void httpserver_write_response(HttpServerConnection *c, int32_t status, const char *const *lines, int count,
                                      const char *body, size_t body_length, uint64_t now)
{
    if (c->state != HTTPSERVER_STATE_WAIT_RESPONSE) return;
    size_t len = 0;
    char *bytes = httpserver_format_response(status, lines, count, body, body_length, c->is_head, &len);
    if (!bytes) {
        log_error(httpserver_subsystem, "Out of memory allocating response buffer!");
        c->state = HTTPSERVER_STATE_CLOSE;
        return;
    }
    httpserver_start_send(c, bytes, len, now);
}

// A refused request is answered with its status and a short text, then closed.
static void httpserver_refuse_connection(HttpServerConnection *c, int32_t status, const char *text, uint64_t now)
{
    static const char *const lines[] = {"Content-Type: text/plain; charset=utf-8"};
    c->state = HTTPSERVER_STATE_WAIT_RESPONSE;
    c->is_head = 0;
    httpserver_write_response(c, status, lines, 1, text, strlen(text), now);
}

static const char *httpserver_status_text(int32_t status)
{
    switch (status) {
    case 408: return "The request took too long.\n";
    case 413: return "The request is too large.\n";
    case 431: return "The request head is too large.\n";
    case 501: return "This transfer encoding is not supported.\n";
    case 503: return "This server is shutting down, sorry.\n";
    default: return "Bad request.\n";
    }
}

// A socket address as numeric text, an IPv4 address mapped into IPv6 written as IPv4; "???"
// when it cannot be written.
static void httpserver_address_text(const struct sockaddr_storage *addr, socklen_t len, char *out, size_t size)
{
    if (getnameinfo((const struct sockaddr *)addr, len, out, (socklen_t)size, nullptr, 0, NI_NUMERICHOST) != 0)
        snprintf(out, size, "???");
    if (strncmp(out, "::ffff:", 7) == 0) memmove(out, out + 7, strlen(out + 7) + 1);
}

// The connection that has waited longest without finishing its request, or null when every
// connection has a request in hand (waiting for its answer or sending it).
static HttpServerConnection *httpserver_oldest_reading()
{
    HttpServerConnection *oldest = nullptr;
    for (HttpServerConnection *c = httpserver_connections; c; c = c->next)
        if (c->state <= HTTPSERVER_STATE_READ_BODY) oldest = c;
    return oldest;
}

// At the connection limit a new client takes the place of the oldest one still reading, so
// idle connections cannot shut everyone else out until they time out. False when there is
// no such place.
static bool httpserver_make_room(uint64_t now)
{
    if (httpserver_open_count < HTTPSERVER_MAX_CONNECTIONS) return true;
    HttpServerConnection *oldest = httpserver_oldest_reading();
    if (!oldest) return false;
    static uint32_t evictions;
    log_limited(&evictions, httpserver_subsystem, LOG_LEVEL_WARN, "%d connections are open: dropping %s, which has not sent a whole request (quiet for %u ms).",
                httpserver_open_count, oldest->address, (unsigned)(now + HTTPSERVER_IDLE_MS - oldest->deadline));
    // Unlinked now, so the count is right for this poll; its socket is closed here.
    HttpServerConnection **link = &httpserver_connections;
    while (*link != oldest) link = &(*link)->next;
    *link = oldest->next;
    if (oldest->socket != -1) close(oldest->socket);
    free(oldest->request);
    free(oldest->buffer);
    free(oldest);
    httpserver_open_count--;
    return true;
}

static void httpserver_accept(int *listen_socket, uint64_t now)
{
    for (int i = 0; i < httpserver_accepts_per_poll && *listen_socket != -1; i++) {
        if (httpserver_open_count >= HTTPSERVER_MAX_CONNECTIONS && !httpserver_oldest_reading()) return;
        struct sockaddr_storage peer;
        socklen_t peer_len = sizeof(peer);
        int fd = accept(*listen_socket, (struct sockaddr *)&peer, &peer_len);
        if (fd == -1) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
            // Out of descriptors is a passing state: leave the rest in the backlog.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return;
            log_error(httpserver_subsystem, "Error in accept()!! Closing listen socket. No more HTTP requests! (%s)", strerror(errno));
            close(*listen_socket);
            *listen_socket = -1;
            return;
        }
        char address[64];
        httpserver_address_text(&peer, peer_len, address, sizeof(address));
        log_debug(httpserver_subsystem, "New HTTP connection from %s!", address);
        if (!httpserver_allow_remote && !httpserver_is_local_address(address)) {
            if (!httpserver_refusal_noticed) {
                httpserver_refusal_noticed = true;
                SDL_Log("Dropping connection from %s, not localhost.\nTo allow for remote http connections, set "
                        "webserver.remote_clients=true in metadata/cvars.txt.", address);
            }
            close(fd);
            continue;
        }
        if (!httpserver_set_nonblocking(fd)) {
            log_error(httpserver_subsystem, "failed to make socket for %s non-blocking: %s", address, strerror(errno));
            close(fd);
            continue;
        }
        if (!httpserver_make_room(now)) {
            close(fd);
            return;
        }
        HttpServerConnection *c = (HttpServerConnection *)calloc(1, sizeof(HttpServerConnection));
        if (!c) {
            log_error(httpserver_subsystem, "out of memory setting up new connection for %s", address);
            close(fd);
            continue;
        }
        c->socket = fd;
        c->state = HTTPSERVER_STATE_READ_HEAD;
        c->deadline = now + HTTPSERVER_IDLE_MS;
        c->read_deadline = now + HTTPSERVER_READ_MS;
        memcpy(&c->peer, &peer, sizeof(peer));
        memcpy(c->address, address, sizeof(address));
        struct sockaddr_storage local;
        socklen_t local_len = sizeof(local);
        if (getsockname(fd, (struct sockaddr *)&local, &local_len) == 0)
            httpserver_address_text(&local, local_len, c->local_address, sizeof(c->local_address));
        else
            snprintf(c->local_address, sizeof(c->local_address), "???");
        c->next = httpserver_connections;
        httpserver_connections = c;
        httpserver_open_count++;
    }
}

// Registers a complete request under a new id, or answers a request line it cannot read.
static HttpServerRequest *httpserver_complete(HttpServerConnection *c, uint64_t now)
{
    c->state = HTTPSERVER_STATE_WAIT_RESPONSE;
    HttpServerRequest *req = httpserver_request_cut(&c->parser, c->buffer);
    if (!req) {
        log_error(httpserver_subsystem, "%s sent a bogus request line, dropping.", c->address);
        httpserver_refuse_connection(c, 400, httpserver_status_text(400), now);
        return nullptr;
    }
    req->id = httpserver_next_id++;
    req->address = c->address;
    req->local_address = c->local_address;
    req->connection = c;
    c->request = req;
    c->is_head = strcasecmp(req->method, "HEAD") == 0;
    return req;
}

// Room for `need` bytes: doubling while the request grows, so the buffer stays within a small
// multiple of what arrived (or, once the head is read, of what the head declared).
static bool httpserver_reserve(HttpServerConnection *c, size_t need)
{
    if (c->capacity >= need) return true;
    size_t grown_size = c->capacity < 1024 ? 1024 : c->capacity * 2;
    if (grown_size < need) grown_size = need;
    char *grown = (char *)realloc(c->buffer, grown_size);
    if (!grown) return false;
    c->buffer = grown;
    c->capacity = grown_size;
    return true;
}

static HttpServerRequest *httpserver_read(HttpServerConnection *c, bool readable, uint64_t now)
{
    if (now >= c->read_deadline || (!readable && now >= c->deadline)) {
        log_error(httpserver_subsystem, "%s appears to have stalled out, dropping.", c->address);
        httpserver_refuse_connection(c, 408, httpserver_status_text(408), now);
        return nullptr;
    }
    if (!readable) return nullptr;
    // Bytes land in one scratch buffer first: a connection holds only what it was sent, not a
    // whole read's worth of room (thousands of idle connections stay small).
    static char scratch[httpserver_read_chunk];
    size_t want = sizeof(scratch);
    // A body of known length is read to its end and no further.
    if (c->parser.phase == 1 && c->parser.body_end > c->fill && c->parser.body_end - c->fill < want) want = c->parser.body_end - c->fill;
    ssize_t n = recv(c->socket, scratch, want, 0);
    if (n == 0) {
        log_error(httpserver_subsystem, "%s appears to have dropped us.", c->address);
        c->state = HTTPSERVER_STATE_CLOSE;
        return nullptr;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return nullptr;
        log_error(httpserver_subsystem, "%s socket read error (%s), dropping.", c->address, strerror(errno));
        c->state = HTTPSERVER_STATE_CLOSE;
        return nullptr;
    }
    if (!httpserver_reserve(c, c->fill + (size_t)n + 1)) {
        log_error(httpserver_subsystem, "%s out of memory on read, dropping.", c->address);
        c->state = HTTPSERVER_STATE_CLOSE;
        return nullptr;
    }
    memcpy(c->buffer + c->fill, scratch, (size_t)n);
    log_spam(httpserver_subsystem, "Read %d more bytes from %s.", (int)n, c->address);
    c->deadline = now + HTTPSERVER_IDLE_MS;
    c->fill += (size_t)n;
    httpserver_parse_status s = httpserver_parse(&c->parser, c->buffer, c->fill);
    if (s == HTTPSERVER_PARSE_REFUSED) {
        log_error(httpserver_subsystem, c->parser.error, c->address);
        httpserver_refuse_connection(c, c->parser.error_status, httpserver_status_text(c->parser.error_status), now);
        return nullptr;
    }
    if (s == HTTPSERVER_PARSE_COMPLETE) return httpserver_complete(c, now);
    if (c->state == HTTPSERVER_STATE_READ_HEAD && c->parser.phase != 0) {
        c->state = HTTPSERVER_STATE_READ_BODY;
        // The declared length is within the request's limit: take room for it once.
        if (c->parser.phase == 1 && !httpserver_reserve(c, c->parser.body_end + 1)) {
            log_error(httpserver_subsystem, "%s out of memory on read, dropping.", c->address);
            c->state = HTTPSERVER_STATE_CLOSE;
        }
    }
    return nullptr;
}

static void httpserver_send(HttpServerConnection *c, bool writable, uint64_t now)
{
    if (!writable) {
        if (now >= c->deadline) {
            log_error(httpserver_subsystem, "%s appears to have stalled out, dropping.", c->address);
            c->state = HTTPSERVER_STATE_CLOSE;
        }
        return;
    }
    ssize_t n = send(c->socket, c->buffer + c->fill, c->capacity - c->fill, MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        log_error(httpserver_subsystem, "%s socket write error (%s), dropping.", c->address, strerror(errno));
        c->state = HTTPSERVER_STATE_CLOSE;
        return;
    }
    if (n == 0) return;
    log_spam(httpserver_subsystem, "Wrote %d more bytes to %s.", (int)n, c->address);
    c->deadline = now + HTTPSERVER_IDLE_MS;
    c->fill += (size_t)n;
    if (c->fill >= c->capacity) {
        log_spam(httpserver_subsystem, "We've written the whole response to %s! Moving to close.", c->address);
        httpserver_close(c);
    }
}

static void httpserver_close(HttpServerConnection *c)
{
    // Closing with unread bytes (extra pipelined data, the body of a refused request) makes
    // the kernel reset the connection, and the peer can lose the answer still in flight:
    // what is already there is read and dropped first.
    char scratch[4096];
    for (int i = 0; i < 16 && recv(c->socket, scratch, sizeof(scratch), MSG_DONTWAIT) > 0; i++) {
    }
    shutdown(c->socket, SHUT_WR);
    if (close(c->socket) == 0) log_spam(httpserver_subsystem, "Socket closed for %s.", c->address);
    else log_error(httpserver_subsystem, "Error closing socket for %s: %s", c->address, strerror(errno));
    c->socket = -1;
    c->state = HTTPSERVER_STATE_DONE;
}

// Polls every connection once: which sockets can move is asked in one system call.
HttpServerRequest *httpserver_tick_at(uint64_t now)
{
    for (int i = 0; i < 2; i++) httpserver_accept(&httpserver_listen_sockets[i], now);
    if (!httpserver_connections) return nullptr;
    static struct pollfd fds[HTTPSERVER_MAX_CONNECTIONS];
    int nfds = 0;
    for (HttpServerConnection *c = httpserver_connections; c && nfds < HTTPSERVER_MAX_CONNECTIONS; c = c->next) {
        short events = c->state <= HTTPSERVER_STATE_READ_BODY ? POLLIN : c->state == HTTPSERVER_STATE_SEND ? POLLOUT : 0;
        fds[nfds].fd = events ? c->socket : -1;
        fds[nfds].events = events;
        fds[nfds].revents = 0;
        nfds++;
    }
    if (poll(fds, (nfds_t)nfds, 0) < 0) nfds = 0;
    HttpServerRequest *result = nullptr;
    HttpServerConnection **link = &httpserver_connections;
    int i = 0;
    while (*link) {
        HttpServerConnection *c = *link;
        bool ready = i < nfds && fds[i].revents != 0;
        i++;
        switch (c->state) {
        case HTTPSERVER_STATE_READ_HEAD:
        case HTTPSERVER_STATE_READ_BODY: {
            HttpServerRequest *req = httpserver_read(c, ready, now);
            if (req) {
                req->next = result;
                result = req;
            }
            break;
        }
        case HTTPSERVER_STATE_SEND: httpserver_send(c, ready, now); break;
        case HTTPSERVER_STATE_CLOSE: httpserver_close(c); break;
        case HTTPSERVER_STATE_DONE:
            log_spam(httpserver_subsystem, "%s cleaned up.", c->address);
            *link = c->next;
            free(c->request);
            free(c->buffer);
            free(c);
            httpserver_open_count--;
            continue;
        default: break;
        }
        link = &c->next;
    }
    // Newest connections were visited first, and each was pushed on the front: the list is
    // oldest connection first.
    return result;
}

HttpServerRequest *httpserver_tick()
{
    return httpserver_tick_at(SDL_GetTicks64());
}

uint16_t httpserver_port()
{
    return httpserver_listen_sockets[0] == -1 && httpserver_listen_sockets[1] == -1 ? 0 : httpserver_bound_port;
}

int httpserver_connection_count()
{
    return httpserver_open_count;
}

static HttpServerConnection *httpserver_find_waiting(uint64_t id)
{
    for (HttpServerConnection *c = httpserver_connections; c; c = c->next)
        if (c->state == HTTPSERVER_STATE_WAIT_RESPONSE && c->request && c->request->id == id) return c;
    return nullptr;
}

bool httpserver_respond(uint64_t id, int32_t status, const char *const *header_lines, int header_count,
                        const char *body, size_t body_length)
{
    HttpServerConnection *c = httpserver_find_waiting(id);
    if (!c) return false;
    // The request's strings live in the buffer the response replaces: drop the record first.
    free(c->request);
    c->request = nullptr;
    c->handed = 0;
    httpserver_write_response(c, status, header_lines, header_count, body, body_length, SDL_GetTicks64());
    return true;
}

// ---- start and stop ----------------------------------------------------------------------

// The listening socket for one address; -1 (logged) when a step fails.
static int httpserver_listen_on(const struct addrinfo *ai)
{
    int fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd == -1) {
        log_error(httpserver_subsystem, "socket() didn't create a listen socket! Will try other options! (%s)", strerror(errno));
        return -1;
    }
    int one = 1, zero = 0;
    const char *failed = nullptr;
    if (!httpserver_set_nonblocking(fd))
        failed = "Failed to make the listen socket non-blocking! Will try other options! (%s)";
    else if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == -1)
        failed = "Failed to setsockopt(SO_REUSEADDR) the listen socket! Will try other options! (%s)";
    else if (ai->ai_family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero)) == -1)
        failed = "Failed to setsockopt(IPV6_V6ONLY, 0) the listen socket! Will try other options! (%s)";
    else if (bind(fd, ai->ai_addr, ai->ai_addrlen) == -1)
        failed = "Failed to bind() the listen socket! Will try other options! (%s)";
    else if (listen(fd, httpserver_backlog) == -1)
        failed = "Failed to listen() on the listen socket! Will try other options! (%s)";
    if (failed) {
        log_error(httpserver_subsystem, failed, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

static uint16_t httpserver_socket_port(int fd)
{
    struct sockaddr_storage addr;
    socklen_t len = sizeof(addr);
    if (getsockname(fd, (struct sockaddr *)&addr, &len) != 0) return 0;
    if (addr.ss_family == AF_INET6) return ntohs(((struct sockaddr_in6 *)&addr)->sin6_port);
    return ntohs(((struct sockaddr_in *)&addr)->sin_port);
}

// A listening socket on the host's address of this family (null host: every address);
// -1 when the lookup or every address failed.
static int httpserver_open(const char *host, int family, uint16_t port)
{
    char service[8];
    snprintf(service, sizeof(service), "%u", (unsigned)port);
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = family;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | (host ? AI_NUMERICHOST : 0);
    struct addrinfo *list = nullptr;
    int rc = getaddrinfo(host, service, &hints, &list);
    if (rc != 0) {
        log_error(httpserver_subsystem, "getaddrinfo() failed to find where we should bind! (%s)", gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    for (struct addrinfo *ai = list; ai && fd == -1; ai = ai->ai_next) fd = httpserver_listen_on(ai);
    freeaddrinfo(list);
    return fd;
}

bool httpserver_init(uint16_t port, bool allow_remote)
{
    util_ignore_sigpipe();
    httpserver_listen_sockets[0] = httpserver_listen_sockets[1] = -1;
    if (allow_remote) {
        // One IPv6 wildcard socket serves both families; IPv4 alone where there is no IPv6.
        int fd = httpserver_open(nullptr, AF_INET6, port);
        if (fd == -1) fd = httpserver_open(nullptr, AF_INET, port);
        httpserver_listen_sockets[0] = fd;
    } else {
        // Loopback only, so nothing outside the machine can even connect: 127.0.0.1, and ::1
        // on the same port where the machine has IPv6.
        int fd = httpserver_open("127.0.0.1", AF_INET, port);
        uint16_t bound = fd == -1 ? port : httpserver_socket_port(fd);
        int fd6 = fd == -1 || bound != 0 ? httpserver_open("::1", AF_INET6, bound) : -1;
        httpserver_listen_sockets[0] = fd != -1 ? fd : fd6;
        httpserver_listen_sockets[1] = fd != -1 ? fd6 : -1;
    }
    if (httpserver_listen_sockets[0] == -1) {
        log_error(httpserver_subsystem, "Failed to create a listen socket on any reasonable interface.");
        return false;
    }
    httpserver_bound_port = httpserver_socket_port(httpserver_listen_sockets[0]);
    httpserver_started = true;
    httpserver_allow_remote = allow_remote;
    httpserver_handoff_last_global_tick = 0;
    return true;
}

// Every connection waiting for its answer gets the shutdown text.
static void httpserver_answer_all_503()
{
    static const char *const lines[] = {"Content-Type: text/plain; charset=utf-8"};
    const char *text = httpserver_status_text(503);
    for (HttpServerConnection *c = httpserver_connections; c; c = c->next) {
        if (c->state != HTTPSERVER_STATE_WAIT_RESPONSE) continue;
        free(c->request);
        c->request = nullptr;
        httpserver_write_response(c, 503, lines, 1, text, strlen(text), SDL_GetTicks64());
    }
}

static void httpserver_free_connections()
{
    while (httpserver_connections) {
        HttpServerConnection *c = httpserver_connections;
        httpserver_connections = c->next;
        if (c->socket != -1) close(c->socket);
        free(c->request);
        free(c->buffer);
        free(c);
    }
    httpserver_open_count = 0;
}

void httpserver_quit()
{
    if (!httpserver_started) return;
    for (int i = 0; i < 2; i++) {
        if (httpserver_listen_sockets[i] != -1) close(httpserver_listen_sockets[i]);
        httpserver_listen_sockets[i] = -1;
    }
    // Pending requests are answered and the answers given a short time to go out.
    uint64_t deadline = SDL_GetTicks64() + 300;
    while (httpserver_connections) {
        httpserver_tick();
        httpserver_answer_all_503();
        if (SDL_GetTicks64() >= deadline) break;
        if (httpserver_connections) SDL_Delay(10);
    }
    httpserver_free_connections();
    httpserver_started = false;
    httpserver_bound_port = 0;
}

// ---- the hand-off to the runtime ---------------------------------------------------------

struct httpserver_handoff_args {
    mrb_value runtime;
    HttpServerRequest *req;
};

static mrb_value httpserver_handoff_body(mrb_state *mrb, void *data)
{
    httpserver_handoff_args *a = (httpserver_handoff_args *)data;
    HttpServerRequest *req = a->req;
    mrb_value headers = mrb_hash_new(mrb);
    for (uint32_t i = 0; i < req->header_count; i++) {
        const char *line = req->header_lines[i];
        const char *colon = strchr(line, ':');
        if (!colon) {
            mrb_hash_set(mrb, headers, mrb_str_new_cstr(mrb, line), mrb_str_new_lit(mrb, ""));
            continue;
        }
        const char *value = colon + 1;
        while (*value == ' ' || *value == '\t') value++;
        mrb_hash_set(mrb, headers, mrb_str_new(mrb, line, colon - line), mrb_str_new_cstr(mrb, value));
    }
    // The seventh value, the address the peer reached, lets the runtime tell which Host names
    // are this machine's.
    mrb_value args[7] = {
        mrb_str_new_cstr(mrb, req->address ? req->address : ""),
        mrb_str_new_cstr(mrb, req->method ? req->method : ""),
        mrb_str_new_cstr(mrb, req->target ? req->target : ""),
        headers,
        mrb_str_new(mrb, req->body, (mrb_int)req->body_length),
        cptr_new(mrb, (void *)(uintptr_t)req->id),
        mrb_str_new_cstr(mrb, req->local_address ? req->local_address : ""),
    };
    return mrb_funcall_argv(mrb, a->runtime, mrb_intern_lit(mrb, "new_http_request"), 7, args);
}

static void httpserver_hand_over(mrb_state *mrb, mrb_value runtime, HttpServerConnection *c)
{
    c->handed = 1;
    httpserver_handoff_args a = {runtime, c->request};
    bool raised = false;
    int ai = mrb_gc_arena_save(mrb);
    ruby_protect(mrb, "new_http_request", httpserver_handoff_body, &a, nullptr, &raised);
    mrb_gc_arena_restore(mrb, ai);
    if (!raised) return;
    // The runtime does not hold it: nobody else will answer.
    static const char *const lines[] = {"Content-Type: text/plain; charset=utf-8"};
    static const char text[] = "The request could not be handed to the game.\n";
    httpserver_respond(c->request->id, 500, lines, 1, text, sizeof(text) - 1);
}

// Requests handed to an interpreter that has since been replaced (a reboot) have nobody left
// to answer them: they are answered here.
static void httpserver_answer_orphans()
{
    static uint32_t generation;
    if (generation == ffi_init_ticks) return;
    generation = ffi_init_ticks;
    static const char *const lines[] = {"Content-Type: text/plain; charset=utf-8"};
    static const char text[] = "The game restarted before answering, sorry.\n";
    for (HttpServerConnection *c = httpserver_connections; c; c = c->next)
        if (c->state == HTTPSERVER_STATE_WAIT_RESPONSE && c->request && c->handed)
            httpserver_respond(c->request->id, 503, lines, 1, text, sizeof(text) - 1);
}

void httpserver_step(mrb_state *mrb, mrb_value runtime)
{
    if (!httpserver_started) return;
    httpserver_answer_orphans();
    httpserver_tick();
    int waiting = 0;
    for (HttpServerConnection *c = httpserver_connections; c; c = c->next)
        if (c->state == HTTPSERVER_STATE_WAIT_RESPONSE && c->request && !c->handed) waiting++;
    if (waiting == 0 || !mrb) return;
    // Requests go over only while the runtime's tick count runs on; across a reboot or before
    // the game has started they wait for a later step.
    mrb_value count = ruby_call(mrb, runtime, sym___global_tick_count__, 0, nullptr);
    int32_t global_tick = mrb_integer_p(count) ? (int32_t)mrb_integer(count) : -1;
    bool ticking = global_tick != -1 && (uint32_t)global_tick >= (uint32_t)httpserver_handoff_last_global_tick;
    httpserver_handoff_last_global_tick = global_tick;
    if (!ticking) return;
    // The list is newest first; the runtime gets the oldest first.
    HttpServerConnection **order = (HttpServerConnection **)malloc(sizeof(HttpServerConnection *) * (size_t)waiting);
    if (!order) return;
    int n = 0;
    for (HttpServerConnection *c = httpserver_connections; c && n < waiting; c = c->next)
        if (c->state == HTTPSERVER_STATE_WAIT_RESPONSE && c->request && !c->handed) order[n++] = c;
    for (int i = n - 1; i >= 0; i--) httpserver_hand_over(mrb, runtime, order[i]);
    free(order);
}

// ---- natives -----------------------------------------------------------------------------
