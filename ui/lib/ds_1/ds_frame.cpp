// Building and writing messages, synchronising, flushing and waiting.
#include <cstring>

#include "general/lib/al_1/al_timer.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "ui/lib/ds_1/ds_int.h"
#include "ui/lib/ds_1/ds_utf8.h"

// Builds one outgoing message at a time in a ds_state, writes it to the output stream and waits
// for input. A message is started with DsStartMessage or DsStartRequest, filled with
// DsSetAttribute and written by DsSendMessage, which then sets the type to -1 so that further
// attributes are refused. The slots only borrow the caller's data, which must stay unchanged until
// the send. DsSendSync adds a synchronise message and handles input through the upcalls until the
// answer arrives, using DsWaitMessage, which flushes before it waits.
ds_state ds_rt;


namespace {

// Without a dispatcher: one mark and class, and the ids of a fatal error;
// anything else of the message is left to the next frame search.
int read_one_class(ds_state& st, int32_t* pid) {
  if (!DsReadMessageNumber(st)) return 0;
  int32_t cls = DsReadShort(st);
  if (cls == DS_CLASS_FATAL) {
    *pid = DsReadLong(st);
    // The object id is read and discarded, so that the next frame search starts behind it.
    DsReadLong(st);
  }
  return cls;
}
// Takes the place of a missing end_process upcall, so DsSendSync can call through its pointer
// without a test.
void end_nothing(int32_t, const char*) {}

int add_attribute(ds_state& st, int32_t id, ds_value_kind kind, const ds_value& v) {
  if (st.type == -1) {
    DsError(st, DS_HERE, "DsSetAttribute", DsTxt(DS_TX_request_type_not_set));
    return 0;
  }
  if (st.count >= DS_MAX_ATTRIBUTES) {
    DsError(st, DS_HERE, "DsSetAttribute", DsTxt(DS_TX_internal_error));
    return 0;
  }
  // The count grows only after the slot was accepted; a refused attribute leaves its slot to the
  // next one and does not appear in the header's count.
  if (!DsSetMessageAttribute(st, st.slots[st.count], id, kind, v)) return 0;
  st.count++;
  return 1;
}

}  // namespace

// Starting again drops the attributes of a message that was not sent. The set of ids is cleared as
// well, so the warning for a repeated attribute covers one message only.
void DsStartMessage(ds_state& st, int32_t cls, int32_t type, int32_t pid, int32_t object) {
  st.cls = cls;
  st.type = type;
  st.pid = pid;
  st.object = object;
  st.count = 0;
  std::memset(st.sent, 0, sizeof st.sent);
  if (st.trace) {
    const char* name = ds_message_name(type);
    DsLog(st, "** Request %s send to process %d,object %d\n", name ? name : "unknown message type", pid, object);
  }
}

void DsStartRequest(ds_state& st, int32_t type, int32_t pid, int32_t object) {
  DsStartMessage(st, DS_CLASS_REQUEST, type, pid, object);
}

int DsSetAttribute(ds_state& st, int32_t id, int32_t number) {
  return add_attribute(st, id, DS_V_NUMBER, ds_value{number, nullptr, 4});
}
// A null text becomes length 0 and is written as an empty string.
int DsSetAttribute(ds_state& st, int32_t id, const char* text) {
  return add_attribute(st, id, DS_V_STRING, ds_value{0, text, text ? static_cast<int32_t>(std::strlen(text)) : 0});
}
int DsSetAttribute(ds_state& st, int32_t id, const void* data, int32_t length) {
  return add_attribute(st, id, DS_V_BUFFER, ds_value{0, data, length});
}

