// Finding frames, reading headers and attribute values, the slots and their
// trace dump, and measuring a frame without reading it.
#include <cinttypes>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_bytes.h"
#include "ui/lib/ds_1/ds_event.h"
#include "ui/lib/ds_1/ds_int.h"
#include "ui/lib/ds_1/ds_utf8.h"


namespace {

// A value of n bytes: a free short buffer of the record when it is shorter
// than one, else an owned buffer; NUL behind it either way.
char* value_buffer(ds_attr_block& rec, ds_attribute_slot& slot, int32_t n) {
  // The strict test counts the NUL that callers store at p[n]. The record lends at most two short
  // buffers per message, so a third short value is allocated like a long one, until
  // DsResetAttrBlock sets shorts_used back to 0.
  if (n < DS_SHORT_BUFFER && rec.shorts_used < 2) {
    // The buffer is part of the record, so free_slot must not hand it to mal_free.
    slot.owns = 0;
    return rec.shorts[rec.shorts_used++];
  }
  slot.owns = 1;
  return static_cast<char*>(ds_alloc_owned(n + 1));
}

// A plain string: up to its NUL, at most the area; a longer one is cut at
// a whole character and reported, and the rest up to the NUL is read.
int32_t read_plain_string(ds_state& st, char* area, int32_t size) {
  // A string whose NUL is in the buffer (always, in an assembled frame)
  // is copied at once.
  al_stream* s = ds_src(st);
  if (s->rcnt > 0)
    if (const void* z = std::memchr(s->ptr, 0, size_t(s->rcnt))) {
      auto len = static_cast<int32_t>(static_cast<const uint8_t*>(z) - s->ptr);
      // A string that does not fit leaves the stream untouched here, so the loop below reads it
      // again from its start. With size 8, a length of 7 copies 8 bytes with the NUL; a length of
      // 8 goes to the loop, which keeps 7.
      if (len < size) {
        std::memcpy(area, s->ptr, size_t(len) + 1);
        s->ptr += len + 1;
        s->rcnt -= len + 1;
        return len;
      }
    }
  int32_t n = 0;
  bool cut = false;
  for (;;) {
    int c = sgetc(ds_src(st));
    // Ends at the NUL and equally at the end of the stream, where sgetc is negative.
    if (c <= 0) break;
    if (n < size - 1)
      area[n++] = static_cast<char>(c);
    else
      cut = true;
  }
  if (cut) {
    n = static_cast<int32_t>(al_quad_cut(area, static_cast<size_t>(n)));
    if (DsFrameFault(st)) DsError(st, DS_HERE, "DsReadAttribute", DsTxt(DS_TX_string_too_long));
  }
  area[n] = '\0';
  return n;
}

void read_plain_data(ds_state& st, ds_attr_block& rec, ds_attribute_slot& slot) {
  // A negative length comes back as 0 and gives an empty value. -1 means the length is over the
  // limit: the slot then stays as DsReadAttribute reset it, with a null pointer and length 0.
  int32_t n = ds_bounded(st, static_cast<int32_t>(sget_long(ds_src(st))), DS_MAX_BLOCK, 1, "DsReadAttribute");
  if (n < 0) return;
  char* p = value_buffer(rec, slot, n);
  if (n) sread(p, n, ds_src(st));
  p[n] = '\0';
  slot.ptr = p;
  slot.length = n;
}

void read_block(ds_state& st, ds_attr_block& rec, ds_attribute_slot& slot) {
  // The form depends on st.read_type, so DsReadHeader must have run for this message before its
  // attributes are read. Without UTF-8 every block is plain.
  ds_form form = st.utf8 ? ds_block_form(slot.id, st.read_type, st.side == DS_SERVER) : DS_FORM_PLAIN;
  switch (form) {
    case DS_FORM_UTF16: DsReadUnicodeData(st, slot); return;
    case DS_FORM_STRINGS: DsReadUTF8StringArray(st, slot); return;
    case DS_FORM_MENU: DsReadUTF8MenuData(st, slot); return;
    case DS_FORM_COMMANDS: DsReadUTF8CommandStrings(st, slot); return;
    case DS_FORM_TREE: DsReadUTF8TreeData(st, slot); return;
    case DS_FORM_UNREAD:
      // The bytes stay: the next frame search skips them.
      st.out_of_step = true;
      DsErrorCallback(st, DsText(st, "DsReadAttribute: no get on %s supported", ds_attribute_name(slot.id)));
      return;
    default: read_plain_data(st, rec, slot);
  }
}

void read_array(ds_state& st, ds_attribute_slot& slot, int32_t type) {
  int32_t unit = type == DS_T_SHORTS ? 2 : 4;
  int32_t n = ds_bounded(st, static_cast<int32_t>(sget_long(ds_src(st))), DS_MAX_ELEMENTS, unit, "DsReadAttribute");
  if (n < 0) return;
  slot.owns = 1;
  if (type == DS_T_SHORTS) {
    // One element more than the count, so an empty array still asks for 2 bytes and not for 0.
    auto* v = static_cast<int16_t*>(ds_alloc_owned(n * 2 + 2));
    for (int32_t i = 0; i < n; i++) v[i] = static_cast<int16_t>(DsReadShort(st));
    slot.ptr = v;
  } else {
    auto* v = static_cast<int32_t*>(ds_alloc_owned(n * 4 + 4));
    for (int32_t i = 0; i < n; i++) v[i] = DsReadLong(st);
    slot.ptr = v;
  }
  // Counts elements, not bytes: three shorts give 3, and DsPrintAttribute loops over it that way.
  slot.length = n;
}

}  // namespace

