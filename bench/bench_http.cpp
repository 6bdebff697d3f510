// Prints how the development server holds up under load in a running game: 1,000 sequential
// eval requests, then 200 concurrent GETs without keep-alive; requests per second, latency
// percentiles, and the game's tick rate while each load runs. Targets: 60 ticks per second
// under load, p99 latency under 50 ms.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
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

int main()
{
    std::string dir = engine_temp_game("bench_http");
    uint16_t port = loopback_free_port();
    bool ok = true;
    engine_run_result r = engine_run({dir, "--set", "webserver.port", std::to_string(port)}, 300000, [&](pid_t) {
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
        bench_eval(port, "$loom.request_quit");
    });
    if (r.exit_code != 0) {
        fprintf(stderr, "engine run failed: exit %d\n%s\n%s\n", r.exit_code, r.out.c_str(), r.err.c_str());
        ok = false;
    }
    engine_remove_tree(dir);
    return ok ? 0 : 1;
}
