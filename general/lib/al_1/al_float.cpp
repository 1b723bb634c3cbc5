// Little-endian float and double fields at unaligned addresses.
#include "general/lib/al_1/al_float.h"

#include <cstring>

// Shifting instead of copying makes the result independent of the host's byte order: 1.0f has the
// bits 0x3F800000 and is stored as 00 00 80 3F.
static void put_le(uint64_t bits, unsigned char* p, int n) {
  for (int i = 0; i < n; i++) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

static uint64_t get_le(const unsigned char* p, int n) {
  uint64_t v = 0;
  // Widened before the shift, because a promoted int cannot be shifted by up to 56 bits.
  for (int i = 0; i < n; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

void al_put_float(double value, void* dest) {
  float f = static_cast<float>(value);
  uint32_t bits;
  // memcpy moves the bit pattern unchanged; a cast would convert the number.
  memcpy(&bits, &f, sizeof bits);
  put_le(bits, static_cast<unsigned char*>(dest), 4);
}

float al_get_float(const void* src) {
  uint32_t bits = static_cast<uint32_t>(get_le(static_cast<const unsigned char*>(src), 4));
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

void al_put_double(double value, void* dest) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  put_le(bits, static_cast<unsigned char*>(dest), 8);
}

double al_get_double(const void* src) {
  uint64_t bits = get_le(static_cast<const unsigned char*>(src), 8);
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}
