// The load-time verifier: decodes every function of an object once, checks
// each operand against its tables and its instruction, and follows the
// stack depth through the branches (see mr_verify.h for what it proves).
#include "logic/mir/mir/mr_verify.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "general/lib/al_1/al_bytes.h"
#include "logic/mir/mir/mr_fuse.h"
#include "logic/mir/mir/mr_int.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_object_int.h"
#include "logic/mir/mir/mr_opcode.h"
#include "logic/mir/mir/mr_stack.h"
#include "logic/mir/mir/mr_symbol.h"

namespace {

// What an instruction needs of a variable.
enum var_need : uint8_t {
  V_ANY,
  V_NUMBER,      // written in place as a number: long or double, no string, no array
  V_NOT_STRING,  // read as a number from its storage: no string, no whole array
  V_SCALAR,      // read as a code offset: no string, no array
  V_OPERAND,     // an operand of arithmetic: no whole array (a string fails when it runs)
};

// A whole long or double array: its value word is the address of its data,
// so it is no operand of a compare or of arithmetic. A table record or a
// dictionary name takes its kind from elsewhere and is not judged.
inline bool whole_number_array(uint32_t f) {
  return (f & SYMF_ARRAY) && (f & (SYMF_LONG | SYMF_DOUBLE)) && !(f & (SYMF_STRING | SYMF_TABLE | SYMF_DD_NAME));
}

struct var_info {
  uint32_t flags;
  uint32_t ndims;
  bool at_link;  // a plain external: its symbol is made at set-up
  bool unknown;  // a data-dictionary field: its kind is the field's
  bool array() const { return !unknown && whole_number_array(flags); }
};

// Flow of control after an instruction.
enum flow_kind : uint8_t {
  F_NEXT,     // goes on with the next instruction
  F_CALLOUT,  // a built-in call: goes on, unless the built-in ends the process
  F_CALL,     // a 4GL call: goes on after the return
  F_NONE,     // never goes on (RET, an unconditional branch, a switch with a default)
};

struct step {
  uint32_t off;
  uint32_t len;
  int32_t need;          // stack entries it reads
  int32_t delta;         // depth change on the way on
  int32_t delta_taken;   // depth change on the way to the targets
  uint32_t t_first;      // targets[t_first .. t_end)
  uint32_t t_end;
  flow_kind flow;
  bool opaque;           // its stack effect is known only when it runs
  uint8_t pushes_array;  // it pushes a whole number array (1) or not (0)
  uint8_t operands;      // stack entries it reads as numbers: bit n the nth from the top
  bool compares;         // those operands are a compare's (else arithmetic's)
};

struct verifier {
  object_record* r = nullptr;  // release 61: the object read
  bool r60 = false;            // release 60: entries are SUB_LINK, lists inline
  uint8_t entry_op = OP_SUB_TEXT;
  std::vector<uint32_t>* all_starts = nullptr;  // when given: every instruction start, in order
  const uint8_t* code = nullptr;
  uint32_t code_size = 0;
  uint32_t pool_size = 0;
  const uint8_t* pool = nullptr;
  uint32_t ndoubles = 0, nfuncs = 0, nexternals = 0;
  std::vector<var_info> vars;
  std::vector<uint32_t> entries;
  // Per function symbol: the code offset of its entry (0 for the main
  // function), or UINT32_MAX for a function of another object.
  std::vector<uint32_t> fn_entry;
  std::vector<uint32_t> stops;
  std::string why;
  uint32_t where = 0;

  // The function being checked.
  uint32_t start = 0, end = 0;
  std::vector<uint8_t> own;  // per variable: made at this function's entry
  std::vector<step> steps;
  std::vector<uint32_t> targets;
  bool depth_known = true;
  // Work areas, kept from function to function.
  std::vector<int32_t> depth;
  std::vector<uint32_t> index, work;
  std::vector<uint8_t> starts, arrays, seen;

  bool fail(uint32_t off, const char* text) {
    if (why.empty()) {
      why = text;
      where = off;
    }
    return false;
  }

  bool is_entry(uint32_t off) const { return std::binary_search(entries.begin(), entries.end(), off); }

