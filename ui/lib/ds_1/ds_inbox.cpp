// The run time's frame assembly: the server's input taken without waiting
// into an inbox, each frame measured before its readers see it, the frame
// search over the inbox, the time-out of a frame that stays incomplete,
// and the gate of the reports of malformed frames.
//
// A reader never waits inside a frame: it reads from a stream over the
// frame's bytes, which are all there. What it leaves unread (a reply for
// a process that is gone, the rest of a frame out of step) stays in the
// inbox for the frame search, as it would in the stream.
#include <algorithm>
#include <cstring>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "ui/lib/ds_1/ds_event.h"
#include "ui/lib/ds_1/ds_int.h"
#include "ui/lib/ds_1/ds_utf8.h"

namespace {

constexpr size_t TAKE_CHUNK = 64 * 1024;  // one take reads at most this beyond a frame's need
constexpr size_t KEEP_CAPACITY = 1 << 20;  // an empty inbox larger than this is given back
constexpr int32_t FAULT_LINES = 10;        // reports of malformed frames in one window
constexpr int64_t FAULT_WINDOW_MS = 10000;

int32_t view_read(intptr_t, void*, int32_t) { return 0; }

size_t held(const ds_state& st) { return st.in_tail - st.in_head; }
const uint8_t* head(const ds_state& st) { return st.inbox.data() + st.in_head; }

void empty_inbox(ds_state& st) {
  st.in_head = st.in_tail = 0;
  st.frame_len = st.need = 0;
  st.partial_ms = -1;
  if (st.inbox.capacity() > KEEP_CAPACITY) {
    st.inbox.clear();
    st.inbox.shrink_to_fit();
  }
}

// Room for k more bytes behind the tail.
uint8_t* room(ds_state& st, size_t k) {
  if (st.in_head == st.in_tail) st.in_head = st.in_tail = 0;
  if (st.inbox.size() - st.in_tail < k) {
    if (st.in_head > 0) {
      std::memmove(st.inbox.data(), head(st), held(st));
      st.in_tail -= st.in_head;
      st.in_head = 0;
    }
    if (st.inbox.size() - st.in_tail < k) st.inbox.resize(std::max(st.inbox.size() * 2, st.in_tail + k));
  }
  return st.inbox.data() + st.in_tail;
}

// What the readers took of the frame being read leaves the inbox.
void finish_frame(ds_state& st) {
  if (!st.src) return;
  size_t used = size_t(st.view.ptr - st.view.base);
  st.src = nullptr;
  st.in_head += std::min(used, held(st));
  st.frame_len = st.need = 0;
  if (st.in_head == st.in_tail) empty_inbox(st);
}

bool rate_ok(ds_state& st) {
  int64_t now = timer_clock();
  if (st.fault_window_ms < 0 || now - st.fault_window_ms >= FAULT_WINDOW_MS) {
    uint32_t dropped = st.faults_suppressed;
    st.fault_window_ms = now;
    st.fault_lines = 0;
    st.faults_suppressed = 0;
    if (dropped)
      DsWarning(st, DS_HERE, "DsReadMessageNumber",
                DsText(st, "%u more reports of malformed frames were not logged\n", dropped));
  }
  if (st.fault_lines >= FAULT_LINES) {
    st.faults_suppressed++;
    return false;
  }
  st.fault_lines++;
  return true;
}

// Drops the bytes before the next mark (a lone first byte of a mark at the
// end stays). True when a mark is at the head.
bool search(ds_state& st) {
  size_t n = held(st);
  const uint8_t* p = head(st);
  if (n >= 2 && p[0] == DS_MARK_0 && p[1] == DS_MARK_1) {
    st.garbage_reported = false;
    return true;
  }
  size_t at = 0;
  while (at < n) {
    const void* q = std::memchr(p + at, DS_MARK_0, n - at);
    if (!q) {
      at = n;
      break;
    }
    at = size_t(static_cast<const uint8_t*>(q) - p);
    if (at + 1 == n || p[at + 1] == DS_MARK_1) break;
    at++;
  }
  if (at > 0) {
    st.in_head += at;
    st.frame_len = st.need = 0;
    if (held(st) < 2 && !st.garbage_reported) {
      // The end of the input came while sliding (the Part's one report).
      st.garbage_reported = true;
      if (rate_ok(st)) DsError(st, DS_HERE, "DsReadMessageNumber", DsTxt(DS_TX_no_message));
    }
  }
  if (held(st) < 2) {
    if (held(st) == 0) empty_inbox(st);
    return false;
  }
  st.garbage_reported = false;
  return true;
}

// A whole frame at the head (frame_len set), or 0; notes since when an
// incomplete frame waits.
int head_frame(ds_state& st) {
  if (st.src) finish_frame(st);
  if (st.frame_len) return 1;
  bool mark = search(st);
  if (mark && held(st) >= st.need) {
    size_t len = 0, need = 0;
    if (DsMeasureFrame(st, head(st), held(st), &len, &need) == 1) {
      st.frame_len = len;
      st.need = 0;
      st.partial_ms = -1;
      return 1;
    }
    st.need = need;
  }
  if (held(st) > 0 && st.partial_ms < 0) st.partial_ms = timer_clock();
  return 0;
}

// ---- the measure ----

// The bytes of an event frame by its type: the mark, the class, the type,
// the window and the fields (an unknown type ends behind the window).
struct event_length_table {
  uint8_t v[DS_NUM_EVENTS];
  event_length_table() {
    for (int t = 0; t < DS_NUM_EVENTS; t++) {
      const ds_event_layout* l = ds_event_layout_of(t);
      int k = 10;
      if (l)
        for (int i = 0; i < l->count; i++) k += l->fields[i].kind == DS_F_LONG ? 4 : 2;
      v[t] = uint8_t(k);
    }
  }
  uint8_t operator[](uint32_t t) const { return v[t]; }
};
const event_length_table event_lengths;

// The attributes of a header that ends at `at` with its count, each as
// DsReadAttribute reads it: 1 with *len behind the last, or where the
// reader stops reading the frame (an unknown id, a length beyond the
// bounds, a block form that is not read, a plain string longer than a
// block); 0 with *need when the frame goes on beyond n.
int attributes(const ds_state& st, const uint8_t* p, size_t n, size_t at, size_t* len, size_t* need) {
  int32_t count = static_cast<int32_t>(al_get_be32(p + at - 4));
  // More than the record holds: none is read.
  if (count < 0 || count > DS_MAX_ATTRIBUTES) count = 0;
  for (int32_t i = 0; i < count; i++) {
    if (n - at < 2) {
      *need = at + 2;
      return 0;
    }
    int32_t id = static_cast<int32_t>(al_get_be16(p + at));
    at += 2;
    int32_t type = ds_attribute_type(id);
    size_t k;  // the bytes of the value
    switch (type) {
      case DS_T_INT:
      case DS_T_LONG: k = 4; break;
      case DS_T_STRING:
        if (st.utf8) {
          if (n - at < 2) {
            *need = at + 2;
            return 0;
          }
          k = 2 + al_get_be16(p + at);
        } else {
          size_t span = std::min(n - at, size_t(DS_MAX_BLOCK));
          if (const void* z = std::memchr(p + at, 0, span)) {
            k = size_t(static_cast<const uint8_t*>(z) - (p + at)) + 1;
          } else if (span == size_t(DS_MAX_BLOCK)) {
            *len = at + span;
            return 1;
          } else {
            *need = n + 1;
            return 0;
          }
        }
        break;
      case DS_T_DATA:
      case DS_T_SHORTS:
      case DS_T_LONGS:
      case DS_T_POINTS: {
        if (type == DS_T_DATA && st.utf8 && ds_block_form(id, st.read_type, st.side == DS_SERVER) == DS_FORM_UNREAD) {
          *len = at;
          return 1;
        }
        // Every form of a block, plain or UTF-8, and every array leads
        // with a 32-bit length or count.
        if (n - at < 4) {
          *need = at + 4;
          return 0;
        }
        int32_t c = static_cast<int32_t>(al_get_be32(p + at));
        if (c < 0) c = 0;
        int32_t limit = type == DS_T_DATA ? DS_MAX_BLOCK : DS_MAX_ELEMENTS;
        if (c > limit) {
          *len = at + 4;
          return 1;
        }
        k = 4 + size_t(c) * (type == DS_T_DATA ? 1 : type == DS_T_SHORTS ? 2 : 4);
        break;
      }
      default: *len = at; return 1;  // no value is read for an unknown id
    }
    if (n - at < k) {
      *need = at + k;
      return 0;
    }
    at += k;
  }
  *len = at;
  return 1;
}

}  // namespace

