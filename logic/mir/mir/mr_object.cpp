// The reader of compiled object files: summing readers, the header decoder
// and checks, the checksum walk, the function-table parse and the verifier of
// the counted sections. Works on a buffer holding the whole file.
#include "logic/mir/mir/mr_object.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_cksum.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_int.h"
#include "logic/mir/mir/mr_object_int.h"
#include "logic/mir/mir/mr_opcode.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"

// ---- services -------------------------------------------------------------

obj_state obj_st = {.single_byte = true, .tss_factor = 4, .byte_sum = 0, .byte_sum2 = 0};

// ---- summing readers ------------------------------------------------------


static uint32_t bytes_value(const uint8_t* p, size_t n) {
  // The sum wraps modulo 2^32, and a length of 0 gives 0, so an empty section adds nothing to the
  // checksum.
  uint32_t s = 0;
  for (size_t i = 0; i < n; i++) s += p[i];
  return s;
}

// An offset equal to the size is accepted and leaves the reader at the end, where reads give 0
// bytes. A refused offset leaves the position as it was.
bool obj_seek(obj_input* in, uint32_t offset) {
  if (offset > in->size) return false;
  in->pos = offset;
  return true;
}

static size_t take(obj_input* in, void* buffer, size_t n) {
  // The subtraction needs pos <= size. The readers keep to that: obj_seek refuses larger offsets,
  // take cuts n down to what is left, and obj_get_string stops at the end.
  size_t left = in->size - in->pos;
  if (n > left) n = left;
  // A null buffer skips the copy but still moves the position, so a caller can sum bytes it does
  // not keep.
  if (buffer && n) std::memcpy(buffer, in->data + in->pos, n);
  in->pos += n;
  return n;
}

size_t obj_read_block(void* buffer, size_t n, obj_input* in) {
  // The address is taken before take moves the position. Summing from the input rather than from
  // the buffer is what lets a null buffer work.
  const uint8_t* p = in->data + in->pos;
  size_t got = take(in, buffer, n);
  obj_st.byte_sum += bytes_value(p, got);
  return got;
}

// On a short read *v is left untouched, but the bytes that were there are already consumed and
// summed.
bool obj_get_be16(obj_input* in, uint16_t* v) {
  uint8_t b[2];
  if (obj_read_block(b, 2, in) != 2) return false;
  *v = uint16_t(al_get_be16(b));
  return true;
}

bool obj_get_be32(obj_input* in, uint32_t* v) {
  uint8_t b[4];
  if (obj_read_block(b, 4, in) != 4) return false;
  *v = al_get_be32(b);
  return true;
}

// Returns the length without the NUL, which is consumed and summed too: "ab" gives 2 and moves
// three bytes. When the buffer or the input ends first, the result is -1 and the buffer holds no
// terminator.
int32_t obj_get_string(obj_input* in, char* buffer, size_t size) {
  for (size_t n = 0; n < size && in->pos < in->size; n++) {
    uint8_t c = in->data[in->pos++];
    obj_st.byte_sum += c;
    buffer[n] = char(c);
    if (!c) return int32_t(n);
  }
  return -1;
}

// Works as obj_read_block does, but adds to byte_sum2, so these reads leave the sum that
// object_check_sum compares alone.
size_t obj_read_block_sum2(void* buffer, size_t n, obj_input* in) {
  const uint8_t* p = in->data + in->pos;
  size_t got = take(in, buffer, n);
  obj_st.byte_sum2 += bytes_value(p, got);
  return got;
}

bool obj_read_be16(obj_input* in, uint16_t* v) {
  uint8_t b[2];
  if (take(in, b, 2) != 2) return false;
  *v = uint16_t(al_get_be16(b));
  obj_st.byte_sum2 += *v;
  return true;
}

bool obj_read_be32(obj_input* in, uint32_t* v) {
  uint8_t b[4];
  if (obj_read_block_sum2(b, 4, in) != 4) return false;
  *v = al_get_be32(b);
  return true;
}

// ---- header ----------------------------------------------------------------


static void copy_text(char* dst, size_t cap, const char* src) {
  // A text longer than cap - 1 is cut, the result is terminated, and a null source becomes the
  // empty text.
  std::snprintf(dst, cap, "%s", src ? src : "");
}

