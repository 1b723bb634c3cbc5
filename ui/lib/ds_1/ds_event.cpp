// The messages of the display server: the event layouts, the readers of
// replies, reply errors, events, signals, fatal errors, DLL calls and
// extended events, their getters and a server's writers.
#include "ui/lib/ds_1/ds_event.h"

#include <cstdio>
#include <cstring>

#include "charsets/tss_unicode.h"
#include "general/lib/al_1/al_bytes.h"
#include "ui/lib/ds_1/ds_int.h"

namespace {

// Translates between display-server messages and the run time's event words and reply records. One
// layout table drives both DsReadEvent and DsWriteEvent, so a changed entry changes both
// directions of the wire format. Readers expect the mark and class to be consumed already;
// DsReadIncoming does that and reads a plain event in the same call. Replies and DLL calls share
// read_reply_like, which finds the process's record before filling its attribute block through
// read_into. The getters then search such a block by id and depend on its count and on id 0
// marking an unused slot.
constexpr ds_event_field L(int w) { return {DS_F_LONG, int8_t(w)}; }
constexpr ds_event_field S(int w) { return {DS_F_SHORT, int8_t(w)}; }
constexpr ds_event_field U(int w) { return {DS_F_USHORT, int8_t(w)}; }
constexpr ds_event_field LO(int w) { return {DS_F_LOW, int8_t(w)}; }
constexpr ds_event_field HI(int w) { return {DS_F_HIGH, int8_t(w)}; }
constexpr ds_event_layout none(int32_t type) { return {type, -1, {}, 0}; }

}  // namespace

// Words 0 and 1 hold the type and target, so field words start at 2. The order inside the braces
// is the wire order, while the numbers are destinations and may skip words. Fields sharing a word,
// as LO(11) and HI(11) of the grid event do, are two separate 16-bit values on the wire. A lone
// LO(5) leaves the upper half of word 5 as the caller had it.
constexpr ds_event_layout ds_event_layouts[DS_NUM_EVENTS] = {
    none(0),
    {DsEbuttonPress, 7, {L(2), S(3), S(4), L(5), L(6), S(7), S(8)}, 0},
    {DsEbuttonRelease, 7, {L(2), S(3), S(4), L(5), L(6), S(7), S(8)}, 0},
    {DsEmotionNotify, 6, {L(2), S(3), S(4), L(5), S(6), S(7)}, 0},
    {DsEkeyPress, 3, {L(2), L(3), S(6)}, 1 << 4 | 1 << 5 | 1 << 7 | 1 << 8},
    {DsEmoveWindow, 5, {L(2), S(3), S(4), S(5), S(6)}, 0},
    {DsEresizeWindow, 5, {L(2), S(3), S(4), S(5), S(6)}, 0},
    {DsEmenuSelect, 2, {L(2), U(3)}, 0},
    {DsEfieldSelect, 1, {L(2)}, 0},
    {DsEscrollbarSelect, 3, {L(2), U(3), L(4)}, 0},
    {DsEenterNotify, 5, {L(2), S(3), S(4), S(5), S(6)}, 0},
    {DsEleaveNotify, 5, {L(2), S(3), S(4), S(5), S(6)}, 0},
    {DsEsetFocus, 1, {L(2)}, 0},
    none(DsEoptionSelect),
    {DsEbuttonDPress, 7, {L(2), S(3), S(4), L(5), L(6), S(7), S(8)}, 0},
    none(DsEclientMessage),
    {DsEtimerEvent, 1, {L(2)}, 0},
    {DsEbuttonSelect, 4, {L(2), U(3), U(4), U(5)}, 0},
    none(DsEbucketMessage),
    none(DsEprocess),
    {DsEchangeFocus, 2, {L(2), L(3)}, 0},
    {DsEsliderSelect, 3, {L(2), U(3), L(4)}, 0},
    none(DsEcheckBoxSelect),
    {DsElistBoxSelect, 4, {L(2), L(3), L(4), LO(5)}, 0},
    none(DsEradioBoxSelect),
    {DsEarmButton, 4, {L(2), U(3), U(4), U(5)}, 0},
    {DsEdisarmButton, 4, {L(2), U(3), U(4), U(5)}, 0},
    {DsEoleEvent, 5, {L(2), L(3), L(4), L(5), L(6)}, 0},
    {DsEtermination, 3, {L(2), L(3), L(4)}, 0},
    {DsEgridEvent, 11, {L(2), L(3), L(4), L(5), L(6), L(7), L(8), L(9), L(10), LO(11), HI(11)}, 0},
    {DsEDLLEvent, 1, {L(2)}, 0},
    {DsEtabSelect, 2, {L(2), U(3)}, 0},
    {DsEhelpEvent, 5, {L(2), L(3), L(4), L(5), L(6)}, 0},
    {DsEtreeSelect, 4, {L(2), L(3), L(4), LO(5)}, 0},
    none(DsEioEvent),
    none(DsEnavigatorEvent),
    none(DsExmaRequestEvent),
    none(DsEchannelEvent),
};

