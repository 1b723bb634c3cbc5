// The GIF codec against giflib on 1024 x 768 images: decoding (ours into a
// given buffer, giflib's DGifSlurp from memory) and encoding (ours into a
// given buffer, giflib's EGifSpew into memory). Two images: "picture", a
// dithered photograph-like image of 256 colours, and "screen", flat areas
// and lines of 16 colours. Decoding runs on the file each encoder wrote.
// Bytes per second are of pixels.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ui/lib/ds_1/ds_gif.h"
#include "ui/lib/ds_1/tests/giflib_mem.h"

namespace {

using bytes = std::vector<uint8_t>;
// Both images, giflib's screen size and the decode buffers use these dimensions at one byte per
// pixel, so one image is 786432 bytes.
constexpr int W = 1024, H = 768;

bytes picture() {
  bytes p(size_t(W) * H);
  // A fixed seed gives the same pixels in every run, which keeps file sizes and timings
  // comparable.
  std::mt19937 rng(1);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      // Smooth gradients that wrap at 240: x = 300, y = 200 gives 30 + 20 + 60 + 28 = 138.
      int v = (x * x / 3000 + y * y / 2000 + x / 5 + y / 7) % 240;
      // About one pixel in three gets 0 to 4 added, which breaks up the repeats LZW would profit
      // from. The largest value is 239 + 4 = 243, so the cast to a byte loses nothing.
      if (rng() % 3 == 0) v += int(rng() % 5);
      p[size_t(y) * W + x] = uint8_t(v);
    }
  return p;
}

bytes screen() {
  bytes p(size_t(W) * H, 7);
  std::mt19937 rng(2);
  for (int k = 0; k < 60; k++) {  // windows with a frame and rows of "text"
    // The ranges keep each window inside the image without clipping: x0 + w is at most 823 + 199 =
    // 1022, and y0 + h at most 617 + 149 = 766.
    int x0 = int(rng() % (W - 200)), y0 = int(rng() % (H - 150)), w = 80 + int(rng() % 120), h = 40 + int(rng() % 110);
    uint8_t fill = uint8_t(rng() % 16), frame = uint8_t(rng() % 16);
    for (int y = y0; y < y0 + h; y++)
      for (int x = x0; x < x0 + w; x++) {
        bool edge = y == y0 || y == y0 + h - 1 || x == x0 || x == x0 + w - 1;
        bool text = (y - y0) % 12 < 8 && (y - y0) > 12 && ((x * 7 + y * 3) % 11 < 5);
        p[size_t(y) * W + x] = edge ? frame : text ? 0 : fill;
      }
  }
  return p;
}

const bytes& image(int which) {
  // Both images are made on the first call, whichever is asked for.
  static const bytes a = picture(), b = screen();
  return which ? b : a;
}

std::vector<uint32_t> palette() {
  std::vector<uint32_t> p;
  for (uint32_t i = 0; i < 256; i++) p.push_back(i * 0x010101u);
  // A grey ramp, with the index repeated in all three bytes: 0x80 becomes 0x808080. giflib_spew
  // builds the same ramp, so both encoders get equal colours.
  return p;
}

bytes ours(const bytes& pixels) {
  bytes out(1000 + pixels.size() * 2);
  // Passes the buffer's capacity in, here 1573864 bytes, and comes back as the length written, to
  // which the buffer is then cut.
  int32_t n = int32_t(out.size());
  gif_encode(palette().data(), 256, pixels.data(), 0, W, H, out.data(), &n);
  out.resize(size_t(n));
  return out;
}

