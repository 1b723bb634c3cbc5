// Sequential files, pipes and in-memory streams: the seq, pipe and ims
// families over one handler per operation, each stream in an entry of the
// file table (bi_sio.h).
//
// Results are longs unless a built-in returns a string; a bad handle or a
// handle of the wrong kind sets `e` to 9 and gives -1 unless a row of the
// list says otherwise. Buffer arguments bound every transfer by their
// declared size; a negative size counts as 0, and a long or double buffer
// uses its own bytes only.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "builtins/bi_builtins.h"
#include "builtins/bi_file_int.h"
#include "builtins/bi_proc_int.h"
#include "builtins/bi_sio.h"
#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"

// Carries out the stream built-ins of 4GL programs. An open reserves a table handle, opens the
// stream and ties the two together, or frees the handle when the open fails. The other handlers
// mostly check the argument count, resolve the handle for one side and a mask of allowed kinds,
// bound the buffer and then run the stream call. Where a system error is reported, errno is
// cleared just before the call, so that a stale value is not taken for the cause.
bool bi_buffer_arg(int i, bi_buffer* b) {
  b->s = arg(i);
  void* at = nullptr;
  int32_t len = 0;
  if (!b->s || symbol_value_span(b->s, &at, &len) != 0 || len < 0) return false;
  b->data = static_cast<uint8_t*>(at);
  b->declared = len;
  b->string = (b->s->flags & SYMF_STRING) && !(b->s->flags & SYMF_ARRAY);
  return true;
}

int32_t bi_clamp_size(int32_t size, int32_t declared) {
  if (size < 0) return 0;
  return size < declared ? size : declared;
}

void bi_buffer_prepare(bi_buffer* b) {
  if (b->string) pad_substring_lead(b->s);
}

// After 12 bytes read into a 20-byte string the fill starts at offset 12. Buffers that are not
// plain strings keep their old bytes past the data.
void bi_buffer_pad(bi_buffer* b, int32_t from) {
  if (b->string) fill_string_tail(b->s, from);
}

// ok turns true only once the value could be read, so callers test it before they use data. For a
// string len covers the text while declared covers the whole storage; for other types both are the
// same.
bi_text bi_text_arg(int i) {
  bi_text t;
  const symbol* s = arg(i);
  if (!s || get_aval(s, &t.data, &t.declared, 0) != 0) return t;
  t.len = (s->flags & SYMF_STRING) ? cpu_text_len(t.data, t.declared) : t.declared;
  t.ok = true;
  return t;
}

// The outputs have a fixed order and are optional: with first 1 and argc 3 just the size and the
// mode are stored. The inode number keeps its low 16 bits, so 0x12345 arrives as 0x2345.
void bi_fill_stat(int argc, int first, const struct stat& st) {
  const int32_t v[10] = {int32_t(st.st_size),  int32_t(st.st_mode),  int32_t(st.st_ino & 0xffff),
                         int32_t(st.st_dev),   int32_t(st.st_uid),   int32_t(st.st_gid),
                         int32_t(st.st_nlink), int32_t(st.st_ctime), int32_t(st.st_mtime),
                         int32_t(st.st_atime)};
  for (int i = 0; i < 10 && first + i < argc; i++) put_lval(arg(first + i), v[i]);
}

int bi_result(int32_t v) {
  ret_lval(v);
  return 0;
}

// On false the result -1 is already set, if there was an argument at all, so the handler must
// return at once without setting another.
bool bi_need(int argc, int n, const char* name) {
  if (argc >= n) return true;
  process_fatal_error("%s(): %d argument%s expected, %d given", name, n, n == 1 ? "" : "s", argc);
  if (argc > 0) ret_lval(-1);
  return false;
}

