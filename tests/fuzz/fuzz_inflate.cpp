// Fuzz target: arbitrary bytes through the zlib inflater, which must refuse damaged data and
// stop at its output limit without reading or writing outside its buffers.
#include <cstdint>
#include <SDL.h>
#include "natives/codegen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    unsigned char *out = nullptr;
    size_t out_len = 0;
    bool too_large = false;
    if (codegen_zlib_inflate(data, size, 16u << 20, &out, &out_len, &too_large)) SDL_free(out);
    return 0;
}