// Decodes the 182 header bytes; -2 for another magic.
static int decode_header(object_descriptor* d, const uint8_t* h) {
  if (std::memcmp(h, OBJ_MAGIC, OBJ_MAGIC_COMPARED) != 0) return -2;
  std::memcpy(d->magic, h, 12);
  // The twelfth copied byte gives way to a terminator, because object_header_text prints the magic
  // with %s.
  d->magic[11] = 0;
  d->release = al_get_be32(h + OBJH_RELEASE);
  d->header_size = al_get_be32(h + OBJH_HEADER_SIZE);
  d->word20 = al_get_be32(h + OBJH_WORD20);
  d->word24 = al_get_be32(h + OBJH_WORD24);
  d->flags = al_get_be32(h + OBJH_FLAGS);
  d->object_flags = al_get_be32(h + OBJH_OBJECT_FLAGS);
  d->variable_reserve = al_get_be32(h + OBJH_VARIABLE_RESERVE);
  d->obj_revision = al_get_be32(h + OBJH_REVISION);
  d->name_checksum = al_get_be32(h + OBJH_NAME_CHECKSUM);
  for (int s = 0; s < OBJ_SECTIONS; s++) {
    // A table entry starts with a 4-byte offset, a 4-byte size and a 2-byte record count, all
    // big-endian.
    const uint8_t* e = h + OBJH_SECTIONS + s * OBJH_SECTION_ENTRY;
    d->section_offset[s] = al_get_be32(e);
    d->section_size[s] = al_get_be32(e + 4);
    d->section_count[s] = al_get_be16(e + 8);
  }
  // The running sum also covers the four bytes of the checksum field itself, so they are added to
  // the stored value here. A stored 0x00000102 is 258 and its bytes add 1 + 2, so the sum expected
  // from the whole walk is 261.
  d->check_sum = al_get_be32(h + OBJH_CHECKSUM) + bytes_value(h + OBJH_CHECKSUM, 4);
  return 0;
}

// Returns 0 for a decoded header, -1 for a damaged one, which is reported, and -2 for another
// format, which is left to the caller. Name and path are copied first because the error messages
// here and in later steps print them. The header bytes enter byte_sum through obj_read_block.
int read_object_header(object_descriptor* d, obj_input* in, const char* name, const char* path) {
  uint8_t h[OBJ_HEADER_SIZE];
  copy_text(d->name, sizeof d->name, name);
  copy_text(d->path, sizeof d->path, path);
  size_t got = obj_read_block(h, sizeof h, in);
  if (got != sizeof h) {
    // A short file without the magic is of another format (release 60).
    if (got < OBJ_MAGIC_COMPARED || std::memcmp(h, OBJ_MAGIC, OBJ_MAGIC_COMPARED) != 0) return -2;
    // The magic matched but the file ends inside the header, so this is a damaged object and not a
    // foreign format.
    process_fatal_error("Corrupted Object header %s\n", d->name);
    return -1;
  }
  if (decode_header(d, h) < 0) return -2;
  object_header_dump(d);
  return 0;
}

// Stops at the first failed check, and each failure has its own message. The release comes first,
// ahead of the checks on the other header fields.
int object_check_header(object_descriptor* d) {
  if (d->release != OBJ_RELEASE) {
    // The release is held as ten times the printed number: 60 prints as 6.0.
    int32_t rel = int32_t(d->release);
    process_fatal_error("(%s) Object release %d.%d, expected %d.%d.", d->name, rel / 10, rel % 10, 6, 1);
    return -1;
  }
  if (d->header_size != OBJ_HEADER_SIZE) {
    process_fatal_error("%s", "Illegal number of bytes in Object header.");
    return -1;
  }
  if (d->flags & OBJ_FLAG_NOT_RUNNABLE) {
    process_fatal_error("Not allowed to run %s", d->name);
    return -1;
  }
  // Ties the object to its path: the header's checksum must match the one computed from the path
  // given to the read. A file opened under a path with a different checksum is refused.
  if (d->name_checksum != al_name_checksum(d->path)) {
    obj_message_text(4, obj_format("Illegal object '%s' (error type 1)", d->path));
    return -1;
  }
  return 0;
}

