// Fuzz target: arbitrary bytes through the scene stream reader, which must hand over only whole
// records and never read past the end; every field handed over is read back.
#include <cstddef>
#include <cstdint>
#include "draw/scene_format.h"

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
    return checksum == 1 ? 1 : 0;
}
