// Memory streams: the four functions over an smem_ctl.
#include "general/lib/al_1/al_mstream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/mal.h"

// Provides streams whose data lies in memory, either in a fixed area of the caller or in one that
// grows on demand. Both openers fill a control block and pass it to screate as the handle,
// together with the read, write, seek and close functions here. The block keeps start, position,
// end of data and end of area as pointers, so growth must move them together. A growing stream has
// no area until a write or a seek needs one.
static smem_ctl* ctl_of(intptr_t h) { return reinterpret_cast<smem_ctl*>(h); }

// The result is always above need: 100 with step 4096 gives 4096, but 4096 gives 8192. The step
// must not be 0.
static size_t round_above(size_t need, size_t step) { return (need / step + 1) * step; }

// Grows the area to hold at least `need` bytes. 0, or -1 leaving everything
// unchanged. The bytes behind the data are left as they come: a write
// behind a gap (after a seek past the end) zeroes the gap first.
static int mem_grow(smem_ctl* c, size_t need) {
  if (!(c->flags & SMEM_GROW)) return -1;
  size_t have = static_cast<size_t>(c->end_alloc - c->start);
  size_t size;
  if (!c->start) {
    size = c->first_size;
    if (need > size) size = round_above(need, c->step ? c->step : 4096);
  } else if (c->step) {
    size = round_above(need, c->step);
  } else {
    // Without a step the area doubles, or takes the rounded need if that is more: from 4096, a
    // need of 5000 gives 8192 and one of 20000 gives 20480.
    size = have * 2;
    if (round_above(need, 4096) > size) size = round_above(need, 4096);
  }
  if (size > INT32_MAX) return -1;
  auto* p = static_cast<uint8_t*>(mal_alloc(static_cast<int32_t>(size), MAL_GENERAL | MAL_FREEABLE, 0, nullptr));
  if (!p) return -1;
  // Both offsets are taken before the old area is freed, as the pointers mean nothing afterwards.
  size_t cur = static_cast<size_t>(c->cur - c->start);
  size_t used = static_cast<size_t>(c->end_data - c->start);
  if (c->start) {
    std::memcpy(p, c->start, used);
    mal_free(c->start);
  }
  c->start = p;
  c->cur = p + cur;
  c->end_data = p + used;
  c->end_alloc = p + size;
  return 0;
}

static int32_t mem_read(intptr_t h, void* buf, int32_t n) {
  smem_ctl* c = ctl_of(h);
  // At or behind the end of the data the answer is -1, not 0.
  if (!(c->flags & SMEM_READ) || c->cur >= c->end_data) return -1;
  size_t k = static_cast<size_t>(c->end_data - c->cur);
  if (static_cast<size_t>(n) < k) k = static_cast<size_t>(n);
  std::memcpy(buf, c->cur, k);
  c->cur += k;
  return static_cast<int32_t>(k);
}

static size_t off_of(const smem_ctl* c, const uint8_t* p) { return static_cast<size_t>(p - c->start); }

static int32_t mem_write(intptr_t h, const void* data, int32_t n) {
  smem_ctl* c = ctl_of(h);
  if (!(c->flags & SMEM_WRITE)) return -1;
  if (!c->start && (c->flags & SMEM_GROW) && mem_grow(c, 0) < 0) return -1;
  size_t k = static_cast<size_t>(n);
  size_t cur = off_of(c, c->cur);
  if (cur + k > off_of(c, c->end_alloc) && mem_grow(c, cur + k) < 0) {
    // No room: write only over what was written already.
    size_t used = off_of(c, c->end_data);
    if (cur >= used) return -1;
    // A fixed area of 10 bytes with the position at 8 takes 2 of 5 bytes and returns 2; at
    // position 10 the write fails with -1.
    k = std::min(k, used - cur);
  }
  if (k == 0) return 0;
  // After 10 bytes and a seek to 100, writing one byte first zeroes bytes 10 to 99, which may hold
  // leftovers, and the data then ends at 101.
  if (c->cur > c->end_data) std::memset(c->end_data, 0, static_cast<size_t>(c->cur - c->end_data));
  std::memcpy(c->cur, data, k);
  c->cur += k;
  if (c->cur > c->end_data) c->end_data = c->cur;
  return static_cast<int32_t>(k);
}