// Meaningful only after sum_ranges has finished, since byte_sum then holds the header and every
// range of the walk.
int object_check_sum(object_descriptor* d) {
  if (obj_st.byte_sum == d->check_sum) return 0;
  process_fatal_error("(%s) corrupted tot_bytes: %d check_sum: %d", d->path, int32_t(obj_st.byte_sum),
                            int32_t(d->check_sum));
  return -1;
}

std::string object_header_text(const object_descriptor* d) {
  std::string t = "\n---------------------------OBJECT HEADER--------------------------------\n";
  t += obj_format("Object\t= %s\n", d->name);
  t += obj_format("Pathname\t= %s\n", d->path);
  t += obj_format("Magic\t\t= %s\n", d->magic);
  t += obj_format("relno\t\t= %d\n", int32_t(d->release));
  t += obj_format("obj_revision\t= %d\n", int32_t(d->obj_revision));
  t += obj_format("object_flags\t= %o\n", d->object_flags);
  return t;
}

void object_header_dump(const object_descriptor* d) {
  if (dbg_flags & DBG_dbgobj) obj_log_text(object_header_text(d));
}

// ---- layout and checksum walk ---------------------------------------------

static bool range_in(uint64_t off, uint64_t size, uint64_t lo, uint64_t hi) { return off >= lo && off + size <= hi; }

// The section table must keep every range the loader reads inside the file,
// and sections 1 to 10 inside the block that is kept in memory.
static bool layout_ok(const object_descriptor* d, size_t file_size, bool probe) {
  const uint32_t* off = d->section_offset;
  const uint32_t* sz = d->section_size;
  // range_in adds in 64 bits, so offset 0xFFFFFFF0 with size 0x20 gives 0x100000010 and fails,
  // where a 32-bit sum would wrap to 0x10 and pass.
  if (!range_in(off[OBJS_FUNCTIONS], sz[OBJS_FUNCTIONS], 0, file_size)) return false;
  // A probe reads only the function table, so the other sections need not fit.
  if (probe) return true;
  if (!range_in(off[OBJS_DOMAINS], sz[OBJS_DOMAINS], 0, file_size)) return false;
  if (!range_in(off[OBJS_IDENTS], sz[OBJS_IDENTS], 0, file_size)) return false;
  // sum_ranges subtracts these two offsets to size the block. In the wrong order the unsigned
  // difference would wrap to a huge size.
  if (off[OBJS_LIBRARIES] > off[OBJS_DOMAINS]) return false;
  for (int s = OBJS_LIBRARIES; s <= OBJS_DOUBLES; s++)
    if (!range_in(off[s], sz[s], off[OBJS_LIBRARIES], off[OBJS_DOMAINS])) return false;
  return true;
}

// Reads section 11 record by record through the summing readers, bounded by
// the section; false when a record runs past it.
static bool sum_domain_records(const object_descriptor* d, obj_input* in) {
  uint32_t start = d->section_offset[OBJS_DOMAINS];
  // A reader of its own, ending where the section ends, keeps a damaged record from running into
  // the bytes behind it. The position of the outer reader does not move.
  obj_input sec = {in->data + start, d->section_size[OBJS_DOMAINS], 0};
  // No name can be longer than the section, so with this size a failed obj_get_string means a
  // missing NUL and not a short buffer.
  std::vector<char> name(sec.size + 1);
  for (uint32_t i = 0; i < d->section_count[OBJS_DOMAINS]; i++) {
    uint16_t m;
    uint32_t place;
    // A record is a NUL-terminated domain name, a 16-bit count and that many 32-bit places. The
    // values are dropped here, as only their bytes matter for the sum; read_domains decodes them
    // again later.
    if (obj_get_string(&sec, name.data(), name.size()) < 0 || !obj_get_be16(&sec, &m)) return false;
    for (uint32_t k = 0; k < m; k++)
      if (!obj_get_be32(&sec, &place)) return false;
  }
  return true;
}

