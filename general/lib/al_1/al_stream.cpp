// Byte streams: the buffered layer above the four functions of a stream,
// the record and buffer pools, and the big-endian wire helpers.
#include "general/lib/al_1/al_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_lock.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/al_1/al_stream_int.h"
#include "general/lib/os/os_fd.h"

// clang-format off
const stream_mode stream_modes[25] = {
  {"r",   0x404, 0x001}, {"w",   0x701, 0x002}, {"x",   0x711, 0x002}, {"a",   0x509, 0x002},
  {"r+",  0x402, 0x003}, {"w+",  0x702, 0x003}, {"x+",  0x712, 0x003}, {"a+",  0x50a, 0x003},
  {"rt",  0x804, 0x101}, {"wt",  0x901, 0x102}, {"xt",  0x911, 0x102}, {"at",  0x909, 0x102},
  {"rt+", 0x802, 0x103}, {"wt+", 0x902, 0x103}, {"xt+", 0x912, 0x103}, {"at+", 0x90a, 0x103},
  {"rb",  0x404, 0x001}, {"wb",  0x701, 0x002}, {"xb",  0x711, 0x002}, {"ab",  0x509, 0x002},
  {"rb+", 0x402, 0x003}, {"wb+", 0x702, 0x003}, {"xb+", 0x712, 0x003}, {"ab+", 0x50a, 0x003},
  {"",    0,     0},
};
// clang-format on

const stream_mode* stream_mode_find(const char* mode) {
  if (!mode) return nullptr;
  // The match is exact, so "rb+" is found but "r+b" is not.
  for (const stream_mode& m : stream_modes) {
    if (std::strcmp(m.name, mode) == 0) return &m;
  }
  return nullptr;
}

int oflags_to_crt(uint32_t of) {
  int f = 0;
  // Read-only needs no line because O_RDONLY is 0. For example "a" has 0x509, which is AO_TEXT's
  // counterpart AO_BINARY plus AO_CREAT, AO_APPEND and AO_WRONLY, and gives O_CREAT | O_APPEND |
  // O_WRONLY.
  if (of & AO_WRONLY) f |= O_WRONLY;
  if (of & AO_RDWR) f |= O_RDWR;
  if (of & AO_APPEND) f |= O_APPEND;
  if (of & AO_CREAT) f |= O_CREAT;
  if (of & AO_TRUNC) f |= O_TRUNC;
  if (of & AO_EXCL) f |= O_EXCL;
  return f;  // binary and text mean nothing here
}

// ---- pools ----

enum { STREAM_POOL = 16, SBUF_POOL = 4, SBUF_SIZE = 4096 };

static al_stream g_stream_pool[STREAM_POOL];
static bool g_stream_used[STREAM_POOL];
alignas(16) static uint8_t g_sbuf_pool[SBUF_POOL][SBUF_SIZE];
static bool g_sbuf_used[SBUF_POOL];
static al_stream* g_open = nullptr;

