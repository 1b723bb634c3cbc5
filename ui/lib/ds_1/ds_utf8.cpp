// The UTF-8 and UTF-16 forms of strings and text blocks, both ways.
#include "ui/lib/ds_1/ds_utf8.h"

#include <cstring>
#include <string>

#include "charsets/tss_unicode.h"
#include "general/lib/al_1/al_bytes.h"
#include "ui/lib/ds_1/ds_int.h"

ds_form ds_block_form(int32_t id, int32_t message_type, bool to_server) {
  switch (id) {
    case DsNdata: return to_server && message_type == DS_PrintPrimitive ? DS_FORM_UTF16 : DS_FORM_PLAIN;
    case DsNfieldData:
    case DsNfunctionCallVoid: return DS_FORM_UTF16;
    case DsNlabelText:
    case DsNyLabelText:
    case DsNzLabelText:
    case DsNlegendText:
    case DsNstringArray:
    case DsNenumArray: return DS_FORM_STRINGS;
    case DsNmenuData: return to_server ? DS_FORM_MENU : DS_FORM_UNREAD;
    case DsNcommandStrings: return to_server ? DS_FORM_COMMANDS : DS_FORM_UNREAD;
    case DsNtreeData: return to_server ? DS_FORM_TREE : DS_FORM_UNREAD;
    default: return DS_FORM_PLAIN;
  }
}

namespace {

// ---- building a converted block in the state's work buffer ----

struct out_block {
  std::vector<char>& b;
  explicit out_block(ds_state& st) : b(st.work) { b.clear(); }
  void bytes(const void* p, size_t n) {
    if (!n) return;
    size_t at = b.size();
    b.resize(at + n);
    std::memcpy(b.data() + at, p, n);
  }
  void be16(uint32_t v) {
    char t[2];
    al_put_be16(t, v);
    bytes(t, 2);
  }
  void be32(uint32_t v) {
    char t[4];
    al_put_be32(t, v);
    bytes(t, 4);
  }
};

// The longest prefix of utf8[0..n) within `limit` bytes that ends at a
// whole character.
int32_t utf8_cut(const char* utf8, int32_t n, int32_t limit) {
  if (n <= limit) return n;
  int32_t k = limit;
  while (k > 0 && (static_cast<unsigned char>(utf8[k]) & 0xC0) == 0x80) k--;
  return k;
}

// Appends one text as a 16-bit count and its UTF-8 bytes; false when the
// conversion failed.
bool put_utf8(ds_state& st, out_block& o, const char* text, int32_t length, const char* who) {
  size_t at = o.b.size();
  o.b.resize(at + 2 + static_cast<size_t>(length) * 3 + 1);
  char* dst = o.b.data() + at + 2;
  int32_t n = length > 0 ? TSStssmbs_n2utf8_n(dst, text, length * 3 + 1, length, 1) : 0;
  if (n < 0) {
    o.b.resize(at);
    DsErrorCallback(st, DsText(st, "%s: TSStssmbs_n2utf8_n failed", who));
    return false;
  }
  if (n > DS_UTF8_MAX) {
    int32_t cut = utf8_cut(dst, n, DS_UTF8_MAX);
    DsWarning(st, DS_HERE, who, DsText(st, "UTF-8 text of %d bytes cut to %d bytes\n", n, cut));
    n = cut;
  }
  al_put_be16(o.b.data() + at, static_cast<uint32_t>(n));
  o.b.resize(at + 2 + static_cast<size_t>(n));
  return true;
}

// Writes the block built: its 32-bit length, then the bytes.
void send_block(ds_state& st, const out_block& o) {
  DsWriteLong(st, static_cast<int32_t>(o.b.size()));
  DsWriteBytes(st, o.b.data(), static_cast<int32_t>(o.b.size()));
}

// The end of the NUL-terminated text at p within [p, end), or null.
const char* text_end(const char* p, const char* end) {
  const void* z = p < end ? std::memchr(p, 0, static_cast<size_t>(end - p)) : nullptr;
  return static_cast<const char*>(z);
}

// ---- reading a received block from memory ----

struct in_block {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool have(size_t k) const { return n - at >= k; }
  uint32_t be16() {
    uint32_t v = al_get_be16(p + at);
    at += 2;
    return v;
  }
};

// Converts UTF-8 into internal text at dst (cap bytes, NUL-terminated): the
// length, or -1 after the error callback.
int32_t utf8_to_tss(ds_state& st, const char* src, int32_t n, char* dst, int32_t cap) {
  if (n == 0) {
    dst[0] = '\0';
    return 0;
  }
  int32_t r = TSSutf82tssmbs_n(dst, src, cap, n);
  if (r < 0) {
    dst[0] = '\0';
    DsErrorCallback(st, "DsReadUTF8Text: TSSutf82tssmbs_n failed");
    return -1;
  }
  if (r >= cap) r = cap - 1;
  dst[r] = '\0';
  return r;
}

// Reads a 32-bit length and that many bytes into the work buffer (which
// the parse of a received block reads from; nothing on its way uses it):
// the length, or -1 when it is beyond the bound (nothing more read).
int32_t read_counted(ds_state& st, const char* who) {
  int32_t n = ds_bounded(st, static_cast<int32_t>(sget_long(ds_src(st))), DS_MAX_BLOCK, 1, who);
  if (n < 0) return -1;
  st.work.resize(static_cast<size_t>(n) + 1);
  if (n) sread(st.work.data(), n, ds_src(st));
  return n;
}

// One text of a block: a 16-bit count and UTF-8 bytes, appended to out
// with a NUL. False when the block ends inside it.
bool take_text(ds_state& st, in_block& in, std::string& out) {
  if (!in.have(2)) return false;
  uint32_t c = in.be16();
  if (!in.have(c)) return false;
  size_t at = out.size();
  out.resize(at + 2 * static_cast<size_t>(c) + 1);
  int32_t r = utf8_to_tss(st, reinterpret_cast<const char*>(in.p + in.at), static_cast<int32_t>(c), out.data() + at,
                          static_cast<int32_t>(2 * c + 1));
  out.resize(at + (r < 0 ? 0 : static_cast<size_t>(r)) + 1);
  in.at += c;
  return true;
}
bool take_bytes(in_block& in, std::string& out, size_t k) {
  if (!in.have(k)) return false;
  out.append(reinterpret_cast<const char*>(in.p + in.at), k);
  in.at += k;
  return true;
}

// The slot takes a copy of the memory form.
void own_copy(ds_attribute_slot& slot, const std::string& s) {
  char* p = static_cast<char*>(ds_alloc_owned(static_cast<int32_t>(s.size()) + 1));
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  slot.owns = 1;
  slot.ptr = p;
  slot.length = static_cast<int32_t>(s.size());
}

struct menu_sizes {
  int32_t fixed;
  int32_t tail;
};
bool menu_version(uint32_t v, menu_sizes* m) {
  switch (v) {
    case 1: *m = {8, 4}; return true;
    case 2: *m = {3, 1}; return true;
    case 3: *m = {3, 5}; return true;
    default: return false;
  }
}
int32_t tree_record(uint32_t v) { return v == 1 ? 18 : v == 2 ? 22 : 0; }

}  // namespace

