// libFuzzer target: the file layer's reply decoder, driven by the client
// script on a connection whose replies are the input.
#include <cstddef>
#include <cstdint>

#include "peers/fs/fs_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fs_fuzz_replies(data, size);
  return 0;
}
