// libFuzzer target: the file server's request decoder.
#include <cstddef>
#include <cstdint>

#include "peers/fs/fs_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fs_fuzz_requests(data, size);
  return 0;
}