// The kind of the value must match the type the table gives the id: a number for int or long, text
// for string, a buffer for data and arrays. Nothing is stored in the slot on a refusal.
int DsSetMessageAttribute(ds_state& st, ds_attribute_slot& slot, int32_t id, ds_value_kind kind, const ds_value& v) {
  int32_t type = ds_attribute_type(id);
  // An id outside the table has no value the peer could read: refused, so
  // that the frame stays readable.
  if (type == DS_T_NONE) {
    DsError(st, DS_HERE, "DsSetMessageAttribute", DsText(st, DsTxt(DS_TX_unknown_attribute), id));
    return 0;
  }
  bool fits = (kind == DS_V_NUMBER && (type == DS_T_INT || type == DS_T_LONG)) ||
              (kind == DS_V_STRING && type == DS_T_STRING) ||
              (kind == DS_V_BUFFER && (type == DS_T_DATA || type == DS_T_SHORTS || type == DS_T_LONGS ||
                                       type == DS_T_POINTS));
  if (!fits) {
    DsError(st, DS_HERE, "DsSetMessageAttribute", DsText(st, DsTxt(DS_TX_unknown_data_type), type));
    return 0;
  }
  // A repeated id only causes a warning: the new value gets its own slot and both are sent.
  if (ds_bit(st.sent, id))
    DsWarning(st, DS_HERE, "DsSetMessageAttribute", DsText(st, DsTxt(DS_TX_already_set), ds_attribute_name(id)));
  else
    ds_set_bit(st.sent, id);
  slot.id = id;
  // The slot does not own the pointer; the data remains the caller's to release.
  slot.owns = 0;
  slot.number = v.number;
  slot.ptr = const_cast<void*>(v.ptr);
  slot.length = kind == DS_V_NUMBER ? 4 : (v.length < 0 ? 0 : v.length);
  return 1;
}

// ---- writing ----

static void note_room(ds_state& st, int32_t n) {
  if (st.out && n > st.out->wroom) st.partly_sent = true;
}

void DsWriteShort(ds_state& st, int32_t v) {
  note_room(st, 2);
  sput_short(st.out, static_cast<uint16_t>(v));
}
void DsWriteLong(ds_state& st, int32_t v) {
  note_room(st, 4);
  sput_long(st.out, static_cast<uint32_t>(v));
}
void DsWriteBytes(ds_state& st, const void* data, int32_t n) {
  if (n <= 0) return;
  note_room(st, n);
  swrite(data, n, st.out);
}

// Returns 0 for a missing or unwritable stream, so callers test it before they write the rest of a
// frame.
int DsWriteMagic(ds_state& st) {
  if (!st.out || !(st.out->flags & SF_WRITE)) return 0;
  static const uint8_t mark[2] = {DS_MARK_0, DS_MARK_1};
  int32_t n = swrite(mark, 2, st.out);
  st.partly_sent = false;
  return n == 2;
}

void DsWriteClass(ds_state& st, int32_t cls) { DsWriteShort(st, cls); }

// Takes 14 bytes: 2 for the type and 4 each for process, object and count. The count must match
// the attributes that follow, or the reader loses its place.
void DsWriteHeader(ds_state& st, int32_t type, int32_t pid, int32_t object, int32_t count) {
  DsWriteShort(st, type);
  DsWriteLong(st, pid);
  DsWriteLong(st, object);
  DsWriteLong(st, count);
}

static void write_block(ds_state& st, const ds_attribute_slot& slot) {
  const char* p = static_cast<const char*>(slot.ptr);
  int32_t len = p ? slot.length : 0;
  // Outside UTF-8 mode a block goes out as its length and raw bytes. In UTF-8 mode the form
  // depends on the id, the message type and the sending side, so st.type must still be set while
  // attributes are written.
  ds_form form = st.utf8 ? ds_block_form(slot.id, st.type, st.side == DS_RUN_TIME) : DS_FORM_PLAIN;
  // A server sends the structured forms that the run time never reads as
  // the run time would send them.
  if (form == DS_FORM_UNREAD)
    form = slot.id == DsNmenuData ? DS_FORM_MENU : slot.id == DsNcommandStrings ? DS_FORM_COMMANDS : DS_FORM_TREE;
  switch (form) {
    case DS_FORM_UTF16: DsWriteUnicode(st, p ? p : "", len); return;
    case DS_FORM_STRINGS: DsWriteUTF8StringArray(st, p, len); return;
    case DS_FORM_MENU: DsWriteUTF8MenuData(st, p, len); return;
    case DS_FORM_COMMANDS: DsWriteUTF8CommandStrings(st, p, len); return;
    case DS_FORM_TREE: DsWriteUTF8TreeData(st, p, len); return;
    default:
      DsWriteLong(st, len);
      DsWriteBytes(st, p, len);
  }
}

