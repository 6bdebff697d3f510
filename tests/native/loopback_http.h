// Loopback sockets for the HTTP tests and the benchmark: a listening socket on a free port,
// a client connection, and reading a reply until the server closes while the caller keeps its
// side (a server poll, a simulation step) running.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

// A listening socket on 127.0.0.1 and a port the kernel chose; -1 on failure.
inline int loopback_listen(uint16_t *port, int backlog = 16)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(fd, (sockaddr *)&a, sizeof(a)) != 0 || listen(fd, backlog) != 0 || getsockname(fd, (sockaddr *)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// A port nobody listens on right now.
inline uint16_t loopback_free_port()
{
    uint16_t port = 0;
    int fd = loopback_listen(&port);
    if (fd >= 0) close(fd);
    return port;
}

// A connected client socket (IPv6 when the host has a colon); -1 on failure.
inline int loopback_connect(uint16_t port, const char *host = "127.0.0.1")
{
    bool v6 = strchr(host, ':') != nullptr;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
        sockaddr_in6 *a = (sockaddr_in6 *)&ss;
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        inet_pton(AF_INET6, host, &a->sin6_addr);
        len = sizeof(*a);
    } else {
        sockaddr_in *a = (sockaddr_in *)&ss;
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        inet_pton(AF_INET, host, &a->sin_addr);
        len = sizeof(*a);
    }
    if (connect(fd, (sockaddr *)&ss, len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline void loopback_send_all(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += (size_t)n;
    }
}

// Everything received until the peer closes (or the time is up); `between` runs before every
// wait, so the server side can make progress in the same thread.
template <typename F>
std::string loopback_read_until_closed(int fd, F between, int limit_ms = 10000)
{
    std::string out;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(limit_ms)) {
        between();
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0) continue;
        char buf[8192];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    return out;
}

// One request on a new connection, read to the end: the whole reply, "" when it failed.
template <typename F>
std::string loopback_request(uint16_t port, const std::string &raw, F between, int limit_ms = 10000)
{
    int fd = loopback_connect(port);
    if (fd < 0) return "";
    loopback_send_all(fd, raw);
    std::string out = loopback_read_until_closed(fd, between, limit_ms);
    close(fd);
    return out;
}

inline std::string loopback_request(uint16_t port, const std::string &raw)
{
    return loopback_request(port, raw, [] {});
}
