// The GIF codec, with giflib as the independent reader and writer. Images
// are made here, by giflib or by our encoder; none is committed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ui/lib/ds_1/ds_gif.h"
#include "ui/lib/ds_1/tests/giflib_mem.h"

namespace {

using bytes = std::vector<uint8_t>;

// ---- giflib ----

// What giflib reads of the first image.
struct oracle {
  bool ok = false;
  // A transparent of -1 means the image names no transparent index. It stays so when there is no
  // graphic-control extension, which lets it be compared directly with what our decoder reports.
  int width = 0, height = 0, colours = 0, transparent = -1;
  bytes pixels;              // display order
  std::vector<uint32_t> palette;  // the image's table (local, else global)
};

// DGifSlurp reads the whole file and puts interlaced rows back in display order, so the pixels
// compare directly with our decoder's. A failure to open, a failed slurp or a file without images
// leaves ok false and the other fields at their defaults.
oracle giflib_read(const bytes& d) {
  oracle o;
  giflib_in m{&d};
  int err = 0;
  GifFileType* g = DGifOpen(&m, giflib_read_mem, &err);
  if (!g) return o;
  if (DGifSlurp(g) == GIF_OK && g->ImageCount > 0) {
    const SavedImage& si = g->SavedImages[0];
    o.ok = true;
    o.width = si.ImageDesc.Width;
    o.height = si.ImageDesc.Height;
    // Everything wanted is copied out of the giflib structures, because DGifCloseFile frees the
    // raster and the colour maps.
    o.pixels.assign(si.RasterBits, si.RasterBits + size_t(o.width) * o.height);
    // A local table takes the place of the global one for its image. With neither, colours stays 0
    // and the palette empty.
    const ColorMapObject* map = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap : g->SColorMap;
    if (map) {
      o.colours = map->ColorCount;
      for (int i = 0; i < map->ColorCount; i++)
        o.palette.push_back(uint32_t(map->Colors[i].Red) << 16 | uint32_t(map->Colors[i].Green) << 8 |
                            map->Colors[i].Blue);
    }
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(g, 0, &gcb) == GIF_OK) o.transparent = gcb.TransparentColor;
  }
  DGifCloseFile(g, &err);
  return o;
}

// The LZW codes of the first image as giflib reads them; -1 last when it
// found the end code.
std::vector<int> giflib_codes(const bytes& d) {
  // Walks the records by hand instead of slurping, since DGifSlurp returns pixels and hides the
  // codes. Clear codes are kept in the list, so their spacing can be measured. A file without a
  // readable image gives an empty list.
  std::vector<int> codes;
  giflib_in m{&d};
  int err = 0;
  GifFileType* g = DGifOpen(&m, giflib_read_mem, &err);
  if (!g) return codes;
  GifRecordType type;
  while (DGifGetRecordType(g, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
    // An extension's sub-blocks must all be read before the next record type can be, as giflib
    // reads the stream strictly forward.
    if (type == EXTENSION_RECORD_TYPE) {
      int ext;
      GifByteType* block;
      DGifGetExtension(g, &ext, &block);
      while (block) DGifGetExtensionNext(g, &block);
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(g) != GIF_OK) break;
    int code;
    while (DGifGetLZCodes(g, &code) == GIF_OK) {
      codes.push_back(code);
      if (code < 0) break;
    }
    break;
  }
  DGifCloseFile(g, &err);
  return codes;
}

// The tests fill this by position, as in {37, 29, pixels, 64, 0, true}, so a field added or moved
// in the middle silently changes what the later values mean.
struct giflib_image {
  int width, height;
  bytes pixels;  // display order
  int colours = 256;
  int local_colours = 0;  // a local table of this many colours
  bool interlace = false;
  const char* comment = nullptr;  // GIF89a: a comment first ...
  int transparent = -1;           // ... and a graphic-control extension
  // A size of 0 takes the image's own, so only tests that need a screen larger than the image set
  // these.
  int screen_width = 0, screen_height = 0;
};

// Each index adds 1 to red, 2 to green and 3 to blue, so index 16 with salt 0 is 0x102030. The
// salt shifts all three channels: salt 7 adds 0x696969, which tells a local table's entry from the
// global one at the same index.
uint32_t colour_of(int i, int salt) { return uint32_t(i * 0x010203 + salt * 0x0F0F0F) & 0xFFFFFF; }

// n must be a power of two from 2 to 256, since GifMakeMapObject returns null for other counts.
// The map holds its own copy of the colours, so the vector may go out of scope.
ColorMapObject* make_map(int n, int salt) {
  std::vector<GifColorType> c(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    uint32_t rgb = colour_of(i, salt);
    c[size_t(i)] = {GifByteType(rgb >> 16), GifByteType(rgb >> 8), GifByteType(rgb)};
  }
  return GifMakeMapObject(n, c.data());
}

bytes giflib_write(const giflib_image& im) {
  bytes out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, giflib_write_mem, &err);
  g->SWidth = im.screen_width ? im.screen_width : im.width;
  g->SHeight = im.screen_height ? im.screen_height : im.height;
  g->SColorResolution = 8;
  g->SBackGroundColor = 0;
  g->SColorMap = make_map(im.colours, 0);
  SavedImage* si = GifMakeSavedImage(g, nullptr);
  si->ImageDesc.Left = si->ImageDesc.Top = 0;
  si->ImageDesc.Width = im.width;
  si->ImageDesc.Height = im.height;
  si->ImageDesc.Interlace = im.interlace;
  // Salt 7 against the global table's 0 gives the two tables different colours, so a reader that
  // picks the wrong one is caught.
  si->ImageDesc.ColorMap = im.local_colours ? make_map(im.local_colours, 7) : nullptr;
  // The raster comes from malloc because giflib's clean-up of saved images releases it with free.
  // The rows go in as display order even for an interlaced image; giflib reorders them when it
  // writes.
  si->RasterBits = static_cast<GifByteType*>(std::malloc(im.pixels.size()));
  std::memcpy(si->RasterBits, im.pixels.data(), im.pixels.size());
  if (im.comment)
    GifAddExtensionBlock(&si->ExtensionBlockCount, &si->ExtensionBlocks, COMMENT_EXT_FUNC_CODE,
                         unsigned(std::strlen(im.comment)),
                         reinterpret_cast<unsigned char*>(const_cast<char*>(im.comment)));
  // Index 0 is a valid transparent colour, hence the test against 0 and not for non-zero. This
  // runs after the comment is added, so the extension list has the comment first and a reader must
  // get past it to find the transparency.
  if (im.transparent >= 0) {
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, im.transparent};
    EGifGCBToSavedExtension(&gcb, g, 0);
  }
  EXPECT_TRUE(giflib_spew(g));
  return out;
}