void DsWriteAttribute(ds_state& st, const ds_attribute_slot& slot, bool trace) {
  DsWriteShort(st, slot.id);
  int32_t type = ds_attribute_type(slot.id);
  // A null pointer forces the length to 0, so the array loops below do not touch it.
  int32_t n = slot.ptr ? slot.length : 0;
  switch (type) {
    case DS_T_INT:
    case DS_T_LONG: DsWriteLong(st, slot.number); break;
    case DS_T_STRING: {
      const char* text = slot.ptr ? static_cast<const char*>(slot.ptr) : "";
      if (st.utf8) {
        DsWriteUTF8Text(st, text, n);
      } else {
        // A plain string carries no length; the NUL is what ends it for the reader.
        DsWriteBytes(st, text, n);
        static const char nul = 0;
        DsWriteBytes(st, &nul, 1);
      }
      break;
    }
    case DS_T_DATA: write_block(st, slot); break;
    case DS_T_SHORTS: {
      // The count is in elements, not bytes: three shorts are written as the number 3 and then 6
      // bytes.
      DsWriteLong(st, n);
      const auto* v = static_cast<const int16_t*>(slot.ptr);
      for (int32_t i = 0; i < n; i++) DsWriteShort(st, v[i]);
      break;
    }
    case DS_T_LONGS:
    case DS_T_POINTS: {
      DsWriteLong(st, n);
      const auto* v = static_cast<const int32_t*>(slot.ptr);
      for (int32_t i = 0; i < n; i++) DsWriteLong(st, v[i]);
      break;
    }
    default: DsError(st, DS_HERE, "DsWriteAttribute", DsText(st, DsTxt(DS_TX_unknown_data_type), type));
  }
  if (trace) DsPrintAttribute(st, slot);
}

int DsSendMessage(ds_state& st) {
  // With an error recorded in the state nothing is written, and the message stays open because its
  // type is not reset.
  if (st.error) return 1;
  if (!DsWriteMagic(st)) {
    DsError(st, DS_HERE, "DsSendMessage", DsTxt(DS_TX_stream_closed));
    st.type = -1;
    return 0;
  }
  // A message with one integer attribute takes 24 bytes: 2 for the mark, 2 for the class, 14 for
  // the header and 6 for the attribute's id and value.
  DsWriteClass(st, st.cls);
  DsWriteHeader(st, st.type, st.pid, st.object, st.count);
  for (int32_t i = 0; i < st.count; i++) DsWriteAttribute(st, st.slots[i], st.trace);
  st.type = -1;
  // Once part of a message may have left the buffer, the rest is pushed out too; otherwise the
  // display server could hold an incomplete frame until some later flush.
  if (st.flush_each || st.partly_sent) DsFlush(st);
  if (st.synchronous) return DsSendSync(st, -1);
  return 0;
}