int DsMeasureFrame(const ds_state& st, const uint8_t* data, size_t n, size_t* len, size_t* need) {
  auto fixed = [&](size_t k) {
    if (n < k) {
      *need = k;
      return 0;
    }
    *len = k;
    return 1;
  };
  if (n < 4) return fixed(4);
  int32_t cls = static_cast<int32_t>(al_get_be16(data + 2));
  switch (cls) {
    case DS_CLASS_REPLY:
    case DS_CLASS_DLL:
    case DS_CLASS_EXT_EVENT:
      // type, process and object (an extended event: type and two values),
      // then the count
      if (n < 18) return fixed(18);
      return attributes(st, data, n, 18, len, need);
    case DS_CLASS_REPLY_ERROR: return fixed(18);  // the header alone
    case DS_CLASS_EVENT: {
      if (n < 10) return fixed(10);
      uint32_t type = al_get_be16(data + 4);
      return fixed(type < DS_NUM_EVENTS ? event_lengths[type] : 10);
    }
    case DS_CLASS_SIGNAL: return fixed(14);
    case DS_CLASS_FATAL: return fixed(12);
    default: return fixed(4);  // the synchronise, and a class without a body
  }
}

int ds_next_frame(ds_state& st) {
  while (!head_frame(st))
    if (DsTakeInput(st) <= 0) {
      DsCheckPartialFrame(st, nullptr);
      return 0;
    }
  // Only what the readers use of a stream: its buffer over the frame, the
  // flags, and a read that gives the end.
  st.view.flags = SF_READ | SF_RDATA;
  st.view.base = const_cast<uint8_t*>(head(st));
  st.view.ptr = st.view.base + 2;  // the mark
  st.view.rcnt = int32_t(st.frame_len - 2);
  st.view.wroom = 0;
  st.view.bufsize = uint32_t(st.frame_len);
  st.view.read = view_read;
  st.src = &st.view;
  st.frame_faulted = false;
  st.out_of_step = false;
  return 1;
}