// ---- our codec ----

bytes encode(const std::vector<uint32_t>& palette, const bytes& pixels, int w, int h) {
  // The fixed part before the codes takes 792 bytes and a code has at most 12 bits, so two bytes a
  // pixel plus 1000 leaves room for the worst noise. The size variable carries the capacity in and
  // the length written out, and the buffer is then cut to that length.
  bytes out(1000 + pixels.size() * 2);
  int32_t size = int32_t(out.size());
  EXPECT_EQ(gif_encode(palette.data(), int32_t(palette.size()), pixels.data(), 0, w, h, out.data(), &size), 1);
  out.resize(size_t(size));
  return out;
}

struct decoded {
  // The tests expect 0 or 1 as a result and -1 or an index as transparency, so a -9 that survives
  // shows an output that was never set.
  int32_t result = -9, transparent = -9;
  std::vector<uint32_t> palette;
  bytes pixels;
};

// The hand-made images use only small indices, so this value in their buffers means a pixel that
// was not written.
constexpr uint8_t kUnwritten = 0xEE;

// Decodes into buffers of exactly the sizes given (so that ASan sees any
// write past them), the pixels pre-set to kUnwritten.
decoded decode(const bytes& d, size_t pixel_size, int32_t capacity = 256) {
  decoded r;
  // The preset has its top byte set, while colour_of masks to 24 bits. An entry that the decoder
  // leaves alone therefore cannot pass for an expected colour.
  r.palette.assign(size_t(capacity), 0xFFFFFFFF);
  r.pixels.assign(pixel_size, kUnwritten);
  bytes data(d);  // exact length too
  r.result = gif_decompress(data.data(), data.size(), r.palette.data(), capacity, r.pixels.data(), pixel_size,
                            &r.transparent);
  return r;
}

std::vector<uint32_t> palette_of(int n, int salt = 0) {
  std::vector<uint32_t> p;
  for (int i = 0; i < n; i++) p.push_back(colour_of(i, salt));
  return p;
}

// ---- images ----

bytes noise(size_t n, uint32_t seed, int colours = 256) {
  // The standard fixes the output of mt19937 for a given seed, and taking the remainder avoids the
  // library's distributions, whose results vary. The same seed thus gives the same image on every
  // platform.
  std::mt19937 rng(seed);
  bytes p(n);
  for (auto& b : p) b = uint8_t(rng() % uint32_t(colours));
  return p;
}

bytes pattern(int w, int h) {  // smooth bands with some noise, like a picture
  // Values stay within 0 to 50: up to 47 from the bands and up to 3 from the noise, so a table of
  // 64 holds them all. In an image of at most 7 by 5 the band term is 0, which leaves only the
  // values 0 to 3.
  bytes p(size_t(w) * h);
  std::mt19937 rng(5);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      p[size_t(y) * w + x] = uint8_t(((x / 7) ^ (y / 5)) % 48 + (rng() % 8 == 0 ? rng() % 4 : 0));
  return p;
}

// The generator takes the width and height and must return exactly w * h pixels, since the tests
// size the decode buffers from what it returns.
struct shape {
  const char* name;
  int w, h;
  std::function<bytes(int, int)> make;
};

