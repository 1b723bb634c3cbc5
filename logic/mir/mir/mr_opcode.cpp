// The opcode table generated from the one opcode list, the operand and
// argument width tables, and the instruction length rules.
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_opcode.h"

#include <bit>
#include <cstring>

// Expands the single list MR_OPCODES into the run-time table and into constexpr arrays of its
// fields, so that the static asserts stop a build whose opcode order, lengths or sibling links no
// longer fit the arithmetic done on them. The length functions all end in length_at, which takes a
// fixed length from the table or works it out from the operands for OP_SUB_LINK and OP_SWITCH_T. A
// length of 0 means that no valid instruction was found.
#define MR_OP_ENTRY(name, len, sib, kind) {len, #name, OP_##sib, kind},
const opcode_entry opcode_table[OP_TABLE_SIZE] = {MR_OPCODES(MR_OP_ENTRY)};
#undef MR_OP_ENTRY

// Bytes that follow the kind byte of an argument, by kind: kind 6 has 3, so that argument takes 4
// bytes in the code.
const uint8_t argument_widths[ARG_KIND_COUNT] = {0, 0, 1, 2, 1, 2, 3, 1, 2, 3, 4, 1, 2, 0, 0, 0, 0, 0, 0, 0};

// Marks a kind without a fixed size; it is not a byte count.
static constexpr uint8_t VAR = 0xff;
const uint8_t operand_kind_bytes[OPK_COUNT] = {
    0, 2, 1, 2, 1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 4,  // 0x00-0x0f
    2, 4, 3, 6, VAR, 1, 2, 4, 1, 2, 1, 2, 3, 5, VAR, VAR,  // 0x10-0x1f
};


// Compile-time views of the list, for the orderings the interpreter and the
// assembler rely on.
namespace {
#define MR_OP_LEN(name, len, sib, kind) len,
constexpr uint8_t k_len[] = {MR_OPCODES(MR_OP_LEN)};
#undef MR_OP_LEN
#define MR_OP_KIND(name, len, sib, kind) kind,
constexpr uint16_t k_kind[] = {MR_OPCODES(MR_OP_KIND)};
#undef MR_OP_KIND
#define MR_OP_SIB(name, len, sib, kind) OP_##sib,
constexpr uint8_t k_sib[] = {MR_OPCODES(MR_OP_SIB)};
#undef MR_OP_SIB
// Must hold the same values as operand_kind_bytes: the length check reads this copy, and a
// difference between the two is not caught.
constexpr uint8_t k_kind_bytes[] = {0, 2, 1, 2, 1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 4,
                                    2, 4, 3, 6, VAR, 1, 2, 4, 1, 2, 1, 2, 3, 5, VAR, VAR};

constexpr bool lengths_match_kinds() {
  for (int op = 0; op < OP_TABLE_SIZE; op++) {
    if (op == OP_LAST) continue;
    uint8_t b = k_kind_bytes[k_kind[op]];
    // The opcode byte counts too: OPK_DISP16 has 2 operand bytes and so length 3. A variable kind
    // must have length 0 in the list.
    if (b == VAR ? k_len[op] != 0 : k_len[op] != b + 1) return false;
  }
  return true;
}
constexpr bool run_of(int first, int count, uint16_t kind, uint8_t len) {
  for (int op = first; op < first + count; op++)
    if (k_kind[op] != kind || k_len[op] != len) return false;
  return true;
}
constexpr bool branch_siblings() {
  for (int i = 0; i < 12; i++) {
    // A plain branch points to its forward form, and the forward and backward forms point to each
    // other: 54 to 66, 66 to 78, 78 to 66.
    if (k_sib[OP_TBGT + i] != OP_F_TBGT + i) return false;
    if (k_sib[OP_F_TBGT + i] != OP_B_TBGT + i) return false;
    if (k_sib[OP_B_TBGT + i] != OP_F_TBGT + i) return false;
  }
  return true;
}
}  // namespace

static_assert(sizeof(k_len) == 124 && OP_TABLE_SIZE == 124, "124 opcode records");
static_assert(sizeof(opcode_entry) == 14, "opcode records are 14 bytes");
static_assert(std::endian::native == std::endian::little, "the kind field is stored little-endian");
static_assert(offsetof(opcode_entry, sibling) == 11 && offsetof(opcode_entry, kind) == 12);
static_assert(OP_SUB_LINK == 117 && OP_RET == 118 && OP_CAT_N == 119 && OP_SWITCH_T == 120 &&
              OP_SUB_TEXT == 121 && OP_LAST == 122 && OP_PUSH_PR == 123);
static_assert(OP_TBGT == 54 && OP_BRA == 65 && OP_F_TBGT == 66 && OP_F_BRA == 77 && OP_B_TBGT == 78 &&
              OP_B_BRA == 89, "three branch runs of 12 in one condition order");
static_assert(run_of(OP_TBGT, 12, OPK_DISP16, 3) && run_of(OP_F_TBGT, 12, OPK_FWD8, 2) &&
              run_of(OP_B_TBGT, 12, OPK_BACK8, 2));
static_assert(branch_siblings());
static_assert(OP_PUSHNEGB - OP_PUSHBYTE == 3 && OP_PUSHNEGI - OP_PUSHINT == 3 && OP_PUSHNEGL - OP_PUSHLONG == 3,
              "negated pushes follow the plain ones by 3");
static_assert(OP_F_JSR + 4 == OP_B_JSR && OP_I_JSR + 4 == OP_S_JSR && OP_S_JSR + 4 == OP_JSR &&
              OP_JSR + 4 == OP_JSR_B, "call families of 4: with args, _0, _P, _0P");