// The lookup indexes the table by type, so an entry inserted or moved out of place would give a
// message another type's fields. Checking this at compile time turns such an edit into a build
// error.
static constexpr bool layouts_in_order() {
  for (int i = 0; i < DS_NUM_EVENTS; i++)
    if (ds_event_layouts[i].type != i) return false;
  return true;
}
static_assert(layouts_in_order(), "entry i of the event layouts is type i");

const ds_event_layout* ds_event_layout_of(int32_t type) {
  // The range test has to come first, because the type comes from the wire and is used as an
  // index. A count of -1 gives null too, whereas a count of 0 would be a valid event without
  // fields.
  if (type < 0 || type >= DS_NUM_EVENTS || ds_event_layouts[type].count < 0) return nullptr;
  return &ds_event_layouts[type];
}

namespace {

void report_too_many(ds_state& st, const char* keyword) {
  // The report depends on DsFrameFault's answer; the caller leaves the attributes unread either
  // way.
  if (DsFrameFault(st)) DsReport(st, DS_HERE, keyword, DS_WARNING, keyword, "Too many attributes received ");
}

// The attributes of a record. More than the record holds are reported and
// none is read: they stay for the frame search, as a count no peer means
// (up to 0x7FFFFFFF) would otherwise be read for ever. A reader that is
// out of step (an unknown id) or at the end reads no more.
void read_into(ds_state& st, ds_attr_block& block, int32_t count, const char* keyword) {
  // The reset comes before the count check, so a refused message does not leave the previous
  // reply's attributes to be found in the block.
  DsResetAttrBlock(block);
  DsClearReceived(st);
  if (count > DS_MAX_ATTRIBUTES) {
    report_too_many(st, keyword);
    return;
  }
  al_stream* src = ds_src(st);
  int32_t i = 0;
  while (i < count && !st.out_of_step && !(src->flags & SF_EOF)) DsReadAttribute(st, block, block.slots[i++]);
  block.count = i;
}

// Header and attributes of a reply-like message (class 3 or 9).
ds_reply_record* read_reply_like(ds_state& st, ds_reply_lookup lookup, const char* what, const char* keyword,
                                 int32_t* pid, bool* found) {
  // The header has to be read before the lookup, since the process id that selects the record is
  // inside it. A null lookup counts as no such process.
  int32_t type, object, count;
  DsReadHeader(st, &type, pid, &object, &count);
  if (st.trace) {
    const char* name = ds_message_name(type);
    DsLog(st, "** %s type %s, object %d **\n", what, name ? name : "unknown message type", object);
  }
  ds_reply_record* r = lookup ? lookup(*pid) : nullptr;
  *found = r != nullptr;
  // For a process that is gone the attributes stay unread. An assembled
  // frame is skipped whole, so that no mark inside a value can start a
  // frame; otherwise the frame search skips them.
  if (!r) {
    if (st.src == &st.view) {
      // Advancing the pointer by the remaining count and then zeroing that count leaves the view
      // at its end, so the next read cannot return bytes of this message.
      st.view.ptr += st.view.rcnt;
      st.view.rcnt = 0;
    }
    return nullptr;
  }
  // The state is set before the attributes are read, so a reply with too many attributes still
  // counts as arrived, with its type and object filled in.
  r->state = 1;
  r->type = type;
  r->object = object;
  read_into(st, r->block, count, keyword);
  return r;
}

// Takes four bytes for a long and two for the other kinds. The 16 bits FFFF become -1 as a signed
// short but stay 65535 as an unsigned one.
int32_t read_field(ds_state& st, char kind) {
  if (kind == DS_F_LONG) return ds_read32(st);
  int32_t v = ds_read16(st);
  return kind == DS_F_SHORT ? int32_t(int16_t(v)) : v;
}

// Works in unsigned arithmetic so that masks and shifts do not touch a sign bit. With word 11 at
// 0, a low field of 5 and then a high field of 2 give 0x00020005. The half that is not addressed
// keeps its bits, so the two halves may arrive in either order.
void put_field(int32_t* event, const ds_event_field& f, int32_t v) {
  uint32_t w = uint32_t(event[f.word]);
  switch (f.kind) {
    case DS_F_LOW: w = (w & 0xFFFF0000u) | (uint32_t(v) & 0xFFFFu); break;
    case DS_F_HIGH: w = (w & 0xFFFFu) | (uint32_t(v) << 16); break;
    default: w = uint32_t(v);
  }
  event[f.word] = int32_t(w);
}

// The first element of an array slot, or of a number.
bool first_element(const ds_attribute_slot& s, int32_t index, int32_t* v) {
  int32_t type = ds_attribute_type(s.id);
  if (type == DS_T_INT || type == DS_T_LONG) {
    if (index != 0) return false;
    *v = s.number;
    return true;
  }
  if ((type == DS_T_LONGS || type == DS_T_POINTS) && s.ptr && index < s.length) {
    *v = static_cast<const int32_t*>(s.ptr)[index];
    return true;
  }
  return false;
}

// A grid event's attributes into its words, in the order they came.
void copy_grid(int32_t* event, const ds_attr_block& block) {
  for (int32_t i = 0; i < block.count; i++) {
    const ds_attribute_slot& s = block.slots[i];
    int32_t v;
    switch (s.id) {
      case DsNrow: event[3] = s.number; break;
      case DsNcolumn: event[4] = s.number; break;
      // Selected and reason share word 11 as its low and high half. Each assignment keeps the
      // other half, so the result does not depend on which attribute came first.
      case DsNselected: event[11] = int32_t((uint32_t(event[11]) & 0xFFFF0000u) | (uint32_t(s.number) & 0xFFFFu)); break;
      case DsNreason: event[11] = int32_t((uint32_t(event[11]) & 0xFFFFu) | (uint32_t(s.number) << 16)); break;
      case DsNrange: {
        // The range elements go into the event words swapped in pairs. A range of 1, 2, 3, 4 puts
        // 1 in word 8, 2 in word 7, 3 in word 10 and 4 in word 9.
        static const int words[4] = {8, 7, 10, 9};
        for (int32_t k = 0; k < 4; k++)
          if (first_element(s, k, &v)) event[words[k]] = v;
        break;
      }
      case DsNcolWidth:
        if (first_element(s, 0, &v)) event[5] = v;
        break;
      case DsNrowHeight:
        if (first_element(s, 0, &v)) event[6] = v;
        break;
      default: break;
    }
  }
}

}  // namespace