// EGifSpew of the pixels into out (kept at its capacity).
bool giflib_spew(const bytes& pixels, bytes& out) {
  int err = 0;
  GifFileType* g = EGifOpen(&out, giflib_write_mem, &err);
  if (!g) return false;
  std::vector<GifColorType> c(256);
  for (int i = 0; i < 256; i++) c[size_t(i)] = {GifByteType(i), GifByteType(i), GifByteType(i)};
  g->SWidth = W;
  g->SHeight = H;
  g->SColorResolution = 8;
  g->SColorMap = GifMakeMapObject(256, c.data());
  SavedImage* si = GifMakeSavedImage(g, nullptr);
  // The image covers the whole screen, is not interlaced and has no colour map of its own, so the
  // screen's map applies.
  si->ImageDesc = {0, 0, W, H, false, nullptr};
  // Allocated with malloc because giflib releases rasters with free.
  si->RasterBits = static_cast<GifByteType*>(std::malloc(pixels.size()));
  std::memcpy(si->RasterBits, pixels.data(), pixels.size());
  // This is the overload taking a GifFileType, not a recursive call.
  return giflib_spew(g);
}

const bytes& file(int which, int writer) {
  static bytes f[2][2];
  // Files are encoded on first request and kept; an empty slot means not made yet. Writer 0 is our
  // encoder, 1 is giflib. The decoders ask before their loops, so encoding is not timed.
  bytes& b = f[which][writer];
  if (b.empty()) {
    if (writer == 0) b = ours(image(which));
    else giflib_spew(image(which), b);
  }
  return b;
}

void label(benchmark::State& state) {
  state.SetLabel(std::string(state.range(0) ? "screen" : "picture") + (state.range(1) ? ", giflib's file" : ", our file") +
                 ", " + std::to_string(file(int(state.range(0)), int(state.range(1))).size()) + " bytes");
  state.SetBytesProcessed(int64_t(state.iterations()) * W * H);
}

void BM_decode_ours(benchmark::State& state) {
  const bytes& f = file(int(state.range(0)), int(state.range(1)));
  bytes pixels(size_t(W) * H);
  std::vector<uint32_t> pal(256);
  for (auto _ : state) {
    int32_t t;
    if (gif_decompress(f.data(), f.size(), pal.data(), 256, pixels.data(), pixels.size(), &t) != 1)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  // GIF is lossless, so the last decode must equal the source image whichever encoder wrote the
  // file. Comparing after the loop keeps it out of the timing.
  if (pixels != image(int(state.range(0)))) state.SkipWithError("wrong pixels");
  label(state);
}

void BM_decode_giflib(benchmark::State& state) {
  const bytes& f = file(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    // A new reader in each iteration, so that decoding starts at the beginning of the file again.
    giflib_in m{&f};
    int err = 0;
    GifFileType* g = DGifOpen(&m, giflib_read_mem, &err);
    if (!g || DGifSlurp(g) != GIF_OK) state.SkipWithError("DGifSlurp failed");
    benchmark::DoNotOptimize(g->SavedImages[0].RasterBits);
    // Closing frees the decoded raster, so giflib's time includes its allocations, while ours
    // writes into one buffer reused throughout.
    DGifCloseFile(g, &err);
  }
  label(state);
}

void BM_encode_ours(benchmark::State& state) {
  const bytes& pixels = image(int(state.range(0)));
  std::vector<uint32_t> pal = palette();
  bytes out(1000 + pixels.size() * 2);
  int32_t n = 0;
  for (auto _ : state) {
    // The encoder overwrites n with the length written, so the capacity is set again each time;
    // otherwise the second iteration would offer only the first result's size.
    n = int32_t(out.size());
    if (gif_encode(pal.data(), 256, pixels.data(), 0, W, H, out.data(), &n) != 1) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(std::string(state.range(0) ? "screen" : "picture") + ", " + std::to_string(n) + " bytes");
  state.SetBytesProcessed(int64_t(state.iterations()) * W * H);
}

void BM_encode_giflib(benchmark::State& state) {
  const bytes& pixels = image(int(state.range(0)));
  bytes out;
  out.reserve(pixels.size() * 2);
  for (auto _ : state) {
    out.clear();
    if (!giflib_spew(pixels, out)) state.SkipWithError("EGifSpew failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(std::string(state.range(0) ? "screen" : "picture") + ", " + std::to_string(out.size()) + " bytes");
  state.SetBytesProcessed(int64_t(state.iterations()) * W * H);
}

}  // namespace

// The first argument picks the image and the second the writer of the file, giving four runs per
// decoder.
BENCHMARK(BM_decode_ours)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_giflib)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_giflib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