// ---- writers ----

int DsWriteUTF8Text(ds_state& st, const char* text, int32_t length) {
  out_block o(st);
  if (!put_utf8(st, o, text, length, "DsWriteUTF8Text")) return -1;
  DsWriteBytes(st, o.b.data(), static_cast<int32_t>(o.b.size()));
  return 0;
}

int DsWriteUnicode(ds_state& st, const char* text, int32_t length) {
  std::vector<char>& b = st.work;
  b.resize(static_cast<size_t>(length) * 2 + 2);
  int32_t n = length > 0 ? TSStssmbs_n2unicode_n(reinterpret_cast<unsigned char*>(b.data()), text, length * 2 + 2,
                                                  length, 1)
                         : 0;
  if (n < 0) {
    DsErrorCallback(st, "DsWriteUnicode: TSStssmbs_n2unicode_n failed");
    return -1;
  }
  DsWriteLong(st, n);
  DsWriteBytes(st, b.data(), n);
  return 0;
}

int DsWriteUTF8StringArray(ds_state& st, const char* block, int32_t length) {
  out_block o(st);
  o.be16(0);
  uint32_t strings = 0;
  const char* p = block;
  const char* end = block ? block + (length < 0 ? 0 : length) : block;
  while (p && p < end) {
    const char* z = text_end(p, end);
    const char* e = z ? z : end;
    if (!put_utf8(st, o, p, static_cast<int32_t>(e - p), "DsWriteUTF8StringArray")) return -1;
    strings++;
    p = z ? z + 1 : end;
  }
  al_put_be16(o.b.data(), strings);
  send_block(st, o);
  return 0;
}

// The rest of a structured block once its header is checked: `head` bytes
// as they are, then up to `entries` entries while they are whole. `entry`
// converts one at p and moves p behind it: 1, 0 when the block ends inside
// it, -1 after a failed conversion (then nothing is written).
template <typename Entry>
static int write_entries(ds_state& st, const char* b, int32_t length, size_t head, uint32_t entries, Entry entry) {
  out_block o(st);
  o.bytes(b, head);
  const char* p = b + head;
  const char* end = b + length;
  for (uint32_t i = 0; i < entries; i++) {
    int r = entry(o, p, end);
    if (r < 0) return -1;
    if (r == 0) break;
  }
  send_block(st, o);
  return 0;
}