  bool var_ok(uint32_t off, uint32_t v, var_need need) {
    if (v >= vars.size()) return fail(off, "variable number outside the variable table");
    const var_info& i = vars[v];
    if (!i.at_link && !own[v]) return fail(off, "variable that the function does not declare");
    if (i.unknown) return true;
    uint32_t f = i.flags;
    switch (need) {
      case V_ANY: return true;
      case V_NUMBER:
        if ((f & (SYMF_LONG | SYMF_DOUBLE)) && !(f & (SYMF_STRING | SYMF_ARRAY))) return true;
        break;
      case V_NOT_STRING:
        if (!(f & SYMF_STRING) && !whole_number_array(f)) return true;
        break;
      case V_OPERAND:
        if (!whole_number_array(f)) return true;
        break;
      case V_SCALAR:
        if (!(f & (SYMF_STRING | SYMF_ARRAY))) return true;
        break;
    }
    return fail(off, "variable of a kind the instruction does not accept");
  }

  bool pool_ok(uint32_t off, uint32_t at) {
    if (uint64_t(at) + 2 > pool_size || uint64_t(at) + 2 + al_get_be16(pool + at) > pool_size)
      return fail(off, "constant outside the constant pool");
    return true;
  }
  bool double_ok(uint32_t off, uint32_t k) { return k < ndoubles ? true : fail(off, "double number outside its table"); }

  // A target at a signed distance from base, inside the function.
  bool target(uint32_t off, int64_t to) {
    if (to < int64_t(start) || to >= int64_t(end)) return fail(off, "jump target outside the function");
    targets.push_back(uint32_t(to));
    return true;
  }

  // A value argument of CAT_N or SWITCH_T at p (its kind byte); *width gets
  // its operand bytes.
  bool argument_ok(uint32_t off, const uint8_t* p, uint32_t avail, uint32_t* width) {
    uint8_t kind = p[0];
    if (kind > 17) return fail(off, "unknown argument kind");
    uint32_t w = argument_widths[kind];
    if (1 + w > avail) return fail(off, "instruction runs past the function");
    uint32_t v = 0;
    for (uint32_t i = 0; i < w; i++) v = v << 8 | p[1 + i];
    *width = w;
    switch (kind) {
      case ARG_VAR8:
      case ARG_VAR16: return var_ok(off, v, V_ANY);
      case ARG_POOL8:
      case ARG_POOL16:
      case ARG_POOL24: return pool_ok(off, v);
      case ARG_DOUBLE8:
      case ARG_DOUBLE16: return double_ok(off, v);
      default: return true;
    }
  }