static_assert(OP_TXY_ADD - OP_TTX_ADD == 6 && OP_XXY_ADD - OP_TXY_ADD == 9 && OP_X_NEG - OP_XXY_ADD == 6);
static_assert(lengths_match_kinds(), "fixed lengths are 1 + the operand bytes of the kind");
static_assert(sizeof(k_kind_bytes) == OPK_COUNT);

static constexpr opcode_fused_table make_fused_table() {
  opcode_fused_table t{};
  // Every opcode starts as its own source; the MR_FUSED rows then override theirs, so this loop
  // has to come first.
  for (int b = 0; b < 256; b++) t.source[b] = uint8_t(b);
#define MR_FUSED_ROW(name, src, n) t.source[OP_##name] = OP_##src;
  MR_FUSED(MR_FUSED_ROW)
#undef MR_FUSED_ROW
  return t;
}
static_assert(OP_FUSED_END <= 256, "internal opcodes fit in a byte");
constexpr opcode_fused_table opcode_fused = make_fused_table();

const char* opcode_name(uint32_t op) {
  // Covers OP_PUSH_PR as well, which lies after OP_LAST, though opcode_by_name does find it.
  if (op >= OP_LAST) return " *** error *** ";
  return opcode_table[op].name;
}

int opcode_by_name(const char* name) {
  for (int op = 0; op < OP_TABLE_SIZE; op++)
    if (std::strcmp(opcode_table[op].name, name) == 0) return op;
  return -1;
}

const char* argument_kind_name(uint32_t kind) {
  static const char* const names[] = {"END", "POP STACK", "VAR", "VAR", "STRING", "STRING", "STRING",
                                      "LONG", "LONG", "LONG", "LONG", "DOUBLE", "DOUBLE", "NEXT STACK"};
  if (kind < 14) return names[kind];
  if (kind < 18) return "EMPTY";
  return "ILLEGAL ARGUMENT";
}

namespace {
// Reads n big-endian bytes at p[off]; false when they lie past avail.
bool get_be(const uint8_t* p, size_t avail, size_t off, unsigned n, uint32_t* out) {
  // off is compared first so that avail - off cannot wrap. With avail 4 and off 3, a 2-byte read
  // is refused.
  if (off > avail || n > avail - off) return false;
  uint32_t v = 0;
  for (unsigned i = 0; i < n; i++) v = (v << 8) | p[off + i];
  *out = v;
  return true;
}

// The one length rule; avail bounds every byte read from p.
uint32_t length_at(const uint8_t* p, size_t avail, bool release60) {
  if (avail < 1) return 0;
  uint32_t op = p[0], v = 0;
  if (op == OP_SUB_LINK) {
    if (release60) {
      uint32_t a, b;
      if (!get_be(p, avail, 1, 1, &a) || !get_be(p, avail, 2, 1, &b)) return 0;
      // Two one-byte counts of 2-byte items after a 3-byte head: 2 and 1 give 9. Otherwise the
      // instruction carries its whole length as a u32.
      v = (a + b) * 2 + 3;
    } else if (!get_be(p, avail, 1, 4, &v)) {
      return 0;
    }
    return v <= avail ? v : 0;
  }
  // OP_CAT_N gets no length here, so a caller that steps through code must handle it itself.
  if (op == OP_CAT_N || op >= OP_LAST) return 0;
  if (op != OP_SWITCH_T) {
    uint32_t len = static_cast<uint8_t>(opcode_table[op].length);
    return len <= avail ? len : 0;
  }
  // SWITCH_T: selector, four numbers (count first), key and offset kinds, table.
  uint32_t kind;
  if (!get_be(p, avail, 1, 1, &kind) || kind >= ARG_KIND_COUNT) return 0;
  // Skips the opcode, the kind byte and the selector: a 2-byte selector puts q at 4.
  size_t q = 2 + argument_widths[kind];
  uint32_t n = 0;
  for (int i = 0; i < 4; i++) {
    if (!get_be(p, avail, q, 1, &kind) || kind >= ARG_KIND_COUNT) return 0;
    if (i == 0) {
      // Only the first of the four numbers, the count, is read; the others are just stepped over.
      unsigned nb = kind == ARG_NUM8 ? 1 : kind == ARG_NUM16 ? 2 : kind == ARG_NUM24 ? 3 : 4;
      if (!get_be(p, avail, q + 1, nb, &n)) return 0;
    }
    q += 1 + argument_widths[kind];
  }
  uint32_t kk, ko;
  if (!get_be(p, avail, q, 1, &kk) || !get_be(p, avail, q + 1, 1, &ko)) return 0;
  if (kk >= ARG_KIND_COUNT || ko >= ARG_KIND_COUNT) return 0;
  // Computed in 64 bits because a large n times the entry width can exceed 32. With 3 entries,
  // 1-byte keys and 2-byte offsets, the table adds 9 bytes.
  uint64_t len = q + 2 + uint64_t(n) * (argument_widths[kk] + argument_widths[ko]);
  return len <= avail && len <= UINT32_MAX ? static_cast<uint32_t>(len) : 0;
}
}  // namespace

// Has no bound, so the caller must know that the whole instruction is readable at p.
uint32_t instruction_length_release(const uint8_t* p, bool release60) { return length_at(p, SIZE_MAX, release60); }

uint32_t instruction_length(const uint8_t* p) {
  return length_at(p, SIZE_MAX, mr_sys_release60());
}

uint32_t instruction_length_in(const uint8_t* code, size_t size, size_t offset, bool release60) {
  // Also keeps size - offset from wrapping.
  if (offset >= size) return 0;
  return length_at(code + offset, size - offset, release60);
}
