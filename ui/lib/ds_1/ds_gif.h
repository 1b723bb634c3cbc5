// The GIF codec behind the pixmap built-ins and the display server: GIF
// images held in memory to plain pixel buffers (one byte a pixel, a palette
// index, rows top to bottom) and back. Palettes are 32-bit words 0x00RRGGBB.
//
// Readers (gif_get_info, gif_decompress) take signatures "GIF87a" and
// "GIF89a", check every read against the end of the data, and look only at
// the first image. Between blocks an extension is skipped with its
// sub-blocks and a zero byte is skipped; any other byte before the first
// image is not an image (get_info: 0; decompress: 1 with nothing decoded).
//
// The decoder writes only inside the pixel buffer and the palette's
// capacity, and decodes at most width x height pixels, interlaced or not.
// Its code table lives on the stack; it allocates nothing. Cost: linear in
// the data and the pixels.
//
// The encoder writes one GIF87a image: a global table of exactly 256
// colours (the palette repeated to fill it), LZW code size 8, a clear code
// only when the code table is full at 4096 codes, data sub-blocks of 254
// bytes. It writes straight into the caller's buffer and allocates nothing.
// Everything is single-threaded (the encoder's hash table is static).
#pragma once

#include <cstddef>
#include <cstdint>

// 1 and the colour count (of the image's local table, else the global one,
// else 0), width and height of the first image; 0 for data that is not a
// GIF image or ends too early.
int32_t gif_get_info(const uint8_t* data, size_t length, int32_t* colours, int32_t* width, int32_t* height);

// Decodes the first image into pixels (pixel_size bytes), its colour tables
// into palette (palette_capacity words; a local table overwrites the global
// one's entries). 1 after decoding, also when the image's data ends early
// (an end code or the last sub-block before the last pixel) and when the
// blocks end before any image (nothing decoded); *transparent (may be null)
// is then the graphic-control extension's transparent index, or -1.
// 0 for a wrong signature, truncated data, a colour table larger than the
// capacity, a code size outside 1..8, a code naming no entry yet, or a
// non-interlaced image whose string runs past the end of a pixel buffer
// smaller than the image. An interlaced image's rows past a smaller buffer
// are dropped.
int32_t gif_decompress(const uint8_t* data, size_t length, uint32_t* palette, int32_t palette_capacity, uint8_t* pixels,
                       size_t pixel_size, int32_t* transparent);

// Encodes width x height pixels (width and height 1..65535) with palette
// (count >= 1 colours; the encoder repeats them to fill its 256-entry
// table) into out. On entry *size is the capacity of out, on return the
// number of bytes written. 0 when the image does not fit (*size is then
// left alone, out may hold a partial image) or for a palette count below 1
// or a width or height out of range. `unused` is not read.
int32_t gif_encode(const uint32_t* palette, int32_t palette_count, const uint8_t* pixels, int32_t unused, int32_t width,
                   int32_t height, uint8_t* out, int32_t* size);
