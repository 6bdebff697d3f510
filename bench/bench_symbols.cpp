// How symbol creation and look-up scale with the size of the interpreter's symbol table.
// For 10k/20k/40k/100k new names (or up to the count given as the first argument): the time to
// intern them from C (mrb_intern) and from Ruby ("enemy_#{i}".to_sym), each in a fresh
// interpreter, the best of three runs (a busy machine stretches single runs). Then, with 100k run-time symbols in the table: the cost of looking up a name
// interned early (what interning "Random"/"DEFAULT" cost rand on every call), of asking for a
// name never interned, and of 100,000 calls of the engine's rand. Target: linear growth, 40k
// names well under a second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <mruby.h>
#include <mruby/compile.h>

#include "geometry/geometry_natives.h"

static double bench_now_ms()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

static void bench_fill(mrb_state *mrb, int count, const char *prefix)
{
    char name[64];
    for (int i = 0; i < count; i++) {
        int len = snprintf(name, sizeof name, "%s%d", prefix, i);
        mrb_intern(mrb, name, (size_t)len);
    }
}

static double bench_intern_c(int count)
{
    mrb_state *mrb = mrb_open();
    double t0 = bench_now_ms();
    bench_fill(mrb, count, "enemy_");
    double ms = bench_now_ms() - t0;
    mrb_close(mrb);
    return ms;
}

static double bench_intern_ruby(int count)
{
    mrb_state *mrb = mrb_open();
    std::string code = "i = 0; while i < " + std::to_string(count) + "; \"enemy_#{i}\".to_sym; i += 1; end";
    double t0 = bench_now_ms();
    mrb_load_string(mrb, code.c_str());
    double ms = bench_now_ms() - t0;
    if (mrb->exc) mrb_print_error(mrb);
    mrb_close(mrb);
    return ms;
}

// Calls `call` in growing batches until they take a quarter of a second (the old table took
// microseconds per look-up, the index nanoseconds); answers nanoseconds per call.
static double bench_ns_per_call(mrb_state *mrb, void (*call)(mrb_state *))
{
    long calls = 0;
    double t0 = bench_now_ms(), elapsed = 0;
    for (long batch = 1000; elapsed < 250; batch *= 2) {
        for (long i = 0; i < batch; i++) call(mrb);
        calls += batch;
        elapsed = bench_now_ms() - t0;
    }
    return elapsed * 1e6 / (double)calls;
}

static void bench_lookups(int table_size)
{
    mrb_state *mrb = mrb_open();
    random_install(mrb);
    mrb_intern_lit(mrb, "early_runtime_name");
    bench_fill(mrb, table_size, "enemy_");

    double found_ns = bench_ns_per_call(mrb, [](mrb_state *m) { mrb_intern_lit(m, "early_runtime_name"); });
    double missing_ns = bench_ns_per_call(mrb, [](mrb_state *m) { mrb_intern_check_cstr(m, "never_interned_name"); });

    double t0 = bench_now_ms();
    t0 = bench_now_ms();
    mrb_load_string(mrb, "i = 0; while i < 100000; rand; i += 1; end");
    double rand_ms = bench_now_ms() - t0;
    if (mrb->exc) mrb_print_error(mrb);
    mrb_close(mrb);

    printf("with %d run-time symbols: look-up of an early name %.0f ns, of a missing name %.0f ns; "
           "100,000 rand calls %.1f ms\n", table_size, found_ns, missing_ns, rand_ms);
}

int main(int argc, char **argv)
{
    int max = argc > 1 ? atoi(argv[1]) : 100000;
    printf("%8s %14s %14s\n", "names", "mrb_intern ms", "to_sym ms");
    for (int count : {10000, 20000, 40000, 100000}) {
        if (count > max) break;
        double c_ms = 1e300, ruby_ms = 1e300;
        for (int run = 0; run < 3; run++) {
            c_ms = std::min(c_ms, bench_intern_c(count));
            ruby_ms = std::min(ruby_ms, bench_intern_ruby(count));
        }
        printf("%8d %14.1f %14.1f\n", count, c_ms, ruby_ms);
        fflush(stdout);
    }
    bench_lookups(max < 100000 ? max : 100000);
    return 0;
}