static int refuse_write(ds_state& st, const char* text) {
  DsErrorCallback(st, text);
  return -1;
}

int DsWriteUTF8MenuData(ds_state& st, const void* block, int32_t length) {
  const char* b = static_cast<const char*>(block);
  menu_sizes m;
  if (!b || length < 8 || !menu_version(al_get_be32(b), &m))
    return refuse_write(st, "DsWriteUTF8MenuData: Illegal DsNmenuData version");
  return write_entries(st, b, length, 8, al_get_be32(b + 4), [&](out_block& o, const char*& p, const char* end) {
    const char* z = end - p >= m.fixed ? text_end(p + m.fixed, end) : nullptr;
    if (!z || end - (z + 1) < m.tail) return 0;
    o.bytes(p, size_t(m.fixed));
    if (!put_utf8(st, o, p + m.fixed, int32_t(z - (p + m.fixed)), "DsWriteUTF8MenuData")) return -1;
    o.bytes(z + 1, size_t(m.tail));
    p = z + 1 + m.tail;
    return 1;
  });
}

int DsWriteUTF8CommandStrings(ds_state& st, const void* block, int32_t length) {
  const char* b = static_cast<const char*>(block);
  if (!b || length < 8 || al_get_be32(b) != 1)
    return refuse_write(st, "DsWriteUTF8CommandStrings: Illegal DsNcommandStrings version");
  return write_entries(st, b, length, 8, al_get_be32(b + 4), [&](out_block& o, const char*& p, const char* end) {
    const char* z1 = end - p >= 4 ? text_end(p + 4, end) : nullptr;
    const char* z2 = z1 ? text_end(z1 + 1, end) : nullptr;
    if (!z2) return 0;
    o.bytes(p, 4);
    if (!put_utf8(st, o, p + 4, int32_t(z1 - (p + 4)), "DsWriteUTF8CommandStrings") ||
        !put_utf8(st, o, z1 + 1, int32_t(z2 - (z1 + 1)), "DsWriteUTF8CommandStrings"))
      return -1;
    p = z2 + 1;
    return 1;
  });
}

int DsWriteUTF8TreeData(ds_state& st, const void* block, int32_t length) {
  const char* b = static_cast<const char*>(block);
  int32_t record = b && length >= 12 ? tree_record(al_get_be32(b)) : 0;
  if (!record) return refuse_write(st, "DsWriteUTF8TreeData: Illegal DsNTreeData version");
  // Node records beyond the block: reported, and the block is refused as a
  // bad version is, so no frame carries a wrong length.
  int64_t node_bytes = int64_t(al_get_be32(b + 4)) * record;
  if (node_bytes > length - 12) return refuse_write(st, "DsWriteUTF8TreeData: Illegal DsNTreeData size");
  return write_entries(st, b, length, 12 + size_t(node_bytes), al_get_be32(b + 8),
                       [&](out_block& o, const char*& p, const char* end) {
                         const char* z = end - p >= 1 ? text_end(p + 1, end) : nullptr;
                         if (!z || end - (z + 1) < 6) return 0;
                         o.bytes(p, 1);
                         if (!put_utf8(st, o, p + 1, int32_t(z - (p + 1)), "DsWriteUTF8TreeData")) return -1;
                         o.bytes(z + 1, 6);
                         p = z + 7;
                         return 1;
                       });
}

// ---- readers ----

int32_t DsReadUTF8Text(ds_state& st, char* area, int32_t size) {
  int32_t c = DsReadShort(st);
  std::vector<char>& b = st.work;
  b.resize(static_cast<size_t>(c) * 3 + 2);
  if (c) sread(b.data(), c, ds_src(st));
  char* conv = b.data() + c;
  int32_t n = utf8_to_tss(st, b.data(), c, conv, 2 * c + 1);
  if (n < 0) {
    area[0] = '\0';
    return 0;
  }
  if (n > size - 1) {
    n = static_cast<int32_t>(al_quad_cut(conv, static_cast<size_t>(size - 1)));
    if (DsFrameFault(st)) DsError(st, DS_HERE, "DsReadUTF8Text", DsTxt(DS_TX_string_too_long));
  }
  std::memcpy(area, conv, static_cast<size_t>(n));
  area[n] = '\0';
  return n;
}

