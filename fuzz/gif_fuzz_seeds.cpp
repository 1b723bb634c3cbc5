// Writes the seed corpus of the GIF target with our encoder:
//   gif_fuzz_seeds DIR  ->  DIR/<name>.gif
// Small images of several kinds (one pixel, flat, two colours, a pattern,
// noise past the code table's clear), and copies of one made GIF89a with a
// comment and a transparency block, interlaced, or with a local table.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ui/lib/ds_1/ds_gif.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes encode(int w, int h, int colours, uint32_t seed, bool smooth) {
  std::vector<uint32_t> palette;
  for (int i = 0; i < colours; i++) palette.push_back(uint32_t(i) * 0x050301u & 0xFFFFFF);
  bytes pixels(size_t(w) * h);
  uint32_t x = seed;
  for (size_t i = 0; i < pixels.size(); i++) {
    x = x * 1103515245u + 12345u;
    pixels[i] = smooth ? uint8_t((i % size_t(w) / 3 + i / size_t(w) / 2) % size_t(colours)) : uint8_t((x >> 16) % uint32_t(colours));
  }
  bytes out(1000 + pixels.size() * 2);
  int32_t n = int32_t(out.size());
  if (!gif_encode(palette.data(), colours, pixels.data(), 0, w, h, out.data(), &n)) return {};
  out.resize(size_t(n));
  return out;
}

bool write(const std::string& dir, const char* name, const bytes& b) {
  std::ofstream f(dir + "/" + name + ".gif", std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return !b.empty() && bool(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gif_fuzz_seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  ::mkdir(dir.c_str(), 0755);
  bool ok = write(dir, "one_pixel", encode(1, 1, 1, 1, false)) && write(dir, "flat", encode(40, 30, 1, 1, false)) &&
            write(dir, "two_colours", encode(17, 9, 2, 2, false)) &&
            write(dir, "pattern", encode(64, 48, 48, 3, true)) && write(dir, "clears", encode(90, 90, 256, 4, false));

  // The 12 x 10 pattern, edited: 792 bytes of header, table and descriptor,
  // the descriptor's packed byte at 790.
  bytes base = encode(12, 10, 16, 5, true);
  bytes ext = base;
  ext[4] = '9';
  const uint8_t blocks[] = {'!', 0xFE, 4, 's', 'e', 'e', 'd', 0, '!', 0xF9, 4, 1, 0, 0, 3, 0};
  ext.insert(ext.begin() + 781, blocks, blocks + sizeof blocks);
  bytes interlaced = base;
  interlaced[790] = 0x40;
  bytes local = base;
  local[790] = 0x83;  // a local table of 16 taken from the global one
  local.insert(local.begin() + 791, base.begin() + 13, base.begin() + 13 + 48);
  ok = ok && write(dir, "gif89a_comment_transparency", ext) && write(dir, "interlaced", interlaced) &&
       write(dir, "local_table", local);
  return ok ? 0 : 1;
}
