// The GIF readers: the header reader and the LZW decoder of the first image.
#include <algorithm>
#include <cstring>

#include "ui/lib/ds_1/ds_gif.h"

namespace {

constexpr int kMaxCodes = 4096;  // codes are at most 12 bits

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// Colours of a table from a packed byte whose bit 7 says there is one.
int32_t table_colours(uint8_t packed) { return packed & 0x80 ? 2 << (packed & 7) : 0; }

// The signature and the logical screen descriptor; the global table's
// colours. The table itself starts at offset 13.
bool read_screen(const uint8_t* d, size_t n, int32_t* colours) {
  if (n < 13 || std::memcmp(d, "GIF8", 4) != 0 || (d[4] != '7' && d[4] != '9') || d[5] != 'a') return false;
  *colours = table_colours(d[10]);
  return true;
}

enum walk_end { WALK_IMAGE, WALK_OTHER, WALK_SHORT };

// Walks the blocks from pos up to the first image separator (pos is then
// on it): extensions are skipped with their sub-blocks, the fixed parts of
// the plain-text, graphic-control and application extensions first; zero
// bytes are skipped. A graphic-control extension with its transparency bit
// set gives *transparent (when asked for).
walk_end walk_blocks(const uint8_t* d, size_t n, size_t& pos, int32_t* transparent) {
  for (;;) {
    if (pos >= n) return WALK_SHORT;
    uint8_t b = d[pos];
    if (b == ',') return WALK_IMAGE;
    if (b == 0) {
      pos++;
      continue;
    }
    if (b != '!') return WALK_OTHER;
    size_t label = pos + 1;
    if (label >= n) return WALK_SHORT;
    uint8_t kind = d[label];
    size_t fixed = kind == 0x01 ? 14 : kind == 0xF9 ? 6 : kind == 0xFF ? 13 : 1;
    if (kind == 0xF9 && transparent) {
      if (label + 5 >= n) return WALK_SHORT;
      if (d[label + 2] & 1) *transparent = d[label + 5];
    }
    pos = label + fixed;
    for (;;) {
      if (pos >= n) return WALK_SHORT;
      uint8_t len = d[pos++];
      if (len == 0) break;
      pos += len;
    }
  }
}

void read_table(const uint8_t* p, int32_t colours, uint32_t* palette) {
  for (int32_t i = 0; i < colours; i++, p += 3) palette[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// ---- LZW ----

constexpr int32_t CODE_ENDED = -1;  // the image's sub-blocks ended
constexpr int32_t CODE_SHORT = -2;  // the data ended inside them

// Codes of the image data, least significant bit first, across its
// sub-blocks. Reads stay inside [p, end).
struct code_reader {
  const uint8_t* p;
  const uint8_t* block_end;  // of the current sub-block, at most end
  const uint8_t* end;
  uint64_t acc = 0;
  int bits = 0;

  int32_t next(int width) {
    while (bits < width) {
      if (p == block_end) {
        if (p >= end) return CODE_SHORT;
        size_t len = *p++;
        if (len == 0) return CODE_ENDED;
        block_end = p + std::min(len, size_t(end - p));
        continue;
      }
      if (block_end - p >= 4) {
        acc |= uint64_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) << bits;
        p += 4;
        bits += 32;
      } else {
        acc |= uint64_t(*p++) << bits;
        bits += 8;
      }
    }
    int32_t code = int32_t(acc & ((1u << width) - 1));
    acc >>= width;
    bits -= width;
    return code;
  }
};

struct lzw_table {
  uint16_t len[kMaxCodes];     // of each code's string
  uint32_t off[kMaxCodes];     // linear output: where the string lies in it
  uint16_t prefix[kMaxCodes];  // row output: the string less its last byte
  uint8_t suffix[kMaxCodes];   // ... and that byte
};

enum step_result { STEP_FAIL, STEP_GO, STEP_FULL };

// Output in stream order into out[0, limit): each code's string is copied
// from where it was written before, so a string costs one copy. A string
// running past the limit fails when the limit is the end of a buffer
// smaller than the image, and is cut there otherwise.
struct linear_out {
  uint8_t* out;
  size_t limit;
  bool past_fails;
  size_t pos = 0;
  size_t prev_pos = 0;
  uint32_t prev_len = 0;

  void init(lzw_table&, int) {}

  // code: a root (< clear), an entry (< next) or the next free code
  // (the string of the code before and its own first byte); add: enter
  // that string and the first byte of this one as code `next`.
  step_result step(lzw_table& t, int32_t code, int32_t clear, int32_t next, int32_t, bool add) {
    size_t n;
    if (code < clear) {
      n = 1;
    } else if (code < next) {
      n = t.len[code];
    } else {
      n = size_t(prev_len) + 1;
    }
    bool cut = false;
    if (n > limit - pos) {
      if (past_fails) return STEP_FAIL;
      cut = true;
    }
    uint8_t* dst = out + pos;
    if (code < clear) {
      *dst = uint8_t(code);
    } else {
      // src + len <= pos always: an entry's bytes were all written before.
      const uint8_t* src = code < next ? out + t.off[code] : out + prev_pos;
      size_t copy = code < next ? n : n - 1;
      size_t room = limit - pos;
      if (copy <= 16 && room >= 16) {
        uint8_t tmp[16];
        std::memcpy(tmp, src, 16);
        std::memcpy(dst, tmp, 16);
      } else {
        std::memcpy(dst, src, std::min(copy, room));
      }
      if (code >= next && n <= room) dst[n - 1] = out[prev_pos];
    }
    if (add) {
      t.off[next] = uint32_t(prev_pos);
      t.len[next] = uint16_t(prev_len + 1);
    }
    prev_pos = pos;
    prev_len = uint32_t(n);
    if (cut) return STEP_FULL;
    pos += n;
    return pos >= limit ? STEP_FULL : STEP_GO;
  }
};

// Output of an interlaced image: each string is unrolled from the code
// table into a scratch area, then laid into the rows in the order of the
// four passes. Bytes that fall past the buffer are dropped; the image is
// complete after its last row.
struct rows_out {
  uint8_t* out;
  size_t size;
  uint32_t width;
  uint32_t height;
  uint32_t row = 0;
  uint32_t col = 0;
  int pass = 0;
  uint8_t prev_first = 0;
  uint8_t scratch[kMaxCodes];

  void init(lzw_table& t, int32_t clear) {
    for (int32_t i = 0; i < clear; i++) t.len[i] = 1;
  }

  // False once the last row is complete.
  bool put(const uint8_t* s, size_t n) {
    static constexpr uint32_t k_start[4] = {0, 4, 2, 1};
    static constexpr uint32_t k_step[4] = {8, 8, 4, 2};
    while (n) {
      size_t k = std::min(n, size_t(width - col));
      size_t at = size_t(row) * width + col;
      if (at < size) std::memcpy(out + at, s, std::min(k, size - at));
      s += k;
      n -= k;
      col += uint32_t(k);
      if (col == width) {
        col = 0;
        row += k_step[pass];
        while (row >= height) {
          if (++pass == 4) return false;
          row = k_start[pass];
        }
      }
    }
    return true;
  }

  step_result step(lzw_table& t, int32_t code, int32_t, int32_t next, int32_t prev, bool add) {
    if (code >= next) {  // the next free code: entered before it is unrolled
      t.prefix[code] = uint16_t(prev);
      t.suffix[code] = prev_first;
      t.len[code] = uint16_t(t.len[prev] + 1);
    }
    uint32_t n = t.len[code];
    int32_t c = code;
    for (uint32_t i = n - 1; i > 0; i--) {
      scratch[i] = t.suffix[c];
      c = t.prefix[c];
    }
    scratch[0] = uint8_t(c);
    if (add && code < next) {
      t.prefix[next] = uint16_t(prev);
      t.suffix[next] = scratch[0];
      t.len[next] = uint16_t(t.len[prev] + 1);
    }
    prev_first = scratch[0];
    return put(scratch, n) ? STEP_GO : STEP_FULL;
  }
};

// Decodes the image data after its code size byte. 1 at the end code, at
// the end of the sub-blocks or when the output is full; 0 for truncated
// data or a code that names no entry yet. The code equal to the next free
// code is the format's special case and decodes.
template <class Out>
int32_t lzw_decode(code_reader& r, int code_size, Out& o) {
  lzw_table t;
  const int32_t clear = 1 << code_size;
  const int32_t end_code = clear + 1;
  int width = code_size + 1;
  int32_t next = end_code + 1;
  int32_t prev = -1;  // the code before, none after a clear
  o.init(t, clear);
  for (;;) {
    int32_t code = r.next(width);
    if (code < 0) return code == CODE_ENDED ? 1 : 0;
    if (code == clear) {
      width = code_size + 1;
      next = end_code + 1;
      prev = -1;
      continue;
    }
    if (code == end_code) return 1;
    if (prev >= 0 ? code > next || (code == next && next == kMaxCodes) : code > clear) return 0;
    bool add = prev >= 0 && next < kMaxCodes;
    step_result s = o.step(t, code, clear, next, prev, add);
    if (s == STEP_FAIL) return 0;
    if (s == STEP_FULL) return 1;
    if (add) next++;
    if (next >= (1 << width) && width < 12) width++;
    prev = code;
  }
}

}  // namespace

int32_t gif_get_info(const uint8_t* data, size_t length, int32_t* colours, int32_t* width, int32_t* height) {
  int32_t global;
  if (!data || !read_screen(data, length, &global)) return 0;
  size_t pos = 13 + size_t(global) * 3;
  if (walk_blocks(data, length, pos, nullptr) != WALK_IMAGE || length - pos < 10) return 0;
  const uint8_t* desc = data + pos + 1;
  int32_t local = table_colours(desc[8]);
  *colours = local ? local : global;
  *width = int32_t(le16(desc + 4));
  *height = int32_t(le16(desc + 6));
  return 1;
}

int32_t gif_decompress(const uint8_t* data, size_t length, uint32_t* palette, int32_t palette_capacity, uint8_t* pixels,
                       size_t pixel_size, int32_t* transparent) {
  int32_t found = -1;
  int32_t global;
  if (!data || !read_screen(data, length, &global)) return 0;
  size_t pos = 13;
  if (global) {
    if (global > palette_capacity || length - pos < size_t(global) * 3) return 0;
    read_table(data + pos, global, palette);
    pos += size_t(global) * 3;
  }
  switch (walk_blocks(data, length, pos, &found)) {
    case WALK_SHORT: return 0;
    case WALK_OTHER:
      if (transparent) *transparent = found;
      return 1;
    case WALK_IMAGE: break;
  }
  if (length - pos < 10) return 0;
  const uint8_t* desc = data + pos + 1;
  uint32_t w = le16(desc + 4), h = le16(desc + 6);
  uint8_t packed = desc[8];
  pos += 10;
  if (int32_t local = table_colours(packed)) {
    if (local > palette_capacity || length - pos < size_t(local) * 3) return 0;
    read_table(data + pos, local, palette);
    pos += size_t(local) * 3;
  }
  if (pos >= length) return 0;
  int code_size = data[pos++];
  if (code_size < 1 || code_size > 8) return 0;

  int32_t result = 1;
  size_t total = size_t(w) * h;
  code_reader r{data + pos, data + pos, data + length};
  if (total == 0) {
    // nothing to decode
  } else if (packed & 0x40) {
    rows_out o{pixels, pixel_size, w, h};
    result = lzw_decode(r, code_size, o);
  } else if (size_t limit = std::min(total, pixel_size)) {
    linear_out o{pixels, limit, pixel_size < total};
    result = lzw_decode(r, code_size, o);
  }
  if (result && transparent) *transparent = found;
  return result;
}