const std::vector<shape>& shapes() {
  static const std::vector<shape> s = {
      {"one pixel", 1, 1, [](int, int) { return bytes{7}; }},
      {"one row", 300, 1, [](int w, int h) { return noise(size_t(w) * h, 1, 4); }},
      {"one column", 1, 300, [](int w, int h) { return noise(size_t(w) * h, 2, 4); }},
      {"widest row", 65535, 1, [](int w, int h) { return pattern(w, h); }},
      {"flat: long strings and repeats", 512, 512, [](int w, int h) { return bytes(size_t(w) * h, 3); }},
      {"two colours", 97, 61, [](int w, int h) {
         bytes p(size_t(w) * h);
         for (size_t i = 0; i < p.size(); i++) p[i] = uint8_t((i / 3 + i / 97) % 2);
         return p;
       }},
      {"pattern", 333, 201, [](int w, int h) { return pattern(w, h); }},
      {"noise: many clears", 256, 256, [](int w, int h) { return noise(size_t(w) * h, 3); }},
  };
  return s;
}

// ---- hand-made files ----

// A GIF built byte by byte: the cases that neither encoder writes.
struct gif_file {
  // The file so far. Each method appends to it and returns the object, so the order of the calls
  // is the order of the bytes. Nothing is checked, which is what lets the tests leave pieces out,
  // put stray bytes between them or cut them short.
  bytes b;

