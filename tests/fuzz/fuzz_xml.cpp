// Fuzz target: arbitrary bytes through the XML converter into Ruby values, which must never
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
    char *text = fuzz_text(data, size);
    if (!text) return 0;
    int ai = mrb_gc_arena_save(mrb);
    xml_json_parse_xml(mrb, text, size, (size & 1) != 0);
    mrb_gc_arena_restore(mrb, ai);
    free(text);
    return 0;
}