// Reads every range the loader reads, in its order, into the running sum;
// section 0 and the block are kept when buffers are given. The header has
// been read already.
static bool sum_ranges(const object_descriptor* d, obj_input* in, std::vector<uint8_t>* s0,
                       std::vector<uint8_t>* block) {
  // Takes the bytes of whichever range the caller does not want. Section 0 and the block may share
  // it, since each is summed as it is read.
  std::vector<uint8_t> scratch;
  if (!s0) s0 = &scratch;
  s0->resize(d->section_size[OBJS_FUNCTIONS]);
  // The results of the seeks and block reads are not tested: layout_ok must have accepted the
  // section table before this runs.
  obj_seek(in, d->section_offset[OBJS_FUNCTIONS]);
  obj_read_block(s0->data(), s0->size(), in);
  std::vector<uint8_t>* b = block ? block : &scratch;
  // The block runs from section 1 up to the start of section 11, including gaps between sections,
  // so one buffer holds sections 1 to 10 at their original distances.
  b->resize(d->section_offset[OBJS_DOMAINS] - d->section_offset[OBJS_LIBRARIES]);
  obj_seek(in, d->section_offset[OBJS_LIBRARIES]);
  obj_read_block(b->data(), b->size(), in);
  if (!sum_domain_records(d, in)) return false;
  obj_seek(in, d->section_offset[OBJS_IDENTS]);
  // The identifiers count in the checksum but are not kept, hence the null buffer.
  obj_read_block(nullptr, d->section_size[OBJS_IDENTS], in);
  return true;
}

int object_running_sum(const uint8_t* file, size_t size, uint32_t* sum) {
  object_descriptor d{};
  // The size test must come first, because decode_header reads the full header without a bound of
  // its own.
  if (size < OBJ_HEADER_SIZE || decode_header(&d, file) < 0 || !layout_ok(&d, size, false)) return -1;
  // The walk adds to the shared byte_sum, so the caller's value is put aside and restored below,
  // also when the walk fails.
  uint32_t saved = obj_st.byte_sum;
  // Stands in for the header read: its bytes are counted here and the reader starts just behind
  // them.
  obj_st.byte_sum = bytes_value(file, OBJ_HEADER_SIZE);
  obj_input in = {file, size, OBJ_HEADER_SIZE};
  bool ok = sum_ranges(&d, &in, nullptr, nullptr);
  *sum = obj_st.byte_sum;
  obj_st.byte_sum = saved;
  return ok ? 0 : -1;
}

// Rewrites the checksum field in place. If the other bytes add up to 1000 and the old field's
// bytes to 7, the run is 1007 and 1000 is stored. That is 0x3E8, whose bytes add 235, so a later
// load finds 1235 on both sides.
int object_reseal(uint8_t* file, size_t size) {
  uint32_t run;
  if (object_running_sum(file, size, &run) != 0) return -1;
  // The running sum counts the stored bytes once, the check adds them once
  // more to the stored value: the value is the sum of all other bytes.
  al_put_be32(file + OBJH_CHECKSUM, run - bytes_value(file + OBJH_CHECKSUM, 4));
  return 0;
}

// ---- bounded cursor over a section ------------------------------------------

namespace {
// A failure sticks: once a read does not fit, ok stays false and later reads give 0 or null
// without moving. Callers can therefore read several fields and test ok once, before they use the
// values.
struct cursor {
  const uint8_t* p;
  size_t n;
  size_t pos = 0;
  bool ok = true;

  bool need(size_t k) {
    // Comparing with n - pos instead of adding pos + k cannot wrap for a large k.
    if (ok && n - pos >= k) return true;
    ok = false;
    return false;
  }
  uint32_t u8() { return need(1) ? p[pos++] : 0; }
  uint32_t u16() {
    if (!need(2)) return 0;
    pos += 2;
    return al_get_be16(p + pos - 2);
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    pos += 4;
    return al_get_be32(p + pos - 4);
  }
  const uint8_t* bytes(size_t k) {
    if (!need(k)) return nullptr;
    pos += k;
    return p + pos - k;
  }
  // A length-prefixed text whose bytes hold a NUL; null for length 0.
  const char* text16() {
    // The length counts the terminator. Length 0 gives null with ok still true, so a caller tells
    // an absent text from a damaged one by ok.
    uint32_t len = u16();
    const uint8_t* b = bytes(len);
    if (!ok || len == 0) return nullptr;
    if (!std::memchr(b, 0, len)) ok = false;
    return ok ? reinterpret_cast<const char*>(b) : nullptr;
  }
  // A NUL-terminated text.
  const char* text0() {
    if (!ok) return nullptr;
    const void* z = pos < n ? std::memchr(p + pos, 0, n - pos) : nullptr;
    if (!z) {
      ok = false;
      return nullptr;
    }
    const char* t = reinterpret_cast<const char*>(p + pos);
    // Moves one past the NUL, to the start of the next record.
    pos = static_cast<const uint8_t*>(z) - p + 1;
    return t;
  }
};
}  // namespace

