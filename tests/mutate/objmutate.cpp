// objmutate IN OUTDIR FIRST COUNT: writes COUNT damaged copies of the object
// file IN as OUTDIR/m<k>, k = FIRST .. FIRST+COUNT-1. Copy k has 1 to 4
// random edits (seeded by k, so a copy can be made again), half of them in
// the code section, and its file checksum made to match again, so that the
// damage reaches the checks behind the sum. A test tool, not a product part.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "general/lib/al_1/al_bytes.h"
#include "logic/mir/mir/mr_object.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: objmutate IN OUTDIR FIRST COUNT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (good.size() < OBJ_HEADER_SIZE) {
    std::fprintf(stderr, "objmutate: %s is not an object\n", argv[1]);
    return 1;
  }
  const uint8_t* sec = good.data() + OBJH_SECTIONS + OBJS_CODE * OBJH_SECTION_ENTRY;
  uint32_t code_off = al_get_be32(sec), code_size = al_get_be32(sec + 4);
  if (!code_size || uint64_t(code_off) + code_size > good.size()) {
    std::fprintf(stderr, "objmutate: %s has no code\n", argv[1]);
    return 1;
  }
  unsigned long first = std::strtoul(argv[3], nullptr, 10), count = std::strtoul(argv[4], nullptr, 10);
  for (unsigned long k = first; k < first + count; k++) {
    std::mt19937 rng(uint32_t(k * 2654435761u + 12345));
    std::vector<uint8_t> f = good;
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; e++) {
      size_t at = rng() % 2 ? code_off + rng() % code_size : rng() % f.size();
      switch (rng() % 5) {
        case 0: f[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: f[at] = uint8_t(rng()); break;
        case 2: f[at] = 0; break;
        case 3: f[at] = 0xff; break;
        case 4: f[at] = uint8_t(f[at] + 1); break;
      }
    }
    object_reseal(f.data(), f.size());  // a broken section table keeps the old sum
    std::string out = std::string(argv[2]) + "/m" + std::to_string(k);
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    if (!o) {
      std::fprintf(stderr, "objmutate: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  return 0;
}