// A time-out of -1 waits without limit. The result is 1 when the answer came and 0 when the wait
// ended without it.
int DsSendSync(ds_state& st, int32_t timeout_us) {
  if (!DsWriteMagic(st)) {
    DsError(st, DS_HERE, "DsSendSync", DsTxt(DS_TX_stream_closed));
    return 0;
  }
  DsWriteClass(st, DS_CLASS_SYNC);
  DsFlush(st);
  // Nothing can answer on the null device: waiting for it would never end.
  if (!st.input_present) return 0;
  auto read_input = st.upcalls && st.upcalls->read_input ? st.upcalls->read_input : read_one_class;
  auto end_process = st.upcalls && st.upcalls->end_process ? st.upcalls->end_process : end_nothing;
  bool stopped = false;
  int r;
  // A wait that other input ends early is not the time-out: the answer is
  // waited for until the whole time-out has passed.
  int64_t deadline = timeout_us == -1 ? 0 : timer_clock() + timeout_us / 1000;
  int32_t wait_us = timeout_us;
  auto keep_waiting = st.upcalls && st.upcalls->keep_waiting ? st.upcalls->keep_waiting : nullptr;
  for (;;) {
    r = DsWaitMessage(st, wait_us);
    // A broken input answers nothing: waiting on would never end.
    if (!r && (st.broken || (keep_waiting && !keep_waiting(st)))) break;
    if (r) {
      int32_t pid = 0;
      int cls = read_input(st, &pid);
      if (cls == DS_CLASS_SYNC) break;
      // A fatal error is not the answer, so the process is ended and the loop goes on until the
      // synchronise class arrives. The flag serves the trace line only.
      if (cls == DS_CLASS_FATAL) {
        end_process(pid, DsTxt(DS_TX_terminated));
        if (st.trace) DsLog(st, "%s", DsTxt(DS_TX_request_error));
        stopped = true;
      }
      continue;
    }
    if (timeout_us == -1) continue;
    // An early wake-up shortens the next wait to what remains: 40 ms left gives 40000
    // microseconds.
    int64_t left = deadline - timer_clock();
    if (left <= 0) break;
    wait_us = int32_t(left * 1000);
  }
  if (st.trace) DsLog(st, "DsSendSync receives %d\n", stopped ? 1 : 0);
  return r;
}

void DsFlush(ds_state& st) {
  if (st.out) sflush(st.out);
  st.partly_sent = false;
}

void DsSetSynchronize(ds_state& st, int on) {
  st.synchronous = on != 0;
  if (st.trace) DsLog(st, "%s", on ? "Synchronize on\n" : "Synchronize off\n");
}
int DsGetSynchronize(const ds_state& st) { return st.synchronous ? 1 : 0; }
void DsToggleTrace(ds_state& st) { st.trace = !st.trace; }
void DsToggleFlush(ds_state& st) { st.flush_each = !st.flush_each; }
// Only the pointer is kept, so the table must outlive its use by this state.
void DsInstallUpcalls(ds_state& st, const ds_upcalls* calls) { st.upcalls = calls; }

void DsCloseStreams(ds_state& st) {
  if (st.in) {
    // The input is taken off the multiplexer before it is closed, so that no closed stream stays
    // registered. Clearing both pointers makes a second call do nothing.
    if (st.in->flags & SF_IPC) IpcRemoveInputStream(st.in);
    sclose(st.in);
    st.in = nullptr;
  }
  if (st.out) {
    sclose(st.out);
    st.out = nullptr;
  }
}

int DsWaitMessage(ds_state& st, int32_t timeout_us) {
  // Requests still in the buffer have to leave first, as the peer cannot answer what it has not
  // received.
  DsFlush(st);
  if (!st.assemble) {
    ipc_wait_input(timeout_us);
    return st.input_present && st.in && ipc_input_ready(st.in) ? 1 : 0;
  }
  // A whole frame in the inbox is input that no descriptor shows; an
  // incomplete one is waited for no longer than its time-out.
  if (st.broken) return 0;
  // (As a stream's buffered bytes: no system call.)
  if (DsFrameWaiting(st)) return 1;
  int64_t left_ms;
  if (DsCheckPartialFrame(st, &left_ms)) return 0;
  // Shortens the wait to the partial frame's remaining time. With 200 ms left, an endless wait
  // becomes 200000 microseconds, while a wait of 50000 stays as it is.
  if (left_ms >= 0 && (timeout_us < 0 || left_ms * 1000 < timeout_us)) timeout_us = int32_t(left_ms * 1000);
  ipc_wait_input(timeout_us);
  // Tested again because the state may have changed during the wait.
  if (st.broken || !st.in) return 0;
  if (ipc_input_ready(st.in) || DsFrameWaiting(st)) return 1;
  // Nothing complete arrived, so the partial frame's time-out is checked once more after the time
  // spent waiting.
  DsCheckPartialFrame(st, nullptr);
  return 0;
}
