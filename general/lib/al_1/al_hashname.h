// Three seeded 31-bit string hashes. They differ in their starting
// constant and in the phase of the complement step between characters; the
// built-in `ct` hands programs all three, so their values must never change.
#pragma once

#include <cstdint>

// The hash of the zero-terminated text under seed (null text: the empty one).
int32_t al_hash_name(const char* text, int32_t seed);
int32_t al_hash_name_b(const char* text, int32_t seed);
int32_t al_hash_name_c(const char* text, int32_t seed);
