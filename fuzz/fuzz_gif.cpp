// libFuzzer target: the GIF codec's readers over any bytes. The header
// reader and the decoder run on buffers of exactly the sizes they are given
// (the data, the pixels and the palette each a block of its own, so that
// ASan sees a step past any of them) and on short ones: a cut of the data,
// a pixel buffer smaller than the image, a palette of 16 entries. An image
// that decodes in full is encoded again and must decode to the same pixels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ui/lib/ds_1/ds_gif.h"

namespace {

constexpr size_t kMaxPixels = size_t(1) << 22;  // larger images get a short buffer

// A block of exactly n bytes (n may be 0) with ASan's bounds.
struct block {
  std::unique_ptr<uint8_t[]> p;
  size_t n;
  explicit block(size_t size) : p(new uint8_t[size ? size : 1]), n(size) {}
  block(const uint8_t* d, size_t size) : block(size) { if (size) std::memcpy(p.get(), d, size); }
};

int32_t decode(const block& data, int32_t capacity, size_t pixels, std::vector<uint8_t>* out,
               std::vector<uint32_t>* palette) {
  block pal(size_t(capacity) * sizeof(uint32_t));
  block px(pixels);
  std::memset(px.p.get(), 0xEE, px.n);
  int32_t transparent = -9;
  auto* words = reinterpret_cast<uint32_t*>(pal.p.get());
  int32_t r = gif_decompress(data.p.get(), data.n, words, capacity, px.p.get(), px.n, &transparent);
  if (r != 0 && r != 1) std::abort();
  if (r == 1 && (transparent < -1 || transparent > 255)) std::abort();
  if (out) out->assign(px.p.get(), px.p.get() + px.n);
  if (palette) palette->assign(words, words + capacity);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  block whole(data, size);
  int32_t colours = 0, width = 0, height = 0;
  int32_t info = gif_get_info(whole.p.get(), whole.n, &colours, &width, &height);
  if (info == 1 && (colours < 0 || colours > 256 || width < 0 || width > 65535 || height < 0 || height > 65535))
    std::abort();
  block half(data, size / 2);
  int32_t c2, w2, h2;
  gif_get_info(half.p.get(), half.n, &c2, &w2, &h2);

  size_t total = info == 1 ? size_t(width) * size_t(height) : 64;
  size_t exact = std::min(total, kMaxPixels);
  std::vector<uint8_t> pixels;
  std::vector<uint32_t> palette;
  int32_t full = decode(whole, 256, exact, &pixels, &palette);
  decode(whole, 16, exact, nullptr, nullptr);
  decode(whole, 256, exact / 2, nullptr, nullptr);
  decode(half, 256, exact, nullptr, nullptr);

  // Re-encoding: only an image whose pixels were all written (an early end
  // leaves some alone, and nothing else tells which), taken as none holding
  // the fill byte.
  if (full == 1 && info == 1 && width > 0 && height > 0 && exact == total) {
    if (std::find(pixels.begin(), pixels.end(), uint8_t(0xEE)) != pixels.end()) return 0;
    size_t cap = 800 + total * 2;
    block out(cap);
    int32_t n = int32_t(cap);
    if (gif_encode(palette.data(), 256, pixels.data(), 0, width, height, out.p.get(), &n) != 1) std::abort();
    block again(out.p.get(), size_t(n));
    std::vector<uint8_t> back;
    if (decode(again, 256, total, &back, nullptr) != 1 || back != pixels) std::abort();
  }
  return 0;
}