  bool decode_cat_n(uint32_t off, step* s);
  bool decode_switch(uint32_t off, step* s);
  bool decode(uint32_t off, step* s);
  bool check_function(uint32_t first, uint32_t last);
  bool check_depths();
  bool check_operands();
  bool check_entry(uint32_t first);
  bool check_all();
  bool run();
  bool run60(const r60_code& c);
};

inline uint32_t be16(const uint8_t* p) { return al_get_be16(p); }

// CAT_N: count, destination, pieces up to END. The stack is followed as the
// instruction walks it: with more than one piece it first steps below them,
// NEXT walks up again and POP takes the top.
bool verifier::decode_cat_n(uint32_t off, step* s) {
  uint32_t pos = off + 1;
  if (pos >= end) return fail(off, "instruction runs past the function");
  uint32_t c = code[pos++];
  int32_t rel = c > 1 ? -int32_t(c) : 0, lowest = rel, need = 0;
  auto read_at = [&](int32_t at) {
    if (at > 0) return false;  // above the top
    need = std::max(need, 1 - at);
    return true;
  };
  bool fresh = false;
  if (pos >= end) return fail(off, "instruction runs past the function");
  if (code[pos] == ARG_POP) {
    fresh = true;
    pos++;
  } else {
    uint8_t kind = code[pos];
    if (kind != ARG_VAR8 && kind != ARG_VAR16 && kind != ARG_NEXT) return fail(off, "CAT_N destination is not a variable");
    uint32_t w;
    if (!argument_ok(off, code + pos, end - pos, &w)) return false;
    if (kind == ARG_NEXT && !read_at(++rel)) return fail(off, "CAT_N reads above the stack");
    pos += 1 + w;
  }
  for (;;) {
    if (pos >= end) return fail(off, "instruction runs past the function");
    uint8_t kind = code[pos];
    uint32_t w;
    if (!argument_ok(off, code + pos, end - pos, &w)) return false;
    pos += 1 + w;
    if (kind == ARG_END) break;
    if (kind == ARG_POP) {
      read_at(rel);
      lowest = std::min(lowest, --rel);
    } else if (kind == ARG_NEXT) {
      if (!read_at(++rel)) return fail(off, "CAT_N reads above the stack");
    }
  }
  if (c > 1) rel -= int32_t(c);
  lowest = std::min(lowest, rel);
  s->need = std::max(need, -lowest);
  s->delta = s->delta_taken = rel + (fresh ? 1 : 0);
  s->len = pos - off;
  return true;
}

// SWITCH_T: selector, count, default distance, subtrahend and divisor, key
// and offset kinds, the table. Targets lie at the operand address minus
// their offset; an offset of 0 and the table's end mean the default.
bool verifier::decode_switch(uint32_t off, step* s) {
  const uint8_t* B = code + off + 1;
  const uint8_t* stop = code + end;
  if (B >= stop) return fail(off, "switch table runs past the function");
  uint8_t sk = B[0];
  if (sk < ARG_POP || sk > ARG_DOUBLE16) return fail(off, "switch selector of an unknown kind");
  // The four numbers' kinds first, for the closer reason.
  const uint8_t* q = B + 1 + argument_widths[sk];
  for (int k = 0; k < 4; k++) {
    if (q >= stop) return fail(off, "switch table runs past the function");
    if (*q < ARG_NUM8 || *q > ARG_NUM32) return fail(off, "switch number of an unknown kind");
    q += 1 + argument_widths[*q];
  }
  uint32_t len = instruction_length_in(code, end, off, false);
  if (!len) return fail(off, "switch table runs past the function");
  uint32_t w;
  if (!argument_ok(off, B, len - 1, &w)) return false;
  s->need = sk == ARG_POP ? 1 : 0;
  s->delta = s->delta_taken = sk == ARG_POP ? -1 : 0;
  const uint8_t* p = B + 1 + w;
  uint32_t num[4];
  for (uint32_t& v : num) {
    uint32_t nw = argument_widths[*p];
    v = 0;
    for (uint32_t i = 0; i < nw; i++) v = v << 8 | p[1 + i];
    p += 1 + nw;
  }
  uint8_t kk = p[0], ko = p[1];
  bool key_ok = kk == 0 || (kk >= ARG_POOL8 && kk <= ARG_NUM16) || (kk >= ARG_NUM32 && kk <= ARG_DOUBLE16);
  if (!key_ok || ko < ARG_NUM8 || ko > ARG_NUM32) return fail(off, "switch table of an unknown kind");
  const uint8_t* table = p + 2;
  uint32_t kw = argument_widths[kk], ow = argument_widths[ko];
  int64_t base = int64_t(off) + 1;
  for (uint32_t k = 0; k < num[0]; k++) {
    const uint8_t* e = table + uint64_t(k) * (kw + ow);
    uint32_t key = 0, to = 0;
    for (uint32_t i = 0; i < kw; i++) key = key << 8 | e[i];
    for (uint32_t i = 0; i < ow; i++) to = to << 8 | e[kw + i];
    if (kk >= ARG_POOL8 && kk <= ARG_POOL24 && !pool_ok(off, key)) return false;
    if ((kk == ARG_DOUBLE8 || kk == ARG_DOUBLE16) && !double_ok(off, key)) return false;
    // a 4-byte offset wraps, as the interpreter takes it
    if (to && !target(off, base - (ow == 4 ? int64_t(int32_t(to)) : int64_t(to)))) return false;
  }
  uint32_t D = num[1];
  if (D) {
    if (!target(off, base - int64_t(D))) return false;
    s->flow = F_NONE;
  }
  s->len = len;
  return true;
}

// One instruction at off: its length, operands, stack use and flow.
bool verifier::decode(uint32_t off, step* s) {
  *s = step{off, 0, 0, 0, 0, uint32_t(targets.size()), 0, F_NEXT, false, 0, 0, false};
  uint32_t op = code[off];
  if (op > OP_LAST_EXECUTABLE) return fail(off, "unknown opcode");
  if (op == OP_SUB_LINK && !r60) return fail(off, "release-60 function entry in a release-61 object");
  if (op == OP_SUB_TEXT && r60) return fail(off, "release-61 function entry in a release-60 object");
  if ((op == OP_SUB_TEXT || op == OP_SUB_LINK) && off != start) return fail(off, "function entry inside a function");
  bool ok;
  if (op == OP_CAT_N) {
    ok = decode_cat_n(off, s);
  } else if (op == OP_SWITCH_T) {
    ok = decode_switch(off, s);
  } else {
    s->len = instruction_length_in(code, end, off, r60);
    if (!s->len) return fail(off, "instruction runs past the function");
    ok = true;
  }
  if (!ok) return false;
  const uint8_t* a = code + off + 1;
  auto net = [&](int32_t need, int32_t delta) {
    s->need = need;
    s->delta = s->delta_taken = delta;
  };
  switch (op) {
    case OP_NOP:
    case OP_RESETBUF:
      break;
    case OP_PUSH:
    case OP_PUSH_B: {
      uint32_t v = op == OP_PUSH ? be16(a) : a[0];
      net(0, 1);
      if (!var_ok(off, v, V_ANY)) return false;
      s->pushes_array = vars[v].array() ? 1 : 0;
      return true;
    }
    case OP_PUSHBYTE: case OP_PUSHINT: case OP_PUSHLONG:
    case OP_PUSHNEGB: case OP_PUSHNEGI: case OP_PUSHNEGL:
      net(0, 1);
      break;
    case OP_PUSHFP_B:
      net(0, 1);
      return double_ok(off, a[0]);
    case OP_PUSHFP:
      net(0, 1);
      return double_ok(off, be16(a));
    case OP_PUSHS_B:
      net(0, 1);
      return pool_ok(off, a[0]);
    case OP_PUSHS:
      net(0, 1);
      return pool_ok(off, be16(a));
    case OP_PUSHS_3B:
      net(0, 1);
      return pool_ok(off, al_get_be24(a));
    case OP_MOVE:
    case OP_BASE:
      net(2, -2);
      break;
    case OP_XY_MOVE:
      return var_ok(off, be16(a), V_ANY) && var_ok(off, be16(a + 2), V_ANY);
    case OP_XY_MOV_B:
      return var_ok(off, a[0], V_ANY) && var_ok(off, a[1], V_ANY);
    case OP_POFF:
    case OP_POES: {
      uint32_t v = be16(a);
      if (!var_ok(off, v, V_ANY)) return false;
      const var_info& i = vars[v];
      if (i.unknown) {
        depth_known = false;
        s->opaque = true;
        break;
      }
      bool str = i.flags & SYMF_STRING, arr = i.flags & SYMF_ARRAY;
      int32_t nd = int32_t(i.ndims);
      if (op == OP_POFF) {
        if (arr && !str && nd == 0) return fail(off, "array without dimensions");
        if (arr && (str ? nd > 1 : true)) net(nd, 1 - nd);
        else net(str ? 1 : 0, 0);
      } else if (str) {
        int32_t walk = arr && nd > 1 ? nd - 1 : 0;
        net(2 + walk, -1 - walk);
      } else {
        net(1, 0);
      }
      break;
    }
    case OP_POP:
      net(1, -1);
      break;
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_MOD:
      net(2, -1);
      s->operands = 3;
      break;
    case OP_CAT:
      net(2, -1);
      break;
    case OP_NEG: case OP_INCR: case OP_DECR:
      net(1, 0);
      s->operands = 1;
      break;
    case OP_TO_LONG:
      net(1, 0);
      break;
    case OP_TTX_ADD: case OP_TTX_SUB: case OP_TTX_MUL: case OP_TTX_DIV: case OP_TTX_MOD:
      net(1, 0);
      s->operands = 1;
      return var_ok(off, be16(a), V_OPERAND);
    case OP_TTX_CAT:
      net(1, 0);
      return var_ok(off, be16(a), V_ANY);
    case OP_TXY_ADD: case OP_TXY_SUB: case OP_TXY_MUL: case OP_TXY_DIV: case OP_TXY_MOD:
      net(0, 1);
      return var_ok(off, be16(a), V_OPERAND) && var_ok(off, be16(a + 2), V_OPERAND);
    case OP_TXY_CAT:
      net(0, 1);
      return var_ok(off, be16(a), V_ANY) && var_ok(off, be16(a + 2), V_ANY);
    case OP_TX_NEG: case OP_TX_INCR: case OP_TX_DECR:
      net(0, 1);
      return var_ok(off, be16(a), V_OPERAND);
    case OP_XXY_ADD: case OP_XXY_SUB: case OP_XXY_MUL: case OP_XXY_DIV: case OP_XXY_MOD:
      return var_ok(off, be16(a), V_NUMBER) && var_ok(off, be16(a + 2), V_NOT_STRING);
    case OP_XXY_CAT:
      return var_ok(off, be16(a), V_ANY) && var_ok(off, be16(a + 2), V_ANY);
    case OP_X_NEG: case OP_X_INCR: case OP_X_DECR:
      return var_ok(off, be16(a), V_NUMBER);
    case OP_LINE:
      return pool_ok(off, al_get_be24(a + 2));
    case OP_RET:
      s->flow = F_NONE;
      break;
    case OP_CAT_N:
    case OP_SWITCH_T:
      break;
    case OP_SUB_TEXT:
      if (be16(a + 4) >= nfuncs) return fail(off, "function number outside the function table");
      // The entry sets up the lists of the function it names: they must be
      // the lists behind this entry.
      if (fn_entry[be16(a + 4)] != off) return fail(off, "function entry names another function");
      break;
    case OP_SUB_LINK:
      break;  // its lists were checked with the entry
    default:
      if (op >= OP_TBGT && op <= OP_B_BRA) {
        uint32_t cond = (op - OP_TBGT) % 12;
        int64_t from = int64_t(off) + 1;
        int64_t to = op < OP_F_TBGT ? from + int16_t(be16(a)) : op < OP_B_TBGT ? from + a[0] : from - a[0];
        if (!target(off, to)) return false;
        s->compares = true;
        if (cond <= OP_TBNE - OP_TBGT) {
          net(1, -1);
          s->operands = 1;
        } else if (cond == OP_EQ21 - OP_TBGT) {
          s->need = 2;
          s->delta = -1;
          s->delta_taken = -2;
          s->operands = 3;
        } else if (cond < OP_BRA - OP_TBGT) {
          net(2, -2);
          s->operands = 3;
        } else {
          s->flow = F_NONE;
        }
        break;
      }
      if (op >= OP_F_JSR && op <= OP_S_JSR_0P) {
        // the four forms of a family: with argc, _0, _P, _0P
        uint32_t form = (op - OP_F_JSR) % 4;
        bool has_argc = form == 0 || form == 2, pop = form >= 2;
        int32_t argc = has_argc ? a[0] : 0;
        const uint8_t* operand = a + (has_argc ? 1 : 0);
        s->need = argc;
        s->delta = s->delta_taken = (pop ? 0 : 1) - argc;
        s->flow = F_CALL;
        uint32_t fam = (op - OP_F_JSR) / 4;  // F, B, I, S
        if (fam == 0 || fam == 1) {
          int64_t from = operand - code;
          int64_t to = fam == 0 ? from + be16(operand) : from - be16(operand);
          if (to < 0 || to >= int64_t(code_size) || !is_entry(uint32_t(to)) || code[to] != entry_op)
            return fail(off, "call target is not a function entry");
          return true;
        }
        // Release 60 calls by function symbol through a variable, as I_JSR does.
        if (fam == 2 || r60) return var_ok(off, be16(operand), V_SCALAR);
        if (be16(operand) >= nfuncs) return fail(off, "function number outside the function table");
        return true;
      }
      if (op >= OP_JSR && op <= OP_JSR_0P_B) {
        bool wide = op <= OP_JSR_0P;
        uint32_t form = (op - OP_JSR) % 4;
        bool has_argc = form == 0 || form == 2, pop = form >= 2;
        uint32_t e = wide ? be16(a) : a[0];
        int32_t argc = has_argc ? a[wide ? 2 : 1] : 0;
        if (e >= nexternals) return fail(off, "built-in number outside the built-in table");
        s->need = argc;
        s->delta = s->delta_taken = (pop ? 0 : 1) - argc;
        s->flow = F_CALLOUT;
        return true;
      }
      return fail(off, "unknown opcode");
  }
  return true;
}

// The lowest depth each instruction can be reached with, from 0 at the
// function's start; a path that reads below the frame is refused. Depths
// above the stack's size are taken as its size: such a push ends the
// process, and the bound keeps the search short.
bool verifier::check_depths() {
  const int32_t cap = SYMBOL_STACK_ENTRIES;
  depth.assign(steps.size(), INT32_MAX);
  index.assign(end - start, UINT32_MAX);
  for (uint32_t i = 0; i < steps.size(); i++) index[steps[i].off - start] = i;
  work.clear();
  auto reach = [&](uint32_t i, int64_t d) {
    int32_t v = int32_t(std::min<int64_t>(d, cap));
    if (v < depth[i]) {
      depth[i] = v;
      work.push_back(i);
    }
  };
  if (!steps.empty()) reach(0, 0);
  while (!work.empty()) {
    uint32_t i = work.back();
    work.pop_back();
    const step& s = steps[i];
    int32_t d = depth[i];
    if (d < s.need) return fail(s.off, "stack read below the function's frame");
    if (s.flow != F_NONE && i + 1 < steps.size()) reach(i + 1, int64_t(d) + s.delta);
    for (uint32_t t = s.t_first; t < s.t_end; t++) reach(index[targets[t] - start], int64_t(d) + s.delta_taken);
  }
  return true;
}

// Whole number arrays as operands of compares and arithmetic. Where the
// stack's values come from PUSH of a variable the verifier knows their
// kinds: the top eight entries of each instruction are followed through
// the branches, an entry counting as an array only when it is one on every
// path there. An instruction that reads such an entry as a number is
// refused; whatever is not known here the interpreter checks as it runs.
bool verifier::check_operands() {
  uint32_t n = uint32_t(steps.size());
  arrays.assign(n, 0);
  seen.assign(n, 0);
  index.assign(end - start, UINT32_MAX);
  for (uint32_t i = 0; i < n; i++) index[steps[i].off - start] = i;
  work.clear();
  auto reach = [&](uint32_t i, uint32_t bits) {
    uint8_t b = uint8_t(bits);
    if (!seen[i]) {
      seen[i] = 1;
      arrays[i] = b;
    } else if ((arrays[i] & b) != arrays[i]) {
      arrays[i] &= b;
    } else {
      return;
    }
    work.push_back(i);
  };
  // The entries after the step: its reads taken off, its pushes put on.
  auto after = [](const step& s, uint32_t in, int32_t delta) -> uint32_t {
    int32_t pushes = s.need + delta;
    if (s.opaque || s.need >= 8 || pushes < 0 || pushes >= 8) return 0;
    return ((in >> s.need) << pushes | (pushes ? s.pushes_array : 0)) & 0xff;
  };
  if (n) reach(0, 0);
  while (!work.empty()) {
    uint32_t i = work.back();
    work.pop_back();
    const step& s = steps[i];
    uint32_t in = arrays[i];
    if (s.flow != F_NONE && i + 1 < n) reach(i + 1, after(s, in, s.delta));
    for (uint32_t t = s.t_first; t < s.t_end; t++) reach(index[targets[t] - start], after(s, in, s.delta_taken));
  }
  for (uint32_t i = 0; i < n; i++)
    if (seen[i] && (arrays[i] & steps[i].operands))
      return fail(steps[i].off, steps[i].compares ? "whole array as an operand of a compare"
                                                  : "whole array as an operand of arithmetic");
  return true;
}

// The lists of the entry at first (end is the function's end): argument
// indexes (by-reference mark in the top bit), then locals and externals,
// each inside the variable table; they are the function's own variables.
bool verifier::check_entry(uint32_t first) {
  const uint8_t* b;
  uint32_t n, nargs;
  if (r60) {
    // SUB_LINK n m, then n arguments and m locals inline.
    if (end - first < 3) return fail(first, "instruction runs past the function");
    nargs = code[first + 1];
    n = nargs + code[first + 2];
    if (3 + 2 * uint64_t(n) > end - first) return fail(first, "instruction runs past the function");
    b = code + first + 3;
  } else {
    b = object_param_block(r, first, &n);
    if (!b) return fail(first, "parameter block outside the object");
    nargs = b[0];
    b += 5;
  }
  for (uint32_t i = 0; i < n; i++) {
    uint32_t v = be16(b + 2 * i) & (i < nargs ? 0x7fff : 0xffff);
    if (v >= vars.size()) return fail(first, "variable number outside the variable table");
    own[v] = 1;
  }
  return true;
}

// The function at code[first, last).
bool verifier::check_function(uint32_t first, uint32_t last) {
  start = first;
  end = last;
  steps.clear();
  targets.clear();
  depth_known = true;
  std::fill(own.begin(), own.end(), 0);
  if (code[first] == entry_op) {
    if (!check_entry(first)) return false;
  } else if (first != 0) {
    return fail(first, "function without an entry instruction");
  }
  for (uint32_t off = first; off < last;) {
    step s;
    if (!decode(off, &s)) return false;
    s.t_end = uint32_t(targets.size());
    steps.push_back(s);
    off += s.len;
  }
  // Targets on instruction starts.
  starts.assign(last - first, 0);
  for (const step& s : steps) starts[s.off - first] = 1;
  for (const step& s : steps)
    for (uint32_t t = s.t_first; t < s.t_end; t++)
      if (!starts[targets[t] - first]) return fail(s.off, "jump target inside an instruction");
  // The end: the next function's entry, or a stop after a built-in call.
  const step& lastone = steps.back();
  if (lastone.flow != F_NONE && !(last < code_size && is_entry(last))) {
    if (lastone.flow != F_CALLOUT) return fail(lastone.off, "code runs past the end of the function");
    stops.push_back(last);
  }
  if (all_starts)
    for (const step& s : steps) all_starts->push_back(s.off);
  return (!depth_known || check_depths()) && check_operands();
}

bool verifier::run() {
  const object_descriptor* d = r->descriptor.get();
  if (!d) return fail(0, "no header");
  code = object_section(r, OBJS_CODE, &code_size);
  pool = object_section(r, OBJS_POOL, &pool_size);
  ndoubles = d->section_count[OBJS_DOUBLES];
  nfuncs = d->section_count[OBJS_FUNCTION_SYMBOLS];
  nexternals = d->section_count[OBJS_EXTERNALS];
  // The variables, as set-up will see them (the sections were checked by the reader).
  uint32_t size;
  const uint8_t* p = object_section(r, OBJS_SYMBOLS, &size);
  bool names = d->object_flags & OBJF_NAMES;
  uint32_t pos = 0;
  object_symbol_info info;
  for (uint32_t i = 0; i < d->section_count[OBJS_SYMBOLS]; i++) {
    if (pos >= size || !read_symbol_record(p + pos, size - pos, &info)) return fail(0, "symbol record outside its section");
    pos += info.length;
    if ((info.flags & SYMF_EXTERN) || names) {
      const void* z = pos < size ? std::memchr(p + pos, 0, size - pos) : nullptr;
      if (!z) return fail(0, "symbol name outside its section");
      pos = uint32_t(static_cast<const uint8_t*>(z) - p) + 1;
    }
    bool plain_ext = (info.flags & SYMF_EXTERN) && !(info.flags & (SYMF_DD_NAME | SYMF_TABLE));
    vars.push_back({info.flags, info.ndims, plain_ext, bool(info.flags & SYMF_DD_NAME)});
  }
  // A process starts at the code's first byte, whatever the size says.
  if (!code_size) return fail(0, "object without code");
  // Entries: the main function at 0 and every function symbol with code.
  p = object_section(r, OBJS_FUNCTION_SYMBOLS, &size);
  bool fnames = d->object_flags & (OBJF_NAMES | OBJF_PROFILE);
  pos = 0;
  object_function_symbol_info fs;
  for (uint32_t i = 0; i < nfuncs; i++) {
    if (pos >= size || !read_function_symbol(p + pos, size - pos, &fs)) return fail(0, "function symbol outside its section");
    pos += 5;
    if ((fs.flags & SYMF_EXTERN) || fnames) {
      const void* z = pos < size ? std::memchr(p + pos, 0, size - pos) : nullptr;
      if (!z) return fail(0, "function name outside its section");
      pos = uint32_t(static_cast<const uint8_t*>(z) - p) + 1;
    }
    fn_entry.push_back((fs.flags & SYMF_EXTERN) ? UINT32_MAX : fs.code_offset);
    if (fs.flags & SYMF_EXTERN) continue;
    if (fs.code_offset >= code_size) return fail(fs.code_offset, "function entry outside the code");
    if (fs.code_offset) entries.push_back(fs.code_offset);
  }
  return check_all();
}

// Release 60: the process's variables as the loader made them (every one
// exists while the object runs), the entries of its FUNCTION symbols.
bool verifier::run60(const r60_code& c) {
  r60 = true;
  entry_op = OP_SUB_LINK;
  code = c.code;
  code_size = c.code_size;
  pool = c.pool;
  pool_size = c.pool_size;
  ndoubles = c.ndoubles;
  nexternals = c.nexternals;
  for (uint32_t i = 0; i < c.nvars; i++) {
    const symbol* v = c.vars[i];
    if (!v) return fail(0, "variable without a symbol");
    vars.push_back({v->flags, uint32_t(v->ndims < 0 ? 0 : v->ndims), true, false});
  }
  for (uint32_t i = 0; i < c.nfunctions; i++) {
    if (c.functions[i] >= code_size) return fail(c.functions[i], "function entry outside the code");
    if (c.functions[i]) entries.push_back(c.functions[i]);
  }
  return check_all();
}

// Every function of the code: from each entry to the next.
bool verifier::check_all() {
  own.assign(vars.size(), 0);
  // A process starts at the code's first byte, whatever the size says.
  if (!code || !code_size) return fail(0, "object without code");
  entries.push_back(0);
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  for (size_t k = 0; k < entries.size(); k++) {
    uint32_t first = entries[k], last = k + 1 < entries.size() ? entries[k + 1] : code_size;
    if (!r60 && code[first] == OP_SUB_TEXT && last - first >= 7) {
      // the parameter block ends the function when it lies inside it
      uint64_t block = uint64_t(first) + 5 + al_get_be32(code + first + 1);
      if (block > first && block < last) last = uint32_t(block);
    }
    if (!check_function(first, last)) return false;
  }
  return true;
}

}  // namespace

