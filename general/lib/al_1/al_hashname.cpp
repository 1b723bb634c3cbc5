// The seeded name hashes: a multiply-and-add over the bytes with the value
// complemented after every second character (every third for the last
// kind), the three kinds differing in the start and in that phase.
#include "general/lib/al_1/al_hashname.h"

namespace {

int32_t hash_with(const char* text, int32_t seed, uint32_t start, unsigned every, unsigned phase) {
  uint32_t h = start ^ static_cast<uint32_t>(seed);
  if (!text) text = "";
  for (unsigned i = 0; text[i]; i++) {
    h = h * 31u + static_cast<unsigned char>(text[i]);
    if (i % every == phase) h = ~h;
  }
  return static_cast<int32_t>(h & 0x7FFFFFFFu);
}

}  // namespace

int32_t al_hash_name(const char* text, int32_t seed) { return hash_with(text, seed, 0x2F1A5C3Bu, 2, 0); }
int32_t al_hash_name_b(const char* text, int32_t seed) { return hash_with(text, seed, 0x5D2C7E19u, 2, 1); }
int32_t al_hash_name_c(const char* text, int32_t seed) { return hash_with(text, seed, 0x1B3E4D27u, 3, 2); }