// ---- function table --------------------------------------------------------

static const char* keep_text(object_record* r, const char* t) {
  // The copy is needed because parsed texts point into the section 0 buffer, which
  // object_read_buffer drops on return. Each copy is its own allocation, so earlier pointers stay
  // valid while text_store grows.
  if (!t) return nullptr;
  size_t n = std::strlen(t) + 1;
  r->text_store.push_back(std::make_unique<char[]>(n));
  std::memcpy(r->text_store.back().get(), t, n);
  return r->text_store.back().get();
}

void* function_record_add(object_descriptor* d, const char* name, const char* domain, uint32_t flags, uint32_t argc,
                          uint32_t declared, uint32_t fsym, uint32_t ordinal) {
  object_record* r = d->record;
  // Ordinal 0 starts a new table, so no chain continues from an earlier read.
  if (ordinal == 0) r->previous = nullptr;
  r->function_store.push_back(std::make_unique<function_record>());
  function_record* f = r->function_store.back().get();
  *f = {};
  // Adjacent records with one name form a chain, and only its first enters functions. The names f,
  // f, g give the list f, g with the second f reached through next. previous stays at the head of
  // the chain, hence the walk to the tail.
  if (r->previous && std::strcmp(r->previous->name, name) == 0) {
    f->name = r->previous->name;
    function_record* tail = r->previous;
    while (tail->next) tail = tail->next;
    tail->next = f;
  } else {
    f->name = keep_text(r, name);
    r->functions.push_back(f);
    r->previous = f;
  }
  f->domain = keep_text(r, domain);
  f->flags = flags;
  f->argc = uint8_t(argc);
  f->declared = uint8_t(declared);
  f->fsym = uint16_t(fsym);
  f->object = r;
  // A declared count of 255 means that argc gives the number of arguments. parse_functions applies
  // the same rule, so the array has exactly one slot for each argument callback.
  uint32_t n = declared == 255 ? argc : declared;
  if (n) {
    r->argument_store.push_back(std::make_unique<function_argument[]>(n));
    f->args = r->argument_store.back().get();
  }
  return f;
}

void* function_argument_add(object_descriptor* d, void* function, void* previous, const char*, const char* domain,
                            uint32_t flags, const uint8_t*, uint32_t, uint32_t ndims, const uint32_t*) {
  function_record* f = static_cast<function_record*>(function);
  // The slots are contiguous: the first argument takes f->args and each later one the slot after
  // the previous. Calls must come in order and no more often than function_record_add allowed for.
  function_argument* a = previous ? static_cast<function_argument*>(previous) + 1 : f->args;
  a->flags = flags;
  a->domain = keep_text(d->record, domain);
  a->ndims = ndims;
  return a;
}

// Walks the function records of section 0; false when one runs past the
// section or names a function symbol that the object does not have.
static bool parse_functions(object_descriptor* d, const std::vector<uint8_t>& s0, object_function_cb fcb,
                            object_argument_cb acb, bool probe) {
  cursor c{s0.data(), s0.size()};
  std::vector<uint32_t> dims;
  for (uint32_t i = 0; i < d->section_count[OBJS_FUNCTIONS]; i++) {
    const char* name = c.text16();
    uint32_t fsym = c.u16();
    const char* domain = c.text16();
    uint32_t flags = c.u32() | FUNCF_LOADED;
    uint32_t argc = c.u8();
    uint32_t declared = c.u8();
    // Tested before the callback, so that it never receives fields from a truncated record. A
    // function must have a name, while a missing domain is passed on as null.
    if (!c.ok || !name) return false;
    if (!probe && fsym >= d->section_count[OBJS_FUNCTION_SYMBOLS]) return false;
    void* fh = fcb(d, name, domain, flags, argc, declared, fsym, i);
    void* prev = nullptr;
    uint32_t n = declared == 255 ? argc : declared;
    for (uint32_t k = 0; k < n; k++) {
      const char* aname = c.text16();
      const char* adomain = c.text16();
      uint32_t aflags = c.u32();
      uint32_t dlen = c.u16();
      const uint8_t* def = c.bytes(dlen);
      // Such an argument carries two more bytes when the object has a nonzero revision. They are
      // skipped to keep the cursor aligned with the dimension count.
      if ((aflags & ARGF_EXTENSION) && d->obj_revision) c.bytes(2);
      uint32_t nd = c.u8();
      // The count comes from one byte, so a damaged record asks for at most 255 entries, and reads
      // past the end just fill in zeros until the test below.
      dims.resize(nd);
      for (uint32_t j = 0; j < nd; j++) dims[j] = c.u32();
      if (!c.ok) return false;
      prev = acb(d, fh, prev, aname ? aname : "", adomain, aflags, dlen ? def : nullptr, dlen, nd, dims.data());
    }
  }
  return true;
}