  gif_file& raw(std::initializer_list<int> v) {
    for (int x : v) b.push_back(uint8_t(x));
    return *this;
  }
  gif_file& le16(int v) { return raw({v & 0xFF, v >> 8}); }
  gif_file& table(int colours, int salt) {
    for (int i = 0; i < colours; i++) {
      uint32_t c = colour_of(i, salt);
      raw({int(c >> 16), int(c >> 8 & 0xFF), int(c & 0xFF)});
    }
    return *this;
  }
  // Signature and screen; a global table of 2^(bits+1) colours, none for -1.
  gif_file& screen(int w, int h, int bits = 1, const char* sig = "GIF89a") {
    b.insert(b.end(), sig, sig + 6);
    // Bit 7 of the packed byte says that a table follows and its low three bits give the size. The
    // default of 1 writes 0x81 and 2 << 1 = 4 colours, or 12 bytes.
    le16(w).le16(h).raw({bits < 0 ? 0 : 0x80 | bits, 0, 0});
    return bits < 0 ? *this : table(2 << bits, 0);
  }
  // Bit 0 of the flags says whether the index counts as transparent: gce(1, 2) makes index 2
  // transparent, while gce(0, 3) carries an index that must be ignored. The two zeros after the
  // flags are the delay.
  gif_file& gce(int flags, int index) { return raw({'!', 0xF9, 4, flags, 0, 0, index, 0}); }
  // In the packed byte, 0x80 announces a local table, 0x40 an interlaced image, and the low three
  // bits give the table size: 0x83 is 2 << 3 = 16 colours. Salt 9 keeps these colours apart from
  // the global ones.
  gif_file& image(int w, int h, int packed = 0) {
    raw({','}).le16(0).le16(0).le16(w).le16(h).raw({packed});
    return packed & 0x80 ? table(2 << (packed & 7), 9) : *this;
  }
  // Code size, the codes (value, width) least significant bit first in
  // sub-blocks of 255, and the terminator unless told otherwise.
  gif_file& codes(int code_size, std::initializer_list<std::pair<int, int>> cs, bool terminator = true) {
    bytes data;
    // Codes enter above the bits still waiting and whole bytes leave from the bottom. Codes 4, 1,
    // 2 and 3 at 3 bits and then 5 at 4 bits make 16 bits, the bytes 8C 56. The caller gives each
    // width, so it must widen codes where a decoder would.
    uint32_t acc = 0;
    int bits = 0;
    for (auto [c, w] : cs) {
      acc |= uint32_t(c) << bits;
      bits += w;
      for (; bits >= 8; bits -= 8, acc >>= 8) data.push_back(uint8_t(acc));
    }
    // A last partial byte is filled up with zero bits.
    if (bits) data.push_back(uint8_t(acc));
    raw({code_size});
    for (size_t i = 0; i < data.size(); i += 255) {
      size_t n = std::min<size_t>(255, data.size() - i);
      b.push_back(uint8_t(n));
      b.insert(b.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    // Without the terminator the file stops right after the last sub-block, as if the data had
    // been cut there.
    return terminator ? raw({0}) : *this;
  }
  gif_file& trailer() { return raw({';'}); }
};

// Code size 2: clear 4, end 5, codes from 6, 3 bits until code 8 is next.
constexpr int C = 4, E = 5;
// Good only while the next free entry is below 8. After clear, 1, 2 and 3 the entries 6 and 7 are
// taken, so the end code must be written as {E, 4}.
std::pair<int, int> c3(int c) { return {c, 3}; }

// ---- the encoder's bytes ----

TEST(GifEncode, OneByOneImageByHand) {
  // Codes 256 (clear), 0, 257 (end), 9 bits each, least significant bit
  // first: bit 8 set, bits 9-17 clear, bits 18 and 26 set -> 00 01 04 04.
  bytes expect = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0xE7, 0, 0};
  // The palette's single colour fills all 256 entries of the table.
  for (int i = 0; i < 256; i++) expect.insert(expect.end(), {0x12, 0x34, 0x56});
  expect.insert(expect.end(), {',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 8, 4, 0x00, 0x01, 0x04, 0x04, 0, ';'});
  EXPECT_EQ(encode({0x123456}, {0}, 1, 1), expect);
}

TEST(GifEncode, PaletteRepeatsThroughAllEntries) {
  bytes g = encode({0xFF0000, 0x00FF80}, bytes(6, 1), 3, 2);
  // 13 bytes of signature and screen, then 256 entries of 3 bytes. The image descriptor therefore
  // starts at 781, and the first sub-block at 792 after ten bytes of descriptor and the code size.
  ASSERT_GT(g.size(), 13u + 768u);
  EXPECT_EQ(bytes(g.begin() + 6, g.begin() + 13), (bytes{3, 0, 2, 0, 0xE7, 0, 0}));
  for (int i = 0; i < 256; i++) {
    bytes entry(g.begin() + 13 + 3 * i, g.begin() + 16 + 3 * i);
    EXPECT_EQ(entry, i % 2 ? (bytes{0x00, 0xFF, 0x80}) : (bytes{0xFF, 0x00, 0x00})) << "entry " << i;
  }
  EXPECT_EQ(bytes(g.begin() + 781, g.begin() + 792), (bytes{',', 0, 0, 0, 0, 3, 0, 2, 0, 0, 8}));
  // Three colours do not divide 256: the last entry is the first colour.
  bytes t = encode({1, 2, 3}, {0}, 1, 1);
  // Entry 255 starts at 3 * 255 = 765 in the table, and 255 % 3 is 0, so it holds colour 1.
  EXPECT_EQ(bytes(t.begin() + 13 + 765, t.begin() + 13 + 768), (bytes{0, 0, 1}));
}

TEST(GifEncode, OutputBufferTooSmallGivesZero) {
  bytes pixels = pattern(120, 90);
  bytes full = encode(palette_of(48), pixels, 120, 90);
  // Every capacity short of the image: in the header, at each sub-block
  // and in the tail.
  for (size_t cap = 0; cap < full.size(); cap += cap < 800 ? 37 : 1) {
    // The steps of 37 cover the fixed part; from 814 on each single size is tried. The buffer has
    // exactly the size claimed, so ASan sees a write past the capacity even when the encoder does
    // return 0.
    bytes out(cap);
    int32_t size = int32_t(cap);
    ASSERT_EQ(gif_encode(palette_of(48).data(), 48, pixels.data(), 0, 120, 90, out.data(), &size), 0) << cap;
    // A refusal leaves the caller's size as it was, so it must not be read as a length written.
    EXPECT_EQ(size, int32_t(cap));
  }
  bytes out(full.size());
  int32_t size = int32_t(full.size());
  EXPECT_EQ(gif_encode(palette_of(48).data(), 48, pixels.data(), 0, 120, 90, out.data(), &size), 1);
  EXPECT_EQ(out, full);
}

TEST(GifEncode, RefusesWhatCannotBeEncoded) {
  struct row {
    // Sizes are 16-bit fields in the file, so 65536 is the first that does not fit; 65535 is
    // encoded among the shapes below.
    int32_t count, width, height;
  } rows[] = {{0, 1, 1}, {-1, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, -5, 1}, {1, 65536, 1}, {1, 1, 65536}};
  uint32_t pal[1] = {0};
  // Only 4 pixels exist, so the large sizes have to be refused before the pixels are read.
  bytes pixels(4, 0), out(4096);
  for (const row& r : rows) {
    int32_t size = 4096;
    EXPECT_EQ(gif_encode(pal, r.count, pixels.data(), 0, r.width, r.height, out.data(), &size), 0)
        << r.count << " " << r.width << "x" << r.height;
    EXPECT_EQ(size, 4096);
  }
}

// The clear code first and then only when the table is full: 3839 codes
// after each clear (entries 258 to 4095, and the code that fills it).
TEST(GifEncode, ClearsOnlyWhenTheTableIsFull) {
  bytes pixels = noise(256 * 256, 3);
  bytes g = encode(palette_of(256), pixels, 256, 256);
  std::vector<int> codes = giflib_codes(g);
  ASSERT_GT(codes.size(), 3u * 3840);
  std::vector<size_t> clears;
  for (size_t i = 0; i < codes.size(); i++)
    if (codes[i] == 256) clears.push_back(i);
  ASSERT_GE(clears.size(), 3u);
  EXPECT_EQ(clears[0], 0u);
  // Entries 258 to 4095 are 3838, and the first code after a clear adds none, so 3839 codes fill
  // the table. With the clear code itself the distance is 3840.
  for (size_t k = 1; k < clears.size(); k++) EXPECT_EQ(clears[k] - clears[k - 1], 3840u) << "clear " << k;
  // The last stretch holds at most the clear code, 3839 codes and the end code, 3841 in all.
  EXPECT_LE(codes.size() - clears.back(), 3841u);
  EXPECT_EQ(codes.back(), -1);
  oracle o = giflib_read(g);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.pixels, pixels);
}

TEST(GifEncode, SubBlocksOf254Bytes) {
  bytes pixels = pattern(400, 300);
  bytes g = encode(palette_of(48), pixels, 400, 300);
  // The length byte of the first sub-block: 13 + 768 + 10 + 1. Each full block then moves the
  // position on by its length byte and 254 data bytes.
  size_t pos = 792, blocks = 0;
  while (g.at(pos) == 254) pos += 255, blocks++;
  EXPECT_GT(blocks, 20u);
  ASSERT_GT(g.at(pos), 0);
  pos += g[pos] + 1u;  // the last, shorter one
  EXPECT_EQ(bytes(g.begin() + long(pos), g.end()), (bytes{0, ';'}));
  oracle o = giflib_read(g);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.pixels, pixels);
  EXPECT_EQ(o.palette, [] {
    std::vector<uint32_t> p;
    // The 48 colours start again at entry 48, so pattern values of 48 to 50 still have a colour.
    for (int i = 0; i < 256; i++) p.push_back(colour_of(i % 48, 0));
    return p;
  }());
}

// ---- both ways against giflib ----

TEST(GifRoundTrip, OursAndGiflibAgree) {
  for (const shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    bytes pixels = s.make(s.w, s.h);
    size_t n = pixels.size();
    bytes ours = encode(palette_of(256), pixels, s.w, s.h);
    int32_t colours, w, h;
    ASSERT_EQ(gif_get_info(ours.data(), ours.size(), &colours, &w, &h), 1);
    EXPECT_EQ(colours, 256);
    EXPECT_EQ(w, s.w);
    EXPECT_EQ(h, s.h);
    decoded d = decode(ours, n);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.pixels, pixels);
    // The whole palette is compared, so the encoder's table must come back unchanged in all 256
    // entries.
    EXPECT_EQ(d.palette, palette_of(256));
    EXPECT_EQ(d.transparent, -1);
    oracle o = giflib_read(ours);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.pixels, pixels);

