// Source records: read once per process through the front, split into
// lines, and the search of an object's code for the statement of a line.
#include <cstring>

#include "debugger/dbg_int.h"
#include "general/lib/al_1/al_bytes.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_opcode.h"

// Cuts the text in place in one buffer, so every line feed becomes the NUL that ends its line.
// "a\r\nb\nc" yields the lines "a" and "b".
void dbg_split_source(dbg_source* s, const std::string& text) {
  s->text = std::make_unique<char[]>(text.size() + 1);
  char* t = s->text.get();
  std::memcpy(t, text.data(), text.size());
  t[text.size()] = 0;
  s->lines.clear();
  char* start = t;
  for (char* c = t; c < t + text.size(); c++) {
    if (*c != '\n') continue;
    *c = 0;
    // The test against start keeps an empty line from reaching back before its own first byte,
    // which for the first line would be outside the buffer.
    if (c > start && c[-1] == '\r') c[-1] = 0;
    s->lines.push_back({start, 0});
    start = c + 1;
  }
  // A last line without a line feed is not one of the source's lines.
  s->breaks = 0;
}

// A name that could not be read goes into d->missing, so later calls return null without asking
// the front again.
dbg_source* dbg_make_source(dbg_record* d, std::string_view name) {
  std::string n(name);
  for (const std::string& m : d->missing)
    if (m == n) return nullptr;
  std::string text;
  bool scrambled = false;
  const dbg_front* f = dbg_front_table;
  if (!f || !f->read_source || !f->read_source(d, n, &text, &scrambled)) {
    d->missing.push_back(n);
    // One message per record: further missing names are noted silently.
    if (!d->missing_reported) {
      d->missing_reported = 1;
      debug_message(d, n.c_str(), 0, DBGM_NO_SOURCE);
    }
    return nullptr;
  }
  auto s = std::make_unique<dbg_source>();
  s->name = n;
  s->scrambled = scrambled;
  // debug_line_to_code later searches this link, the one current when the source was made.
  s->link = cpu.link;
  dbg_split_source(s.get(), text);
  // Taken before the move empties s; the record owns the object from then on.
  dbg_source* made = s.get();
  d->sources.push_back(std::move(s));
  if (f->source_made) f->source_made(d, made);
  d->redraw = 1;
  return made;
}

// A null link stands for the code of the current process, given only in r60 mode. With a link, the
// code must be the object's own section.
const uint8_t* dbg_code_of(const object_link* link, uint32_t* size) {
  *size = 0;
  if (link) {
    if (!link->object || !link->code_base) return nullptr;
    const uint8_t* code = object_section(link->object, OBJS_CODE, size);
    return code == link->code_base ? code : nullptr;
  }
  process_record* p = proces_header;
  if (!p || !p->r60_mode || !p->code_base) return nullptr;
  *size = p->code_size;
  return p->code_base;
}

// Returns 0 when no whole instruction can be measured at off, which ends the walk of that
// function.
uint32_t dbg_instruction_length(const uint8_t* code, uint32_t size, uint32_t off, bool r60) {
  if (off >= size) return 0;
  // An internal instruction made at load measures as its source.
  if (uint8_t src = opcode_fused.source[code[off]]; src != code[off]) {
    uint32_t len = opcode_table[src].length;
    return len <= size - off ? len : 0;
  }
  uint32_t len = instruction_length_in(code, size, off, r60);
  if (!len && code[off] == OP_CAT_N) instruction_text(code, size, off, &len);
  return len;
}

// The pool text at a LINE's name offset equals name.
static bool line_names(const uint8_t* at, const object_link* link, std::string_view name) {
  const uint8_t* pool = link ? link->pool_start : cpu.pool_start;
  const uint8_t* end = link ? link->pool_end : cpu.pool_end;
  if (!pool || !end) return false;
  uint32_t off = al_get_be24(at + 3);
  // The two length bytes must lie inside the pool before they are read; the text is checked after
  // that. In a pool of 100 bytes, offset 90 allows a name of 8 bytes, not 9.
  if (uint64_t(off) + 2 > uint64_t(end - pool)) return false;
  uint32_t n = al_get_be16(pool + off);
  if (uint64_t(off) + 2 + n > uint64_t(end - pool)) return false;
  return std::string_view(reinterpret_cast<const char*>(pool + off + 2), n) == name;
}

// Visits instructions in code order until visit returns false. Decoding starts at a function's
// entry even when from lies further in, because instruction boundaries are known only from there.
void dbg_walk_code(const object_link* link, uint32_t from, const dbg_code_visitor& visit) {
  uint32_t size;
  const uint8_t* code = dbg_code_of(link, &size);
  if (!code) return;
  bool r60 = link == nullptr;
  // The functions' code, each up to the next entry or to its parameter
  // block, which lies after its last instruction.
  std::vector<uint32_t> entries;
  if (link && link->object) entries = link->object->code_entries;
  if (entries.empty() || entries[0] != 0) entries.insert(entries.begin(), 0);
  for (size_t k = 0; k < entries.size(); k++) {
    uint32_t first = entries[k], last = k + 1 < entries.size() ? entries[k + 1] : size;
    if (last > size) last = size;
    if (!r60 && first + 7 <= last && code[first] == OP_SUB_TEXT) {
      // The distance counts from behind the opcode and its four bytes: first 100 and distance 40
      // put the block at 145.
      uint64_t block = uint64_t(first) + 5 + al_get_be32(code + first + 1);
      if (block > first && block < last) last = uint32_t(block);
    }
    if (last <= from) continue;
    for (uint32_t off = first; off < last;) {
      uint32_t len = dbg_instruction_length(code, last, off, r60);
      if (!len) break;
      if (off >= from && !visit(code, off)) return;
      off += len;
    }
  }
}

// Returns the first match. The line is stored in 16 bits, so a number above 65535 finds nothing.
const uint8_t* code_offset_of_line(std::string_view name, int32_t line, const object_link* link) {
  const uint8_t* found = nullptr;
  dbg_walk_code(link, 0, [&](const uint8_t* code, uint32_t off) {
    if (code[off] == OP_LINE && int32_t(al_get_be16(code + off + 1)) == line && line_names(code + off, link, name))
      found = code + off;
    return !found;
  });
  return found;
}

int debug_line_to_code(dbg_record*, dbg_source* s, int32_t line) {
  if (!s) return -2;
  return code_offset_of_line(s->name, line, s->link) ? 0 : -1;
}
