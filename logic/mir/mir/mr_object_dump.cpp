// Readable listings of a loaded object: its tables and its code, one
// instruction a line, decoded by the operand kinds of the opcode table.
#include <algorithm>
#include <cstring>
#include <vector>

#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_object_int.h"
#include "logic/mir/mir/mr_opcode.h"

namespace {

// Big-endian read of n bytes without a bounds check. With n 0 it yields 0, which argument kinds
// without operand bytes rely on.
uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | p[i];
  return v;
}

// One CAT_N or SWITCH_T argument at code[*at]; false when it runs past size.
bool arg_text(const uint8_t* code, size_t size, size_t* at, std::string* out) {
  if (*at >= size) return false;
  uint8_t k = code[(*at)++];
  // The kind must be checked before it indexes argument_widths. On this failure *at has already
  // moved past the kind byte.
  if (k >= ARG_KIND_COUNT) {
    *out += " ILLEGAL ARGUMENT";
    return false;
  }
  int w = argument_widths[k];
  // *at is at most size here, so the subtraction cannot wrap, and the operand is read only when it
  // is whole.
  if (size - *at < size_t(w)) return false;
  uint32_t v = be(code + *at, w);
  *at += size_t(w);
  switch (k) {
    case ARG_END: *out += " END"; break;
    case ARG_POP: *out += " POP STACK"; break;
    case ARG_VAR8: case ARG_VAR16: *out += obj_format(" v%u", v); break;
    case ARG_POOL8: case ARG_POOL16: case ARG_POOL24: *out += obj_format(" s@%u", v); break;
    // be does not extend the sign, so only a 4-byte number can print as negative: FF prints 255,
    // while FF FF FF FF prints -1.
    case ARG_NUM8: case ARG_NUM16: case ARG_NUM24: case ARG_NUM32: *out += obj_format(" %d", int32_t(v)); break;
    case ARG_DOUBLE8: case ARG_DOUBLE16: *out += obj_format(" d%u", v); break;
    case ARG_NEXT: *out += " NEXT STACK"; break;
    default: *out += " EMPTY"; break;
  }
  return true;
}

}  // namespace