    bytes theirs = giflib_write({s.w, s.h, pixels});
    decoded t = decode(theirs, n);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.pixels, pixels);
  }
}

// Files giflib writes, read by both.
TEST(GifDecode, GiflibFilesReadAsGiflibReadsThem) {
  struct row {
    const char* name;
    giflib_image im;
    // The count that the header reader must report: the local table's when the image has one, else
    // the global table's.
    int info_colours;
  } rows[] = {
      {"interlaced", {37, 29, pattern(37, 29), 64, 0, true}, 64},
      {"interlaced, 1 row", {5, 1, noise(5, 9, 4), 4, 0, true}, 4},
      {"local table of 16 under a global of 256", {40, 30, noise(1200, 4, 16), 256, 16}, 16},
      {"GIF89a, comment first, transparency", {20, 10, noise(200, 5), 256, 0, false, "made by a test", 5, 64, 48},
       256},
      {"GIF89a, interlaced, local table, transparency", {31, 17, noise(527, 6, 16), 256, 16, true, "x", 0}, 16},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bytes g = giflib_write(r.im);
    oracle o = giflib_read(g);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.pixels, r.im.pixels);  // giflib itself round-trips
    int32_t colours, w, h;
    ASSERT_EQ(gif_get_info(g.data(), g.size(), &colours, &w, &h), 1);
    EXPECT_EQ(colours, r.info_colours);
    EXPECT_EQ(w, r.im.width);  // the image's, not the screen's
    EXPECT_EQ(h, r.im.height);
    decoded d = decode(g, o.pixels.size());
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.pixels, o.pixels);
    EXPECT_EQ(d.transparent, o.transparent);
    // Only the first o.colours entries belong to the image's table. The decoder was given room for
    // 256, so what follows them is checked apart from this.
    EXPECT_EQ(std::vector<uint32_t>(d.palette.begin(), d.palette.begin() + o.colours), o.palette);
    if (r.im.local_colours) {  // the rest of the palette is the global table's
      EXPECT_EQ(d.palette[16], colour_of(16, 0));
      EXPECT_EQ(d.palette[255], colour_of(255, 0));
    }
  }
}

// Rows of a 10-row interlaced image come in the order 0, 8, 4, 2, 6, 1, 3,
// 5, 7, 9: stream row k holds the value k.
TEST(GifDecode, InterlacedRowsInPassOrder) {
  bytes g;
  int err = 0;
  GifFileType* f = EGifOpen(&g, giflib_write_mem, &err);
  ColorMapObject* map = make_map(16, 0);
  ASSERT_EQ(EGifPutScreenDesc(f, 2, 10, 8, 0, map), GIF_OK);  // takes a copy
  GifFreeMapObject(map);
  ColorMapObject* none = nullptr;
  ASSERT_EQ(EGifPutImageDesc(f, 0, 0, 2, 10, true, none), GIF_OK);
  for (int k = 0; k < 10; k++) {
    // EGifPutLine writes rows as they come and does no reordering, unlike the writer above, so the
    // test decides the stream order itself.
    GifPixelType line[2] = {GifPixelType(k), GifPixelType(k)};
    ASSERT_EQ(EGifPutLine(f, line, 2), GIF_OK);
  }
  EGifCloseFile(f, &err);
  // Row 1 of the picture is sixth in the stream and holds 5; row 8 is second and holds 1.
  bytes display = {0, 0, 5, 5, 3, 3, 6, 6, 2, 2, 7, 7, 4, 4, 8, 8, 1, 1, 9, 9};
  // giflib confirms the expected order first, so it does not rest on this list alone.
  EXPECT_EQ(giflib_read(g).pixels, display);
  decoded d = decode(g, 20);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.pixels, display);
  // A buffer of three rows and a half takes what fits; nothing is written
  // past it.
  decoded part = decode(g, 7);
  EXPECT_EQ(part.result, 1);
  EXPECT_EQ(part.pixels, bytes(display.begin(), display.begin() + 7));
}

