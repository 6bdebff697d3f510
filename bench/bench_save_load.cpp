// Prints how long Loom::Codegen.eval_hash takes to read back a saved Hash of many keys: String
// keys at 300,000, and Symbol keys at growing sizes up to 300,000 (each new Symbol is interned and
// hashed, so this shows how the interpreter's symbol table and Symbol-keyed Hashes scale).
// Target: 300,000 keys under 1 s.
#include <chrono>
#include <cstdio>
#include <string>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "natives/codegen.h"

static double time_ms(mrb_state *mrb, const char *code)
{
    auto t0 = std::chrono::steady_clock::now();
    mrb_load_string(mrb, code);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (mrb->exc) {
        mrb_print_error(mrb);
        return -1;
    }
    return ms;
}

static std::string hash_text(int keys, bool symbols, int offset)
{
    std::string text = "{";
    for (int i = 0; i < keys; i++) {
        std::string name = "save_key_" + std::to_string(offset + i);
        text += symbols ? name + ": " : "\"" + name + "\"=>";
        text += std::to_string(i) + ", ";
    }
    return text + "}";
}

static void run(int keys, bool symbols)
{
    mrb_state *mrb = mrb_open();
    ffi_init_codegen(mrb, "/tmp", "/tmp");
    std::string text = hash_text(keys, symbols, 0);
    mrb_gv_set(mrb, mrb_intern_lit(mrb, "$text"), mrb_str_new(mrb, text.data(), (mrb_int)text.size()));
    double ms = time_ms(mrb, "$h = Loom::Codegen.eval_hash($text); raise 'short' unless $h.size > 0");
    printf("%7d %s keys (%5.1f MB of text): %9.1f ms\n", keys, symbols ? "Symbol" : "String", text.size() / 1e6, ms);
    mrb_close(mrb);
}

int main()
{
    run(300000, false);
    for (int keys : {10000, 20000, 40000, 300000}) run(keys, true);
    return 0;
}
