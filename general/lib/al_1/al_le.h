// Little-endian 32-bit words of layouts that other programs share (the
// performance block, post-box messages): read and written byte by byte, so
// that neither the host's order nor alignment matters.
#pragma once

#include <cstdint>

inline uint32_t al_get_le32(const void* at) {
  const uint8_t* p = static_cast<const uint8_t*>(at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void al_put_le32(void* at, uint32_t v) {
  uint8_t* p = static_cast<uint8_t*>(at);
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
