// Lagged subtractive generator with a shuffle table and output mixing.
#include "general/lib/al_1/al_rand.h"

// Fractional parts of the square roots of the first 32 primes.
const uint32_t al_random_seed_table[32] = {
    0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19,
    0xCBBB9D5D, 0x629A292A, 0x9159015A, 0x152FECD8, 0x67332667, 0x8EB44A87, 0xDB0C2E0D, 0x47B5481D,
    0xAE5F9156, 0xCF6C85D3, 0x2F73477D, 0x6D1826CA, 0x8B43D457, 0xE360B596, 0x1C456002, 0x6F196331,
    0xD94EBEB1, 0x0CC4A611, 0x261DC1F2, 0x5815A7BE, 0x70B7ED67, 0xA1513C69, 0x44F93635, 0x720DCDFD,
};
const uint32_t al_random_lcg_mul = 1664525u;
const uint32_t al_random_lcg_add = 1013904223u;
// Group g takes output byte j from byte sigma_g(j) of the shuffle word,
// sigma_g being the g-th permutation of four in lexicographic order, so that
// every output is a byte permutation of its word.
const uint32_t al_random_mask_table[16][4] = {
    {0xFFFFFFFF, 0x00000000, 0x00000000, 0x00000000},
    {0x0000FFFF, 0x00FF0000, 0x00000000, 0xFF000000},
    {0xFF0000FF, 0x0000FF00, 0x00000000, 0x00FF0000},
    {0x000000FF, 0x00FFFF00, 0xFF000000, 0x00000000},
    {0x000000FF, 0x00000000, 0x0000FF00, 0xFFFF0000},
    {0x00FF00FF, 0x00000000, 0xFF00FF00, 0x00000000},
    {0xFFFF0000, 0x000000FF, 0x00000000, 0x0000FF00},
    {0x00000000, 0x00FF00FF, 0x00000000, 0xFF00FF00},
    {0xFF000000, 0x0000FFFF, 0x00FF0000, 0x00000000},
    {0x00000000, 0xFFFFFFFF, 0x00000000, 0x00000000},
    {0x00000000, 0x000000FF, 0x00FFFF00, 0xFF000000},
    {0x00FF0000, 0xFF0000FF, 0x0000FF00, 0x00000000},
    {0xFF000000, 0x00000000, 0x000000FF, 0x00FFFF00},
    {0x00000000, 0x00FF0000, 0xFF0000FF, 0x0000FF00},
    {0xFF00FF00, 0x00000000, 0x00FF00FF, 0x00000000},
    {0x0000FF00, 0xFFFF0000, 0x000000FF, 0x00000000},
};

static uint32_t ring[55];
static uint32_t ring_index;
static uint32_t shuffle[256];
static uint32_t refill;

static uint32_t lcg(uint32_t x) { return x * al_random_lcg_mul + al_random_lcg_add; }
static uint32_t rotr(uint32_t w, int k) { return (w >> k) | (w << (32 - k)); }
static uint32_t rotl(uint32_t w, int k) { return (w << k) | (w >> (32 - k)); }

void al_random_seed(uint32_t seed) {
  uint32_t x = seed < 32 ? al_random_seed_table[seed] : al_random_seed_table[seed & 31] ^ seed;
  for (int i = 54; i >= 0; i--) ring[i] = x = lcg(x);
  for (int i = 255; i >= 0; i--) shuffle[i] = x = lcg(x);
  refill = x;
  ring_index = x % 55;
}

uint32_t al_random() {
  uint32_t i = ring_index;
  uint32_t partner = i >= 24 ? i - 24 : i + 21;  // 21, not 31: part of the format
  uint32_t a = ring[i] - ring[partner];
  ring[i] = a;
  ring_index = i + 1 == 55 ? 0 : i + 1;
  refill = lcg(refill);
  uint32_t slot = a >> 24;
  uint32_t w = shuffle[slot];
  shuffle[slot] = refill;
  const uint32_t* m = al_random_mask_table[(a & 0x3C) >> 2];
  uint32_t out = (w & m[0]) | (rotr(w, 8) & m[1]) | (rotl(w, 16) & m[2]) | (rotl(w, 8) & m[3]);
  return out & 0x7FFFFF;
}

uint32_t al_random_range(uint32_t n) {
  if (n == 0) return 0;
  uint32_t r = al_random();
  if (n < 0x7FFFFFF) {
    uint32_t t = (r / n + 1) * n;  // below 2^28: no wrap
    return t - r - 1;
  }
  return n - 1 - r % n;
}