// Returns 1 with the stream just behind the mark, so that DsReadHeader can follow, or 0 when there
// is no frame. An assembling state leaves the search to ds_next_frame.
int DsReadMessageNumber(ds_state& st) {
  if (st.assemble) return ds_next_frame(st);
  if (!st.in) return 0;
  int a = sgetc(ds_src(st));
  int b = sgetc(ds_src(st));
  if (a < 0 || b < 0) return 0;
  // The pair moves on one byte at a time, because a stray DS_MARK_0 may stand right before the
  // mark. For MARK_0 MARK_0 MARK_1 the first pair fails and the second one matches; stepping by
  // two would miss it.
  while (!(a == DS_MARK_0 && b == DS_MARK_1)) {
    a = b;
    b = sgetc(ds_src(st));
    if (b < 0) {
      DsError(st, DS_HERE, "DsReadMessageNumber", DsTxt(DS_TX_no_message));
      return 0;
    }
  }
  return 1;
}

int32_t DsReadShort(ds_state& st) { return ds_read16(st); }
int32_t DsReadLong(ds_state& st) { return ds_read32(st); }

void DsReadHeader(ds_state& st, int32_t* type, int32_t* pid, int32_t* object, int32_t* count) {
  *type = DsReadShort(st);
  *pid = DsReadLong(st);
  *object = DsReadLong(st);
  *count = DsReadLong(st);
  // DsScanFrame treats a negative count the same way, so measuring and reading agree on a frame
  // without attributes.
  if (*count < 0) *count = 0;
  // Kept for read_block, which chooses the form of a block by it.
  st.read_type = *type;
  if (st.trace) {
    const char* name = ds_message_name(*type);
    DsLog(st, DsTxt(DS_TX_request_received), name ? name : "unknown message type", long(*pid), long(*object));
  }
}

// Checks a length or count from the stream before anything is allocated for it. Callers stop on a
// negative result, which only an excessive n gives, since a negative n becomes 0.
int32_t ds_bounded(ds_state& st, int32_t n, int32_t limit, int32_t unit, const char* who) {
  if (n < 0) return 0;
  if (n > limit) {
    // Computed in 64 bits for the report: 1000000000 elements of 4 bytes are 4000000000, which is
    // then shown as INT32_MAX.
    int64_t bytes = int64_t(n) * unit;
    // The bytes of the refused value are still unread, so the next read would not start at an
    // attribute.
    st.out_of_step = true;
    if (DsFrameFault(st))
      DsError(st, DS_HERE, who,
            DsText(st, DsTxt(DS_TX_cannot_allocate), static_cast<int32_t>(bytes > INT32_MAX ? INT32_MAX : bytes)));
    return -1;
  }
  return n;
}