namespace {

int result(int32_t v) { return bi_result(v); }
bool need(int argc, int n, const char* name) { return bi_need(argc, n, name); }

// The stream of handle argument i for an operation of `mask` on `side`;
// null after `e` 9 (when set_e).
al_stream* stream_arg(int i, int side, uint32_t mask, bool set_e = true) {
  int err = 0;
  auto* s = static_cast<al_stream*>(sio_get_handle(arg(i), side, mask, &err));
  if (!s && set_e) sio_set_e(err);
  return s;
}

// The write side of an entry: the second stream of pipes and sockets.
int write_side(const symbol* h) {
  uint32_t k = sio_kind(h);
  return (k == SIO_PIPE || k == SIO_SOCKET) ? 1 : 0;
}

// Tells a fresh error from an old one only when the caller has set errno to 0 before the
// operation.
int errno_or(int dflt) { return errno ? errno : dflt; }

// ---- opening and closing ----

int bi_seq_open(int argc) {
  if (!need(argc, 2, "seq.open")) return 0;
  std::string name = bi_sarg(argc, 0, 512, true);
  std::string mode = bi_sarg(argc, 1, 128, true);
  // The handle is reserved before the file is opened, so a full table leaves no open stream
  // behind; a failed open must give the handle back.
  int32_t h = sio_alloc_handle();
  if (h < 0) return result(h);
  errno = 0;
  al_stream* s = sopen(name.c_str(), mode.c_str());
  if (!s) {
    sio_free_handle(h);
    return result(-errno_or(ENOENT));
  }
  sio_set_handle(h, s, nullptr, SIO_FILE, uint32_t(-1));
  if (argc == 3) put_sval(arg(2), sopen_path_ptr(), -1);
  return result(h);
}

int bi_seq_close(int argc) {
  if (!need(argc, 1, "seq.close")) return 0;
  sio_slot* e = sio_entry(arg(0));
  if (!e) {
    sio_set_e(9);
    return result(-1);
  }
  errno = 0;
  // An entry without an owner is not closed: rc is -1 and, with errno just cleared, e becomes 9.
  int rc = e->owner ? sio_close_entry(e) : -1;
  if (rc == -1) sio_set_e(errno_or(9));
  return result(rc);
}

int bi_seq_flush(int argc) {
  if (!need(argc, 1, "seq.flush")) return 0;
  int side = write_side(arg(0));
  al_stream* s = stream_arg(0, side, SIO_M_STATUS);
  if (!s) return result(-1);
  if (sio_kind(arg(0)) == SIO_SOCKET && (dbg_flags & DBG_dbgsock))
    log_printf("sock.flush( %d )\n", get_ival(arg(0)));
  errno = 0;
  if (sflush(s) != 0) {
    sio_set_e(errno_or(EIO));
    return result(-1);
  }
  return result(0);
}

// ---- blocks ----

// seq.read(buffer, size, fd)
int bi_seq_read(int argc) {
  if (!need(argc, 3, "seq.read")) return 0;
  al_stream* s = stream_arg(2, 0, SIO_M_STREAM);
  if (!s) return result(-1);
  bi_buffer b;
  if (!bi_buffer_arg(0, &b)) return result(-1);
  int32_t n = bi_clamp_size(get_ival(arg(1)), b.declared);
  if (n == 0) return result(0);
  bi_buffer_prepare(&b);
  errno = 0;
  int32_t got = sread(b.data, n, s);
  // Zero bytes without the error flag is no failure: it returns 0 and the string is filled from
  // its start. A short read returns its count.
  if (got < 0 || (got == 0 && (s->flags & SF_ERR))) {
    sio_set_e(errno_or(EIO));
    return result(-1);
  }
  bi_buffer_pad(&b, got);
  return result(got);
}

// seq.write(buffer, size, fd)
int bi_seq_write(int argc) {
  if (!need(argc, 3, "seq.write")) return 0;
  al_stream* s = stream_arg(2, write_side(arg(2)), SIO_M_STREAM);
  if (!s) return result(-1);
  bi_buffer b;
  if (!bi_buffer_arg(0, &b)) return result(-1);
  int32_t n = bi_clamp_size(get_ival(arg(1)), b.declared);
  errno = 0;
  // n is bounded by the declared size, not by the text, so writing 10 bytes of a 10-byte string
  // that holds abc also writes the 7 bytes behind it. A partial write counts as a failure.
  int32_t w = swrite(b.data, n, s);
  if (w != n) {
    sio_set_e(errno_or(EIO));
    return result(-1);
  }
  return result(n);
}

// ---- lines ----

// Puts one byte back for the next read: the buffer's push-back, or a step
// back on an unbuffered memory stream.
void push_back(int c, al_stream* s) {
  if (sungetc(c, s) == c) return;
  if (s->flags & SF_MEM) sseek(s, -1, 1);
}

// seq.gets(buffer, size, fd [, mode [, cut out]])
int bi_seq_gets(int argc) {
  if (!need(argc, 3, "seq.gets")) return 0;
  al_stream* s = stream_arg(2, 0, SIO_M_STREAM);
  if (!s) return result(-1);
  bi_buffer b;
  if (!bi_buffer_arg(0, &b)) return result(-1);
  int32_t n = bi_clamp_size(get_ival(arg(1)), b.declared);
  int32_t mode = argc > 3 ? get_ival(arg(3)) : 0;
  if (n == 0 || (s->flags & SF_EOF)) return result(-1);
  bi_buffer_prepare(&b);
  int32_t stored = 0;
  int cut = 0;
  bool line_end = false, at_end = false, full_line = false;
  for (;;) {
    // The room is tested before a byte is read, so a full buffer leaves the next byte in the
    // stream for the code below.
    if (stored == n) break;
    int c = sgetc(s);
    if (c < 0) {
      at_end = true;
      break;
    }
    // Carriage returns are dropped wherever they stand and take no room: a, CR, b is stored as ab.
    if (c == '\r') continue;
    if (c == '\n') {
      line_end = true;
      break;
    }
    b.data[stored++] = uint8_t(c);
  }
  if (!line_end && !at_end) {
    // Mode 1 keeps the rest of a long line for the next call. With n 3, abcd gives abc and cut 1,
    // and d is put back; abc followed by CR and line feed fits exactly, so the line end is
    // consumed and cut stays 0.
    if (mode == 1) {
      int c = sgetc(s);
      if (c == '\r') c = sgetc(s);
      if (c == '\n')
        line_end = true;
      else if (c < 0)
        at_end = true;
      else {
        push_back(c, s);
        cut = 1;
        full_line = true;
      }
    } else {
      int c;
      // The other modes drop the rest of the line so that the next call starts on a new one: with
      // n 3, abcdef gives abc with cut 1.
      while ((c = sgetc(s)) >= 0 && c != '\n') {
      }
      if (c == '\n')
        line_end = true;
      else
        at_end = true;
      cut = 1;
    }
  }
  // The cut output is stored before the outcome is decided, so it is also set when the result
  // below is -1.
  if (argc > 4) put_lval(arg(4), cut);
  // A last line without a line feed counts when it holds text, except in mode 2, which insists on
  // the line feed.
  bool ok = line_end || full_line || (at_end && stored > 0 && mode != 2);
  if (!ok) return result(-1);
  bi_buffer_pad(&b, stored);
  return result(0);
}

// Writes t's text, then a line feed; the stream's error flag.
int32_t put_line(al_stream* s, const char* data, int32_t len) {
  if (s->flags & SF_ERR) return SF_ERR;
  if (len > 0 && swrite(data, len, s) != len) return s->flags & SF_ERR;
  sputc('\n', s);
  return s->flags & SF_ERR;
}

// seq.puts(text, fd)
int bi_seq_puts(int argc) {
  if (!need(argc, 2, "seq.puts")) return 0;
  al_stream* s = stream_arg(1, write_side(arg(1)), SIO_M_STREAM);
  if (!s) return result(-1);
  bi_text t = bi_text_arg(0);
  return result(put_line(s, t.data, t.ok ? t.len : 0));
}

// seq.spool.line(text, fd): without trailing blanks, then the text is
// cleared.
int bi_seq_spool_line(int argc) {
  if (!need(argc, 2, "seq.spool.line")) return 0;
  al_stream* s = stream_arg(1, write_side(arg(1)), SIO_M_STREAM);
  if (!s) return result(-1);
  bi_text t = bi_text_arg(0);
  int32_t len = t.ok ? t.len : 0;
  // Trailing blanks are left out of the write but not of the clear below: with len 5 and three
  // blanks at the end, 2 bytes are written and 5 cleared.
  int32_t trimmed = len;
  while (trimmed > 0 && t.data[trimmed - 1] == ' ') trimmed--;
  int32_t flag = SF_ERR & s->flags;
  if (!flag) {
    if (trimmed > 0 && swrite(t.data, trimmed, s) != trimmed)
      flag = s->flags & SF_ERR;
    else {
      sputc('\n', s);
      flag = s->flags & SF_ERR;
    }
  }
  symbol* v = arg(0);
  // The pointer comparison makes sure that the text came from the variable's own storage before
  // that storage is cleared. This runs after a failed write as well.
  if (t.ok && (v->flags & SYMF_STRING) && v->value.s == t.data) std::memset(v->value.s, 0, size_t(len));
  return result(flag);
}

// ---- bytes ----

int ret_char(int c) {
  // A negative c means that no byte was read and gives the empty string; any other byte, zero
  // included, is passed on with the explicit length 1.
  if (c < 0) return ret_sval("", 0);
  char ch = char(c);
  return ret_sval(&ch, 1);
}

int bi_seq_getc(int argc) {
  if (!need(argc, 1, "seq.getc$")) return 0;
  al_stream* s = stream_arg(0, 0, SIO_M_STREAM);
  if (!s) return ret_sval("", 0);
  return ret_char(sgetc(s));
}

int bi_seq_putc(int argc) {
  if (!need(argc, 2, "seq.putc$")) return 0;
  al_stream* s = stream_arg(1, write_side(arg(1)), SIO_M_STREAM);
  if (!s) return ret_sval("", 0);
  bi_text t = bi_text_arg(0);
  if (!t.ok || t.len == 0) return ret_sval("", 0);
  errno = 0;
  // The cast keeps bytes from 0x80 up positive, so that 0xFF is not confused with a failure.
  if (sputc(uint8_t(t.data[0]), s) < 0) {
    sio_set_e(errno_or(EIO));
    return ret_sval("", 0);
  }
  return ret_char(uint8_t(t.data[0]));
}

int bi_seq_ungetc(int argc) {
  if (!need(argc, 2, "seq.ungetc$")) return 0;
  al_stream* s = stream_arg(1, 0, SIO_M_UNGET);
  if (!s) return ret_sval("", 0);
  bi_text t = bi_text_arg(0);
  // Exactly one byte that is not zero can be put back; anything else gives an empty string and
  // leaves e alone.
  if (!t.ok || t.len != 1 || t.data[0] == 0) return ret_sval("", 0);
  int c = uint8_t(t.data[0]);
  errno = 0;
  if (sungetc(c, s) != c) {
    sio_set_e(errno_or(ENOSPC));
    return ret_sval("", 0);
  }
  return ret_char(c);
}

// ---- integers ----

int bi_seq_r_long(int argc) {
  if (!need(argc, 1, "seq.r.long")) return 0;
  al_stream* s = stream_arg(0, 0, SIO_M_STREAM);
  return result(s ? int32_t(sget_long(s)) : -1);
}

int bi_seq_r_short(int argc) {
  if (!need(argc, 1, "seq.r.short")) return 0;
  al_stream* s = stream_arg(0, 0, SIO_M_STREAM);
  return result(s ? int32_t(sget_short(s)) : -1);
}

int bi_seq_w_long(int argc) {
  if (!need(argc, 2, "seq.w.long")) return 0;
  al_stream* s = stream_arg(1, write_side(arg(1)), SIO_M_STREAM);
  if (!s) return result(-1);
  sput_long(s, uint32_t(get_ival(arg(0))));
  return result(0);
}

int bi_seq_w_short(int argc) {
  if (!need(argc, 2, "seq.w.short")) return 0;
  al_stream* s = stream_arg(1, write_side(arg(1)), SIO_M_STREAM);
  if (!s) return result(-1);
  // The low 16 bits are written: 70000 goes out as 4464.
  sput_short(s, uint16_t(get_ival(arg(0))));
  return result(0);
}

// ---- positions ----

int bi_seq_rewind(int argc) {
  if (!need(argc, 1, "seq.rewind")) return 0;
  al_stream* s = stream_arg(0, 0, SIO_M_SEEK);
  if (!s) return result(-1);
  sseek(s, 0, 0);
  return result(0);
}

int bi_seq_tell(int argc) {
  if (!need(argc, 1, "seq.tell")) return 0;
  al_stream* s = stream_arg(0, 0, SIO_M_SEEK);
  return result(s ? stell(s) : -1);
}

int bi_seq_skip(int argc) {
  if (!need(argc, 2, "seq.skip")) return 0;
  al_stream* s = stream_arg(1, 0, SIO_M_SEEK);
  return result(s ? sskip(s, get_ival(arg(0))) : -1);
}

int bi_seq_seek(int argc) {
  if (!need(argc, 3, "seq.seek")) return 0;
  al_stream* s = stream_arg(2, 0, SIO_M_SEEK);
  if (!s) return result(-1);
  int32_t whence = get_ival(arg(1));
  // 0 counts from the start, as the rewind above uses it, and 1 from the current position, as
  // push_back does; values outside 0 to 2 are refused before the stream moves.
  if (whence < 0 || whence > 2) return result(-1);
  return result(sseek(s, get_ival(arg(0)), whence));
}

int bi_seq_unlink(int argc) {
  if (!need(argc, 1, "seq.unlink")) return 0;
  std::string name = bi_sarg(argc, 0, 512, true);
  errno = 0;
  if (r_unlink(name.c_str()) != 0) return result(-errno_or(ENOENT));
  return result(0);
}

// ---- record locks ----

// seq.lock(mode, offset, length, fd) and its two siblings.
int lock_op(int argc, const char* name, int (*op)(al_stream*, int, int32_t, int32_t)) {
  if (!need(argc, 4, name)) return 0;
  al_stream* s = stream_arg(3, 0, SIO_M_LOCK);
  if (!s) return result(-1);
  int32_t mode = get_ival(arg(0)), offset = get_ival(arg(1)), length = get_ival(arg(2));
  // A mode outside 1 to 4 gives minus EINVAL, a bad range in modes 1 and 2 gives -1. Modes 3 and 4
  // pass offset and length on without this check.
  if (mode < 1 || mode > 4) return result(-EINVAL);
  if (mode <= 2 && (length < 1 || offset < 0)) return result(-1);
  errno = 0;
  int rc = op(s, mode, offset, length);
  if (rc < 0) return result(-errno_or(EINVAL));
  return result(rc);
}

int bi_seq_lock(int argc) { return lock_op(argc, "seq.lock", r_lock); }
int bi_seq_unlock(int argc) { return lock_op(argc, "seq.unlock", r_unlock); }
int bi_seq_islocked(int argc) { return lock_op(argc, "seq.islocked", r_islocked); }

// ---- status flags ----

int bi_seq_eof(int argc) {
  if (!need(argc, 1, "seq.eof")) return 0;
  al_stream* s = stream_arg(0, 0, SIO_M_STATUS);
  // The flag bit itself is returned, so a program has to test for not 0 rather than for 1.
  return result(s ? s->flags & SF_EOF : -1);
}

int bi_seq_error(int argc) {
  if (!need(argc, 1, "seq.error")) return 0;
  al_stream* s = stream_arg(0, 0, SIO_M_STATUS);
  if (!s) return result(-1);
  int32_t f = s->flags & SF_ERR;
  // A two-way entry has a second stream for writing, whose error counts when the first one has
  // none. This lookup leaves e alone.
  if (!f && (sio_kind(arg(0)) & SIO_M_DUPLEX)) {
    if (auto* w = static_cast<al_stream*>(sio_get_handle(arg(0), 1, SIO_M_DUPLEX, nullptr))) f = w->flags & SF_ERR;
  }
  return result(f);
}

int bi_seq_clearerr(int argc) {
  if (!need(argc, 1, "seq.clearerr")) return 0;
  uint32_t k = sio_kind(arg(0));
  // A pipe resets both of its streams, a seekable kind its single one; a kind that is neither
  // gives -1 without touching e. The entry's own kind serves as the mask of the lookup.
  int sides = k == SIO_PIPE ? 2 : (k & SIO_M_SEEK) ? 1 : 0;
  if (!sides) return result(-1);
  for (int side = 0; side < sides; side++)
    if (auto* s = static_cast<al_stream*>(sio_get_handle(arg(0), side, k, nullptr)))
      s->flags &= uint16_t(~(SF_EOF | SF_ERR));
  return result(0);
}

// ---- memory streams ----

// ims.openfba(array, size, mode)
int bi_ims_openfba(int argc) {
  if (!need(argc, 3, "ims.openfba")) return 0;
  bi_buffer b;
  bool have = bi_buffer_arg(0, &b);
  uint32_t size = uint32_t(get_ival(arg(1)));
  std::string mode = bi_sarg(argc, 2, 128, true);
  int32_t h = sio_alloc_handle();
  if (h < 0) return result(h);
  // The stream is given the program's own storage, so the size is capped at the declared bytes:
  // 500 asked of a 100-byte array opens 100.
  al_stream* s = have ? smemopen(b.data, size < uint32_t(b.declared) ? size : uint32_t(b.declared), mode.c_str())
                      : nullptr;
  if (!s) {
    sio_free_handle(h);
    return result(-1);
  }
  sio_set_handle(h, s, nullptr, SIO_MEMORY, uint32_t(-1));
  return result(h);
}

// ims.openvba(mode [, initial size [, step]])
int bi_ims_openvba(int argc) {
  if (!need(argc, 1, "ims.openvba")) return 0;
  std::string mode = bi_sarg(argc, 0, 128, true);
  int32_t first = argc > 1 ? get_ival(arg(1)) : 0;
  int32_t step = argc > 2 ? get_ival(arg(2)) : 0;
  int32_t h = sio_alloc_handle();
  if (h < 0) return result(h);
  // A negative size or step would turn into a huge unsigned number; it is treated like a failed
  // open, so that the handle is freed below.
  al_stream* s = first < 0 || step < 0 ? nullptr : smemopen_grow(mode.c_str(), uint32_t(first), uint32_t(step));
  if (!s) {
    sio_free_handle(h);
    return result(-1);
  }
  sio_set_handle(h, s, nullptr, SIO_MEMORY, uint32_t(-1));
  return result(h);
}

// ims.getproperties(fd, buffer [, length out]): the buffer, a based
// string, is pointed at the stream's data.
int bi_ims_getproperties(int argc) {
  if (!need(argc, 2, "ims.getproperties")) return 0;
  symbol* v = arg(1);
  // The variable is about to be pointed at the stream's memory, so only a based one that is no
  // long, double or array is accepted.
  if (!v || !(v->flags & SYMF_BASED) || (v->flags & (SYMF_LONG | SYMF_DOUBLE | SYMF_ARRAY))) {
    process_fatal_error("Variable Byte Array Get Properties type violation of buffer argument");
    return result(-1);
  }
  al_stream* s = stream_arg(0, 0, SIO_M_IMS, false);
  uint8_t* data = nullptr;
  size_t len = 0;
  if (!s || smem_buffer(s, &data, &len) != 0 || !data) return result(-1);
  // No bytes are copied: the variable now shares the stream's memory and is valid only while the
  // stream keeps this buffer. Pointers, end and size must change together, or they would describe
  // different storage.
  v->value.s = reinterpret_cast<char*>(data);
  v->dims.data = v->value.s;
  v->data_end = data + len;
  v->size = int32_t(len);
  if (argc > 2) put_lval(arg(2), int32_t(len));
  return result(0);
}

int bi_ims_setvbaproperties(int argc) {
  if (!need(argc, 2, "ims.setvbaproperties")) return 0;
  al_stream* s = stream_arg(0, 0, SIO_M_IMS, false);
  int32_t step = get_ival(arg(1));
  if (!s || step < 0) return result(-1);
  return result(smem_set_step(s, uint32_t(step)) == 0 ? 0 : -1);
}

// fstat.info(fd, then up to ten outputs)
int bi_fstat_info(int argc) {
  if (!need(argc, 1, "fstat.info")) return 0;
  al_stream* s = stream_arg(0, 0, SIO_M_FSTAT, false);
  // Failures come back as positive numbers here: 2 for a bad handle, which leaves e alone, else
  // the error number, which also goes to e.
  if (!s) return result(2);
  struct stat st {};
  errno = 0;
  // A connection stream: the status of its descriptor.
  ipc_conn* conn = (s->flags & SF_IPC) ? ipc_stream_conn(s) : nullptr;
  int rc = conn ? fstat(ipc_conn_handle(conn), &st) : r_fstat(s, &st);
  if (rc != 0) {
    int err = errno_or(EBADF);
    sio_set_e(err);
    return result(err);
  }
  bi_fill_stat(argc, 1, st);
  return result(0);
}

}  // namespace