int32_t DsTakeInput(ds_state& st) {
  if (st.broken) return -1;
  if (!st.assemble || !st.in) return 0;
  al_stream* s = st.in;
  size_t got = 0;
  // What the stream itself buffered (behind the acknowledgement).
  if ((s->flags & SF_RDATA) && s->rcnt > 0) {
    size_t k = size_t(s->rcnt);
    std::memcpy(room(st, k), s->ptr, k);
    st.in_tail += k;
    s->ptr += k;
    s->rcnt = 0;
    got += k;
  }
  ipc_conn* c = ipc_stream_conn(s);
  size_t want = TAKE_CHUNK;
  if (st.need > held(st)) want = std::max(want, st.need - held(st));
  while (got < want) {
    size_t k = std::min<size_t>(std::max<size_t>(want - got, IPC_READ_BUFFER), 1 << 24);
    uint8_t* dst = room(st, k);
    // A stream that is no connection (a file, memory) never waits.
    int32_t r = c ? ipc_read_nowait(c, dst, int32_t(k)) : sread(dst, int32_t(k), s);
    if (r > 0) {
      st.in_tail += size_t(r);
      got += size_t(r);
      continue;
    }
    if (r == 0 && (c || !(s->flags & (SF_EOF | SF_ERR)))) break;
    // The end of the input: what is here is still read.
    st.broken = true;
    if (!c && st.lost) st.lost();  // a connection's loss ran the callback
    return got ? int32_t(got) : -1;
  }
  return int32_t(got);
}

void DsFeedInput(ds_state& st, const void* data, size_t n) {
  if (!n) return;
  std::memcpy(room(st, n), data, n);
  st.in_tail += n;
}

int DsFrameWaiting(ds_state& st) { return st.assemble && head_frame(st) ? 1 : 0; }

int DsCheckPartialFrame(ds_state& st, int64_t* left_ms) {
  if (left_ms) *left_ms = -1;
  if (st.partial_ms < 0 || st.broken) return 0;
  int64_t limit = int64_t(st.max_wait_s > 0 ? st.max_wait_s : 30) * 1000;
  int64_t waited = timer_clock() - st.partial_ms;
  if (waited < limit) {
    if (left_ms) *left_ms = limit - waited;
    return 0;
  }
  size_t n = held(st);
  int32_t cls = n >= 4 ? int32_t(al_get_be16(head(st) + 2)) : -1;
  DsError(st, DS_HERE, "DsReadMessageNumber",
          DsText(st, "Frame of class %d incomplete after %d seconds (%zu bytes): connection dropped\n", cls,
                 int(limit / 1000), n));
  st.broken = true;
  st.src = nullptr;
  empty_inbox(st);
  if (st.lost) st.lost();
  return 1;
}

bool DsFrameFault(ds_state& st) {
  if (!st.assemble) return true;
  if (st.frame_faulted) return false;
  st.frame_faulted = true;
  return rate_ok(st);
}
