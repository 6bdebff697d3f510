// Fuzz target: arbitrary bytes through the JSON converter into Ruby values, which must never
// crash, hang or read outside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mruby.h>
#include "fuzz_support.h"
#include "natives/xml_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mrb_state *mrb = fuzz_vm();
    int ai = mrb_gc_arena_save(mrb);
    xml_json_parse_json(mrb, (const char *)data, size);
    mrb_gc_arena_restore(mrb, ai);
    return 0;
}
