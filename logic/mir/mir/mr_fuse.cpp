// The internal instructions made from runs of verified code (mr_fuse.h).
#include "logic/mir/mir/mr_fuse.h"

#include "general/lib/al_1/al_bytes.h"
#include "logic/mir/mir/mr_opcode.h"

static_assert(OP_CBGE == OP_CBGT + 1 && OP_CBLT == OP_CBGT + 2 && OP_CBLE == OP_CBGT + 3 && OP_CBEQ == OP_CBGT + 4 &&
                  OP_CBNE == OP_CBGT + 5,
              "compares in the order of the internal ones");
static_assert(OP_PP_CBNE == OP_PP_CBGT + 5 && OP_PP_F_CBNE == OP_PP_F_CBGT + 5 && OP_PP_B_CBNE == OP_PP_B_CBGT + 5,
              "internal compares in the order of the file's");
static_assert(OP_PKB_CBNE == OP_PKB_CBGT + 5 && OP_PKB_F_CBNE == OP_PKB_F_CBGT + 5 && OP_PKB_B_CBNE == OP_PKB_B_CBGT + 5 &&
                  OP_PKI_CBGT == OP_PKB_CBGT + 18 && OP_PKI_F_CBGT == OP_PKB_F_CBGT + 18 &&
                  OP_PKI_B_CBGT == OP_PKB_B_CBGT + 18,
              "compares against a pushed number in the order of the file's");
static_assert(OP_PP_F_CBGT == OP_PP_CBGT + 6 && OP_PP_B_CBGT == OP_PP_F_CBGT + 6 && OP_PKB_F_CBGT == OP_PKB_CBGT + 6 &&
                  OP_PKB_B_CBGT == OP_PKB_F_CBGT + 6,
              "the three branch forms of a run one after another");
static_assert(OP_F_CBGT - OP_CBGT == OP_B_CBGT - OP_F_CBGT, "three branch forms alike");
static_assert(OP_MOD == OP_ADD + 4 && OP_KB_MOD == OP_KB_ADD + 4 && OP_KI_MOD == OP_KI_ADD + 4 &&
                  OP_KL_MOD == OP_KL_ADD + 4 && OP_KB_MOD_MOVE == OP_KB_ADD_MOVE + 4 &&
                  OP_KI_MOD_MOVE == OP_KI_ADD_MOVE + 4 && OP_KL_MOD_MOVE == OP_KL_ADD_MOVE + 4,
              "arithmetic in the order ADD SUB MUL DIV MOD");

namespace {
// The compare that branches, in any of its three forms: its internal run
// after two pushes, or 0.
uint8_t pp_compare(uint8_t op) {
  if (op >= OP_CBGT && op <= OP_CBNE) return uint8_t(OP_PP_CBGT + (op - OP_CBGT));
  if (op >= OP_F_CBGT && op <= OP_F_CBNE) return uint8_t(OP_PP_F_CBGT + (op - OP_F_CBGT));
  if (op >= OP_B_CBGT && op <= OP_B_CBNE) return uint8_t(OP_PP_B_CBGT + (op - OP_B_CBGT));
  return 0;
}

// The compare that branches after PUSH and a number push (PUSHBYTE,
// PUSHINT): its internal run, or 0.
uint8_t pk_compare(uint8_t push, uint8_t op) {
  uint8_t pp = pp_compare(op);
  if (!pp) return 0;
  uint32_t k = push == OP_PUSHBYTE ? 0 : push == OP_PUSHINT ? 18 : 255;
  if (k == 255) return 0;
  uint32_t form = uint32_t(pp - OP_PP_CBGT) / 6, rel = uint32_t(pp - OP_PP_CBGT) % 6;
  return uint8_t(OP_PKB_CBGT + 6 * form + k + rel);
}

// The internal runs of a number push and an arithmetic instruction, by push.
uint8_t k_first(uint8_t push, bool move) {
  switch (push) {
    case OP_PUSHBYTE: return move ? OP_KB_ADD_MOVE : OP_KB_ADD;
    case OP_PUSHINT: return move ? OP_KI_ADD_MOVE : OP_KI_ADD;
    case OP_PUSHLONG: return move ? OP_KL_ADD_MOVE : OP_KL_ADD;
    default: return 0;
  }
}
// A pushed number that DIV and MOD can take without a fault: neither 0
// nor -1 (INT_MIN / -1); those keep the division's own checks.
bool divisor_ok(const uint8_t* push) {
  uint32_t k = push[0] == OP_PUSHBYTE ? push[1] : push[0] == OP_PUSHINT ? al_get_be16(push + 1) : al_get_be32(push + 1);
  return k != 0 && k != 0xffffffffu;
}
// The call at c (F_JSR, F_JSR_P, B_JSR or B_JSR_P, verified) whose target
// is a SUB_TEXT entry with at most the call's argument count of
// parameters: its internal opcode, or 0.
uint8_t verified_call(const uint8_t* code, uint32_t size, uint32_t at) {
  uint8_t op = code[at];
  if (op != OP_F_JSR && op != OP_F_JSR_P && op != OP_B_JSR && op != OP_B_JSR_P) return 0;
  uint32_t argc = code[at + 1], d = al_get_be16(code + at + 2);
  int64_t to = op == OP_F_JSR || op == OP_F_JSR_P ? int64_t(at) + 2 + d : int64_t(at) + 2 - d;
  if (to < 0 || to + 7 > int64_t(size) || code[to] != OP_SUB_TEXT) return 0;
  int64_t block = to + 5 + al_get_be32(code + to + 1);
  if (block >= int64_t(size) || code[block] > argc) return 0;
  switch (op) {
    case OP_F_JSR: return OP_F_JSR_V;
    case OP_F_JSR_P: return OP_F_JSR_PV;
    case OP_B_JSR: return OP_B_JSR_V;
    default: return OP_B_JSR_PV;
  }
}
}  // namespace