// Gives the slot a real, owned, one-byte string. Unlike a value refused by ds_bounded, it has a
// non-null pointer, and it is freed like any other value.
void ds_empty_value(ds_attribute_slot& slot) {
  char* p = static_cast<char*>(ds_alloc_owned(1));
  p[0] = '\0';
  slot.owns = 1;
  slot.ptr = p;
  slot.length = 0;
}

// Starts a new set of ids seen. Until this is called, an id that DsReadAttribute has met before
// counts as already set.
void DsClearReceived(ds_state& st) { std::memset(st.received, 0, sizeof st.received); }

void DsReadAttribute(ds_state& st, ds_attr_block& rec, ds_attribute_slot& slot) {
  int32_t id = DsReadShort(st);
  // The slot is overwritten below, which would lose the only pointer to a buffer it still owns.
  if (slot.owns) {
    DsError(st, DS_HERE, "DsReadAttribute", DsTxt(DS_TX_not_freed));
    DsFreeAttributeSlot(slot);
  }
  slot = ds_attribute_slot{id, 0, 0, 0, nullptr};
  int32_t type = ds_attribute_type(id);
  if (type == DS_T_NONE) {
    // No value is read: what follows is out of step.
    st.out_of_step = true;
    if (DsFrameFault(st)) DsWarning(st, DS_HERE, "DsReadAttribute", DsText(st, DsTxt(DS_TX_unknown_attribute), id));
    return;
  }
  // A repeated attribute only brings a warning. Its value is still read into this slot, because
  // its bytes are in the stream and must be consumed.
  if (ds_bit(st.received, id)) {
    if (DsFrameFault(st))
      DsWarning(st, DS_HERE, "DsReadAttribute", DsText(st, DsTxt(DS_TX_already_set), ds_attribute_name(id)));
  } else
    ds_set_bit(st.received, id);
  switch (type) {
    case DS_T_INT:
    case DS_T_LONG:
      slot.number = DsReadLong(st);
      slot.length = 4;
      break;
    case DS_T_STRING: {
      char area[DS_STRING_AREA];
      // Both readers return the length without the NUL and leave the area terminated, which is why
      // n + 1 bytes are copied below.
      int32_t n = st.utf8 ? DsReadUTF8Text(st, area, sizeof area) : read_plain_string(st, area, sizeof area);
      char* p = value_buffer(rec, slot, n);
      std::memcpy(p, area, static_cast<size_t>(n) + 1);
      slot.ptr = p;
      slot.length = n;
      break;
    }
    case DS_T_DATA: read_block(st, rec, slot); break;
    case DS_T_SHORTS:
    case DS_T_LONGS:
    // Points are read as plain 32-bit numbers, like longs.
    case DS_T_POINTS: read_array(st, slot, type); break;
    default:
      st.out_of_step = true;
      if (DsFrameFault(st)) DsError(st, DS_HERE, "DsReadAttribute", DsText(st, DsTxt(DS_TX_unknown_data_type), type));
  }
  if (st.trace) DsPrintAttribute(st, slot);
}

// Lends the value to the caller, or with take hands over its buffer. Strings ignore take: they
// stay with the slot and are valid only until it is freed or the record's short buffer is used
// again.
int DsGetMessageAttribute(ds_state& st, ds_attribute_slot& slot, ds_value* v, bool take) {
  *v = ds_value{0, nullptr, slot.length};
  int32_t type = ds_attribute_type(slot.id);
  switch (type) {
    case DS_T_INT:
    case DS_T_LONG: v->number = slot.number; break;
    case DS_T_STRING: v->ptr = slot.ptr; break;
    case DS_T_DATA:
    case DS_T_SHORTS:
    case DS_T_LONGS:
    case DS_T_POINTS:
      v->ptr = slot.ptr;
      // The pointer stays in the slot, but free_slot now only forgets it and does not free the
      // buffer.
      if (take) slot.owns = 0;
      break;
    default: DsError(st, DS_HERE, "DsGetMessageAttribute", DsText(st, DsTxt(DS_TX_unknown_data_type), type));
  }
  return 1;
}