// Takes the first free slot, else a heap record, which may be null. A reused slot still holds its
// old contents, so screate blanks the record before filling it.
static al_stream* stream_alloc() {
  for (int i = 0; i < STREAM_POOL; i++) {
    if (!g_stream_used[i]) {
      g_stream_used[i] = true;
      return &g_stream_pool[i];
    }
  }
  return static_cast<al_stream*>(mal_alloc(sizeof(al_stream), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
}

static void stream_free(al_stream* s) {
  // The address alone tells a pool record from an allocated one; no flag in the record says so.
  if (s >= g_stream_pool && s < g_stream_pool + STREAM_POOL) {
    g_stream_used[s - g_stream_pool] = false;
  } else {
    mal_free(s);
  }
}

static void sbuf_free(uint8_t* buf, uint32_t size) {
  if (!buf) return;
  for (int i = 0; i < SBUF_POOL; i++) {
    // Origin is decided by address here too. That is what lets a buffer move between streams:
    // whichever stream holds it at its close gives it back to the right place.
    if (buf == g_sbuf_pool[i]) {
      g_sbuf_used[i] = false;
      return;
    }
  }
  mal_free(buf);
}

// A buffer may be lent only if taking it loses nothing: read data must be used up, and output must
// be fully flushed, which shows as wroom equal to bufsize.
static bool buffer_idle(const al_stream* o) {
  if (o->flags & SF_RDATA) return o->rcnt < 1;
  return !(o->flags & SF_WMODE) || o->wroom == static_cast<int32_t>(o->bufsize);
}

// Gives s a buffer: borrowed from an idle stream of the same buffer size,
// else from the pool or the allocator. 0, or -1 with ENOMEM.
static int sbuf_alloc(al_stream* s) {
  for (al_stream* o = g_open; o; o = o->next) {
    if (o != s && o->base && o->bufsize == s->bufsize && buffer_idle(o)) {
      s->base = o->base;
      // The lender keeps no buffer and both its counts are 0, so its next sgetc or sputc falls
      // into the slow function, which finds base null and gets a new buffer.
      o->base = o->ptr = nullptr;
      o->rcnt = o->wroom = 0;
      o->flags &= ~(SF_RDATA | SF_WMODE);
      s->ptr = s->base;
      return 0;
    }
  }
  // Both sizes fit a 4096-byte slot; 4088 is the size remote streams use. Other sizes go straight
  // to the allocator.
  if (s->bufsize == 4096 || s->bufsize == 4088) {
    for (int i = 0; i < SBUF_POOL; i++) {
      if (!g_sbuf_used[i]) {
        g_sbuf_used[i] = true;
        s->base = s->ptr = g_sbuf_pool[i];
        return 0;
      }
    }
  }
  s->base = static_cast<uint8_t*>(mal_alloc(static_cast<int32_t>(s->bufsize), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!s->base) {
    errno = ENOMEM;
    return -1;
  }
  s->ptr = s->base;
  return 0;
}

// Marks the stream as failed and returns -1 for the caller to pass on. An err of 0 keeps the errno
// that the lower call left.
static int32_t fail(al_stream* s, int err) {
  if (err) errno = err;
  s->flags |= SF_ERR;
  return -1;
}

// ---- local file functions ----

static int32_t fd_read(intptr_t h, void* buf, int32_t n) {
  return static_cast<int32_t>(os_read(static_cast<int>(h), buf, static_cast<size_t>(n)));
}
static int32_t fd_write(intptr_t h, const void* data, int32_t n) {
  // The local write writes everything or fails.
  const char* p = static_cast<const char*>(data);
  int32_t done = 0;
  while (done < n) {
    ssize_t r = os_write(static_cast<int>(h), p + done, static_cast<size_t>(n - done));
    // A result of 0 counts as failure too, since retrying it could loop forever. How much was
    // already written is not reported.
    if (r <= 0) return -1;
    done += static_cast<int32_t>(r);
  }
  return done;
}
static int32_t fd_seek(intptr_t h, int32_t off, int whence) {
  off_t r = ::lseek(static_cast<int>(h), off, whence);
  // Positions are 32 bits wide in the stream layer, so a larger one is refused instead of being
  // cut to a wrong value. An lseek failure passes through as -1.
  if (r > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  return static_cast<int32_t>(r);
}
// The close drops the descriptor's record locks first.
static int fd_close(intptr_t h) { return al_close(static_cast<int>(h)); }

// ---- constructors ----

al_stream* screate(intptr_t handle, const char* mode, uint16_t extra, int32_t bufsize, al_read_fn rd,
                   al_write_fn wr, al_seek_fn sk, al_close_fn cl, uint32_t* out_oflags) {
  // The mode is checked before a record is taken, so an unknown one uses up no pool slot.
  const stream_mode* m = stream_mode_find(mode);
  if (!m) {
    errno = EINVAL;
    return nullptr;
  }
  al_stream* s = stream_alloc();
  if (!s) {
    errno = ENOMEM;
    return nullptr;
  }
  *s = al_stream{};
  // Any negative size means 4096, not just -1. The buffer itself is allocated only on first use.
  s->bufsize = bufsize < 0 ? 4096u : static_cast<uint32_t>(bufsize);
  s->read = rd;
  s->write = wr;
  s->seek = sk;
  s->close = cl;
  s->handle = handle;
  s->flags = static_cast<uint16_t>(m->sflags | extra);
  s->rdesc = -1;
  s->next = g_open;
  g_open = s;
  if (out_oflags) *out_oflags = m->oflags;
  return s;
}

al_stream* sfdopen(int fd, const char* mode, uint16_t extra, int32_t bufsize, int* out_crt_flags) {
  uint32_t of = 0;
  al_stream* s = screate(fd, mode, extra, bufsize, fd_read, fd_write, fd_seek, fd_close, &of);
  if (s && out_crt_flags) *out_crt_flags = oflags_to_crt(of);
  return s;
}

al_stream* stream_list_head() { return g_open; }

// Writes base..ptr until all of it is gone, the write function fails, or it
// makes no progress. 0 when nothing is left pending.
static int flush_pending(al_stream* s) {
  // A partial write moves the remainder to the front and tries again: with 100 bytes pending and
  // 60 accepted, 40 bytes move to base and n becomes 40.
  int32_t n = static_cast<int32_t>(s->ptr - s->base);
  while (n > 0) {
    int32_t w = s->write(s->handle, s->base, n);
    if (w < 0) {
      Log_mesg(LOG_HERE, "strm", 0, "sflush(): write error\n");
      // Unlike the zero-progress case below, a write error drops the pending bytes. Callers tell
      // the two apart by whether ptr is back at base.
      s->ptr = s->base;
      s->wroom = static_cast<int32_t>(s->bufsize);
      return fail(s, 0);
    }
    if (w == 0) {
      // Nothing went out: keep the bytes pending and say so, so that neither
      // a flush nor a close can report success for lost output.
      s->ptr = s->base + n;
      s->wroom = static_cast<int32_t>(s->bufsize) - n;
      return fail(s, EIO);
    }
    // A write function that claims more than it was given must not make the memmove length
    // negative.
    if (w > n) w = n;
    std::memmove(s->base, s->base + w, static_cast<size_t>(n - w));
    n -= w;
  }
  s->ptr = s->base;
  s->wroom = static_cast<int32_t>(s->bufsize);
  return 0;
}

int sflush(al_stream* s) {
  if (!(s->flags & SF_WRITE)) return fail(s, EBADF);
  s->rcnt = 0;
  if (!(s->flags & SF_WMODE)) {
    s->wroom = 0;
    s->flags &= ~(SF_RDATA | SF_WMODE);
    s->ptr = s->base;
    return 0;
  }
  // SF_WMODE stays on after a successful flush and wroom is back at bufsize, so following bytes
  // still take the fast path.
  return flush_pending(s);
}

// Leaves write mode before reading: pending output goes out first.
static int leave_write_mode(al_stream* s) {
  if (!(s->flags & SF_WMODE)) return 0;
  int rc = sflush(s);
  if (rc < 0 && s->ptr != s->base) return -1;  // output still pending: keep write mode
  s->flags &= ~SF_WMODE;
  s->ptr = s->base;
  s->wroom = 0;
  // When the write error dropped the output, rc is still -1 although write mode is over: this call
  // reports the loss, and the next one can read.
  return rc;
}

// Leaves read mode before writing: the file position goes back to what the
// caller has consumed.
static int leave_read_mode(al_stream* s) {
  if (!(s->flags & SF_RDATA)) return 0;
  // Must come before the flag and rcnt are cleared, because stell subtracts the unread bytes. With
  // pos 4096 and rcnt 3996 the caller has consumed 100 bytes, so the file goes back to 100 and the
  // write lands there.
  int32_t c = stell(s);
  s->flags &= ~SF_RDATA;
  s->rcnt = 0;
  s->ptr = s->base;
  if (c < 0) return fail(s, 0);
  int32_t r = s->seek(s->handle, c, SEEK_SET);
  if (r < 0) return fail(s, 0);
  s->pos = r;
  return 0;
}

int sclose(al_stream* s) {
  al_stream** pp = &g_open;
  while (*pp && *pp != s) pp = &(*pp)->next;
  // The record is looked up by address before anything in it is read, so a stream that is not on
  // the list is refused untouched.
  if (!*pp) return -1;
  *pp = s->next;
  int rc = 0;
  // A failed flush is only remembered: the buffer, the handle and the record are released all the
  // same.
  if ((s->flags & SF_WMODE) && (s->flags & SF_WRITE) && flush_pending(s) < 0) rc = -1;
  sbuf_free(s->base, s->bufsize);
  // "No handle" is 0 for kinds whose handle is a pointer, but -1 for descriptors, where 0 is a
  // valid number.
  bool pointer_handle = s->flags & (SF_IPC | SF_REMOTE | SF_MEM);
  if (s->close && (pointer_handle ? s->handle != 0 : s->handle != -1)) {
    if (s->close(s->handle) < 0) rc = -1;
  }
  stream_free(s);
  return rc;
}

// ---- reading ----

// Calls the read function until `want` bytes are in, the end or an error.
static int32_t read_fully(al_stream* s, uint8_t* dst, int32_t want) {
  int32_t got = 0;
  // Short reads are repeated. On an error the bytes already in are still returned, and only SF_ERR
  // tells of the failure.
  while (got < want) {
    int32_t n = s->read(s->handle, dst + got, want - got);
    if (n < 0) {
      s->flags |= SF_ERR;
      break;
    }
    if (n == 0) {
      s->flags |= SF_EOF;
      break;
    }
    got += n;
    s->pos += n;
  }
  return got;
}

int32_t sread(void* buf, int32_t count, al_stream* s) {
  if (!(s->flags & SF_READ)) return fail(s, EBADF);
  if (count <= 0) return 0;
  auto* dst = static_cast<uint8_t*>(buf);
  if (s->bufsize == 0) {
    int32_t got = read_fully(s, dst, count);
    s->rcnt = s->wroom = 0;
    return got;
  }
  if (leave_write_mode(s) < 0) return -1;
  int32_t got = 0;
  // The request is served in three steps: what the buffer holds, whole buffer lengths straight
  // into dst, and the rest through the buffer. With bufsize 4096, rcnt 100 and count 10000, that
  // is 100 bytes, then 8192, then 1708.
  if ((s->flags & SF_RDATA) && s->rcnt > 0) {
    if (s->rcnt >= count) {
      std::memcpy(dst, s->ptr, static_cast<size_t>(count));
      s->ptr += count;
      s->rcnt -= count;
      return count;
    }
    got = s->rcnt;
    std::memcpy(dst, s->ptr, static_cast<size_t>(got));
    s->ptr += got;
    s->rcnt = 0;
  }
  int32_t r = count - got;
  int32_t size = static_cast<int32_t>(s->bufsize);
  int32_t direct = r / size * size;
  if (direct > 0) {
    // The direct read moves the file on past the buffered data, so the buffer must stop counting
    // as read data; otherwise a later sseek could step back into bytes that no longer sit just
    // before pos.
    s->flags &= ~SF_RDATA;
    s->ptr = s->base;
    int32_t n = read_fully(s, dst + got, direct);
    got += n;
    if (n < direct) return got;
  }
  int32_t rem = r - direct;
  if (rem == 0) return got;
  if (!s->base && sbuf_alloc(s) < 0) return got > 0 ? got : fail(s, 0);
  s->flags |= SF_RDATA;
  s->ptr = s->base;
  s->rcnt = 0;
  int32_t have = 0;
  // Asks for a whole buffer each time but stops once rem bytes are in; the surplus becomes
  // read-ahead in rcnt.
  while (have < rem) {
    int32_t n = s->read(s->handle, s->base + have, size - have);
    if (n < 0) {
      s->flags |= SF_ERR;
      break;
    }
    if (n == 0) break;
    have += n;
    s->pos += n;
  }
  // A short read-ahead that still covers rem does not set SF_EOF; the end shows only when a
  // request cannot be met. A read error sets both flags.
  if (have < rem) s->flags |= SF_EOF;
  int32_t take = have < rem ? have : rem;
  std::memcpy(dst + got, s->base, static_cast<size_t>(take));
  s->ptr = s->base + take;
  s->rcnt = have - take;
  return got + take;
}

// Called when the read buffer is empty. It makes a single read call, so a source that delivers
// little at a time is not waited on until the buffer is full.
int sgetc_fill(al_stream* s) {
  if (!(s->flags & SF_READ)) return fail(s, EBADF);
  if (leave_write_mode(s) < 0) return -1;
  int32_t n;
  if (s->bufsize) {
    if (!s->base && sbuf_alloc(s) < 0) return fail(s, 0);
    n = s->read(s->handle, s->base, static_cast<int32_t>(s->bufsize));
    if (n > 0) {
      s->flags |= SF_RDATA;
      s->pos += n;
      // The first byte is handed to the caller directly, so ptr and rcnt start behind it; it stays
      // at base, where sungetc can step back to it.
      s->ptr = s->base + 1;
      s->rcnt = n - 1;
      return s->base[0];
    }
    s->flags &= ~SF_RDATA;
    s->ptr = s->base;
  } else {
    uint8_t c;
    n = s->read(s->handle, &c, 1);
    if (n > 0) {
      s->pos += 1;
      return c;
    }
  }
  s->flags |= n == 0 ? SF_EOF : SF_EOF | SF_ERR;
  s->rcnt = 0;
  return -1;
}

int sungetc(int c, al_stream* s) {
  if (s->bufsize == 0) return -1;
  if (!(s->flags & SF_RDATA) || c == -1) return c;
  // Right after a successful sgetc on a buffered stream there is room, since ptr is then at least
  // one past base. A second push may find none.
  if (s->ptr == s->base) return -1;
  *--s->ptr = static_cast<uint8_t>(c);
  s->rcnt++;
  return c;
}

// ---- writing ----

int32_t swrite(const void* data, int32_t count, al_stream* s) {
  if (!(s->flags & SF_WRITE)) return fail(s, EBADF);
  if (count <= 0) return 0;
  auto* src = static_cast<const uint8_t*>(data);
  if (s->bufsize == 0) {
    // An unbuffered write is a single call, and anything but the full count is an error, with no
    // retry for the remainder.
    int32_t n = s->write(s->handle, src, count);
    if (n != count) return fail(s, 0);
    s->rcnt = s->wroom = 0;
    return count;
  }
  // Seeks the file back over unread data before the buffer is reused for output.
  if (leave_read_mode(s) < 0) return -1;
  if (!s->base && sbuf_alloc(s) < 0) return fail(s, 0);
  if (!(s->flags & SF_WMODE)) {
    s->flags |= SF_WMODE;
    s->ptr = s->base;
    s->wroom = static_cast<int32_t>(s->bufsize);
  }
  if (s->wroom >= count) {
    std::memcpy(s->ptr, src, static_cast<size_t>(count));
    s->ptr += count;
    s->wroom -= count;
    return count;
  }
  // Fills the buffer up, flushes it, writes whole buffer lengths directly and keeps the rest. With
  // bufsize 4096, wroom 96 and count 5000, that is 96 bytes, then 4096 direct, and 808 kept with
  // wroom 3288.
  int32_t done = s->wroom;
  std::memcpy(s->ptr, src, static_cast<size_t>(done));
  s->ptr += done;
  s->wroom = 0;
  if (flush_pending(s) < 0) {
    // What is still pending of this call is taken back, so that a caller
    // who writes again after the error does not get its bytes twice.
    int32_t mine = std::min(done, static_cast<int32_t>(s->ptr - s->base));
    s->ptr -= mine;
    s->wroom += mine;
    return -1;
  }
  int32_t size = static_cast<int32_t>(s->bufsize);
  int32_t rest = count - done;
  int32_t direct = rest / size * size;
  if (direct > 0) {
    // Goes out only after the flush emptied the buffer; otherwise these bytes would overtake
    // earlier ones.
    int32_t n = s->write(s->handle, src + done, direct);
    if (n != direct) return fail(s, n < 0 ? 0 : EIO);
  }
  int32_t rem = rest - direct;
  // The rest is smaller than a buffer by the division above, and the buffer is empty here, so it
  // fits.
  std::memcpy(s->base, src + done + direct, static_cast<size_t>(rem));
  s->ptr = s->base + rem;
  s->wroom = size - rem;
  return count;
}

int sputc_flush(int c, al_stream* s) {
  if (!(s->flags & SF_WRITE)) return fail(s, EBADF);
  uint8_t b = static_cast<uint8_t>(c);
  if (s->bufsize == 0) {
    if (s->write(s->handle, &b, 1) != 1) return fail(s, 0);
    return b;
  }
  if (leave_read_mode(s) < 0) return -1;
  // Reached with a full buffer, or on the first byte after opening, reading or seeking; only the
  // first case has output to send.
  if ((s->flags & SF_WMODE) && flush_pending(s) < 0) return -1;
  if (!s->base && sbuf_alloc(s) < 0) return fail(s, 0);
  s->flags |= SF_WMODE;
  s->ptr = s->base;
  *s->ptr++ = b;
  s->wroom = static_cast<int32_t>(s->bufsize) - 1;
  return b;
}

int32_t sputs(const char* text, al_stream* s) {
  size_t len = std::strlen(text);
  if (len == 0) return 0;
  return swrite(text, static_cast<int32_t>(len), s);
}

int32_t sprintf_stream(al_stream* s, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n <= 0) return 0;
  // vsnprintf returns the length the whole text would have had, which may exceed what buf holds.
  if (n > 1023) n = 1023;
  swrite(buf, n, s);
  // The length is returned even if swrite failed; the failure shows in SF_ERR.
  return n;
}

// ---- positioning ----

static int32_t real_seek(al_stream* s, int32_t off, int whence) {
  // The file itself may be ahead of the caller by the unread bytes, so a relative move is turned
  // into an absolute one from stell.
  if (whence == SEEK_CUR) {
    int32_t here = stell(s);
    if (here < 0) return fail(s, 0);
    off += here;
    whence = SEEK_SET;
  }
  if (whence != SEEK_SET && whence != SEEK_END) return fail(s, EINVAL);
  int32_t r = s->seek(s->handle, off, whence);
  if (r < 0) return fail(s, 0);
  // The buffer is given up only once the seek has worked. SF_WMODE is cleared without a flush, so
  // callers must run leave_write_mode first.
  s->flags &= ~(SF_RDATA | SF_EOF | SF_ERR | SF_WMODE);
  s->rcnt = s->wroom = 0;
  s->ptr = s->base;
  s->pos = r;
  return r;
}

int32_t sseek(al_stream* s, int32_t off, int whence) {
  if (s->flags & SF_IPC) return -1;
  if (s->bufsize == 0) {
    int32_t r = s->seek(s->handle, off, whence);
    if (r < 0) return fail(s, 0);
    s->flags &= ~(SF_EOF | SF_ERR);
    s->rcnt = s->wroom = 0;
    s->pos = r;
    return r;
  }
  if (leave_write_mode(s) < 0) return -1;
  if (s->flags & SF_RDATA) {
    // c is where the caller stands, pos less the unread bytes. A target inside the buffer only
    // moves ptr: with pos 4096 and rcnt 3996, c is 100, and a seek to 50 steps ptr back 50 and
    // makes rcnt 4046.
    int32_t c = s->pos - s->rcnt;
    // A buffer not filled to its end is taken to have reached the end of the file, so a seek to
    // the very end can be answered as pos.
    bool short_fill = s->ptr + s->rcnt < s->base + s->bufsize;
    int32_t target;
    if (whence == SEEK_SET) target = off;
    else if (whence == SEEK_CUR) target = off + c;
    else if (whence == SEEK_END && off == 0 && short_fill) target = c + s->rcnt;
    else if (whence == SEEK_END) return real_seek(s, off, whence);
    else return fail(s, EINVAL);
    if (target == c) return c;
    if (target > c && target - c <= s->rcnt) {
      s->ptr += target - c;
      s->rcnt -= target - c;
      return target;
    }
    if (target < c && c - target <= s->ptr - s->base) {
      s->ptr -= c - target;
      s->rcnt += c - target;
      return target;
    }
    return real_seek(s, target, SEEK_SET);
  }
  return real_seek(s, off, whence);
}

int32_t stell(al_stream* s) {
  if (s->flags & SF_IPC) return -1;
  if (s->bufsize == 0) return s->seek(s->handle, 0, SEEK_CUR);
  // Read positions are computed without a call. Other buffered streams ask the file.
  if ((s->flags & SF_RDATA) || (s->flags & (SF_READ | SF_WRITE)) == SF_READ) return s->pos - s->rcnt;
  int32_t r = s->seek(s->handle, 0, SEEK_CUR);
  if (r < 0) return -1;
  // Pending output is not in the file yet, so it is added: at file position 8192 with 100 bytes
  // pending, wroom is 3996 and the result 8292.
  if (s->flags & SF_WMODE) r += static_cast<int32_t>(s->bufsize) - s->wroom;
  return r;
}

int sskip(al_stream* s, int32_t n) {
  if (!(s->flags & SF_READ)) return fail(s, EBADF);
  if (n <= 0) return 0;
  if (s->bufsize == 0) {
    int32_t r = s->seek(s->handle, n, SEEK_CUR);
    s->rcnt = s->wroom = 0;
    if (r < 0) return fail(s, 0);
    s->pos = r;
    return 0;
  }
  if (leave_write_mode(s) < 0) return -1;
  if (n <= s->rcnt) {
    s->ptr += n;
    s->rcnt -= n;
    return 0;
  }
  int32_t size = static_cast<int32_t>(s->bufsize);
  // r is what lies beyond the buffer. Whole buffer lengths of it are skipped by a seek and the
  // remainder by reading: with rcnt 100, n 9000 and bufsize 4096, r is 8900, the seek covers 8192
  // and 708 are read.
  int32_t r = n - s->rcnt;
  int32_t k = r / size;
  if (k) {
    // stell plus rcnt is the file position behind the buffer, where the count r starts.
    if (real_seek(s, stell(s) + s->rcnt + k * size, SEEK_SET) < 0) return -1;
  } else {
    s->ptr += s->rcnt;
    s->rcnt = 0;
  }
  int32_t m = r % size;
  // sgetc_fill itself consumes one byte, hence m - 1 here and the left-- after each refill. Input
  // that ends early still returns 0, with SF_EOF set.
  if (m && sgetc_fill(s) >= 0) {
    // Pass over the rest, refilling when a short read left too little.
    for (int32_t left = m - 1; left > 0;) {
      if (s->rcnt == 0) {
        if (sgetc_fill(s) < 0) break;
        left--;
        continue;
      }
      int32_t step = left < s->rcnt ? left : s->rcnt;
      s->ptr += step;
      s->rcnt -= step;
      left -= step;
    }
  }
  return 0;
}

char* sgets(char* buf, int32_t size, al_stream* s) {
  if (s->flags & (SF_EOF | SF_ERR)) return nullptr;
  if (size <= 0) return nullptr;
  int32_t i = 0;
  // A line that lies whole in the buffer, without a CR, is copied at once;
  // anything else goes byte by byte.
  if (int32_t n = std::min(s->rcnt, size - 1); n > 0) {
    // The search covers at most size - 1 bytes including the LF, so the text and its NUL fit. ptr
    // then moves past the LF, which is not stored.
    if (auto* nl = static_cast<uint8_t*>(std::memchr(s->ptr, '\n', static_cast<size_t>(n)));
        nl && !std::memchr(s->ptr, '\r', static_cast<size_t>(nl - s->ptr))) {
      auto k = static_cast<int32_t>(nl - s->ptr);
      std::memcpy(buf, s->ptr, static_cast<size_t>(k));
      buf[k] = '\0';
      s->ptr += k + 1;
      s->rcnt -= k + 1;
      return buf;
    }
  }
  // A line longer than size - 1 is returned in pieces; the next call goes on where this one
  // stopped.
  while (i < size - 1) {
    int c = sgetc(s);
    if (c < 0 || c == '\n') break;
    if (c == '\r') {
      // One byte of look-ahead tells a CRLF end from a lone CR. The lone CR is kept as text and
      // the byte after it is given back.
      int c2 = sgetc(s);
      if (c2 == '\n') break;
      buf[i++] = '\r';
      // An unbuffered stream cannot push back: step its position back.
      if (c2 >= 0 && sungetc(c2, s) < 0 && sseek(s, -1, SEEK_CUR) < 0 && i < size - 1) buf[i++] = static_cast<char>(c2);
      continue;
    }
    buf[i++] = static_cast<char>(c);
  }
  // A last line without an LF is still returned; null comes only when nothing was stored before
  // the end or error.
  if ((s->flags & (SF_EOF | SF_ERR)) && i == 0) return nullptr;
  buf[i] = '\0';
  return buf;
}

intptr_t sfileno(al_stream* s) {
  if (s->flags & (SF_REMOTE | SF_MEM)) return -1;
  if (s->flags & SF_IPC) return al_nw_stream_fileno(s->handle);
  return s->handle;
}

// ---- big-endian wire helpers ----

// The n bytes of one wire number: into the buffer's room, else in one
// write to an unbuffered stream (memory), else a byte at a time.
static inline void put_wire(al_stream* s, const uint8_t* b, int n) {
  if (s->wroom >= n) {
    std::memcpy(s->ptr, b, size_t(n));
    s->ptr += n;
    s->wroom -= n;
  } else if (s->bufsize == 0) {
    swrite(b, n, s);
  } else {
    // Used when the buffer is missing, in read mode or nearly full: sputc switches or flushes
    // where needed, so one number may be split across two flushes.
    for (int i = 0; i < n; i++) sputc(b[i], s);
  }
}

void sput_short(al_stream* s, uint16_t v) {
  uint8_t b[2];
  al_put_be16(b, v);
  put_wire(s, b, 2);
}

void sput_long(al_stream* s, uint32_t v) {
  uint8_t b[4];
  al_put_be32(b, v);
  put_wire(s, b, 4);
}

static uint32_t get_be(al_stream* s, int n) {
  uint32_t v = 0;
  // With all n bytes buffered they are combined in place, high byte first: 01 02 gives 0x0102.
  // Otherwise sgetc refills in the middle of the number.
  if (s->rcnt >= n) {
    for (int i = 0; i < n; i++) v = v << 8 | s->ptr[i];
    s->ptr += n;
    s->rcnt -= n;
    return v;
  }
  for (int i = 0; i < n; i++) {
    int c = sgetc(s);
    // Missing bytes turn into 0xFF, so a short read at the end gives 0xFFFF, which looks like a
    // real value; only the stream flags tell them apart.
    v = v << 8 | static_cast<uint32_t>(c < 0 ? 0xff : c);
  }
  return v;
}

uint16_t sget_short(al_stream* s) { return static_cast<uint16_t>(get_be(s, 2)); }
uint32_t sget_long(al_stream* s) { return get_be(s, 4); }

void sget_string(al_stream* s, char* buf, size_t size) {
  size_t i = 0;
  for (;;) {
    int c = sgetc(s);
    // Covers both the NUL and the -1 of end or error.
    if (c <= 0) break;
    // Written as i + 1 < size because size - 1 would wrap for a size of 0; then nothing is stored.
    // Excess bytes are still read, which leaves the stream at the next field.
    if (i + 1 < size) buf[i++] = static_cast<char>(c);
  }
  if (size > 0) buf[i] = '\0';
}

void sget_string_n(al_stream* s, char* buf, size_t size) { sget_string(s, buf, size); }

int32_t sput_string(al_stream* s, const char* text) {
  // The NUL is part of the count, so an empty text still sends one byte and the reader finds its
  // end.
  return swrite(text, static_cast<int32_t>(std::strlen(text) + 1), s);
}

// Local open for sopen.
al_stream* stream_open_local(const char* path, const char* mode) {
  int crt = 0;
  // The stream is made first, with no descriptor, so an unknown mode fails before the file could
  // be created or truncated.
  al_stream* s = sfdopen(-1, mode, 0, 4096, &crt);
  if (!s) return nullptr;
  int fd = os_open(path, crt | O_CLOEXEC, 0666);
  if (fd < 0) {
    // sclose may change errno, so the open's error is kept across it. The handle is still -1, so
    // no close is attempted.
    int e = errno;
    sclose(s);
    errno = e;
    return nullptr;
  }
  s->handle = fd;
  return s;
}

al_stream* stream_create_remote(const al_remote_ops* ops, const char* mode) {
  al_stream* s = screate(0, mode, SF_REMOTE, 4088, ops->read, ops->write, ops->seek, ops->close, nullptr);
  // The handle is the record's own address, known only after screate, which is why 0 is passed
  // above.
  if (s) s->handle = reinterpret_cast<intptr_t>(s);
  return s;
}