// ---- sections in memory ------------------------------------------------------

uint8_t* object_section_mut(object_record* r, int section, uint32_t* size) {
  *size = 0;
  if (!r->descriptor || section < OBJS_LIBRARIES || section > OBJS_DOUBLES) return nullptr;
  const object_descriptor* d = r->descriptor.get();
  // data begins at section 1, so file offsets are rebased: with section 1 at 1000, a section at
  // 1200 starts at byte 200. The order test on the next line catches an offset before section 1,
  // for which this difference would wrap.
  uint64_t rel = uint64_t(d->section_offset[section]) - d->section_offset[OBJS_LIBRARIES];
  if (d->section_offset[section] < d->section_offset[OBJS_LIBRARIES] || rel + d->section_size[section] > r->data.size())
    return nullptr;
  *size = d->section_size[section];
  return r->data.data() + rel;
}

const uint8_t* object_section(const object_record* r, int section, uint32_t* size) {
  return object_section_mut(const_cast<object_record*>(r), section, size);
}

// Counts n NUL-terminated texts in a section.
static bool texts_ok(const uint8_t* p, uint32_t size, uint32_t n) {
  cursor c{p, size};
  for (uint32_t i = 0; i < n; i++) c.text0();
  return c.ok;
}

const uint8_t* object_param_block(const object_record* r, uint32_t off, uint32_t* count) {
  uint32_t code_size;
  const uint8_t* code = object_section(r, OBJS_CODE, &code_size);
  if (!code || off >= code_size) return nullptr;
  // The opcode and its 4-byte displacement take five bytes, and a SUB_TEXT entry has two more that
  // must also lie in the code.
  if (code_size - off < (code[off] == OP_SUB_TEXT ? 7u : 5u)) return nullptr;
  // The displacement counts from the end of those five bytes: an entry at 100 with displacement 20
  // leads to 125.
  int64_t at = int64_t(off) + 5 + al_get_be32(code + off + 1);  // from the code's first byte
  for (int s : {OBJS_CODE, OBJS_UNUSED3}) {
    uint32_t size;
    const uint8_t* p = object_section(r, s, &size);
    if (!p) continue;
    // Both sections lie in the same data block, so code - p turns a code offset into one for this
    // section. With the code at 1000 and the section at 3000, offset 2100 becomes 100.
    int64_t rel = at + (code - p);
    if (rel < 0 || rel + 5 > int64_t(size)) continue;
    const uint8_t* b = p + rel;
    // The block starts with a 1-byte and two 2-byte counts, followed by one 2-byte variable index
    // for each item counted. Counts of 2, 1 and 0 give n = 3 and a block of 11 bytes.
    uint32_t n = uint32_t(b[0]) + al_get_be16(b + 1) + al_get_be16(b + 3);
    if (rel + 5 + 2 * int64_t(n) > int64_t(size)) continue;
    *count = n;
    return b;
  }
  return nullptr;
}

// A function entry at a code offset: SUB_TEXT (or the 5-byte SUB_LINK form)
// whose parameter block lies where the format lets it and names existing
// variables.
static bool entry_ok(const object_record* r, uint32_t off, uint32_t nvars) {
  uint32_t code_size;
  const uint8_t* code = object_section(r, OBJS_CODE, &code_size);
  if (off >= code_size) return false;
  uint8_t op = code[off];
  // Other opcodes have no parameter block to verify, so the entry is accepted.
  if (op != OP_SUB_TEXT && op != OP_SUB_LINK) return true;
  uint32_t n;
  const uint8_t* b = object_param_block(r, off, &n);
  if (!b) return false;
  // Argument indexes carry the by-reference mark in their top bit.
  for (uint32_t i = 0; i < n; i++)
    if ((al_get_be16(b + 5 + 2 * i) & (i < b[0] ? 0x7fff : 0xffff)) >= nvars) return false;
  return true;
}

