// giflib over memory, for the GIF codec's tests and benchmark: a reader of
// a byte vector, a writer that appends to one, and EGifSpew with the frees
// it leaves to its caller.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

struct giflib_in {
  const std::vector<uint8_t>* d;
  size_t pos = 0;
};

// DGifOpen(&in, giflib_read_mem, &err)
inline int giflib_read_mem(GifFileType* g, GifByteType* buf, int n) {
  auto* m = static_cast<giflib_in*>(g->UserData);
  size_t k = std::min(size_t(n), m->d->size() - m->pos);
  std::memcpy(buf, m->d->data() + m->pos, k);
  m->pos += k;
  return int(k);
}

// EGifOpen(&vector, giflib_write_mem, &err)
inline int giflib_write_mem(GifFileType* g, const GifByteType* buf, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(g->UserData);
  out->insert(out->end(), buf, buf + n);
  return n;
}

// EGifSpew(g); it frees the file but neither the screen's table nor the
// images, which go here.
inline bool giflib_spew(GifFileType* g) {
  GifFileType keep{};
  keep.SavedImages = g->SavedImages;
  keep.ImageCount = g->ImageCount;
  ColorMapObject* screen_map = g->SColorMap;
  bool ok = EGifSpew(g) == GIF_OK;
  GifFreeSavedImages(&keep);
  GifFreeMapObject(screen_map);
  return ok;
}
