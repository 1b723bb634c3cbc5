// Byte helpers shared by every layer: big-endian gets and puts for files,
// wires and bytecode operands, and the rule of the internal four-byte
// character.
//
// The internal text form holds single bytes and four-byte characters: the
// lead byte 0x9B and three bytes that are never 0. A lead whose three bytes
// are not all there (a zero among them, or the end of the text) starts no
// character. All of these are inline: the interpreter's handlers and the
// text scanners call them per byte.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- big-endian ----
inline uint32_t al_get_be16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) << 8 | b[1];
}
inline uint32_t al_get_be24(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
}
inline uint32_t al_get_be32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
inline void al_put_be16(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}
inline void al_put_be32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}

// ---- the four-byte character ----
inline constexpr unsigned char AL_QUAD_LEAD = 0x9B;

inline bool al_quad_lead(unsigned char c) { return c == AL_QUAD_LEAD; }
inline bool al_quad_lead(char c) { return static_cast<unsigned char>(c) == AL_QUAD_LEAD; }
// True when a whole four-byte character starts at p: the lead and three
// non-zero bytes (p must allow reading up to the first zero among them).
inline bool al_quad_at(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return b[0] == AL_QUAD_LEAD && b[1] && b[2] && b[3];
}
// The wide value of the four-byte character at p (0x9B in the top byte).
inline uint32_t al_quad_value(const void* p) { return al_get_be32(p); }
// The length of text[0..n) without a four-byte character that its end cut:
// the position of a lead among the last three bytes, else n.
inline size_t al_quad_cut(const char* text, size_t n) {
  for (size_t back = 1; back <= 3 && back <= n; back++)
    if (al_quad_lead(text[n - back])) return n - back;
  return n;
}

// A buffer in the program's scrambled form: at least 5 bytes, the first
// four with the high bit set.
inline int al_is_scrambled(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  return n >= 5 && (b[0] & b[1] & b[2] & b[3] & 0x80) != 0;
}
