// Byte helpers of the protocol tests: building expected wire bytes and
// running encoders and decoders over memory streams.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"

using bytes = std::vector<uint8_t>;

struct wire {
  bytes b;
  wire& u8(uint32_t v) { b.push_back(uint8_t(v)); return *this; }
  wire& u16(uint32_t v) { return u8(v >> 8).u8(v); }
  wire& u32(uint32_t v) { return u16(v >> 16).u16(v); }
  wire& str(const std::string& s) { raw(s); return u8(0); }
  wire& raw(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  wire& raw(const bytes& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  wire& fill(size_t n, uint8_t v) { b.insert(b.end(), n, v); return *this; }
};

// What a function writes on a growing memory stream.
template <class F>
bytes written(F&& f) {
  al_stream* s = smemopen_grow("w+", 0, 0);
  f(s);
  sflush(s);
  uint8_t* data = nullptr;
  size_t len = 0;
  bytes out;
  if (smem_buffer(s, &data, &len) == 0 && data) out.assign(data, data + len);
  sclose(s);
  return out;
}

// A read stream over a copy of the bytes; the copy lives with the holder.
struct reader {
  bytes data;
  al_stream* s;
  explicit reader(bytes d) : data(std::move(d)), s(smemopen(data.empty() ? nullptr : data.data(), data.size(), "r")) {}
  ~reader() { sclose(s); }
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;
};