namespace {
inline void free_slot(ds_attribute_slot& slot) {
  // Clearing owns and ptr afterwards makes a second call on the same slot do nothing.
  if (slot.owns && slot.ptr) mal_free(slot.ptr);
  slot.owns = 0;
  slot.ptr = nullptr;
  slot.id = 0;
}
}  // namespace

void DsFreeAttributeSlot(ds_attribute_slot& slot) { free_slot(slot); }

// Every record is reset before each message it takes: an empty slot costs
// a test.
void DsFreeAttributeSlots(ds_attribute_slot* first) {
  // Walks the full DS_MAX_ATTRIBUTES and not the record's count, so first must point to an array
  // of that size.
  for (int i = 0; i < DS_MAX_ATTRIBUTES; i++)
    if (first[i].id || first[i].owns || first[i].ptr) free_slot(first[i]);
}

void DsResetAttrBlock(ds_attr_block& rec) {
  DsFreeAttributeSlots(rec.slots);
  rec.count = 0;
  // Both short buffers can be lent again, so pointers into them from the previous message must no
  // longer be used.
  rec.shorts_used = 0;
}

// ---- the trace dump ----

static void quoted_bytes(std::string& out, const uint8_t* p, int32_t n) {
  out += '"';
  char b[16];
  for (int32_t i = 0; i < n; i++) {
    // Control bytes appear as decimal numbers: 'a', 10, 'b' prints as a<10>b. Bytes from 128 up
    // pass unchanged, which keeps multi-byte characters whole.
    if (p[i] < 32 || p[i] == 127)
      std::snprintf(b, sizeof b, "<%d>", p[i]);
    else
      std::snprintf(b, sizeof b, "%c", p[i]);
    out += b;
  }
  out += "\"\n";
}

void DsPrintAttribute(ds_state& st, const ds_attribute_slot& slot) {
  const char* name = ds_attribute_name(slot.id);
  // The text is copied out of the state's shared area at once, before another DsText can overwrite
  // it.
  std::string out = DsText(st, DsTxt(DS_TX_attribute), name ? name : "unknown attribute type");
  int32_t type = ds_attribute_type(slot.id);
  char b[64];
  const auto* bytes = static_cast<const uint8_t*>(slot.ptr);
  // A refused value has a null pointer and prints as empty.
  int32_t n = slot.ptr ? slot.length : 0;
  switch (type) {
    case DS_T_NONE: out += "(void)\n"; break;
    case DS_T_INT:
      std::snprintf(b, sizeof b, "(int)\t=%ld\n", long(slot.number));
      out += b;
      break;
    case DS_T_LONG:
      std::snprintf(b, sizeof b, "(long)\t=%ld\n", long(slot.number));
      out += b;
      break;
    case DS_T_STRING:
      std::snprintf(b, sizeof b, "(char *)(%d)=", n);
      out += b;
      quoted_bytes(out, bytes, n);
      break;
    case DS_T_DATA:
      if (n >= DS_SHORT_BUFFER) {
        std::snprintf(b, sizeof b, "(void *) : size=%d\n", n);
        out += b;
      } else {
        std::snprintf(b, sizeof b, "(void *)(%d)=", n);
        out += b;
        quoted_bytes(out, bytes, n);
      }
      break;
    case DS_T_SHORTS:
    case DS_T_LONGS:
    case DS_T_POINTS:
      out += type == DS_T_SHORTS ? "(short *)=\"" : "(long *)=\"";
      for (int32_t i = 0; i < n; i++) {
        int32_t v = type == DS_T_SHORTS ? static_cast<const int16_t*>(slot.ptr)[i] : static_cast<const int32_t*>(slot.ptr)[i];
        std::snprintf(b, sizeof b, "<%d>", v);
        out += b;
      }
      out += "\"\n";
      break;
    default: out += "\n";
  }
  // The dump contains received bytes, so it goes in as an argument; as a format, a '%' in it would
  // be interpreted.
  DsLog(st, "%s", out.c_str());
}

