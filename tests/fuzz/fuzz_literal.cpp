// Fuzz target: arbitrary bytes through the save-data literal parser, which must build a value or
// report an error, never run code, crash or read past the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mruby.h>
#include "fuzz_support.h"
#include "natives/codegen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mrb_state *mrb = fuzz_vm();
    // The reader stops at the first NUL, as a Ruby String handed to it would.
    char *text = fuzz_text(data, size);
    if (!text) return 0;
    int ai = mrb_gc_arena_save(mrb);
    mrb_value out;
    char error[4096];
    codegen_parse_literal(mrb, text, strlen(text), &out, error, sizeof error);
    mrb_gc_arena_restore(mrb, ai);
    free(text);
    return 0;
}
