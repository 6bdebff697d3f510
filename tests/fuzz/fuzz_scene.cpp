// Fuzz target: arbitrary bytes through the scene stream reader, which must hand over only whole
// records and never read past the end; every field handed over is read back. Read again with
// every pass drawing nothing (its drawing records stepped over), it must end where and as the
// full read ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "scene/scene_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64_t checksum = 0;
    scene_read_each(data, size, [&](const scene_record &r) {
        checksum += (uint64_t)r.offset;
        if (!r.layout) return true;
        for (int32_t i = 0; i < r.field_count; i++) {
            const scene_value &v = r.fields[i];
            // Texts and byte blocks point into the input: touch every byte handed over.
            if (v.s && v.len > 0) {
                for (int32_t k = 0; k < v.len; k++) checksum += (uint8_t)v.s[k];
            }
            checksum += (uint64_t)v.i;
        }
        return true;
    });
    scene_read_result full = scene_read(data, size, nullptr, nullptr);
    scene_read_result stepped = scene_read_passes(data, size, nullptr, [](const scene_record *, void *) { return false; }, nullptr);
    if (stepped.status != full.status || stepped.offset != full.offset) abort();
    return checksum == 1 ? 1 : 0;
}
