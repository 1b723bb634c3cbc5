// objmutate IN OUTDIR FIRST COUNT [STEP]: writes COUNT damaged copies of the
// object file IN as OUTDIR/m<k>, k = FIRST, FIRST+STEP, ... (STEP default 1).
// Copy k has 1 to 4
// random edits (seeded by k, so a copy can be made again), half of them in
// the code section, and its file checksum made to match again, so that the
// damage reaches the checks behind the sum. For half of the copies of a
// release-61 file the edits are structure-aware instead (fuzz/object_mutator.h: opcodes
// swapped for others of their length, operands set to small values in
// range), so that the copy reads and runs into the verifier and the
// interpreter. A test tool, not a product part.
//
// A release-60 file (its first word 60) has no section table: its code
// follows the 18 header words, the checksum and the ident bytes, and its sum
// adds most bytes by their value. The sum is moved by each edited byte's
// change, which is exact for the header, the code, the names and the pool;
// an edit of a 16-bit field of a symbol record or a domain reference, which
// the sum counts by its value as a number, leaves the sum wrong (the loader
// then refuses the copy by its checksum).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/object_mutator.h"
#include "general/lib/al_1/al_bytes.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_object_r60.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: objmutate IN OUTDIR FIRST COUNT [STEP]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr size_t r60_sum_at = 4 * R60_HEADER_WORDS;
  bool r60 = good.size() >= r60_sum_at + 4 && al_get_be32(good.data()) == R60_RELEASE;
  if (!r60 && good.size() < OBJ_HEADER_SIZE) {
    std::fprintf(stderr, "objmutate: %s is not an object\n", argv[1]);
    return 1;
  }
  uint32_t code_off, code_size;
  if (r60) {
    code_off = uint32_t(r60_sum_at + 4 + al_get_be32(good.data() + 4 * 6));
    code_size = al_get_be32(good.data() + 4 * 7);
  } else {
    const uint8_t* sec = good.data() + OBJH_SECTIONS + int(OBJS_CODE) * OBJH_SECTION_ENTRY;
    code_off = al_get_be32(sec);
    code_size = al_get_be32(sec + 4);
  }
  if (!code_size || uint64_t(code_off) + code_size > good.size()) {
    std::fprintf(stderr, "objmutate: %s has no code\n", argv[1]);
    return 1;
  }
  unsigned long first = std::strtoul(argv[3], nullptr, 10), count = std::strtoul(argv[4], nullptr, 10);
  unsigned long step = argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 1;
  if (step == 0) step = 1;
  for (unsigned long k = first; k < first + count * step; k += step) {
    std::mt19937 rng(uint32_t(k * 2654435761u + 12345));
    std::vector<uint8_t> f = good;
    int edits = 1 + int(rng() % 4);
    bool structured = false;
    // Half the copies, picked by a hash of k (not its parity, which the
    // driver ties to the program and the worker).
    if (!r60 && (uint32_t(k * 2654435761u) >> 31))
      for (int e = 0; e < edits; e++) structured |= object_mutate_structure(f.data(), f.size(), rng());
    for (int e = 0; e < edits && !structured; e++) {
      size_t at = rng() % 2 ? code_off + rng() % code_size : rng() % f.size();
      switch (rng() % 5) {
        case 0: f[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: f[at] = uint8_t(rng()); break;
        case 2: f[at] = 0; break;
        case 3: f[at] = 0xff; break;
        case 4: f[at] = uint8_t(f[at] + 1); break;
      }
    }
    if (r60) {
      uint32_t sum = al_get_be32(f.data() + r60_sum_at);
      for (size_t i = 0; i < f.size(); i++)
        if (i < r60_sum_at || i >= r60_sum_at + 4) sum += uint32_t(f[i]) - uint32_t(good[i]);
      al_put_be32(f.data() + r60_sum_at, sum);
    } else if (!structured) {
      object_reseal(f.data(), f.size());  // a broken section table keeps the old sum
    }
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
