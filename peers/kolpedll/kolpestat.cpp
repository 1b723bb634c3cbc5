// kolpestat: the performance block from the command line, for tests and
// administrators.
//   kolpestat create                      make the block (as the library does)
//   kolpestat get OBJECT COUNTER [SLOT]   print one counter's value
//   kolpestat remove                      remove the block's name
//   kolpestat write FILE [VERSION]        write the library's block into a file
//                                         (seeds of the block reader's fuzzer)
// The block is the one kolpe_block_name() names (ZRE_PERF_DATA).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/os/os_shm.h"
#include "peers/kolpedll/kolpe_layout.h"

extern "C" int32_t CreateVeskPerformanceData();

static int usage(FILE* out = stderr) {
  std::fprintf(out, "usage: kolpestat create | get OBJECT COUNTER [SLOT] | remove | write FILE [VERSION]\n");
  return out == stdout ? 0 : 2;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return usage(stdout);
  if (argc < 2) return usage();
  std::string name = kolpe_block_name();
  if (std::strcmp(argv[1], "create") == 0) return CreateVeskPerformanceData() ? 0 : 1;
  if (std::strcmp(argv[1], "remove") == 0) return os_shm_remove(name.c_str()) == 0 ? 0 : 1;
  if (std::strcmp(argv[1], "write") == 0 && argc >= 3) {
    kolpe_spec spec = kolpe_standard_spec();
    if (argc > 3) spec.version = static_cast<uint32_t>(std::atoi(argv[3]));
    std::vector<uint8_t> block = kolpe_build(spec);
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) {
      std::perror(argv[2]);
      return 1;
    }
    bool ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
  }
  if (std::strcmp(argv[1], "get") != 0 || argc < 4) return usage();
  int fd = os_shm_open(name.c_str(), false, 0, nullptr);
  if (fd < 0) {
    std::perror(name.c_str());
    return 1;
  }
  int64_t size = os_shm_size(fd);
  void* map = size > 0 ? os_shm_map(fd, static_cast<size_t>(size), nullptr) : nullptr;
  close(fd);
  if (!map) {
    std::perror("map");
    return 1;
  }
  uint32_t value = 0;
  bool ok = kolpe_read(static_cast<const uint8_t*>(map), static_cast<size_t>(size),
                       static_cast<uint32_t>(std::atoi(argv[2])), static_cast<uint32_t>(std::atoi(argv[3])),
                       argc > 4 ? std::atoi(argv[4]) : -1, &value);
  os_shm_unmap(map, static_cast<size_t>(size));
  if (!ok) {
    std::fprintf(stderr, "kolpestat: no such counter\n");
    return 1;
  }
  std::printf("%u\n", value);
  return 0;
}
