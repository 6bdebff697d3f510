// What the fuzz targets that read text into Ruby values share: one interpreter kept for every
// input, and the input as a NUL-terminated copy of exactly its bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mruby.h>

inline mrb_state *fuzz_vm()
{
    static mrb_state *mrb = mrb_open();
    return mrb;
}

// A malloc'd copy with a NUL after the last byte (the caller frees it), or nullptr.
inline char *fuzz_text(const uint8_t *data, size_t size)
{
    char *text = (char *)malloc(size + 1);
    if (!text) return nullptr;
    memcpy(text, data, size);
    text[size] = '\0';
    return text;
}
