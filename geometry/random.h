// The engine's random numbers: one MT19937 generator per Random object, behind Kernel#rand,
// Kernel#srand, Random and Array#shuffle. Seeded games replay the same sequence.
#pragma once
#include <cstdint>

enum { RANDOM_MT_N = 624, RANDOM_MT_UNSEEDED = 625 };

struct random_mt_state {
    uint64_t words[RANDOM_MT_N];   // 32-bit values
    uint32_t next_index;           // >= 624: regenerate before the next output; 625: never seeded
    double last_output;
    int64_t seed;
    uint8_t flags;                 // bit 0: a seed is recorded
};

// The standard MT19937 init_genrand; leaves the index at 624.
void random_init_genrand(random_mt_state *state, uint32_t seed);
// The standard MT19937 genrand_int32 (seeding with 5489 first when never seeded).
uint32_t random_genrand_int32(random_mt_state *state);
// Saturating conversion of a finite double to a 64-bit integer, truncated toward zero.
int64_t random_double_to_int64(double d);
