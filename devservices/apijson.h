// JSON bodies of the development API read into Ruby values with cJSON. Integers keep all 64
// bits: cJSON reads every number as a double, so integer tokens are read again from the text.
#pragma once
#include <cstddef>
#include <mruby.h>

// The document's value (Hash, Array, String, Integer, Float, true, false, nil); nil when the
// text does not parse. Raises only when the interpreter runs out of memory.
mrb_value apijson_parse(mrb_state *mrb, const char *text, size_t len);
// FFI::Misc#api_parse_json(text).
void apijson_define_natives(mrb_state *mrb, struct RClass *misc);