// The process id is returned even when no record was found, so the caller must check *found before
// using the record.
int32_t DsReadReply(ds_state& st, ds_reply_lookup lookup, bool* found) {
  int32_t pid = 0;
  read_reply_like(st, lookup, "reply", "DsReadReply", &pid, found);
  return pid;
}

int32_t DsReadReplyError(ds_state& st, ds_reply_lookup lookup, bool* found) {
  int32_t type, pid, object, count;
  // No attributes are read: a reply error has none.
  DsReadHeader(st, &type, &pid, &object, &count);
  ds_reply_record* r = lookup ? lookup(pid) : nullptr;
  *found = r != nullptr;
  // Only the state changes; type, object and block still describe the previous reply, so callers
  // have to test the state before they use them.
  if (r) r->state = -1;
  return pid;
}

int32_t DsReadMulFatalError(ds_state& st, int32_t* object) {
  int32_t pid = ds_read32(st);
  *object = ds_read32(st);
  if (st.trace) DsLog(st, "** DsReadMulFatalError received for process %d, object %d **\n", pid, *object);
  return pid;
}

// A result of 0 is ambiguous: the process may be unknown, one of the three attributes may be
// absent, or the mode itself may be 0. *found separates the first case from the others. The
// attributes also stay in the record's block, so a text cut to the buffer size can still be
// fetched whole from there.
int32_t DsReadDLLMessage(ds_state& st, ds_reply_lookup lookup, char* buffer, size_t size, int32_t* pid, bool* found) {
  ds_reply_record* r = read_reply_like(st, lookup, "DLL", "DsReadDLLMessage", pid, found);
  if (!r) return 0;
  ds_value name, call, mode;
  if (!DsGetBlockAttribute(st, &r->block, DsNdllName, &name) || !DsGetBlockAttribute(st, &r->block, DsNfunctionCall, &call) ||
      !DsGetBlockAttribute(st, &r->block, DsNmode, &mode))
    return 0;
  if (buffer && size)
    std::snprintf(buffer, size, "%s %s", static_cast<const char*>(name.ptr), static_cast<const char*>(call.ptr));
  return mode.number;
}