void code_fuse(uint8_t* code, uint32_t size, const std::vector<uint32_t>& starts) {
  size_t n = starts.size();
  // The opcode of the k-th instruction after starts[i] when the
  // instructions up to it follow each other without a gap, else 0.
  auto at = [&](size_t i, size_t k) -> uint8_t {
    for (size_t j = i; j < i + k; j++) {
      if (j + 1 >= n || code[starts[j]] >= OP_TABLE_SIZE) return 0;
      uint32_t len = opcode_table[code[starts[j]]].length;
      if (!len || starts[j + 1] != starts[j] + len || starts[j + 1] >= size) return 0;
    }
    return code[starts[i + k]];
  };
  for (size_t i = 0; i < n;) {
    uint8_t op = code[starts[i]];
    // Pushes: two before a compare go with it; of three or more, the last
    // two before a compare are left to it.
    if (op == OP_PUSH && at(i, 1) == OP_PUSH) {
      uint8_t third = at(i, 2);
      bool compare_after = third == OP_PUSH && pp_compare(at(i, 3));
      // the second push and a number pushed after it go with a compare
      bool number_compare_after = pk_compare(third, at(i, 3)) != 0;
      if (uint8_t f = pp_compare(third)) {
        code[starts[i]] = f;
        i += 3;
      } else if (third == OP_PUSH && !compare_after && !(at(i, 3) == OP_PUSH && pp_compare(at(i, 4)))) {
        code[starts[i]] = OP_PUSH3;
        i += 3;
      } else if (!compare_after && !number_compare_after) {
        code[starts[i]] = OP_PUSH2;
        i += 2;
      } else {
        i++;
      }
      continue;
    }
    if (uint8_t f = verified_call(code, size, starts[i])) {
      code[starts[i]] = f;
      i++;
      continue;
    }
    uint8_t next = at(i, 1);
    // A variable against a number pushed after it.
    if (op == OP_PUSH) {
      if (uint8_t f = pk_compare(next, at(i, 2))) {
        code[starts[i]] = f;
        i += 3;
        continue;
      }
    }
    if (k_first(op, false) && next >= OP_ADD && next <= OP_MOD && (next < OP_DIV || divisor_ok(code + starts[i]))) {
      if (at(i, 2) == OP_MOVE) {
        code[starts[i]] = uint8_t(k_first(op, true) + (next - OP_ADD));
        i += 3;
      } else {
        code[starts[i]] = uint8_t(k_first(op, false) + (next - OP_ADD));
        i += 2;
      }
      continue;
    }
    i++;
  }
}
