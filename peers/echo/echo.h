// The echo protocol: a request is a 32-bit big-endian length and that many
// bytes; the reply is the same request. A length of 0xFFFFFFFF asks the
// server to end (exit code 0).
#pragma once

#include <cstdint>
#include <vector>

#include "general/lib/al_1/al_stream.h"

// Serves one request from rd to wr; false when the server should end.
inline bool echo_serve_one(al_stream* rd, al_stream* wr, std::vector<uint8_t>& buf) {
  uint32_t n = sget_long(rd);
  if (n == 0xFFFFFFFFu) return false;
  buf.resize(n);
  if (n && sread(buf.data(), static_cast<int32_t>(n), rd) != static_cast<int32_t>(n)) return false;
  sput_long(wr, n);
  if (n) swrite(buf.data(), static_cast<int32_t>(n), wr);
  sflush(wr);
  return true;
}