// *length is cleared first and set only once the instruction's extent is known, so an early return
// hands back the text built so far with length 0. A caller that steps through code must stop on
// that 0.
std::string instruction_text(const uint8_t* code, size_t size, size_t off, uint32_t* length) {
  *length = 0;
  if (off >= size) return {};
  uint8_t op = code[off];
  std::string t = obj_format("%06zu  %-8s", off, opcode_name(op));
  if (op >= OP_LAST) return t;
  const uint8_t* p = code + off + 1;
  // CAT_N is measured while it is printed: its length is the distance the cursor has moved from
  // off.
  if (op == OP_CAT_N) {
    size_t at = off + 1;
    if (at >= size) return t;
    t += obj_format(" %u", code[at++]);
    for (int n = 0; n < 256; n++) {
      // The kind is looked at before arg_text moves the cursor. An END in first place is printed
      // but does not close the list, so for END, VAR8, END the loop stops at the second END.
      bool end = at < size && code[at] == ARG_END;
      if (!arg_text(code, size, &at, &t)) return t;
      if (end && n > 0) break;
    }
    *length = uint32_t(at - off);
    return t;
  }
  uint32_t len = instruction_length_in(code, size, off, false);
  if (!len) return t;
  *length = len;
  if (op == OP_SWITCH_T) {
    // The length walk succeeded, so every field below lies inside the code.
    size_t at = off + 1;
    arg_text(code, size, &at, &t);
    uint8_t nk = code[at];
    // Peeks at the count, which is the second argument, without moving the cursor; the loop below
    // then prints that same argument as the first of its four.
    uint32_t n = be(code + at + 1, nk == ARG_NUM8 ? 1 : nk == ARG_NUM16 ? 2 : nk == ARG_NUM24 ? 3 : 4);
    for (int i = 0; i < 4; i++) arg_text(code, size, &at, &t);
    // Two kind bytes give the operand widths shared by every table entry; the entries themselves
    // carry no kind bytes.
    uint8_t kk = code[at], ko = code[at + 1];
    at += 2;
    t += obj_format(" keys:%u offs:%u {", kk, ko);
    // Entries of no bytes (kinds without operands) take no room: a count of
    // them says nothing the listing could show, however large it is.
    if (argument_widths[kk] + argument_widths[ko] == 0) n = 0;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t key = be(code + at, argument_widths[kk]);
      at += argument_widths[kk];
      uint32_t o = be(code + at, argument_widths[ko]);
      at += argument_widths[ko];
      // Entry offsets count backwards from the byte after the opcode: at off 100 an offset of 20
      // prints ->000081.
      t += obj_format(" %d->%06zd", int32_t(key), ssize_t(off + 1) - ssize_t(o));
    }
    t += " }";
    return t;
  }
  // Jump targets are relative to the first operand byte, off + 1, and not to the next instruction.
  // len - 1 is the width of the operands.
  switch (opcode_table[op].kind) {
    case OPK_NUM16: case OPK_VAR8: t += obj_format(" %u", be(p, int(len - 1))); break;
    // The cast to int16_t makes the displacement signed: at off 100 the bytes FF F0 mean -16 and
    // print ->000085.
    case OPK_DISP16: t += obj_format(" ->%06zd", ssize_t(off + 1) + int16_t(be(p, 2))); break;
    case OPK_FWD8: t += obj_format(" ->%06zu", off + 1 + p[0]); break;
    case OPK_BACK8: t += obj_format(" ->%06zd", ssize_t(off + 1) - p[0]); break;
    case OPK_FWD16: t += obj_format(" ->%06zu", off + 1 + be(p, 2)); break;
    case OPK_BACK16: t += obj_format(" ->%06zd", ssize_t(off + 1) - ssize_t(be(p, 2))); break;
    // The argument count comes before the displacement, which moves the base to off + 2: at off
    // 100, count 3 and displacement 10 print 3 ->000112.
    case OPK_ARGC_FWD16: t += obj_format(" %u ->%06zu", p[0], off + 2 + be(p + 1, 2)); break;
    case OPK_ARGC_BACK16: t += obj_format(" %u ->%06zd", p[0], ssize_t(off + 2) - ssize_t(be(p + 1, 2))); break;
    case OPK_EXT8: case OPK_EXT16: t += obj_format(" ext%u", be(p, int(len - 1))); break;
    case OPK_EXT8_ARGC: t += obj_format(" ext%u %u", p[0], p[1]); break;
    case OPK_EXT16_ARGC: t += obj_format(" ext%u %u", be(p, 2), p[2]); break;
    case OPK_XY16: t += obj_format(" %u %u", be(p, 2), be(p + 2, 2)); break;
    case OPK_XY8: t += obj_format(" %u %u", p[0], p[1]); break;
    case OPK_ARGC_NUM16: t += obj_format(" %u %u", p[0], be(p + 1, 2)); break;
    // The block's displacement counts from the end of its own 4 bytes, off + 5; the 2-byte
    // function symbol index follows it.
    case OPK_SUB_TEXT: t += obj_format(" block ->%06zu f%u", off + 5 + be(p, 4), be(p + 4, 2)); break;
    case OPK_U8: case OPK_U16: case OPK_U32: t += obj_format(" %u", be(p, int(len - 1))); break;
    case OPK_DOUBLE8: case OPK_DOUBLE16: t += obj_format(" d%u", be(p, int(len - 1))); break;
    case OPK_POOL8: case OPK_POOL16: case OPK_POOL24: t += obj_format(" s@%u", be(p, int(len - 1))); break;
    case OPK_LINE: t += obj_format(" %u s@%u", be(p, 2), be(p + 2, 3)); break;
    default: break;
  }
  return t;
}

