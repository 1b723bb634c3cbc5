// The structure-aware object mutation (object_mutator.h): a walk of the code
// section by the instruction lengths, then one change to one instruction.
#include "fuzz/object_mutator.h"

#include <cstring>
#include <random>
#include <vector>

#include "general/lib/al_1/al_bytes.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_opcode.h"

namespace {

struct section {
  uint32_t offset = 0, size = 0, count = 0;
};

section section_of(const uint8_t* file, int s) {
  const uint8_t* e = file + OBJH_SECTIONS + s * OBJH_SECTION_ENTRY;
  return {al_get_be32(e), al_get_be32(e + 4), al_get_be16(e + 8)};
}

// CAT_N's length: count, destination, sources up to the END kind; 0 when
// a kind is unknown or the instruction runs past the code.
uint32_t cat_n_length(const uint8_t* code, size_t size, size_t off) {
  size_t pos = off + 2;
  for (bool dest = true;; dest = false) {
    if (pos >= size || code[pos] >= ARG_KIND_COUNT) return 0;
    uint8_t kind = code[pos];
    pos += 1 + argument_widths[kind];
    if (pos > size) return 0;
    if (!dest && kind == ARG_END) return uint32_t(pos - off);
  }
}

// The instruction starts of the code, parameter blocks that lie inside it
// passed over; the walk ends at the first instruction it cannot measure.
std::vector<uint32_t> instruction_starts(const uint8_t* code, size_t size) {
  std::vector<uint32_t> starts;
  std::vector<std::pair<size_t, size_t>> blocks;  // start, length
  size_t off = 0;
  while (off < size) {
    bool skipped = false;
    for (auto [at, len] : blocks)
      if (at == off) {
        off += len;
        skipped = true;
      }
    if (skipped) continue;
    uint32_t len = code[off] == OP_CAT_N ? cat_n_length(code, size, off) : instruction_length_in(code, size, off, false);
    if (!len) break;
    if (code[off] == OP_SUB_TEXT) {
      size_t at = off + 5 + al_get_be32(code + off + 1);
      if (at + 5 <= size) {
        size_t n = size_t(code[at]) + al_get_be16(code + at + 1) + al_get_be16(code + at + 3);
        blocks.push_back({at, 5 + 2 * n});
      }
    }
    starts.push_back(uint32_t(off));
    off += len;
  }
  return starts;
}

// The offsets at which the strings of the constant pool begin.
std::vector<uint32_t> pool_strings(const uint8_t* pool, size_t size) {
  std::vector<uint32_t> out;
  for (size_t at = 0; at + 2 <= size;) {
    out.push_back(uint32_t(at));
    at += 2 + al_get_be16(pool + at);
  }
  return out;
}

struct tables {
  uint32_t vars, funcs, externals, doubles;
  std::vector<uint32_t> strings;
};

// A small value below limit (0 when there is nothing to index).
uint32_t below(std::mt19937& rng, uint32_t limit) { return limit ? rng() % (limit < 64 ? limit : 64) : 0; }

void put(uint8_t* p, uint32_t v, int width) {
  for (int i = width - 1; i >= 0; i--, v >>= 8) p[i] = uint8_t(v);
}

// Sets one operand of the instruction at p (opcode op) to a small value
// in range for what it names; false when it has no operand to set.
bool set_operand(uint8_t* p, uint32_t op, const tables& t, std::mt19937& rng) {
  uint32_t count = rng() % 4;  // an argument count
  uint32_t near = rng() % 16;  // a distance
  uint32_t pool = t.strings.empty() ? 0 : t.strings[rng() % t.strings.size()];
  bool s_jsr = op >= OP_S_JSR && op <= OP_S_JSR_0P;
  uint32_t names = s_jsr ? t.funcs : t.vars;
  bool first = rng() % 2;
  switch (opcode_table[op].kind) {
    case OPK_NUM16: put(p + 1, below(rng, names), 2); return true;
    case OPK_VAR8: put(p + 1, below(rng, t.vars < 256 ? t.vars : 256), 1); return true;
    case OPK_DISP16: case OPK_FWD16: case OPK_BACK16: put(p + 1, near, 2); return true;
    case OPK_FWD8: case OPK_BACK8: put(p + 1, near, 1); return true;
    case OPK_ARGC_FWD16: case OPK_ARGC_BACK16:
      if (first) put(p + 1, count, 1);
      else put(p + 2, near, 2);
      return true;
    case OPK_EXT8: put(p + 1, below(rng, t.externals < 256 ? t.externals : 256), 1); return true;
    case OPK_EXT16: put(p + 1, below(rng, t.externals), 2); return true;
    case OPK_EXT8_ARGC:
      if (first) put(p + 1, below(rng, t.externals < 256 ? t.externals : 256), 1);
      else put(p + 2, count, 1);
      return true;
    case OPK_EXT16_ARGC:
      if (first) put(p + 1, below(rng, t.externals), 2);
      else put(p + 3, count, 1);
      return true;
    case OPK_XY16: put(p + (first ? 1 : 3), below(rng, t.vars), 2); return true;
    case OPK_XY8: put(p + (first ? 1 : 2), below(rng, t.vars < 256 ? t.vars : 256), 1); return true;
    case OPK_ARGC_NUM16:
      if (first) put(p + 1, count, 1);
      else put(p + 2, below(rng, names), 2);
      return true;
    case OPK_SUB_TEXT: put(p + 5, below(rng, t.funcs), 2); return true;
    case OPK_U8: put(p + 1, count, 1); return true;
    case OPK_U16: put(p + 1, count, 2); return true;
    case OPK_U32: put(p + 1, count, 4); return true;
    case OPK_DOUBLE8: put(p + 1, below(rng, t.doubles < 256 ? t.doubles : 256), 1); return true;
    case OPK_DOUBLE16: put(p + 1, below(rng, t.doubles), 2); return true;
    case OPK_POOL8:
      if (pool > 0xff) return false;
      put(p + 1, pool, 1);
      return true;
    case OPK_POOL16:
      if (pool > 0xffff) return false;
      put(p + 1, pool, 2);
      return true;
    case OPK_POOL24: put(p + 1, pool, 3); return true;
    case OPK_LINE:
      if (first) put(p + 1, count, 2);
      else put(p + 3, pool, 3);
      return true;
    default: return false;
  }
}

// Another executable opcode of the same fixed length, or op itself.
uint32_t same_length_opcode(uint32_t op, std::mt19937& rng) {
  uint32_t len = opcode_table[op].length;
  std::vector<uint32_t> alike;
  for (uint32_t o = 0; o <= OP_LAST_EXECUTABLE; o++)
    if (o != op && opcode_table[o].length == len && len > 0) alike.push_back(o);
  return alike.empty() ? op : alike[rng() % alike.size()];
}

}  // namespace

