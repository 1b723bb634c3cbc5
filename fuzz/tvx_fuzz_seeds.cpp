// Writes the seed corpus of the tvxdrv target: the seed request sequence
// whole, and each prefix of it.
//   tvx_fuzz_seeds DIR
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "peers/tvxdrv/tvx_fuzz.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: tvx_fuzz_seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  std::string all;
  int n = 0;
  for (const std::string& r : tvx_seed_requests()) {
    all += r;
    std::ofstream(dir + "/prefix" + std::to_string(n++), std::ios::binary) << all;
  }
  return 0;
}
