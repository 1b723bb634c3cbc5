// libFuzzer target of the post-box message decoder: the input is one
// datagram as a post box receives it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "general/lib/al_1/al_mslot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MSLOT_MESSAGE_MAX) size = MSLOT_MESSAGE_MAX;  // what one receive takes
  std::vector<uint8_t> msg(data, data + size);
  int32_t kind;
  const char* text;
  size_t length;
  if (!mslot_decode(msg.data(), msg.size(), &kind, &text, &length)) return 0;
  // What is decoded encodes again to the same leading bytes.
  uint8_t again[MSLOT_MESSAGE_MAX];
  size_t n = mslot_encode(again, kind, text, length);
  if (n && std::memcmp(again, msg.data(), 4 + length) != 0) __builtin_trap();
  return 0;
}