// A target at the very end of the area is allowed (so that a stream read
// to its end can still tell its position); one beyond needs growth.
static int32_t mem_seek(intptr_t h, int32_t off, int whence) {
  smem_ctl* c = ctl_of(h);
  if (!c->start && off == 0) return 0;
  int64_t base;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(off_of(c, c->cur)); break;
    case 2: base = static_cast<int64_t>(off_of(c, c->end_data)); break;
    default: return -1;
  }
  // Added in 64 bits so that a large offset cannot overflow before the range check.
  int64_t target = base + off;
  if (target < 0 || target > INT32_MAX) return -1;
  if (static_cast<size_t>(target) > off_of(c, c->end_alloc)) {
    // Growth makes room but leaves the end of the data where it was; only a write moves that.
    if (!(c->flags & SMEM_WRITE) || mem_grow(c, static_cast<size_t>(target)) < 0) return -1;
  }
  c->cur = c->start + target;
  return static_cast<int32_t>(target);
}

static int mem_close(intptr_t h) {
  smem_ctl* c = ctl_of(h);
  // A fixed area belongs to the caller and is left alone.
  if (c->flags & SMEM_GROW) mal_free(c->start);
  mal_free(c);
  return 0;
}

static al_stream* open_ctl(const char* mode, smem_ctl init) {
  const stream_mode* m = stream_mode_find(mode);
  if (!m) {
    errno = EINVAL;
    return nullptr;
  }
  auto* c = static_cast<smem_ctl*>(mal_alloc(sizeof(smem_ctl), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!c) {
    errno = ENOMEM;
    return nullptr;
  }
  *c = init;
  c->flags |= m->sflags & (SMEM_READ | SMEM_WRITE);
  al_stream* s = screate(reinterpret_cast<intptr_t>(c), mode, SF_MEM, 0, mem_read, mem_write, mem_seek, mem_close, nullptr);
  // The control block is all there is to free, since a growing area is not allocated before first
  // use.
  if (!s) mal_free(c);
  return s;
}

al_stream* smemopen(void* data, size_t length, const char* mode) {
  auto* p = static_cast<uint8_t*>(data);
  // The whole area counts as data from the start, so it can be read at once and the end of the
  // data never moves.
  return open_ctl(mode, smem_ctl{p, p, p + length, p + length, 0, 0, 0});
}

al_stream* smemopen_grow(const char* mode, uint32_t first_size, uint32_t step) {
  return open_ctl(mode, smem_ctl{nullptr, nullptr, nullptr, nullptr, SMEM_GROW, first_size ? first_size : 4096u, step});
}

// The SF_MEM test must come before the cast, because the handle of another kind of stream is no
// control block.
static smem_ctl* mem_ctl(al_stream* s) {
  return s && (s->flags & SF_MEM) && s->handle ? ctl_of(s->handle) : nullptr;
}

int smem_fixed(al_stream* s) {
  smem_ctl* c = mem_ctl(s);
  return c && !(c->flags & SMEM_GROW) ? 1 : 0;
}

// Hands out the stream's own memory, not a copy: growth moves it, and closing a growing stream
// frees it. A growing stream without an area yet gives -1.
int smem_buffer(al_stream* s, uint8_t** data, size_t* length) {
  smem_ctl* c = mem_ctl(s);
  if (!c || !c->start) return -1;
  *data = c->start;
  *length = static_cast<size_t>(c->end_data - c->start);
  return 0;
}

int smem_clear(al_stream* s) {
  smem_ctl* c = mem_ctl(s);
  if (!c || !(c->flags & SMEM_GROW)) return -1;
  // The area is kept for reuse; only the position and the end of the data go back.
  c->cur = c->end_data = c->start;
  s->flags &= uint16_t(~(SF_EOF | SF_ERR));
  return 0;
}

int smem_set_step(al_stream* s, uint32_t step) {
  smem_ctl* c = mem_ctl(s);
  if (!c || !(c->flags & SMEM_GROW)) return -1;
  // Takes effect at the next growth; a step of 0 selects doubling.
  c->step = step;
  return 0;
}