void DsReadUnicodeData(ds_state& st, ds_attribute_slot& slot) {
  int32_t n = read_counted(st, "DsReadUnicodeData");
  if (n < 0) return;
  if (n < 1) {
    ds_empty_value(slot);
    return;
  }
  char* p = static_cast<char*>(ds_alloc_owned(2 * n + 1));
  int32_t r = TSSunicode_n2tssmbs_n(p, reinterpret_cast<const unsigned char*>(st.work.data()), 2 * n, n, 1);
  if (r < 0) {
    mal_free(p);
    DsErrorCallback(st, "DsReadUnicodeData: TSSunicode_n2tssmbs_n failed");
    ds_empty_value(slot);
    return;
  }
  p[r] = '\0';
  slot.owns = 1;
  slot.ptr = p;
  slot.length = r;
}

void DsReadUTF8StringArray(ds_state& st, ds_attribute_slot& slot) {
  int32_t total = read_counted(st, "DsReadUTF8StringArray");
  if (total < 0) return;
  const char* bad = "DsReadUTF8StringArray: illegal data length";
  if (total < 2) {
    DsErrorCallback(st, bad);
    ds_empty_value(slot);
    return;
  }
  // The counts must stay inside the total; the block has been read whole,
  // so the stream stays in step either way.
  in_block in{reinterpret_cast<const uint8_t*>(st.work.data()), static_cast<size_t>(total)};
  uint32_t strings = in.be16();
  std::string out;
  for (uint32_t i = 0; i < strings; i++)
    if (!take_text(st, in, out)) {
      DsErrorCallback(st, bad);
      ds_empty_value(slot);
      return;
    }
  own_copy(slot, out);
}

// The rest of a structured block once its header is checked: `head` bytes
// as they are, then up to `entries` entries, each taken by `entry` while it
// is whole; what follows the last whole entry is dropped.
template <typename Entry>
static void read_entries(ds_state& st, ds_attribute_slot& slot, int32_t n, size_t head, uint32_t entries,
                         Entry entry) {
  in_block in{reinterpret_cast<const uint8_t*>(st.work.data()), static_cast<size_t>(n)};
  std::string out;
  take_bytes(in, out, head);
  for (uint32_t i = 0; i < entries; i++) {
    size_t keep = out.size();
    if (!entry(in, out)) {
      out.resize(keep);
      break;
    }
  }
  own_copy(slot, out);
}

static void refuse_block(ds_state& st, ds_attribute_slot& slot, const char* text) {
  DsErrorCallback(st, text);
  ds_empty_value(slot);
}

void DsReadUTF8MenuData(ds_state& st, ds_attribute_slot& slot) {
  int32_t n = read_counted(st, "DsReadUTF8MenuData");
  if (n < 0) return;
  const char* wire = st.work.data();
  menu_sizes m;
  if (n < 8 || !menu_version(al_get_be32(wire), &m))
    return refuse_block(st, slot, "DsReadUTF8MenuData: Illegal DsNmenuData version");
  read_entries(st, slot, n, 8, al_get_be32(wire + 4), [&](in_block& in, std::string& out) {
    return take_bytes(in, out, size_t(m.fixed)) && take_text(st, in, out) && take_bytes(in, out, size_t(m.tail));
  });
}

void DsReadUTF8CommandStrings(ds_state& st, ds_attribute_slot& slot) {
  int32_t n = read_counted(st, "DsReadUTF8CommandStrings");
  if (n < 0) return;
  const char* wire = st.work.data();
  if (n < 8 || al_get_be32(wire) != 1)
    return refuse_block(st, slot, "DsReadUTF8CommandStrings: Illegal DsNcommandStrings version");
  read_entries(st, slot, n, 8, al_get_be32(wire + 4), [&](in_block& in, std::string& out) {
    return take_bytes(in, out, 4) && take_text(st, in, out) && take_text(st, in, out);
  });
}

void DsReadUTF8TreeData(ds_state& st, ds_attribute_slot& slot) {
  int32_t n = read_counted(st, "DsReadUTF8TreeData");
  if (n < 0) return;
  const char* wire = st.work.data();
  int32_t record = n >= 12 ? tree_record(al_get_be32(wire)) : 0;
  if (!record) return refuse_block(st, slot, "DsReadUTF8TreeData: Illegal DsNTreeData version");
  int64_t node_bytes = int64_t(al_get_be32(wire + 4)) * record;
  if (node_bytes > n - 12) return refuse_block(st, slot, "DsReadUTF8TreeData: Illegal DsNTreeData size");
  read_entries(st, slot, n, 12 + size_t(node_bytes), al_get_be32(wire + 8), [&](in_block& in, std::string& out) {
    return take_bytes(in, out, 1) && take_text(st, in, out) && take_bytes(in, out, 6);
  });
}
