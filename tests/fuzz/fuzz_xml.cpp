// Fuzz target: arbitrary bytes through the XML converter into Ruby values, which must never
// crash, hang or read outside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mruby.h>
#include "natives/xml_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static mrb_state *mrb = mrb_open();
    char *text = (char *)malloc(size + 1);
    if (!text) return 0;
    memcpy(text, data, size);
    text[size] = '\0';
    int ai = mrb_gc_arena_save(mrb);
    xml_json_parse_xml(mrb, text, size, (size & 1) != 0);
    mrb_gc_arena_restore(mrb, ai);
    free(text);
    return 0;
}