bool object_mutate_structure(uint8_t* file, size_t size, uint32_t seed) {
  if (size < OBJ_HEADER_SIZE || std::memcmp(file, OBJ_MAGIC, OBJ_MAGIC_COMPARED) != 0 ||
      al_get_be32(file + OBJH_RELEASE) != OBJ_RELEASE)
    return false;
  section code = section_of(file, OBJS_CODE), pool = section_of(file, OBJS_POOL);
  if (!code.size || uint64_t(code.offset) + code.size > size || uint64_t(pool.offset) + pool.size > size) return false;
  tables t{section_of(file, OBJS_SYMBOLS).count, section_of(file, OBJS_FUNCTION_SYMBOLS).count,
           section_of(file, OBJS_EXTERNALS).count, section_of(file, OBJS_DOUBLES).count,
           pool_strings(file + pool.offset, pool.size)};
  uint8_t* c = file + code.offset;
  std::vector<uint32_t> starts = instruction_starts(c, code.size);
  if (starts.empty()) return false;
  std::mt19937 rng(seed);
  std::vector<uint8_t> before(file, file + size);
  for (int attempt = 0; attempt < 8; attempt++) {
    uint8_t* p = c + starts[rng() % starts.size()];
    uint32_t op = *p;
    if (op > OP_LAST_EXECUTABLE || opcode_table[op].length == 0) continue;
    bool changed;
    if (rng() % 2) {
      uint32_t to = same_length_opcode(op, rng);
      changed = to != op;
      *p = uint8_t(to);
    } else {
      changed = set_operand(p, op, t, rng);
    }
    if (changed && std::memcmp(before.data(), file, size) != 0) {
      if (object_reseal(file, size) == 0) return true;
      break;
    }
  }
  std::memcpy(file, before.data(), size);
  return false;
}