// Every counted section holds its records within its size; function-symbol
// code offsets lead to valid entries. Collects the starts of the symbol records.
static bool sections_ok(object_record* r, std::unordered_set<uint32_t>* symbol_starts) {
  const object_descriptor* d = r->descriptor.get();
  uint32_t size;
  const uint8_t* p;
  p = object_section(r, OBJS_LIBRARIES, &size);
  if (!texts_ok(p, size, d->section_count[OBJS_LIBRARIES])) return false;
  p = object_section(r, OBJS_EXTERNALS, &size);
  if (!texts_ok(p, size, d->section_count[OBJS_EXTERNALS])) return false;
  p = object_section(r, OBJS_DOUBLES, &size);
  if (!texts_ok(p, size, d->section_count[OBJS_DOUBLES])) return false;
  bool names = d->object_flags & OBJF_NAMES;
  cursor c{object_section(r, OBJS_SYMBOLS, &size), 0};
  // The size is known only once object_section has returned, so the cursor gets its length
  // afterwards.
  c.n = size;
  object_symbol_info info;
  for (uint32_t i = 0; i < d->section_count[OBJS_SYMBOLS]; i++) {
    if (!read_symbol_record(c.p + c.pos, c.n - c.pos, &info)) return false;
    // Offsets are kept relative to the section, the form in which read_domains compares the places
    // of section 11.
    symbol_starts->insert(uint32_t(c.pos));
    c.pos += info.length;
    // A name follows the record only for external symbols or when the object keeps all names.
    // Missing this step would misread every later record.
    if ((info.flags & SYMF_EXTERN) || names) c.text0();
    if (!c.ok) return false;
  }
  uint32_t code_size;
  object_section(r, OBJS_CODE, &code_size);
  uint32_t nvars = d->section_count[OBJS_SYMBOLS];
  // The start of the code is checked here because the loop below skips function symbols with code
  // offset 0.
  if (code_size && !entry_ok(r, 0, nvars)) return false;
  bool fnames = d->object_flags & (OBJF_NAMES | OBJF_PROFILE);
  c = cursor{object_section(r, OBJS_FUNCTION_SYMBOLS, &size), 0};
  c.n = size;
  object_function_symbol_info fs;
  for (uint32_t i = 0; i < d->section_count[OBJS_FUNCTION_SYMBOLS]; i++) {
    if (!read_function_symbol(c.p + c.pos, c.n - c.pos, &fs)) return false;
    c.pos += 5;
    if (fs.library_index > d->section_count[OBJS_LIBRARIES]) return false;
    if (fs.code_offset && !entry_ok(r, fs.code_offset, nvars)) return false;
    if ((fs.flags & SYMF_EXTERN) || fnames) c.text0();
    if (!c.ok) return false;
  }
  return true;
}

// Section 11: finds each domain and patches the records it names.
static int read_domains(object_record* r, const uint8_t* file, bool quiet,
                        const std::unordered_set<uint32_t>& symbol_starts) {
  const object_descriptor* d = r->descriptor.get();
  // Read from the file buffer, since section 11 lies behind the block kept in data.
  cursor c{file + d->section_offset[OBJS_DOMAINS], d->section_size[OBJS_DOMAINS]};
  uint32_t sym_size;
  uint8_t* symbols = object_section_mut(r, OBJS_SYMBOLS, &sym_size);
  for (uint32_t i = 0; i < d->section_count[OBJS_DOMAINS]; i++) {
    const char* name = c.text0();
    if (!c.ok) return -1;
    int32_t length = 0, type = 0;
    if (!mr_dict_find_domain(name, &length, &type)) {
      // quiet silences only this message; the read fails all the same.
      if (!quiet) process_fatal_error("Unknown program domain '%s'", name);
      return -1;
    }
    uint32_t m = c.u16();
    for (uint32_t k = 0; k < m && c.ok; k++) {
      uint32_t place = c.u32();
      if (!c.ok) break;
      // A place must be the exact start of a symbol record found by sections_ok. Anything else
      // would have patch_domain_reference write into the middle of a record.
      if (!symbol_starts.count(place)) {
        process_fatal_error("Corrupted Object header %s\n", d->name);
        return -1;
      }
      // A domain with a negative length leaves its symbols unpatched, though their places are
      // still checked.
      if (length >= 0) patch_domain_reference(symbols + place, length, type);
    }
  }
  return 0;
}