std::string object_contents_text(const object_record* r) {
  const object_descriptor* d = r->descriptor.get();
  if (!d) return {};
  std::string t = object_header_text(d);
  uint32_t size;
  const uint8_t* p;
  t += obj_format("Functions (%u):\n", d->section_count[OBJS_FUNCTIONS]);
  for (const function_record* f : r->functions)
    for (const function_record* g = f; g; g = g->next)
      t += obj_format("\t%s fsym %u args %u flags %s\n", g->name, g->fsym, g->argc,
                      symbol_flag_names(g->flags & ~FUNCF_LOADED));
  // Walks NUL-terminated strings until the count or the section runs out, or a string has no NUL.
  // It captures p and size by reference, so each call leaves them on another section and the code
  // below must set them again.
  auto texts = [&](const char* title, int s) {
    p = object_section(r, s, &size);
    t += obj_format("%s (%u):\n", title, d->section_count[s]);
    size_t at = 0;
    for (uint32_t i = 0; i < d->section_count[s] && at < size; i++) {
      const void* z = std::memchr(p + at, 0, size - at);
      if (!z) break;
      t += obj_format("\t%u \"%s\"\n", s == OBJS_LIBRARIES ? i + 1 : i, reinterpret_cast<const char*>(p + at));
      at = size_t(static_cast<const uint8_t*>(z) - p) + 1;
    }
  };
  texts("Libraries", OBJS_LIBRARIES);
  texts("Built-ins", OBJS_EXTERNALS);
  texts("Doubles", OBJS_DOUBLES);
  // Whether names follow the records decides where the next record starts, so this test has to
  // match the file's layout or the walk loses its place.
  bool names = d->object_flags & OBJF_NAMES;
  p = object_section(r, OBJS_SYMBOLS, &size);
  t += obj_format("Variables (%u):\n", d->section_count[OBJS_SYMBOLS]);
  object_symbol_info si;
  size_t at = 0;
  for (uint32_t i = 0; i < d->section_count[OBJS_SYMBOLS] && read_symbol_record(p + at, size - at, &si); i++) {
    // The record's length leaves the name out, so the cursor moves in two steps: past the record,
    // then past the name and its NUL.
    at += si.length;
    std::string name;
    if ((si.flags & SYMF_EXTERN) || names) {
      const void* z = std::memchr(p + at, 0, size - at);
      if (!z) break;
      name = reinterpret_cast<const char*>(p + at);
      at = size_t(static_cast<const uint8_t*>(z) - p) + 1;
    }
    std::string dims;
    for (uint32_t k = 0; k < si.ndims; k++) dims += obj_format(" %u", si.dims[k]);
    t += obj_format("\tv%u %s %s%s\n", i, name.c_str(), symbol_flag_names(si.flags), dims.c_str());
  }
  p = object_section(r, OBJS_FUNCTION_SYMBOLS, &size);
  t += obj_format("Function symbols (%u):\n", d->section_count[OBJS_FUNCTION_SYMBOLS]);
  // Function symbols carry names under the profile flag too, unlike the variables above.
  bool fnames = d->object_flags & (OBJF_NAMES | OBJF_PROFILE);
  object_function_symbol_info fs;
  at = 0;
  for (uint32_t i = 0; i < d->section_count[OBJS_FUNCTION_SYMBOLS] && read_function_symbol(p + at, size - at, &fs);
       i++) {
    at += 5;
    std::string name;
    if ((fs.flags & SYMF_EXTERN) || fnames) {
      const void* z = std::memchr(p + at, 0, size - at);
      if (!z) break;
      name = reinterpret_cast<const char*>(p + at);
      at = size_t(static_cast<const uint8_t*>(z) - p) + 1;
    }
    if (fs.flags & SYMF_EXTERN)
      t += obj_format("\tf%u %s extern library %u\n", i, name.c_str(), fs.library_index);
    else
      t += obj_format("\tf%u %s at %06u\n", i, name.c_str(), fs.code_offset);
  }
  p = object_section(r, OBJS_POOL, &size);
  t += obj_format("Constant pool (%u bytes)\n", size);
  // Each entry is a 2-byte length and then its bytes, so an entry of length 3 at offset 0 puts the
  // next one at 5. An entry that would run past the section ends the listing.
  for (at = 0; at + 2 <= size;) {
    uint32_t len = be(p + at, 2);
    if (at + 2 + len > size) break;
    t += obj_format("\ts@%zu \"%.*s\"\n", at, int(len), reinterpret_cast<const char*>(p + at + 2));
    at += 2 + len;
  }
  p = object_section(r, OBJS_CODE, &size);
  t += obj_format("Code (%u bytes):\n", size);
  std::vector<size_t> blocks;  // parameter blocks announced by SUB_TEXT
  for (at = 0; at < size;) {
    // Parameter blocks lie among the instructions and would be decoded as opcodes if they were not
    // recognised by their offset. This works because the SUB_TEXT that announces a block has been
    // listed before the walk reaches it.
    if (std::find(blocks.begin(), blocks.end(), at) != blocks.end() && size - at >= 5) {
      // The 5-byte head holds a 1-byte parameter count and 2-byte counts of locals and externs; a
      // 2-byte index follows for each. One parameter and two locals make a block of 5 + 6 = 11
      // bytes.
      uint32_t n = p[at] + be(p + at + 1, 2) + be(p + at + 3, 2);
      if (size - at - 5 < 2 * uint64_t(n)) break;
      t += obj_format("	%06zu  params %u locals %u externs %u:", at, p[at], be(p + at + 1, 2), be(p + at + 3, 2));
      for (uint32_t i = 0; i < n; i++) {
        uint32_t v = be(p + at + 5 + 2 * i, 2);
        // The top bit is a mark on parameter indexes only, shown as &: 8005 prints &v5. For locals
        // and externs the whole 16-bit value is the index.
        t += i < p[at] && (v & 0x8000) ? obj_format(" &v%u", v & 0x7fff) : obj_format(" v%u", v);
      }
      t += "\n";
      at += 5 + 2 * size_t(n);
      continue;
    }
    // Same sum as in instruction_text: a SUB_TEXT at 100 with displacement 32 announces a block at
    // 137. It must be noted before the cursor moves on.
    if (p[at] == OP_SUB_TEXT && size - at >= 7) blocks.push_back(at + 5 + be(p + at + 1, 4));
    uint32_t len;
    std::string line = instruction_text(p, size, at, &len);
    t += "\t" + line + "\n";
    // Without a length the next instruction's start is unknown, so the listing ends after showing
    // what could be decoded.
    if (!len) break;
    at += len;
  }
  return t;
}