// ---- the edge list, on files made by hand ----

TEST(GifDecode, EdgeCases) {
  const bytes none;
  struct row {
    const char* name;
    bytes file;
    // May be smaller or larger than the image. With codes 1, 6, 1, where 6 stands for two pixels,
    // a buffer of 2 has one place left when 6 arrives, so decoding fails and none of that string
    // is written; a buffer of 3 is filled exactly and succeeds.
    size_t pixel_size;
    // Room in the palette, in colours. 4 is exactly the table that screen() writes by default, and
    // a table of 8 against it must be refused.
    int32_t capacity;
    // An end code or a terminator before the last pixel still counts as success. Data that stop
    // without a terminator give 0, though the pixels decoded until then stay in the buffer.
    int32_t result;
    bytes pixels;  // the buffer afterwards (0xEE: not written)
    int32_t transparent = -1;
  } rows[] = {
      {"three pixels", gif_file().screen(3, 1).image(3, 1).codes(2, {c3(C), c3(1), c3(2), c3(3), {E, 4}}).trailer().b,
       3, 4, 1, {1, 2, 3}},
      {"GIF87a", gif_file().screen(1, 1, 1, "GIF87a").image(1, 1).codes(2, {c3(C), c3(2), c3(E)}).b, 1, 4, 1, {2}},
      {"GIF88a is no GIF", gif_file().screen(1, 1, 1, "GIF88a").image(1, 1).codes(2, {c3(C), c3(2), c3(E)}).b, 1,
       4, 0, {0xEE}},
      {"no clear code first", gif_file().screen(2, 1).image(2, 1).codes(2, {c3(3), c3(1), c3(E)}).b, 2, 4, 1,
       {3, 1}},
      {"zero bytes between blocks are skipped",
       gif_file().screen(1, 1).raw({0, 0}).gce(1, 2).raw({0}).image(1, 1).codes(2, {c3(C), c3(1), c3(E)}).b, 1, 4,
       1, {1}, 2},
      {"a stray byte before the image ends with nothing decoded",
       gif_file().screen(1, 1).gce(1, 3).raw({'x'}).image(1, 1).codes(2, {c3(C), c3(1), c3(E)}).b, 1, 4, 1, {0xEE},
       3},
      {"header and trailer only", gif_file().screen(1, 1).trailer().b, 1, 4, 1, {0xEE}},
      {"no global table", gif_file().screen(2, 1, -1).image(2, 1).codes(2, {c3(C), c3(1), c3(0), c3(E)}).b, 2, 0,
       1, {1, 0}},
      {"transparency bit clear", gif_file().screen(1, 1).gce(0, 3).image(1, 1).codes(2, {c3(C), c3(1), c3(E)}).b,
       1, 4, 1, {1}, -1},
      {"application and comment extensions are skipped",
       gif_file()
           .screen(1, 1)
           .raw({'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0})
           .raw({'!', 0xFE, 2, ',', ',', 0})
           .image(1, 1)
           .codes(2, {c3(C), c3(1), c3(E)})
           .b,
       1, 4, 1, {1}},
      {"the next free code is the previous string and its first byte",
       gif_file().screen(3, 1).image(3, 1).codes(2, {c3(C), c3(2), c3(6), c3(E)}).b, 3, 4, 1, {2, 2, 2}},
      {"a code above the next free code",
       gif_file().screen(3, 1).image(3, 1).codes(2, {c3(C), c3(2), c3(7), c3(E)}).b, 3, 4, 0, {2, 0xEE, 0xEE}},
      {"the next free code right after a clear",
       gif_file().screen(3, 1).image(3, 1).codes(2, {c3(C), c3(6), c3(E)}).b, 3, 4, 0, {0xEE, 0xEE, 0xEE}},
      {"an end code before the last pixel", gif_file().screen(4, 1).image(4, 1).codes(2, {c3(C), c3(1), c3(E)}).b,
       4, 4, 1, {1, 0xEE, 0xEE, 0xEE}},
      {"the sub-blocks end before the last pixel", gif_file().screen(4, 1).image(4, 1).codes(2, {c3(C), c3(1)}).b, 4,
       4, 1, {1, 0xEE, 0xEE, 0xEE}},
      {"the data end inside the sub-blocks",  // 16 bits of codes, no padding
       gif_file().screen(8, 1).image(8, 1).codes(2, {c3(C), c3(1), c3(2), c3(1), {2, 4}}, false).b, 8, 4, 0,
       {1, 2, 1, 2, 0xEE, 0xEE, 0xEE, 0xEE}},
      // 1111 is coded 1, 6 (11), 1; the code after entry 7 is 4 bits wide.
      {"a string past a buffer smaller than the image",
       gif_file().screen(4, 1).image(4, 1).codes(2, {c3(C), c3(1), c3(6), c3(1), {E, 4}}).b, 2, 4, 0, {1, 0xEE}},
      {"a buffer smaller than the image, filled exactly",
       gif_file().screen(4, 1).image(4, 1).codes(2, {c3(C), c3(1), c3(6), c3(1), {E, 4}}).b, 3, 4, 1, {1, 1, 1}},
      {"no more than width x height pixels",
       gif_file().screen(2, 1).image(2, 1).codes(2, {c3(C), c3(1), c3(6), c3(1), {E, 4}}).b, 6, 4, 1,
       {1, 1, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"... also interlaced",
       gif_file().screen(1, 2).image(1, 2, 0x40).codes(2, {c3(C), c3(1), c3(6), c3(1), {E, 4}}).b, 6, 4, 1,
       {1, 1, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"an empty image", gif_file().screen(0, 0).image(0, 3).codes(2, {c3(C), c3(E)}).b, 2, 4, 1, {0xEE, 0xEE}},
      {"a global table larger than the palette",
       gif_file().screen(1, 1, 2).image(1, 1).codes(2, {c3(C), c3(1), c3(E)}).b, 1, 4, 0, {0xEE}},
      {"a local table larger than the palette",
       gif_file().screen(1, 1, 0).image(1, 1, 0x82).codes(2, {c3(C), c3(1), c3(E)}).b, 1, 4, 0, {0xEE}},
      {"code size 0", gif_file().screen(1, 1).image(1, 1).codes(0, {{1, 1}, {0, 1}, {2, 2}}).b, 1, 4, 0, {0xEE}},
      {"code size 9", gif_file().screen(1, 1).image(1, 1).codes(9, {{512, 10}, {1, 10}, {513, 10}}).b, 1, 4, 0,
       {0xEE}},
      {"code size 1", gif_file().screen(3, 1, 0).image(3, 1).codes(1, {{2, 2}, {1, 2}, {0, 3}, {1, 3}, {3, 3}}).b, 3,
       2, 1, {1, 0, 1}},
      {"cut in the colour table", [] {
         // The file ends with its colour table here, so this removes the blue byte of the last
         // colour.
         bytes b = gif_file().screen(1, 1, 1).b;
         b.pop_back();
         return b;
       }(),
       1, 4, 0, {0xEE}},
      {"cut in an extension", gif_file().screen(1, 1).raw({'!', 0xFE, 5, 'a'}).b, 1, 4, 0, {0xEE}},
      {"cut in the image descriptor", gif_file().screen(1, 1).raw({',', 0, 0, 0, 0, 1, 0, 1, 0}).b, 1, 4, 0,
       {0xEE}},
      {"cut before the code size", gif_file().screen(1, 1).image(1, 1).b, 1, 4, 0, {0xEE}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    decoded d = decode(r.file, r.pixel_size, r.capacity);
    EXPECT_EQ(d.result, r.result);
    EXPECT_EQ(d.pixels, r.pixels);
    // The transparent index is compared only after a success.
    if (r.result == 1) {
      EXPECT_EQ(d.transparent, r.transparent);
    }
  }
}

TEST(GifDecode, PaletteCapacity) {
  bytes g = giflib_write({4, 4, noise(16, 7, 4), 256});
  // The pixels use only indices 0 to 3, but the size of the table decides, not the colours in use.
  EXPECT_EQ(decode(g, 16, 16).result, 0);  // 256 global colours, room for 16
  EXPECT_EQ(decode(g, 16, 255).result, 0);
  EXPECT_EQ(decode(g, 16, 256).result, 1);
  bytes local = giflib_write({4, 4, noise(16, 7, 4), 4, 16});
  EXPECT_EQ(decode(local, 16, 8).result, 0);  // local 16 over global 4
  decoded d = decode(local, 16, 16);
  EXPECT_EQ(d.result, 1);
  // The 16 local colours cover all four global ones, so every entry carries salt 7.
  EXPECT_EQ(d.palette, palette_of(16, 7));
}

TEST(GifInfo, Header) {
  struct row {
    const char* name;
    bytes file;
    // The rows that expect 0 leave these at zero, and they are not compared then.
    int32_t result, colours, width, height;
  } rows[] = {
      {"global table", gif_file().screen(9, 8, 2).image(7, 6).b, 1, 8, 7, 6},
      {"local table over it", gif_file().screen(9, 8, 7).image(300, 2, 0x83).b, 1, 16, 300, 2},
      {"no table", gif_file().screen(9, 8, -1).image(65535, 1).b, 1, 0, 65535, 1},
      {"after a comment and zero bytes", gif_file().screen(90, 80).raw({'!', 0xFE, 1, 'c', 0, 0}).image(3, 4).b, 1,
       4, 3, 4},
      {"header and trailer only", gif_file().screen(1, 1).trailer().b, 0},
      {"a stray byte", gif_file().screen(1, 1).raw({7}).image(1, 1).b, 0},
      {"GIF88a", gif_file().screen(1, 1, 1, "GIF88a").image(1, 1).b, 0},
      {"six bytes", {'G', 'I', 'F', '8', '9', 'a'}, 0},
      {"cut in the image descriptor", gif_file().screen(1, 1).raw({',', 0, 0, 0, 0, 1, 0, 1, 0}).b, 0},
      {"a sub-block past the end", gif_file().screen(1, 1).raw({'!', 0xFE, 200, 'x'}).image(1, 1).b, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The builder's vector may hold spare capacity from its push_back calls. A copy normally has
    // none, so ASan can see a read past the end.
    bytes d(r.file);
    int32_t colours = -7, w = -7, h = -7;
    EXPECT_EQ(gif_get_info(d.data(), d.size(), &colours, &w, &h), r.result);
    if (r.result) {
      EXPECT_EQ((std::vector<int32_t>{colours, w, h}), (std::vector<int32_t>{r.colours, r.width, r.height}));
    }
  }
}

// ---- damaged data ----

// Every prefix of a file: 0, or 1 with every pixel right (the end code and
// the trailer may be missing); 0 for every prefix that cuts pixel codes.
TEST(GifDecode, TruncatedDataGivesZero) {
  bytes pixels = pattern(23, 19);
  std::vector<std::pair<const char*, bytes>> files = {
      {"ours", encode(palette_of(48), pixels, 23, 19)},
      {"giflib, interlaced", giflib_write({23, 19, pixels, 64, 0, true, "note", 3})},
  };
  for (const auto& [name, full] : files) {
    SCOPED_TRACE(name);
    std::string infos;
    for (size_t n = 0; n < full.size(); n++) {
      bytes cut(full.begin(), full.begin() + long(n));
      decoded d = decode(cut, pixels.size());
      // With 6 or more bytes missing, pixel codes are lost and the result must be 0. With 1 to 5
      // missing, the cut may have taken only the end code, terminator and trailer, so a success is
      // allowed if every pixel is right.
      if (n + 6 <= full.size()) {
        ASSERT_EQ(d.result, 0) << n;
      } else if (d.result) {
        ASSERT_EQ(d.pixels, pixels) << n;
      }
      int32_t c, w, h;
      // One digit for each prefix length, so the position of a digit in the string is the number
      // of bytes the reader was given.
      infos.push_back(char('0' + gif_get_info(cut.data(), cut.size(), &c, &w, &h)));
    }
    // The header reader needs the image descriptor and no more.
    size_t first = infos.find('1');
    // Once a prefix is long enough, no longer one may fail.
    EXPECT_EQ(infos.find('0', first), std::string::npos);
    if (name == std::string("ours")) {
      // The prefix of 791 bytes ends with the image descriptor, just before the code size.
      EXPECT_EQ(first, 13u + 768 + 10);
    }
  }
}

TEST(GifDecode, GarbageIsNoImage) {
  std::mt19937 rng(11);
  for (int i = 0; i < 300; i++) {
    bytes junk = noise(size_t(i * 7 % 1000), uint32_t(rng()));
    int32_t c, w, h;
    EXPECT_EQ(gif_get_info(junk.data(), junk.size(), &c, &w, &h), 0);
    EXPECT_EQ(decode(junk, 64).result, 0);
  }
  // A sound header over garbage: whatever the result, the buffers hold.
  for (int i = 0; i < 300; i++) {
    bytes g = gif_file().screen(8, 8).image(8, 8, i % 2 ? 0x40 : 0).b;
    bytes junk = noise(size_t(i * 13 % 700), uint32_t(rng()));
    // Code sizes from 2 to 8, so the garbage after it reaches the code reader and is not turned
    // away at the code size.
    junk.insert(junk.begin(), uint8_t(2 + i % 7));
    g.insert(g.end(), junk.begin(), junk.end());
    // The image has 64 pixels and the buffer 0 to 69 bytes, so it is at times too small, exact or
    // too large. The result is ignored on purpose; the call is there for ASan to watch.
    decode(g, size_t(i % 70));
  }
}

// Each byte of small files set to other values: both readers stay inside
// their buffers (ASan), and the decoder writes nothing past the image that
// the header reader reports.
TEST(GifDecode, MutatedFilesStayInBounds) {
  bytes pixels = pattern(6, 5);
  std::vector<bytes> files = {encode(palette_of(4), pixels, 6, 5),
                              giflib_write({6, 5, pixels, 64, 16, true, "c", 2, 9, 9})};
  for (const bytes& full : files) {
    for (size_t i = 0; i < full.size(); i++) {
      // The extremes, a flip of the lowest and of the highest bit, which changes sizes and flags,
      // and a comma, which can pass for the start of an image.
      for (uint8_t v : {uint8_t(0), uint8_t(0xFF), uint8_t(full[i] ^ 0x01), uint8_t(full[i] ^ 0x80), uint8_t(',')}) {
        bytes m(full);
        m[i] = v;
        int32_t c, w, h;
        int32_t info = gif_get_info(m.data(), m.size(), &c, &w, &h);
        decoded d = decode(m, 40, 64);
        // The width and height can be relied on only when the header reader succeeded. An intact
        // file has 30 pixels, so the last 10 of the 40 bytes must keep their preset value; a
        // mutated size of 40 pixels or more leaves nothing to check.
        if (info == 1 && d.result == 1) {
          for (size_t k = size_t(w) * size_t(h); k < 40; k++) ASSERT_EQ(d.pixels[k], kUnwritten) << i;
        }
      }
    }
  }
}

}  // namespace