static void dump_idents(const object_descriptor* d, const uint8_t* file) {
  if (!(dbg_flags & DBG_dbgobj)) return;
  cursor c{file + d->section_offset[OBJS_IDENTS], d->section_size[OBJS_IDENTS]};
  std::string t = "Idents:\n";
  for (uint32_t i = 0; i < d->section_count[OBJS_IDENTS]; i++) {
    const char* s = c.text0();
    // A damaged identifier section only shortens the dump and does not fail the load.
    if (!c.ok) break;
    t += obj_format("\t\"%s\"\n", s);
  }
  obj_log_text(t);
}

// ---- the whole read ----------------------------------------------------------

int object_read_buffer(object_record* r, const uint8_t* file, size_t size, const char* path, bool quiet,
                       object_function_cb fcb, object_argument_cb acb, bool probe) {
  // The default callbacks belong together: function_argument_add treats the function handle as a
  // function_record, so a caller with its own function callback needs a matching argument
  // callback.
  if (!fcb) fcb = function_record_add;
  if (!acb) acb = function_argument_add;
  if (!r->descriptor) r->descriptor = std::make_unique<object_descriptor>();
  object_descriptor* d = r->descriptor.get();
  *d = {};
  // function_record_add and function_argument_add reach the record through this pointer, so it
  // must be set before the function table is parsed.
  d->record = r;
  r->functions.clear();
  r->previous = nullptr;
  obj_st.byte_sum = 0;
  obj_input in = {file, size, 0};
  // Declared ahead of the first goto, because C++ does not allow a jump past an initialisation
  // into its scope.
  std::vector<uint8_t> s0;
  std::unordered_set<uint32_t> symbol_starts;
  int rc = read_object_header(d, &in, r->name.c_str(), path);
  if (rc) return rc;
  // A probe skips the release, runnable and path checks, and below also the checksum, the section
  // checks and the domains. It only reports the function table through the callbacks.
  if (!probe && object_check_header(d)) return -1;
  if (!layout_ok(d, size, probe)) goto corrupted;
  if (probe) {
    s0.assign(file + d->section_offset[OBJS_FUNCTIONS],
              file + d->section_offset[OBJS_FUNCTIONS] + d->section_size[OBJS_FUNCTIONS]);
    return parse_functions(d, s0, fcb, acb, true) ? 0 : -1;
  }
  if (!sum_ranges(d, &in, &s0, &r->data)) goto corrupted;
  // One byte past the block: the fetch that follows a call ending a process
  // at the very end of the code stays inside the record.
  r->data.push_back(OP_LAST);
  // The section checks and the parse run only on bytes whose sum has matched.
  if (object_check_sum(d)) return -1;
  r->functions.reserve(d->section_count[OBJS_FUNCTIONS]);
  // Must run before read_domains, which relies on the symbol starts collected here.
  if (!sections_ok(r, &symbol_starts)) goto corrupted;
  if (!parse_functions(d, s0, fcb, acb, false)) goto corrupted;
  for (int s : {OBJS_UNUSED3, OBJS_UNUSED5, OBJS_UNUSED9}) {
    uint32_t n;
    const uint8_t* p = object_section(r, s, &n);
    // The first word of each of these sections is kept in the descriptor, or 0 when the section is
    // shorter than four bytes.
    uint32_t v = n >= 4 ? al_get_be32(p) : 0;
    (s == OBJS_UNUSED3 ? d->unused3 : s == OBJS_UNUSED5 ? d->unused5 : d->unused9) = v;
  }
  if (read_domains(r, file, quiet, symbol_starts)) return -1;
  dump_idents(d, file);
  return 0;

corrupted:
  process_fatal_error("Corrupted Object header %s\n", d->name);
  return -1;
}