void DsReadSignalData(ds_state& st, int32_t* type, int32_t* value1, int32_t* value2) {
  *type = ds_read16(st);
  *value1 = ds_read32(st);
  *value2 = ds_read32(st);
}

// The type and target are stored before the layout is looked up, so they are valid even when the
// result is 0. Words that the layout neither fills nor zeroes keep the caller's contents.
int DsReadEvent(ds_state& st, int32_t* event) {
  event[0] = ds_read16(st);
  event[1] = ds_read32(st);
  const ds_event_layout* l = ds_event_layout_of(event[0]);
  if (!l) {
    if (DsFrameFault(st)) DsError(st, DS_HERE, "DsReadEvent", DsText(st, DsTxt(DS_TX_unknown_event), event[0]));
    return 0;
  }
  for (int i = 0; i < l->count; i++) put_field(event, l->fields[i], read_field(st, l->fields[i].kind));
  // Each set bit names a word: the key press mask has bits 4, 5, 7 and 8, so those four words are
  // cleared after its fields are stored. A layout must not list a word both as a field and here,
  // or the field would be lost.
  for (int w = 0; w < DS_EVENT_WORDS; w++)
    if (l->zeroed & (1u << w)) event[w] = 0;
  // Runs after the fields are in place, because word 3 is both the source and the destination of
  // the conversion.
  if (event[0] == DsEkeyPress && st.utf8) event[3] = DsConvertUnicodeKey(st, event[3]);
  if (st.trace) {
    const char* name = ds_event_name(event[0]);
    DsLog(st, DsTxt(DS_TX_event_trace), name ? name : "unknown event type", event[1], event[2]);
  }
  return 1;
}

// The mark, the class and a plain event in the one library file that knows
// the events: the frame's values are read from its bytes in place, so that
// a plain event costs the dispatcher one call into this library.
int DsReadIncoming(ds_state& st, ds_incoming* in) {
  if (!DsReadMessageNumber(st)) return 0;
  in->cls = ds_read16(st);
  in->event_read = false;
  if (in->cls == DS_CLASS_EVENT) {
    // DsReadEvent leaves unnamed words alone, so without this clearing a reused structure would
    // show words of an earlier event.
    std::memset(in->event, 0, sizeof in->event);
    in->event_read = DsReadEvent(st, in->event) != 0;
  }
  // An event of unknown type still returns 1, with event_read false: the input has not ended, and
  // the caller must check the flag before using the event.
  return 1;
}

// Unlike a plain event, this form carries a 32-bit third word and an attribute count for every
// type, so no layout is consulted. Except for a grid event, words 3 to 11 are not written here.
void DsReadExtEvent(ds_state& st, int32_t* event, ds_attr_block* block) {
  event[0] = ds_read16(st);
  event[1] = ds_read32(st);
  event[2] = ds_read32(st);
  int32_t count = ds_read32(st);
  if (count < 0) count = 0;
  read_into(st, *block, count, "DsReadExtEvent");
  // Must follow read_into, as the grid words are copied from the block just filled. The attributes
  // also remain in the block.
  if (event[0] == DsEgridEvent) copy_grid(event, *block);
  if (st.trace) {
    const char* name = ds_event_name(event[0]);
    DsLog(st, DsTxt(DS_TX_ext_event_trace), name ? name : "unknown event type", event[1], event[2]);
  }
}

