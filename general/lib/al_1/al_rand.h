// The system's seeded pseudo-random generator: a 55-word lagged subtractive
// ring, a 256-word shuffle table refilled by a linear congruential step, and
// byte-wise output mixing, giving 23-bit values.
//
// Scrambled passwords carry their seed, and their readers (peers and stored
// files included) regenerate the same numbers, so the tables and constants
// below are a frozen format: never change them. The generator is not
// cryptographic; never use it for keys or tokens. One state per process,
// all zero until the first al_random_seed.
#pragma once

#include <cstdint>

// The frozen tables: seed table, linear congruential constants and output
// masks (16 groups of four disjoint byte masks covering all 32 bits).
extern const uint32_t al_random_seed_table[32];
extern const uint32_t al_random_lcg_mul;
extern const uint32_t al_random_lcg_add;
extern const uint32_t al_random_mask_table[16][4];

// (Re)starts the generator from the seed.
void al_random_seed(uint32_t seed);
// The next value, 0 to 0x7FFFFF.
uint32_t al_random();
// n - 1 - (al_random() mod n): a value 0 to n - 1 from one draw. n = 0
// gives 0 (and draws nothing).
uint32_t al_random_range(uint32_t n);