// Names of several families share a handler, and the handle's kind, not the name, decides what is
// allowed. Messages about missing arguments therefore show the seq form even for a pipe or ims
// call. The null pair ends the list.
const builtin_impl bi_file_builtins[] = {
    {"seq.open", bi_seq_open},
    {"seq.close", bi_seq_close},
    {"pipe.close", bi_seq_close},
    {"ims.close", bi_seq_close},
    {"dir.close", bi_seq_close},
    {"seq.flush", bi_seq_flush},
    {"pipe.flush", bi_seq_flush},
    {"ims.flush", bi_seq_flush},
    {"sock.flush", bi_seq_flush},
    {"seq.read", bi_seq_read},
    {"pipe.read", bi_seq_read},
    {"ims.read", bi_seq_read},
    {"seq.write", bi_seq_write},
    {"pipe.write", bi_seq_write},
    {"ims.write", bi_seq_write},
    {"seq.gets", bi_seq_gets},
    {"pipe.gets", bi_seq_gets},
    {"ims.gets", bi_seq_gets},
    {"seq.puts", bi_seq_puts},
    {"pipe.puts", bi_seq_puts},
    {"ims.puts", bi_seq_puts},
    {"seq.spool.line", bi_seq_spool_line},
    {"ims.spool.line", bi_seq_spool_line},
    {"seq.getc$", bi_seq_getc},
    {"ims.getc$", bi_seq_getc},
    {"seq.putc$", bi_seq_putc},
    {"ims.putc$", bi_seq_putc},
    {"seq.ungetc$", bi_seq_ungetc},
    {"seq.r.long", bi_seq_r_long},
    {"ims.r.long", bi_seq_r_long},
    {"seq.r.short", bi_seq_r_short},
    {"ims.r.short", bi_seq_r_short},
    {"seq.w.long", bi_seq_w_long},
    {"ims.w.long", bi_seq_w_long},
    {"seq.w.short", bi_seq_w_short},
    {"ims.w.short", bi_seq_w_short},
    {"seq.rewind", bi_seq_rewind},
    {"ims.rewind", bi_seq_rewind},
    {"seq.tell", bi_seq_tell},
    {"ims.tell", bi_seq_tell},
    {"seq.skip", bi_seq_skip},
    {"ims.skip", bi_seq_skip},
    {"seq.seek", bi_seq_seek},
    {"ims.seek", bi_seq_seek},
    {"seq.unlink", bi_seq_unlink},
    {"seq.lock", bi_seq_lock},
    {"seq.unlock", bi_seq_unlock},
    {"seq.islocked", bi_seq_islocked},
    {"seq.eof", bi_seq_eof},
    {"pipe.eof", bi_seq_eof},
    {"ims.eof", bi_seq_eof},
    {"sock.eof", bi_seq_eof},
    {"seq.error", bi_seq_error},
    {"pipe.error", bi_seq_error},
    {"ims.error", bi_seq_error},
    {"sock.error", bi_seq_error},
    {"seq.clearerr", bi_seq_clearerr},
    {"pipe.clearerr", bi_seq_clearerr},
    {"ims.clearerr", bi_seq_clearerr},
    {"sock.clearerr", bi_seq_clearerr},
    {"ims.openfba", bi_ims_openfba},
    {"ims.openvba", bi_ims_openvba},
    {"ims.getproperties", bi_ims_getproperties},
    {"ims.setvbaproperties", bi_ims_setvbaproperties},
    {"fstat.info", bi_fstat_info},
    {nullptr, nullptr},
};
