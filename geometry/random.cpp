// MT19937 behind Kernel#rand, Kernel#srand, Random and Array#shuffle (geometry/geometry_natives).
#include "geometry/random.h"

#include <cmath>
#include <cstdint>

// MT19937 keeps 624 words of state and hands them out one at a time, tempered. Seeding fills the
// words and leaves the index at the end, so the first draw regenerates the whole block before it
// reads anything. Equal seeds therefore give equal sequences. The double conversion stands apart
// and touches no generator state.
void random_init_genrand(random_mt_state *state, uint32_t seed)
{
    state->words[0] = seed;
    for (uint32_t i = 1; i < RANDOM_MT_N; i++) {
        uint32_t prev = (uint32_t)state->words[i - 1];
        state->words[i] = (uint32_t)(1812433253u * (prev ^ (prev >> 30)) + i);
    }
    state->next_index = RANDOM_MT_N;
}

static void random_twist(random_mt_state *state)
{
    const uint32_t upper = 0x80000000u, lower = 0x7fffffffu, matrix_a = 0x9908b0dfu;
    // The block is rewritten in place, so later steps read words already renewed: at i = 227 the
    // offset 397 wraps to word 0, which is new by then.
    for (int i = 0; i < RANDOM_MT_N; i++) {
        uint32_t y = ((uint32_t)state->words[i] & upper) | ((uint32_t)state->words[(i + 1) % RANDOM_MT_N] & lower);
        uint32_t next = (uint32_t)state->words[(i + 397) % RANDOM_MT_N] ^ (y >> 1);
        if (y & 1u) next ^= matrix_a;
        state->words[i] = next;
    }
    state->next_index = 0;
}

uint32_t random_genrand_int32(random_mt_state *state)
{
    if (state->next_index == RANDOM_MT_UNSEEDED) random_init_genrand(state, 5489u);
    if (state->next_index >= RANDOM_MT_N) random_twist(state);
    uint32_t y = (uint32_t)state->words[state->next_index++];
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= (y >> 18);
    state->last_output = y;
    return y;
}

int64_t random_double_to_int64(double d)
{
    if (std::isnan(d)) return 0;
    // As a double this literal rounds up to 2^63, one past INT64_MAX, so >= keeps that value from
    // the cast, where it would be undefined.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)d;
}