// ---- measuring a frame ----

namespace {

// A read position in a buffer. be16 and be32 do not check the bounds, so have() must succeed
// first.
struct cursor {
  const uint8_t* p;
  size_t n;
  size_t at;
  // at never passes n, so the subtraction cannot wrap, whereas at + k could overflow for a huge k.
  bool have(size_t k) const { return n - at >= k; }
  uint32_t be16() { uint32_t v = al_get_be16(p + at); at += 2; return v; }
  uint32_t be32() { uint32_t v = al_get_be32(p + at); at += 4; return v; }
};

// 1 measured (cursor behind the value), 0 more bytes needed, -1 unmeasurable.
int skip_value(const ds_state& st, cursor& c, int32_t id) {
  int32_t type = ds_attribute_type(id);
  switch (type) {
    case DS_T_INT:
    case DS_T_LONG:
      if (!c.have(4)) return 0;
      c.at += 4;
      return 1;
    case DS_T_STRING:
      if (st.utf8) {
        if (!c.have(2)) return 0;
        uint32_t k = c.be16();
        if (!c.have(k)) return 0;
        c.at += k;
        return 1;
      }
      // Without UTF-8 a string has no count in front, so its end is found only by its NUL.
      for (size_t i = c.at; i < c.n; i++)
        if (c.p[i] == 0) {
          c.at = i + 1;
          return 1;
        }
      return 0;
    case DS_T_DATA: {
      // Every form of a block, plain or UTF-8, leads with a 32-bit length
      // of what follows.
      if (!c.have(4)) return 0;
      int32_t k = static_cast<int32_t>(c.be32());
      if (k < 0) k = 0;
      // The same limit as in read_plain_data: what the reader would refuse is not measured either.
      if (k > DS_MAX_BLOCK) return -1;
      if (!c.have(static_cast<size_t>(k))) return 0;
      c.at += static_cast<size_t>(k);
      return 1;
    }
    case DS_T_SHORTS:
    case DS_T_LONGS:
    case DS_T_POINTS: {
      if (!c.have(4)) return 0;
      int32_t k = static_cast<int32_t>(c.be32());
      if (k < 0) k = 0;
      if (k > DS_MAX_ELEMENTS) return -1;
      // Three shorts take 6 bytes, three longs or points 12.
      size_t bytes = static_cast<size_t>(k) * (type == DS_T_SHORTS ? 2 : 4);
      if (!c.have(bytes)) return 0;
      c.at += bytes;
      return 1;
    }
    default: return -1;
  }
}

}  // namespace

// Measures from the start of the frame on each call and keeps nothing between calls, so after a 0
// the caller can try again with more bytes. *len is written only when the result is 1.
int DsScanFrame(const ds_state& st, const uint8_t* data, size_t n, size_t* len) {
  cursor c{data, n, 0};
  if (!c.have(4)) return 0;
  if (data[0] != DS_MARK_0 || data[1] != DS_MARK_1) return -1;
  c.at = 2;
  int32_t cls = static_cast<int32_t>(c.be16());
  if (cls == DS_CLASS_SYNC) {
    *len = 4;
    return 1;
  }
  if (cls != DS_CLASS_REQUEST && cls != DS_CLASS_REPLY && cls != DS_CLASS_DLL) return -1;
  // Type 2, process 4, object 4 and count 4 bytes, as DsReadHeader reads them. With the mark and
  // class, a frame without attributes is 18 bytes long.
  if (!c.have(14)) return 0;
  c.at += 10;  // type, process and object
  int32_t count = static_cast<int32_t>(c.be32());
  if (count < 0) count = 0;
  for (int32_t i = 0; i < count; i++) {
    if (!c.have(2)) return 0;
    int32_t id = static_cast<int32_t>(c.be16());
    int r = skip_value(st, c, id);
    // Passes on both "more bytes needed" and "unmeasurable" unchanged.
    if (r <= 0) return r;
  }
  *len = c.at;
  return 1;
}