// The code 0x41 has none of the marker bits and comes back unchanged, while 0x02000041 has one and
// its unit 0x0041 is converted. The unit is copied in the machine's byte order. The single-byte
// result goes through unsigned char so that bytes above 0x7F do not become negative key codes.
int32_t DsConvertUnicodeKey(ds_state& st, int32_t code) {
  if (!(uint32_t(code) & 0x9A000000u)) return code;
  char16_t unit = char16_t(uint32_t(code) & 0xFFFFu);
  unsigned char u16[2];
  std::memcpy(u16, &unit, 2);
  char out[8] = {};
  int32_t n = TSSunicode_n2tssmbs_n(out, u16, int32_t(sizeof out), 2, 0);
  if (n == 1) return int32_t(static_cast<unsigned char>(out[0]));
  if (n == 4 && static_cast<unsigned char>(out[0]) == 0x9B)
    return int32_t(al_get_be32(reinterpret_cast<const uint8_t*>(out)));
  DsReport(st, DS_HERE, "DsConvertUnicodeKey", DS_ERROR, "DsConvertUnicodeKey", "TSSunicode_n2tssmbs_n failed");
  return 0;
}

// The cap keeps a count larger than the slot array from running past its end. With duplicate ids
// the first slot wins.
int DsFindAttributeSlot(const ds_attribute_slot* slots, int32_t id, int32_t count) {
  if (count > DS_MAX_ATTRIBUTES) count = DS_MAX_ATTRIBUTES;
  for (int32_t i = 0; i < count; i++) {
    if (slots[i].id == 0) return -1;
    if (slots[i].id == id) return int(i);
  }
  return -1;
}

// The value is cleared first, so a caller that ignores the result sees zeros rather than an older
// value.
int DsGetBlockAttribute(ds_state& st, ds_attr_block* block, int32_t id, ds_value* value) {
  *value = ds_value{0, nullptr, 0};
  if (!block) return 0;
  int i = DsFindAttributeSlot(block->slots, id, block->count);
  if (i < 0) return 0;
  return DsGetMessageAttribute(st, block->slots[i], value, false);
}

int32_t DsGetBlockLength(ds_attr_block* block, int32_t id) {
  if (!block) return 0;
  int i = DsFindAttributeSlot(block->slots, id, block->count);
  return i < 0 ? 0 : block->slots[i].length;
}

// Type and count are checked before the mark goes out, since a refusal halfway would leave a
// broken frame. Low and high halves are passed as separate fields, so a grid event needs 11
// values. A button press takes 2 bytes each for mark, class and type, 4 for the target and 20 for
// its fields, 32 bits or 16 bits each: 30 in all.
int DsWriteEvent(ds_state& st, int32_t type, int32_t target, const int32_t* fields, int n) {
  const ds_event_layout* l = ds_event_layout_of(type);
  if (!l || n != l->count) return -1;
  if (!DsWriteMagic(st)) return -1;
  DsWriteClass(st, DS_CLASS_EVENT);
  DsWriteShort(st, type);
  DsWriteLong(st, target);
  for (int i = 0; i < n; i++) {
    if (l->fields[i].kind == DS_F_LONG)
      DsWriteLong(st, fields[i]);
    else
      DsWriteShort(st, fields[i]);
  }
  return 0;
}

// The two values follow the 16-bit type in the order DsReadSignalData takes them; the order must
// change on both sides together.
void DsWriteSignal(ds_state& st, int32_t type, int32_t value1, int32_t value2) {
  if (!DsWriteMagic(st)) return;
  DsWriteClass(st, DS_CLASS_SIGNAL);
  DsWriteShort(st, type);
  DsWriteLong(st, value1);
  DsWriteLong(st, value2);
}

void DsWriteFatalError(ds_state& st, int32_t pid, int32_t object) {
  if (!DsWriteMagic(st)) return;
  DsWriteClass(st, DS_CLASS_FATAL);
  DsWriteLong(st, pid);
  DsWriteLong(st, object);
}
