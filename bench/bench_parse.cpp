// How the time to parse and compile a Ruby source grows with its size: what a reload of a big
// game file costs the simulation thread. For 25k/50k/100k/200k top-level statements (a mix of
// pushes, Hash stores, conditionals and method definitions, as generated levels and data files
// hold; up to 40,000 distinct String literals, as one body numbers at most 65,535) and for a
// 100k-element Array literal: the time to parse and the time to compile the parse tree to
// bytecode, in a fresh interpreter, the best of three runs. Target: linear growth (the parse
// and the compile time per statement at 200k each within twice that at 25k); 200k statements
// parsed and compiled in well under a second each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/proc.h>

static double bench_now_ms()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

static std::string bench_statements(int count)
{
    std::string code = "$a = []\n$h = {}\n";
    for (int i = 0; i < count; i++) {
        std::string n = std::to_string(i);
        switch (i % 4) {
        case 0: code += "$a << " + n + "\n"; break;
        case 1:
            code += "$h[:k" + std::to_string(i % 500) + "] = { x: " + n + ", y: " + n + " * 2, path: \"p" +
                    std::to_string(i % 20000) + "\" }\n";
            break;
        case 2: code += "$a << ($a.size > " + n + " ? :many : :few) if $h\n"; break;
        default:
            // one in eight a method (a body of its own); one body holds at most 32,768 symbols
            if (i % 8 == 3) code += "def m" + std::to_string(i % 1000) + "(a, b = 2) a + b + " + n + " end\n";
            else code += "$a << \"s" + std::to_string(i % 20000) + "\"\n";
            break;
        }
    }
    return code;
}

static std::string bench_array_literal(int count)
{
    std::string code = "$big = [";
    for (int i = 0; i < count; i++) code += std::to_string(i) + ", ";
    return code + "]\n";
}

struct bench_times {
    double parse_ms, compile_ms;
    bool ok;
};

static bench_times bench_once(const std::string &code)
{
    bench_times t = {0, 0, false};
    mrb_state *mrb = mrb_open();
    mrbc_context *cxt = mrbc_context_new(mrb);
    mrbc_filename(mrb, cxt, "big.rb");
    double t0 = bench_now_ms();
    mrb_parser_state *p = mrb_parse_nstring(mrb, code.data(), code.size(), cxt);
    double t1 = bench_now_ms();
    if (p && p->nerr == 0) {
        RProc *proc = mrb_generate_code(mrb, p);
        t.compile_ms = bench_now_ms() - t1;
        t.ok = proc != nullptr;
    }
    t.parse_ms = t1 - t0;
    if (p) mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    mrb_close(mrb);
    return t;
}

static bench_times bench_best(const std::string &code)
{
    bench_times best = bench_once(code);
    for (int run = 1; run < 3; run++) {
        bench_times t = bench_once(code);
        best.parse_ms = std::min(best.parse_ms, t.parse_ms);
        best.compile_ms = std::min(best.compile_ms, t.compile_ms);
        best.ok = best.ok && t.ok;
    }
    return best;
}

int main()
{
    const int counts[] = {25000, 50000, 100000, 200000};
    double first_parse = 0, last_parse = 0, first_compile = 0, last_compile = 0;
    bool all_ok = true;
    printf("statements   source     parse ms   compile ms   us/statement: parse  compile\n");
    for (int count : counts) {
        std::string code = bench_statements(count);
        bench_times t = bench_best(code);
        double parse = t.parse_ms * 1000.0 / count, compile = t.compile_ms * 1000.0 / count;
        if (count == counts[0]) {
            first_parse = parse;
            first_compile = compile;
        }
        last_parse = parse;
        last_compile = compile;
        printf("%10d %7.1f MB %10.1f %12.1f %20.2f %8.2f%s\n", count, code.size() / 1e6, t.parse_ms, t.compile_ms,
               parse, compile, t.ok ? "" : "   (did not compile)");
        fflush(stdout);
        all_ok = all_ok && t.ok;
    }
    std::string literal = bench_array_literal(100000);
    bench_times t = bench_best(literal);
    printf("Array literal of 100,000 elements (%.1f MB): parse %.1f ms, compile %.1f ms%s\n", literal.size() / 1e6,
           t.parse_ms, t.compile_ms, t.ok ? "" : " (did not compile)");
    double parse_growth = last_parse / first_parse, compile_growth = last_compile / first_compile;
    bool pass = parse_growth < 2.0 && compile_growth < 2.0 && all_ok && t.ok;
    printf("%s: per statement at 200k, parse %.2fx and compile %.2fx that at 25k (target: under 2x)\n",
           pass ? "PASS" : "FAIL", parse_growth, compile_growth);
    return pass ? 0 : 1;
}
