// Prints how the development server holds up under load in a running game: 1,000 sequential
// eval requests, 200 concurrent GETs without keep-alive, and 5,000 GETs of the log page by 50
// clients at once with a 1 MB log; requests per second, latency percentiles, and the game's
// tick rate while each load runs. Then a 16 MB POST, with the engine's memory (VmRSS and its
// peak VmHWM from /proc) before and after. Targets: 58 ticks per second or more under load, p99
// latency under 50 ms for the light loads, the 16 MB POST refused with under 20 MB of growth.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <vector>

#include "engine_runner.h"
#include "loopback_http.h"

static long long bench_wall_us()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return (long long)tv.tv_sec * 1000000 + tv.tv_usec;
}

static std::string bench_eval(uint16_t port, const std::string &code)
{
    std::string json = "{\"code\": \"" + code + "\"}";
    std::string reply = loopback_request(port, "POST /quill/eval/ HTTP/1.0\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                                            "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json);
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

static double bench_percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p * (double)v.size()))];
}

static void bench_report(const char *name, const std::vector<double> &lat_ms, double seconds, int failures, double ticks_per_s)
{
    printf("%s: %zu requests in %.2f s = %.0f requests/s; latency p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
           "%d failed; game tick rate during the load %.1f ticks/s\n",
           name, lat_ms.size(), seconds, (double)lat_ms.size() / seconds, bench_percentile(lat_ms, 0.5),
           bench_percentile(lat_ms, 0.99), bench_percentile(lat_ms, 1.0), failures, ticks_per_s);
}

static double bench_tick_rate(uint16_t port, long long from_us, long long to_us)
{
    std::string n = bench_eval(port, "ticks_between(" + std::to_string(from_us) + ", " + std::to_string(to_us) + ")");
    return atof(n.c_str()) / ((double)(to_us - from_us) / 1e6);
}

// A line of /proc/<pid>/status in kB ("VmRSS", "VmHWM"), -1 when not found.
static long bench_status_kb(pid_t pid, const char *key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(std::string(key) + ":", 0) == 0) return atol(line.c_str() + strlen(key) + 1);
    return -1;
}

// `total` GETs of `path` by `clients` threads at once, each request on its own connection.
static void bench_concurrent_gets(const char *name, uint16_t port, const std::string &path, int clients, int total, bool *ok)
{
    std::vector<double> lat((size_t)total, 0);
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> threads;
    long long from = bench_wall_us();
    auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&] {
            for (int i = next++; i < total; i = next++) {
                auto s = std::chrono::steady_clock::now();
                std::string reply = loopback_request(port, "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
                lat[(size_t)i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count();
                if (reply.rfind("HTTP/1.0 200", 0) != 0) failed++;
            }
        });
    }
    for (auto &t : threads) t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long long to = std::max(bench_wall_us(), from + 1000000);
    usleep((useconds_t)std::max(0LL, to - bench_wall_us()));
    bench_report(name, lat, secs, failed, bench_tick_rate(port, from, to));
    *ok = *ok && failed == 0;
}

int main()
{
    std::string dir = engine_temp_game("bench_http");
    uint16_t port = loopback_free_port();
    bool ok = true;
    engine_run_result r = engine_run({dir, "--set", "webserver.port", std::to_string(port)}, 300000, [&](pid_t pid) {
        for (int i = 0; i < 3000 && !engine_file_exists(dir + "/server_up.txt"); i++) usleep(10000);
        // Let the game settle before measuring.
        usleep(1000000);

        std::vector<double> lat;
        int failures = 0;
        long long from = bench_wall_us();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000; i++) {
            auto s = std::chrono::steady_clock::now();
            if (bench_eval(port, "6*7") != "42") failures++;
            lat.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count());
        }
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        long long to = bench_wall_us();
        bench_report("1,000 sequential eval requests", lat, secs, failures, bench_tick_rate(port, from, to));
        ok = ok && failures == 0;

        // 200 clients at once, each with its own connection, sending as soon as all are ready.
        const int clients = 200;
        std::vector<double> lat2(clients, 0);
        std::vector<int> fails(clients, 0);
        std::vector<std::thread> threads;
        std::atomic<bool> go{false};
        for (int i = 0; i < clients; i++) {
            threads.emplace_back([&, i] {
                while (!go) std::this_thread::yield();
                auto s = std::chrono::steady_clock::now();
                std::string reply = loopback_request(port, "GET /quill/ HTTP/1.0\r\nHost: localhost\r\n\r\n");
                lat2[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count();
                fails[i] = reply.rfind("HTTP/1.0 200", 0) == 0 ? 0 : 1;
            });
        }
        usleep(100000);
        from = bench_wall_us();
        t0 = std::chrono::steady_clock::now();
        go = true;
        for (auto &t : threads) t.join();
        secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        to = bench_wall_us();
        int failed2 = 0;
        for (int f : fails) failed2 += f;
        // The window is short: measure the tick rate over at least a second around it.
        long long window_to = std::max(to, from + 1000000);
        usleep((useconds_t)std::max(0LL, window_to - bench_wall_us()));
        bench_report("200 concurrent GETs", lat2, secs, failed2, bench_tick_rate(port, from, window_to));
        ok = ok && failed2 == 0;

        // The log page with a 1 MB log (the game logs it, the log module writes it out).
        bench_eval(port, "9_300.times { |i| log_info \\\"padding line #{i} \\\" + 'x' * 80 }; nil");
        std::string size = "0";
        for (int i = 0; i < 500 && atol(size.c_str()) < 1000000; i++) {
            usleep(10000);
            size = bench_eval(port, "($loom.ffi_file.stat(\\\"logs/bench_http.log\\\") || {})[:file_size].to_i");
        }
        printf("log file: %s bytes\n", size.c_str());
        bench_concurrent_gets("5,000 GETs of /quill/log/ by 50 clients", port, "/quill/log/", 50, 5000, &ok);

        // A 16 MB POST to a route that does not exist, from a client that sends it all.
        long rss0 = bench_status_kb(pid, "VmRSS"), hwm0 = bench_status_kb(pid, "VmHWM");
        auto s = std::chrono::steady_clock::now();
        std::string big(16 * 1000 * 1000, 'a');
        std::string reply = loopback_request(port, "POST /no/such/route/ HTTP/1.0\r\nHost: localhost\r\nContent-Length: " +
                                                       std::to_string(big.size()) + "\r\n\r\n" + big);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count();
        usleep(500000);
        long rss1 = bench_status_kb(pid, "VmRSS"), hwm1 = bench_status_kb(pid, "VmHWM");
        printf("16 MB POST: answered \"%s\" in %.1f ms; VmRSS %ld -> %ld kB (%+ld kB), VmHWM %ld -> %ld kB (%+ld kB)\n",
               reply.substr(0, reply.find("\r\n")).c_str(), ms, rss0, rss1, rss1 - rss0, hwm0, hwm1, hwm1 - hwm0);
        ok = ok && reply.rfind("HTTP/1.0 413", 0) == 0 && hwm1 - hwm0 < 20 * 1024;
        bench_eval(port, "$loom.request_quit");
    });
    if (r.exit_code != 0) {
        fprintf(stderr, "engine run failed: exit %d\n%s\n%s\n", r.exit_code, r.out.c_str(), r.err.c_str());
        ok = false;
    }
    engine_remove_tree(dir);
    return ok ? 0 : 1;
}
