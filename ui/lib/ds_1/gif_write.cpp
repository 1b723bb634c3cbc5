// The GIF encoder: one GIF87a image with a 256-colour global table, LZW
// code size 8, straight into the caller's buffer.
#include <algorithm>
#include <cstring>

#include "ui/lib/ds_1/ds_gif.h"

namespace {

constexpr int32_t kHashSize = 5003;  // open addressing, a prime above 4096
constexpr int kHashShift = 4;        // spreads an 8-bit pixel over the table
constexpr int32_t kMaxCodes = 4096;
constexpr int32_t kClear = 256;
constexpr int32_t kEnd = 257;
constexpr int kPacket = 254;  // bytes of a data sub-block

// The encoder's state. A string is its prefix's code and its last byte; the
// hash table maps key = byte << 12 | prefix code to the string's code.
struct gif_encoder {
  uint8_t* o;  // next output byte
  uint8_t* end;
  bool failed;
  uint64_t acc;
  int bits;
  int width;  // of the next code
  int32_t next;
  int packet_len;
  uint8_t packet[kPacket];
  int32_t keys[kHashSize];  // -1: free
  uint16_t codes[kHashSize];

  void put(const void* p, size_t n) {
    if (failed || size_t(end - o) < n) {
      failed = true;
      return;
    }
    std::memcpy(o, p, n);
    o += n;
  }
  void flush_packet() {
    if (!packet_len) return;
    uint8_t len = uint8_t(packet_len);
    put(&len, 1);
    put(packet, size_t(packet_len));
    packet_len = 0;
  }
  void byte(uint8_t b) {
    packet[packet_len++] = b;
    if (packet_len == kPacket) flush_packet();
  }
  // Writes a code; the width grows once the next free code no longer fits.
  void code(int32_t c) {
    acc |= uint64_t(c) << bits;
    bits += width;
    while (bits >= 8) {
      byte(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
    if (width < 12 && next >= (1 << width)) width++;
  }
  void clear() {
    std::fill(keys, keys + kHashSize, -1);
    next = kEnd + 1;
    code(kClear);
    width = 9;
  }
};

gif_encoder g_enc;

void le16(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

int32_t gif_encode(const uint32_t* palette, int32_t palette_count, const uint8_t* pixels, int32_t, int32_t width,
                   int32_t height, uint8_t* out, int32_t* size) {
  if (!palette || palette_count < 1 || !pixels || !out || !size || width < 1 || width > 65535 || height < 1 ||
      height > 65535)
    return 0;
  gif_encoder& e = g_enc;
  e.o = out;
  e.end = out + std::max(*size, 0);
  e.failed = false;
  e.acc = 0;
  e.bits = 0;
  e.width = 9;
  e.next = kEnd + 1;
  e.packet_len = 0;

  // Signature, screen descriptor (global table of 256, 8-bit resolution),
  // the table, the image descriptor and the code size: 792 bytes.
  uint8_t head[6 + 7 + 768 + 10 + 1];
  std::memcpy(head, "GIF87a", 6);
  le16(head + 6, width);
  le16(head + 8, height);
  head[10] = 0xE7;
  head[11] = 0;
  head[12] = 0;
  for (int32_t i = 0; i < 256; i++) {
    uint32_t rgb = palette[i % palette_count];
    head[13 + 3 * i] = uint8_t(rgb >> 16);
    head[14 + 3 * i] = uint8_t(rgb >> 8);
    head[15 + 3 * i] = uint8_t(rgb);
  }
  uint8_t* d = head + 13 + 768;
  d[0] = ',';
  le16(d + 1, 0);
  le16(d + 3, 0);
  le16(d + 5, width);
  le16(d + 7, height);
  d[9] = 0;
  d[10] = 8;
  e.put(head, sizeof head);
  if (e.failed) return 0;

  e.clear();
  const size_t total = size_t(width) * size_t(height);
  int32_t ent = pixels[0];
  for (size_t i = 1; i < total; i++) {
    int32_t c = pixels[i];
    int32_t key = c << 12 | ent;
    int32_t h = c << kHashShift ^ ent;
    if (e.keys[h] == key) {
      ent = e.codes[h];
      continue;
    }
    if (e.keys[h] >= 0) {
      int32_t step = h == 0 ? 1 : kHashSize - h;
      bool found = false;
      do {
        h -= step;
        if (h < 0) h += kHashSize;
        if (e.keys[h] == key) {
          found = true;
          break;
        }
      } while (e.keys[h] >= 0);
      if (found) {
        ent = e.codes[h];
        continue;
      }
    }
    e.code(ent);
    if (e.failed) return 0;
    ent = c;
    if (e.next < kMaxCodes) {
      e.codes[h] = uint16_t(e.next++);
      e.keys[h] = key;
    } else {
      e.clear();
    }
  }
  e.code(ent);
  e.code(kEnd);
  if (e.bits > 0) e.byte(uint8_t(e.acc));
  e.flush_packet();
  static const uint8_t tail[2] = {0, ';'};
  e.put(tail, 2);
  if (e.failed) return 0;
  *size = int32_t(e.o - out);
  return 1;
}