std::string object_verify_reason(object_record* r, std::vector<uint32_t>* starts, uint32_t* at) {
  verifier v;
  v.r = r;
  v.all_starts = starts;
  r->code_entries.clear();
  r->code_stops.clear();
  if (!v.run()) {
    if (at) *at = v.where;
    return obj_format("%s at code offset %u", v.why.c_str(), v.where);
  }
  r->code_entries = std::move(v.entries);
  std::sort(v.stops.begin(), v.stops.end());
  r->code_stops = std::move(v.stops);
  return {};
}

// The fatal error carries the reason, so that the person who reads it in
// the run-time log or on the display knows what is wrong, not only where;
// its block in the central log is the one report.
static int refuse(const char*, const char* path, const std::string& why) {
  process_fatal_error("corrupted object (%s): %s", path, why.c_str());
  return -1;
}

int object_verify(object_record* r) {
  std::vector<uint32_t> starts;
  std::string why = object_verify_reason(r, &starts);
  if (why.empty()) {
    uint32_t size;
    uint8_t* code = object_section_mut(r, OBJS_CODE, &size);
    code_fuse(code, size, starts);
    return 0;
  }
  const object_descriptor* d = r->descriptor.get();
  return refuse(r->name.c_str(), d ? d->path : r->name.c_str(), why);
}

std::string code_verify_r60_reason(const r60_code& c, std::vector<uint32_t>* entries, std::vector<uint32_t>* stops) {
  verifier v;
  entries->clear();
  stops->clear();
  if (!v.run60(c)) return obj_format("%s at code offset %u", v.why.c_str(), v.where);
  *entries = std::move(v.entries);
  std::sort(v.stops.begin(), v.stops.end());
  *stops = std::move(v.stops);
  return {};
}

int code_verify_r60(const r60_code& c, const char* name, const char* path, std::vector<uint32_t>* entries,
                    std::vector<uint32_t>* stops) {
  std::string why = code_verify_r60_reason(c, entries, stops);
  return why.empty() ? 0 : refuse(name, path, why);
}

bool object_code_entry(const object_record* r, uint32_t offset) {
  return r && std::binary_search(r->code_entries.begin(), r->code_entries.end(), offset);
}

bool object_code_stop(const object_record* r, uint32_t offset) {
  return r && std::binary_search(r->code_stops.begin(), r->code_stops.end(), offset);
}
