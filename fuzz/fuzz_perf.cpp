// libFuzzer target of the performance block reader: the input is a block
// as the performance library lays it out; once it links, the run time's
// counters are opened, set and closed in it, instances of object 1 included.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "general/lib/al_1/al_perf.h"
#include "general/lib/al_1/al_perf_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int lock_fd = [] {
    char path[] = "/tmp/fuzz_perf_XXXXXX";
    int fd = mkstemp(path);
    unlink(path);
    setenv("ZRE_NAME", "Fuzz", 1);
    return fd;
  }();
  std::vector<uint8_t> block(data, data + size);  // exact: reads outside it are caught
  if (perf_link_memory(block.data(), block.size(), lock_fd)) {
    const int32_t pairs[][2] = {{0, 8}, {0, 9}, {0, 10}, {1, 11}, {1, 13}, {1, 14}};
    perf_counter_ref* refs[6];
    for (int i = 0; i < 6; i++) {
      refs[i] = perf_counter_open(pairs[i][0], pairs[i][1]);
      perf_counter_set(refs[i], 1);
    }
    for (perf_counter_ref* r : refs) perf_counter_close(r);
  }
  perf_reset_for_tests();
  return 0;
}
