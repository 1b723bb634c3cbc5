// libFuzzer target: tvxdrv serving requests from memory, in an installation
// of its own under the temporary directory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "peers/tvxdrv/tvx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string zre = "/tmp/fuzz-tvxdrv-" + std::to_string(getpid());
  tvx_feed(zre, data, size);
  return 0;
}
