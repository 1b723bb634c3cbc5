// The interpreter loop: dispatch under the tick budget, the data
// instructions (pushes, addressing, arithmetic, concatenation, assignment,
// conversion, branches) and the tail. Handlers are small and inline; work
// that can fail, allocate or walk variable layouts is out of line.
#include "logic/mir/mir/mr_cpu.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_num.h"
#include "charsets/tss_cmp.h"
#include "charsets/tss_nls.h"
#include "logic/mir/mir/mr_assign.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu_int.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object_r60.h"
#include "logic/mir/mir/mr_opcode.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_text.h"
#include "logic/mir/mir/mr_verify.h"

// Big-endian operands.
#define U16(p) al_get_be16(p)
#define U24(p) al_get_be24(p)
#define U32(p) al_get_be32(p)

cpu_state cpu_st;

// Ordering tests of national texts collate; every other string test
// compares by the national sort weights.
static int string_compare(const char* a, int32_t alen, const char* b, int32_t blen, int tss, int ordering) {
  if (tss && ordering) return TSSmbsncoll2(a, b, alen, blen);
  return TSSweight_ncmp(a, b, alen, blen);
}

static const char* process_name() { return proces_header ? proces_header->object : ""; }

// Integer division by zero and floating-point faults end the instruction:
// the registers were stored by the caller. The line is named only where the
// process has debugger state, as on the signal path (fpe_handler).
[[noreturn]] static void float_fault_slow() {
  if (proces_header && proces_header->debugger)
    process_fatal_error(mr_txt.float_exception_line, process_name(), cpu.line);
  else
    process_fatal_error(mr_txt.float_exception_in, process_name());
  throw cpu_jump{};
}

// ---- numbers ----

enum { A_ADD, A_SUB, A_MUL, A_DIV, A_MOD };
enum { ST_OK = 0, ST_NULL = 1, ST_FAULT = 2, ST_OVERFLOW = 3, ST_NOT_STRING = 4, ST_NOT_NUMBER = 5 };

struct num {
  bool is_long;
  int32_t l;
  double d;
};

// An operand: through the data pointer when any of `behind` is set. A
// string is no number: its bytes would be read as a double whatever its
// size; nor is a whole array, whose value word is its data's address.
static inline int read_num(const symbol* s, num* n, uint32_t behind) {
  uint32_t f = s->flags;
  if (!(f & (SYMF_LONG | SYMF_DOUBLE)) || (f & SYMF_ARRAY)) return ST_NOT_NUMBER;
  n->is_long = f & SYMF_LONG;
  if (f & behind) {
    if (!s->value.p) return ST_NULL;
    if (n->is_long) n->l = *s->value.lp;
    else n->d = *s->value.dp;
  } else if (n->is_long) {
    n->l = s->value.l;
  } else {
    n->d = s->value.d;
  }
  return ST_OK;
}

template <int OP>
static inline bool long_op(int32_t a, int32_t b, int32_t* r) {
  uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  switch (OP) {
    case A_ADD: *r = static_cast<int32_t>(ua + ub); return true;
    case A_SUB: *r = static_cast<int32_t>(ua - ub); return true;
    case A_MUL: *r = static_cast<int32_t>(ua * ub); return true;
    case A_DIV:
      if (b == 0) return false;
      *r = b == -1 ? static_cast<int32_t>(0u - ua) : a / b;  // INT_MIN / -1 stays INT_MIN
      return true;
    default:
      if (b == 0) return false;
      *r = b == -1 ? 0 : a % b;
      return true;
  }
}

// a op k for a constant k of a run (mr_fuse.h), which is neither 0 nor -1
// for DIV and MOD: nothing can fault.
template <int OP>
static inline int32_t const_op(int32_t a, int32_t k) {
  uint32_t ua = static_cast<uint32_t>(a), uk = static_cast<uint32_t>(k);
  switch (OP) {
    case A_ADD: return static_cast<int32_t>(ua + uk);
    case A_SUB: return static_cast<int32_t>(ua - uk);
    case A_MUL: return static_cast<int32_t>(ua * uk);
    case A_DIV: return a / k;
    default: return a % k;
  }
}

template <int OP>
static inline bool double_op(double a, double b, double* r) {
  double v;
  switch (OP) {
    case A_ADD: v = a + b; break;
    case A_SUB: v = a - b; break;
    case A_MUL: v = a * b; break;
    case A_DIV:
      if (b == 0.0 && !(a == 0.0 || std::isnan(a))) return false;  // 0/0 stays a quiet NaN
      v = a / b;
      break;
    default: *r = std::fmod(a, b); return true;
  }
  if (std::isinf(v) && std::isfinite(a) && std::isfinite(b)) return false;  // overflow
  *r = v;
  return true;
}

// A 16-bit variable number as a table index. The swapped halfword keeps
// the upper bits of its register zero, which the compiler cannot see; on
// x86-64 the swap is written out so that no zero extension follows it.
static inline size_t var_index(const uint8_t* p) {
#if defined(__x86_64__)
  uint16_t h;
  memcpy(&h, p, sizeof h);
  uint64_t v = h;
  __asm__("rolw $8, %w0" : "+r"(v));
  return v;
#else
  return U16(p);
#endif
}

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

// Both values are plain longs, held in the symbols themselves.
static inline bool plain_longs(const symbol* a, const symbol* b) {
  return (((a->flags ^ SYMF_LONG) | (b->flags ^ SYMF_LONG)) & (SYMF_KIND | SYMF_POINTER)) == 0;
}

// binop for everything but two plain longs: references, doubles, null
// pointers. Out of line, so that the inline test keeps no flags for it.
template <int OP>
__attribute__((noinline)) static int binop_slow(symbol* r, const symbol* a, const symbol* b, uint32_t behind) {
  num x{}, y{};  // read_num sets only the field of the kind it found
  if (int st = read_num(a, &x, behind)) return st;
  if (int st = read_num(b, &y, behind)) return st;
  if (x.is_long && y.is_long) {
    int32_t v;
    if (!long_op<OP>(x.l, y.l, &v)) return ST_FAULT;
    r->flags = SYMF_LONG;
    r->value.l = v;
  } else {
    double v;
    if (!double_op<OP>(x.is_long ? x.l : x.d, y.is_long ? y.l : y.d, &v)) return ST_FAULT;
    r->flags = SYMF_DOUBLE;
    r->value.d = v;
  }
  return ST_OK;
}

// r := a op b; r may be the symbol of a or b.
template <int OP>
static inline int binop(symbol* r, const symbol* a, const symbol* b, uint32_t behind) {
  if (LIKELY(plain_longs(a, b))) {
    // two plain longs, the usual case
    int32_t v;
    if (UNLIKELY(!long_op<OP>(a->value.l, b->value.l, &v))) return ST_FAULT;
    r->flags = SYMF_LONG;
    r->value.l = v;
    return ST_OK;
  }
  return binop_slow<OP>(r, a, b, behind);
}

// X := X op Y keeping X's type.
template <int OP>
static inline int inplace(symbol* x, const symbol* y) {
  symbol r;
  int st = binop<OP>(&r, x, y, SYMF_POINTER | SYMF_STRING);
  if (st) return st;
  bool behind = x->flags & (SYMF_POINTER | SYMF_STRING);
  if (x->flags & SYMF_LONG) {
    int32_t v = r.flags == SYMF_LONG ? r.value.l : double_to_long(r.value.d);
    if (behind) *x->value.lp = v;
    else x->value.l = v;
  } else {
    double v = r.flags == SYMF_LONG ? r.value.l : r.value.d;
    if (behind) *x->value.dp = v;
    else x->value.d = v;
  }
  return ST_OK;
}

enum { U_NEG, U_INCR, U_DECR };

// Wraps at the ends of the range.
template <int OP>
static inline int32_t long_unop(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return static_cast<int32_t>(OP == U_NEG ? 0u - u : OP == U_INCR ? u + 1u : u - 1u);
}

template <int OP>
__attribute__((noinline)) static int unop_slow(symbol* r, const symbol* a) {
  num x{};
  if (int st = read_num(a, &x, SYMF_POINTER)) return st;
  if (x.is_long) {
    r->flags = SYMF_LONG;
    r->value.l = long_unop<OP>(x.l);
  } else {
    double v = OP == U_NEG ? -x.d : OP == U_INCR ? x.d + 1.0 : x.d - 1.0;
    if (std::isinf(v) && std::isfinite(x.d)) return ST_FAULT;
    r->flags = SYMF_DOUBLE;
    r->value.d = v;
  }
  return ST_OK;
}

// r := op a; r may be a's symbol.
template <int OP>
static inline int unop(symbol* r, const symbol* a) {
  if (LIKELY((a->flags & (SYMF_KIND | SYMF_POINTER)) == SYMF_LONG)) {
    r->flags = SYMF_LONG;
    r->value.l = long_unop<OP>(a->value.l);
    return ST_OK;
  }
  return unop_slow<OP>(r, a);
}

template <int OP>
static inline int unop_inplace(symbol* x) {
  symbol r;
  int st = unop<OP>(&r, x);
  if (st) return st;
  bool behind = x->flags & SYMF_POINTER;
  if (x->flags & SYMF_LONG) {
    if (behind) *x->value.lp = r.value.l;
    else x->value.l = r.value.l;
  } else {
    if (behind) *x->value.dp = r.value.d;
    else x->value.d = r.value.d;
  }
  return ST_OK;
}

// ---- strings ----

static inline void set_string(symbol* r, char* data, int32_t size, uint32_t flags) {
  r->flags = flags;
  r->value.s = data;
  r->dims.data = data;
  r->size = size;
}

// a & b on the string stack into r; reuse: append to a when it is the
// string built last.
static int cat_slow(symbol* r, const symbol* a, const symbol* b, bool reuse) {
  // Stack values have their types only at run time.
  if (!(a->flags & b->flags & SYMF_STRING)) return ST_NOT_STRING;
  if (!a->value.s || !b->value.s) return ST_NULL;
  char* base = cpu.str_base;
  char* end = base + STRING_STACK_SIZE;
  char* top = cpu.str_top;
  char* ad = a->value.s;
  int32_t lb = cpu_text_len(b->value.s, b->size);
  char* start;
  int32_t pos;
  if (reuse && ad >= base && ad < end && ad + a->size + 1 == top) {
    start = ad;
    pos = a->size;
  } else {
    start = top;
    pos = cpu_text_len(ad, a->size);
    if (end - start < int64_t(pos) + lb + 1) return ST_OVERFLOW;
    memmove(start, ad, static_cast<size_t>(pos));
  }
  if (end - start < int64_t(pos) + lb + 1) return ST_OVERFLOW;
  memmove(start + pos, b->value.s, static_cast<size_t>(lb));
  pos += lb;
  start[pos] = 0;
  cpu.str_top = start + pos + 1;
  set_string(r, start, pos, SYMF_STRING);
  return ST_OK;
}

// X := X & Y in X's own storage.
static int xxy_cat_slow(symbol* x, const symbol* y) {
  if (!(x->flags & y->flags & SYMF_STRING)) return ST_NOT_STRING;
  if (!x->value.s || !y->value.s) return ST_NULL;
  int32_t pos = cpu_text_len(x->value.s, x->size);
  int32_t n = cpu_text_len(y->value.s, y->size);
  if (n > x->size - pos) n = x->size - pos;
  memmove(x->value.s + pos, y->value.s, static_cast<size_t>(n));
  fill_string_tail(x, pos + n);
  return ST_OK;
}

// memmove of at most 16 bytes without the call (short pieces are mostly
// constants): every byte is loaded before any is stored, so the two may
// overlap.
static inline void move_short(char* d, const char* s, int32_t n) {
  if (n >= 8) {
    uint64_t a, b;
    memcpy(&a, s, 8);
    memcpy(&b, s + n - 8, 8);
    memcpy(d, &a, 8);
    memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, s, 4);
    memcpy(&b, s + n - 4, 4);
    memcpy(d, &a, 4);
    memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    char a = s[0], b = s[n / 2], c = s[n - 1];
    d[0] = a;
    d[n / 2] = b;
    d[n - 1] = c;
  }
}

// X := X & Y written as CAT then MOVE back into X: the bytes that the
// temporary and the store would leave, made in X's own storage, so that X
// is not copied to the string area and back. It declines (false, nothing
// done) where the pair does more: a zero data pointer, a string area too
// full for the temporary (the pair then reports the overflow), an X that
// the CAT would extend in the string area or that is a stack temporary, or
// a store that is more than a copy and the fill (substring references, TSS
// strings, records and arrays). Cost: X's text once, Y's text and the tail fill.
static bool cat_move_in_place(symbol* x, const symbol* y) {
  if ((x->flags & (SYMF_KIND | SYMF_EXPR | SYMF_TSS_STRING)) != SYMF_STRING) return false;
  char* xd = x->value.s;
  if (!xd || !y->value.s || cpu_is_tempsym(x)) return false;
  // The CAT would grow X where it lies, at the top of the string area.
  if (xd >= cpu.str_base && xd < cpu.str_base + STRING_STACK_SIZE && xd + x->size + 1 == cpu.str_top) return false;
  int32_t pos = cpu_text_len(xd, x->size);
  int32_t lb = cpu_text_len(y->value.s, y->size);
  if (cpu.str_base + STRING_STACK_SIZE - cpu.str_top < int64_t(pos) + lb + 1) return false;
  int32_t n = lb < x->size - pos ? lb : x->size - pos;
  if (n > 16)
    memmove(xd + pos, y->value.s, static_cast<size_t>(n));
  else
    move_short(xd + pos, y->value.s, n);
  // The storage rule of fill_string_tail, here without the call.
  if (!(x->flags & SYMF_NOT_FIXED) && pos + n < x->size)
    memset(xd + pos + n, (x->flags & SYMF_FIXED) ? ' ' : 0, static_cast<size_t>(x->size - pos - n));
  return true;
}

// A string constant of the running object's pool, as PUSHS leaves it on
// the stack: the bytes are the shared object's, seen by every process that
// runs it, and are never written.
static inline bool in_pool(const symbol* x) {
  const char* s = x->value.s;
  return (x->flags & SYMF_STRING) && s && s >= reinterpret_cast<const char*>(cpu.pool_start) &&
         s < reinterpret_cast<const char*>(cpu.pool_end);
}

// Copy on write of a constant on the stack: x gets its own copy of the
// bytes at the string stack's top. False after the overflow error.
static bool unshare_constant(symbol* x) {
  int32_t n = x->size < 0 ? 0 : x->size;
  char* top = cpu.str_top;
  if (cpu.str_base + STRING_STACK_SIZE - top < int64_t(n) + 1) {
    process_fatal_error("String stack overflow: more than %d bytes in '%s'", STRING_STACK_SIZE, process_name());
    return false;
  }
  memcpy(top, x->value.s, static_cast<size_t>(n));
  top[n] = 0;
  x->value.s = top;
  x->dims.data = top;
  x->data_end = top + n;
  cpu.str_top = top + n + 1;
  return true;
}

// One argument of CAT_N or SWITCH_T; constants go into *tmp. Null after
// an invalid kind.
static const uint8_t* decode_arg(const uint8_t* a, symbol** vars, symbol_stack_entry** sp, symbol* tmp,
                                 symbol** out) {
  uint8_t kind = *a++;
  if (kind >= ARG_KIND_COUNT) return nullptr;
  uint32_t v = 0;
  for (uint8_t i = 0; i < argument_widths[kind]; i++) v = v << 8 | *a++;
  switch (kind) {
    case ARG_POP: *out = (*sp)->sym; --*sp; break;
    case ARG_VAR8:
    case ARG_VAR16: *out = vars[v]; break;
    case ARG_POOL8:
    case ARG_POOL16:
    case ARG_POOL24: {
      const uint8_t* c = cpu.pool_start + v;
      set_string(tmp, const_cast<char*>(reinterpret_cast<const char*>(c + 2)), int32_t(U16(c)), SYMF_STRING);
      *out = tmp;
      break;
    }
    case ARG_NUM8:
    case ARG_NUM16:
    case ARG_NUM24:
    case ARG_NUM32:
      tmp->flags = SYMF_LONG;
      tmp->value.l = static_cast<int32_t>(v);
      *out = tmp;
      break;
    case ARG_DOUBLE8:
    case ARG_DOUBLE16:
      tmp->flags = SYMF_DOUBLE;
      tmp->value.d = cpu.doubles[v];
      *out = tmp;
      break;
    case ARG_NEXT: ++*sp; *out = (*sp)->sym; break;
    case ARG_END: *out = nullptr; break;
    default:
      if (kind >= ARG_EMPTY && kind <= 17) {
        *out = nullptr;
        break;
      }
      return nullptr;
  }
  return a;
}

// CAT_N at ip (past the opcode). Returns the ip after the instruction, or
// null: CPU_FATAL raised or a fatal error reported.
static const uint8_t* cat_n_slow(const uint8_t* ip, symbol** vars, symbol_stack_entry** spp) {
  symbol_stack_entry* sp = *spp;
  uint32_t c = *ip++;
  if (c > 1) sp -= c;
  symbol tmp{};
  symbol* dest = nullptr;
  char* start;
  char* kept_top = nullptr;
  int32_t room;
  if (*ip == ARG_POP) {
    ip++;
    start = cpu.str_top;
    room = STRING_STACK_SIZE - 100 - static_cast<int32_t>(cpu.str_top - cpu.str_base);
    if (room < 0) room = 0;
  } else {
    ip = decode_arg(ip, vars, &sp, &tmp, &dest);
    if (!ip || !dest || !(dest->flags & SYMF_STRING)) {
      process_fatal_error("CAT_N: invalid destination in '%s'", process_name());
      return nullptr;
    }
    if (!dest->value.s) {
      cpu.flags |= CPUF_FATAL_PENDING;
      return nullptr;
    }
    if (in_pool(dest)) {
      // A stack entry of a constant: the pieces go into a copy, which the
      // entry keeps (above the pieces) until the frame's next reset.
      if (!unshare_constant(dest)) return nullptr;
      kept_top = cpu.str_top;
    }
    start = dest->value.s;
    room = dest->size;
  }
  int32_t pos = 0;
  uint32_t tss = 0;
  for (bool first = true;; first = false) {
    symbol* src = nullptr;
    uint8_t kind = *ip;
    ip = decode_arg(ip, vars, &sp, &tmp, &src);
    if (!ip) {
      process_fatal_error("CAT_N: invalid argument in '%s'", process_name());
      return nullptr;
    }
    if (kind == ARG_END) break;
    if (!src) continue;  // an empty argument names no piece
    if (!(src->flags & SYMF_STRING)) {
      process_fatal_error("CAT_N: argument is not a string in '%s'", process_name());
      return nullptr;
    }
    if (!src->value.s) {
      cpu.flags |= CPUF_FATAL_PENDING;
      return nullptr;
    }
    if (first && dest && src->value.s == start) {
      pos = cpu_text_len(start, room);  // its own first piece stays in place
      continue;
    }
    int32_t n = cpu_text_len(src->value.s, src->size);
    if (n > room - pos) n = room - pos;
    if (n > 0) memmove(start + pos, src->value.s, static_cast<size_t>(n));
    pos += n;
    tss |= src->flags & SYMF_TSS_STRING;
  }
  if (c > 1) sp -= c;
  if (!dest) {
    if (!cpu_stack_reach(sp + 1)) {
      process_fatal_error("Symbol stack overflow in '%s'", process_name());
      return nullptr;
    }
    start[pos] = 0;
    ++sp;
    sp->sym = &sp->inline_sym;
    set_string(&sp->inline_sym, start, pos + 1, SYMF_STRING | tss);
    cpu.str_top = start + pos + 1;
  } else {
    fill_string_tail(dest, pos);
    cpu.str_top = cpu.adr_top->saved_string_top;
    if (kept_top > cpu.str_top) cpu.str_top = kept_top;
  }
  *spp = sp;
  return ip;
}

// ---- addressing ----

// An index, position or length entry; false (CPU_FATAL raised) on a zero
// pointer.
static inline bool entry_long(const symbol_stack_entry* e, int32_t* v) {
  const symbol* s = e->sym;
  if (s->flags & SYMF_POINTER) {
    if (!s->value.lp) {
      cpu.flags |= CPUF_FATAL_PENDING;
      return false;
    }
    *v = *s->value.lp;
  } else {
    *v = s->value.l;
  }
  return true;
}

static void index_error(const symbol* v, int32_t index, int dim, int32_t bound) {
  process_fatal_error("%s index %d out of dims [%d] %d", v->name ? v->name : "", index, dim, bound);
}

// Pops the array indexes of pairs [0, npairs) of V, last on top; adds to
// *offset. False after an error (CPU_FATAL or the index error).
static bool walk_indexes(const symbol* V, int npairs, symbol_stack_entry** spp, int64_t* offset) {
  symbol_stack_entry* sp = *spp;
  const int32_t* pairs = V->dims.pairs - 2 * V->ndims;
  for (int d = npairs - 1; d >= 0; d--) {
    int32_t i;
    if (!entry_long(sp, &i)) return false;
    --sp;
    int32_t stride = pairs[2 * d], count = pairs[2 * d + 1];
    int64_t k = int64_t(i) - 1;
    if (k < 0 || k >= count) {
      index_error(V, i, d + 1, count);
      return false;
    }
    *offset += k * stride;
  }
  *spp = sp;
  return true;
}

// Character position p over `base` (size bytes) to a byte offset; -1 on
// a range error (reported by the caller).
static int64_t char_offset(const symbol* V, const char* base, int32_t p) {
  int64_t k = int64_t(p) - 1;
  if (k < 0 || k >= V->size) return -1;
  if ((V->flags & SYMF_TSS_STRING) && k != 0) k = cpu_nchars_bytes(base, V->size, static_cast<int32_t>(k));
  return k;
}

static void make_substring(symbol* r, const symbol* V, char* at, char* whole, int32_t size, bool element) {
  r->flags = element ? (V->flags & ~(SYMF_ARRAY | SYMF_COMBINED)) | SYMF_POINTER
                     : (V->flags & ~SYMF_COMBINED) | SYMF_EXPR;
  r->value.s = at;
  r->dims.data = whole;
  r->data_end = V->data_end;
  r->ndims = 1;
  r->size = size;
  r->name = V->name;
}

// POFF: false when the instruction failed (the error is raised).
static bool poff_slow(const symbol* V, symbol_stack_entry** spp) {
  if (!V->value.p) {
    cpu.flags |= CPUF_FATAL_PENDING;
    return false;
  }
  symbol_stack_entry* sp = *spp;
  if ((V->flags & SYMF_STRING) && (V->ndims <= 1 || !(V->flags & SYMF_ARRAY))) {
    int32_t p;
    if (!entry_long(sp, &p)) return false;
    int64_t k = char_offset(V, V->value.s, p);
    if (k < 0) {
      index_error(V, p, 0, V->size);
      return false;
    }
    make_substring(&sp->inline_sym, V, V->value.s + k, V->value.s, V->size - static_cast<int32_t>(k), false);
    sp->sym = &sp->inline_sym;
    return true;
  }
  if (!(V->flags & SYMF_ARRAY)) {
    process_fatal_error("Illegal operand '%s' for POFF", V->name ? V->name : "");
    return false;
  }
  int64_t offset = 0;
  if (V->flags & SYMF_STRING) {
    if (!walk_indexes(V, V->ndims - 1, &sp, &offset)) return false;
    int32_t p;
    if (!entry_long(sp, &p)) return false;
    char* elem = V->value.s + offset;
    int64_t k = char_offset(V, elem, p);
    if (k < 0) {
      index_error(V, p, 0, V->size);
      return false;
    }
    make_substring(&sp->inline_sym, V, elem + k, V->value.s, V->size - static_cast<int32_t>(k), true);
    sp->sym = &sp->inline_sym;
    *spp = sp;
    return true;
  }
  if (!walk_indexes(V, V->ndims, &sp, &offset)) return false;
  ++sp;  // takes the place of the first index
  symbol* r = &sp->inline_sym;
  bool dbl = V->flags & SYMF_DOUBLE;
  r->flags = dbl ? SYMF_DOUBLE | SYMF_POINTER : SYMF_LONG | SYMF_POINTER;
  r->value.p = static_cast<char*>(V->value.p) + offset * (dbl ? 8 : 4);
  r->dims.data = V->value.s;
  r->data_end = V->data_end;
  r->size = V->size - static_cast<int32_t>(offset);
  r->name = V->name;
  sp->sym = r;
  *spp = sp;
  return true;
}

static bool poes_slow(const symbol* V, symbol_stack_entry** spp) {
  if (!V->value.p) {
    cpu.flags |= CPUF_FATAL_PENDING;
    return false;
  }
  symbol_stack_entry* sp = *spp;
  int32_t L;
  if (!entry_long(sp, &L)) return false;
  if (L < 0) {
    process_fatal_error("Array bound error size %d not in %s", L, V->name ? V->name : "");
    return false;
  }
  if (!(V->flags & SYMF_STRING)) {
    process_fatal_error("Illegal operand '%s' for POES", V->name ? V->name : "");
    return false;
  }
  --sp;
  bool element = (V->flags & SYMF_ARRAY) && V->ndims > 1;
  int64_t offset = 0;
  if (element && !walk_indexes(V, V->ndims - 1, &sp, &offset)) return false;
  int dimfield = element ? 0 : 1;
  int32_t p;
  if (!entry_long(sp, &p)) return false;
  char* base = V->value.s + offset;
  int64_t k = char_offset(V, base, p);
  if (k < 0) {
    index_error(V, p, dimfield, V->size);
    return false;
  }
  int32_t rest = V->size - static_cast<int32_t>(k);
  if (V->flags & SYMF_TSS_STRING) {
    L = cpu_nchars_bytes(base + k, rest, L);
    if (L < 0) {
      index_error(V, p, dimfield, V->size);
      return false;
    }
  }
  make_substring(&sp->inline_sym, V, base + k, element ? V->value.s : base, L < rest ? L : rest, element);
  sp->sym = &sp->inline_sym;
  *spp = sp;
  return true;
}

// ---- conversion ----

static int to_long_slow(symbol_stack_entry* e) {
  symbol* s = e->sym;
  int32_t v = 0;
  if (s->flags & SYMF_DOUBLE) {
    if (s->flags & SYMF_BEHIND) {
      if (!s->value.dp) return ST_NULL;
      v = double_to_long(*s->value.dp);
    } else {
      v = double_to_long(s->value.d);
    }
  } else if (s->flags & SYMF_STRING) {
    if (!s->value.s) return ST_NULL;
    v = text_to_long(s->value.s, s->size);
  }
  e->sym = &e->inline_sym;
  e->inline_sym.flags = SYMF_LONG;
  e->inline_sym.value.l = v;
  return ST_OK;
}

// ---- comparisons ----

// a against b: -1, 0, 1 (or the string order) in *res and CMP_OK;
// CMP_NULL on a zero pointer, CMP_KIND for values of kinds that do not
// compare.
enum { CMP_OK, CMP_NULL, CMP_KIND };
static inline bool number_array(const symbol* s) {
  return (s->flags & SYMF_ARRAY) && !(s->flags & SYMF_STRING);
}
static int compare_slow(const symbol* a, const symbol* b, int ordering, int* res) {
  const uint32_t behind = SYMF_STRING | SYMF_POINTER;
  if (((a->flags & behind) && !a->value.p) || (b && (b->flags & behind) && !b->value.p)) return CMP_NULL;
  // A number and a string (or a value of no kind) do not compare: the
  // number's value word would be read as a text's address, or the text's
  // bytes as a double beyond its end. Nor does a whole long or double
  // array, whose value word is its data's address.
  if (number_array(a) || (b && number_array(b))) return CMP_KIND;
  bool a_number = a->flags & (SYMF_LONG | SYMF_DOUBLE);
  if (!a_number && !(a->flags & SYMF_STRING)) return CMP_KIND;
  if (b && (a_number ? (b->flags & SYMF_STRING) && !(b->flags & (SYMF_LONG | SYMF_DOUBLE))
                     : !(b->flags & SYMF_STRING)))
    return CMP_KIND;
  if (a_number) {
    // Against a value of no kind the number does not compare either: its
    // reading would leave y unset. No operand is null here.
    num x{}, y{true, 0, 0.0};
    if (read_num(a, &x, behind) != ST_OK || (b && read_num(b, &y, behind) != ST_OK)) return CMP_KIND;
    if (x.is_long && y.is_long) *res = (x.l > y.l) - (x.l < y.l);
    else *res = al_double_cmp(x.is_long ? x.l : x.d, y.is_long ? y.l : y.d);
    return CMP_OK;
  }
  if (!b) {
    *res = string_compare(a->value.s, a->size, "", 0, a->flags & SYMF_TSS_STRING ? 1 : 0, 0);
    return CMP_OK;
  }
  int tss = ((a->flags | b->flags) & SYMF_TSS_STRING) && ordering ? 1 : 0;
  *res = string_compare(a->value.s, a->size, b->value.s, b->size, tss, ordering);
  return CMP_OK;
}

// ---- the table switch ----

static inline uint32_t read_be(const uint8_t* p, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; i++) v = v << 8 | p[i];
  return v;
}

// One of the four numbers: kind 7, 8 or 9 gives 1 to 3 bytes, any other 4.
static inline const uint8_t* switch_number(const uint8_t* p, uint32_t* v) {
  int w = *p >= ARG_NUM8 && *p <= ARG_NUM24 ? argument_widths[*p] : 4;
  *v = read_be(p + 1, w);
  return p + 1 + w;
}

// A long selector; false on a zero data pointer.
static inline bool selector_long(const symbol* s, int32_t* v) {
  if (s->flags & SYMF_POINTER) {
    if (!s->value.p) return false;
    *v = (s->flags & SYMF_DOUBLE) ? double_to_long(*s->value.dp) : *s->value.lp;
  } else {
    *v = (s->flags & SYMF_DOUBLE) ? double_to_long(s->value.d) : s->value.l;
  }
  return true;
}

static inline bool selector_double(const symbol* s, double* v) {
  if (s->flags & SYMF_POINTER) {
    if (!s->value.p) return false;
    *v = (s->flags & SYMF_LONG) ? *s->value.lp : *s->value.dp;
  } else {
    *v = (s->flags & SYMF_LONG) ? s->value.l : s->value.d;
  }
  return true;
}

// SWITCH_T with B its operand address. Returns the target, or null when
// the instruction failed (CPU_FATAL set or a fatal error raised).
static const uint8_t* switch_slow(const uint8_t* B, symbol** vars, symbol_stack_entry** spp) {
  symbol tmp{};
  symbol* sel = nullptr;
  const uint8_t* p = *B >= ARG_POP && *B <= ARG_NEXT ? decode_arg(B, vars, spp, &tmp, &sel) : nullptr;
  if (!p || !sel || number_array(sel)) {
    process_fatal_error("SWITCH_T: invalid selector in '%s'", process_name());
    return nullptr;
  }
  uint32_t n, D, sub, div;
  p = switch_number(p, &n);
  p = switch_number(p, &D);
  p = switch_number(p, &sub);
  p = switch_number(p, &div);
  uint8_t kk = p[0], ko = p[1];
  const uint8_t* table = p + 2;
  bool kind_ok = kk == 0 || (kk >= ARG_POOL8 && kk <= ARG_NUM16) || (kk >= ARG_NUM32 && kk <= ARG_DOUBLE16);
  if (!kind_ok || ko < ARG_NUM8 || ko > ARG_NUM32) {
    // Would run on into the table's bytes.
    process_fatal_error("SWITCH_T: invalid key kind %d (offset kind %d) in '%s'", kk, ko, process_name());
    return nullptr;
  }
  int kw = argument_widths[kk], ow = argument_widths[ko], ew = kw + ow;
  const uint8_t* dflt = D ? B - D : table + int64_t(n) * ew;
  auto jump = [&](uint32_t k) -> const uint8_t* {
    uint32_t off = read_be(table + int64_t(k) * ew + kw, ow);
    if (off == 0) return dflt;
    return B - int32_t(off);  // a 4-byte offset wraps and may reach forward
  };
  if (kk == 0 || kk == ARG_NUM8 || kk == ARG_NUM16 || kk == ARG_NUM32) {
    int32_t v;
    if (!selector_long(sel, &v)) {
      cpu.flags |= CPUF_FATAL_PENDING;
      return nullptr;
    }
    if (sub) v = int32_t(uint32_t(v) - sub);
    if (div) {
      int32_t d = int32_t(div);
      if (d == -1) v = int32_t(0u - uint32_t(v));
      else if (v % d) return dflt;
      else v /= d;
    }
    if (kk == 0) return v < 0 || uint32_t(v) >= n ? dflt : jump(uint32_t(v));
    int32_t lo = 0, hi = int32_t(n) - 1;
    while (lo <= hi) {
      int32_t mid = (lo + hi) >> 1;
      int32_t key = int32_t(read_be(table + int64_t(mid) * ew, kw));
      if (key < v) lo = mid + 1;
      else if (key > v) hi = mid - 1;
      else return jump(uint32_t(mid));
    }
    return dflt;
  }
  if (kk <= ARG_POOL24) {
    if (!(sel->flags & SYMF_STRING) || !sel->value.s) {
      if (!(sel->flags & SYMF_STRING)) {
        process_fatal_error("SWITCH_T: selector is not a string in '%s'", process_name());
        return nullptr;
      }
      cpu.flags |= CPUF_FATAL_PENDING;
      return nullptr;
    }
    int32_t lo = 0, hi = int32_t(n) - 1;
    while (lo <= hi) {
      int32_t mid = (lo + hi) >> 1;
      const uint8_t* c = cpu.pool_start + read_be(table + int64_t(mid) * ew, kw);
      // by the sort weights, as the table was sorted
      int r = string_compare(reinterpret_cast<const char*>(c + 2), int32_t(U16(c)), sel->value.s,
                                      sel->size, 0, 0);
      if (r < 0) lo = mid + 1;
      else if (r > 0) hi = mid - 1;
      else return jump(uint32_t(mid));
    }
    return dflt;
  }
  double v;
  if (!selector_double(sel, &v)) {
    cpu.flags |= CPUF_FATAL_PENDING;
    return nullptr;
  }
  const double eps = 1e-7;
  if (sub) v -= double(int32_t(sub));
  if (div) {
    double d = double(int32_t(div));
    if (al_double_cmp_eps(std::fmod(v, d), 0.0, eps) != 0) return dflt;
    v /= d;
  }
  int32_t lo = 0, hi = int32_t(n) - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) >> 1;
    double key = cpu.doubles[read_be(table + int64_t(mid) * ew, kw)];
    int r = al_double_cmp_eps(key, v, eps);
    if (r < 0) lo = mid + 1;
    else if (r > 0) hi = mid - 1;
    else return jump(uint32_t(mid));
  }
  return dflt;
}

// ---- function entry ----

// Set while the debug interpreter runs: the value copies of binding and
// return then go through assign_value, and the flow traces carry times.
// Which loop runs (set at each loop's entry), for the traces that both
// share. Loose and file-local, as stack_limit: cpu_st would cost an
// address load per use on the call path.
static bool debug_loop = false;

// The flow trace of a function entered in the frame now current.
static void flow_trace_slow() {
  if (!debug_loop) {
    mr_dbg_trace_flow(1, mr_opt.trace_level, "Flow: -->> ", nullptr);
    return;
  }
  char label[48];
  snprintf(label, sizeof label, "%8d: Flow: -->> ", int(cpu_debug_frame_entered(cpu.adr_top)));
  mr_dbg_trace_flow(1, mr_opt.trace_level, label, nullptr);
}

void function_entry_decode(function_symbol* f, const uint8_t* code) {
  f->by_value = false;
  f->entry = function_entry{};
  if (!code || *code != OP_SUB_TEXT) return;
  const uint8_t* block = code + 5 + U32(code + 1);
  uint32_t n = block[0];
  for (uint32_t i = 0; i < n; i++)
    if (block[5 + 2 * i] & 0x80) return;
  f->by_value = true;
  if (n > FN_ENTRY_PARAMS) return;
  f->entry.nparams = uint8_t(n);
  for (uint32_t i = 0; i < n; i++) f->entry.params[i] = uint16_t(U16(block + 5 + 2 * i));
  f->entry.fast = 1;
}

// The argument's kind agrees with the parameter's; a substring reference
// counts as a string.
static inline bool arg_type_ok(const symbol* param, const symbol* a) {
  uint32_t af = a->flags;
  if (af & SYMF_EXPR) af &= ~SYMF_ARRAY;
  if ((af ^ param->flags) & (SYMF_LONG | SYMF_DOUBLE | SYMF_STRING | SYMF_ARRAY)) return false;
  // An array parameter walks the argument's dimensions by its own count.
  return !(param->flags & SYMF_ARRAY) || param->ndims == a->ndims;
}

// A string constant of the caller's pool (the running object's, or the
// caller frame's object after a call into another object).
static bool caller_constant(const symbol* a) {
  if (in_pool(a)) return true;
  const adres_frame* caller = cpu.adr_top > cpu.adr_base ? cpu.adr_top - 1 : nullptr;
  const object_link* l = caller ? caller->link : nullptr;
  const char* s = a->value.s;
  return l && (a->flags & SYMF_STRING) && s && s >= reinterpret_cast<const char*>(l->pool_start) &&
         s < reinterpret_cast<const char*>(l->pool_end);
}

// A constant passed by reference: the parameter gets a copy on the string
// stack that lives until the call returns (the frame's saved top is above
// it), so that what the function writes never reaches the shared object.
static bool bind_constant_slow(symbol* param, const symbol* a) {
  symbol copy = *a;
  if (!unshare_constant(&copy)) return false;
  cpu.adr_top->saved_string_top = cpu.str_top;
  param->value = copy.value;
  param->dims = copy.dims;
  param->data_end = copy.data_end;
  param->size = copy.size;
  param->flags = (param->flags & ~(SYMF_FIXED | SYMF_TSS_STRING)) | (a->flags & (SYMF_FIXED | SYMF_TSS_STRING));
  return true;
}

// Binds argument a to parameter param: storage shared (by reference, a
// string or an array) or the value copied. False after CPU_FATAL.
static inline bool bind_param(symbol* param, const symbol* a, bool byref) {
  if (plain_longs(param, a)) {  // as assign_core does it, without the call
    param->value.l = a->value.l;
    return true;
  }
  if (byref && (param->flags & (SYMF_STRING | SYMF_ARRAY))) {
    if (UNLIKELY(caller_constant(a))) return bind_constant_slow(param, a);
    param->value = a->value;
    param->dims = a->dims;
    param->data_end = a->data_end;
    param->size = a->size;
    param->flags = (param->flags & ~(SYMF_FIXED | SYMF_TSS_STRING)) | (a->flags & (SYMF_FIXED | SYMF_TSS_STRING));
    return true;
  }
  if (debug_loop) {
    assign_value(param, a);  // reports a null pointer through the tail; the binding goes on
    return true;
  }
  if (assign_core(param, a) != ASSIGN_OK) {
    cpu.flags |= CPUF_FATAL_PENDING;
    return false;
  }
  return true;
}

// SUB_TEXT at op (its opcode byte): loads the function's symbols on first
// entry, writes the frame, and binds the arguments to the parameters from
// parameter `from` on (those before it the short way has bound already).
// Returns the body's address, or null when a binding failed (CPU_FATAL).
static const uint8_t* sub_text_slow(const uint8_t* op, symbol_stack_entry* sp, uint32_t from) {
  uint32_t L = U32(op + 1);
  uint32_t fn = U16(op + 5);
  const uint8_t* body = op + 7;
  function_symbol* f = &cpu.functions[fn];
  const uint32_t build_trace = DBG_dbgflow | DBG_dbgsym | DBG_dbgobj;
  if ((dbg_flags & build_trace) == build_trace) {
    if (debug_loop) {
      char label[48];
      snprintf(label, sizeof label, "%8d: Build Stack", int(cpu_debug_frame_entered(cpu.adr_top)));
      mr_dbg_trace_flow(0, mr_opt.trace_level, label, f);
    } else {
      mr_dbg_trace_flow(0, mr_opt.trace_level, "Build Stack", f);
    }
  }
  if (cpu.flags & CPUF_PROFILE) mr_prof_times_enter(fn);
  if (!(f->flags & FSYM_SYMBOLS_LOADED)) {
    if (!load_function_symbols(cpu.link, fn)) return nullptr;
    f->flags |= FSYM_SYMBOLS_LOADED;
    function_entry_decode(f, op);
    if (proces_header && proces_header->debugger) mr_dbg_resolve_pending();
  }
  intptr_t refs = ++function_activations(f);
  const uint8_t* block = op + 5 + L;
  uint32_t n = block[0], x = U16(block + 1);
  const uint8_t* params = block + 5;
  // The frame is written before anything can fail, so that the return
  // always finds this call's stack pointer and string top.
  adres_frame* frame = cpu.adr_top;
  frame->saved_symbol_top = sp;
  frame->saved_string_top = cpu.str_top;
  frame->link = cpu.link;
  const char* fname = f->name ? f->name : "";
  if (n > frame->argc) {
    process_fatal_error("Illegal number of args (%d) for function %s expected %d.\n", frame->argc, fname, n);
    return body;
  }
  if (n == 0 && x == 0) return body;
  if (refs > 1) {
    process_fatal_error("Function '%s'; Recursion not possible refcount=%d.\n", fname, int(refs));
    process_fatal_error("Recursion not yet implemented\n");
    return body;
  }
  symbol** vars = reinterpret_cast<symbol**>(cpu.variables);
  for (uint32_t i = from; i < n; i++) {
    uint32_t pv = U16(params + 2 * i);
    symbol* param = vars[pv & 0x7fff];
    symbol* a = (sp - (frame->argc - 1 - i))->sym;
    if (!arg_type_ok(param, a)) {
      char fbuf[16], pbuf[16], aflags[256];
      snprintf(fbuf, sizeof fbuf, "%u", fn);
      snprintf(pbuf, sizeof pbuf, "%u", pv & 0x7fff);
      snprintf(aflags, sizeof aflags, "%s", symbol_flag_names(a->flags));
      process_fatal_error("Arg error %s(%s): (%s, expected: %s)\n", *fname ? fname : fbuf,
                param->name && *param->name ? param->name : pbuf, aflags, symbol_flag_names(param->flags));
      continue;  // a value of another type is not bound
    }
    if (!bind_param(param, a, pv & 0x8000)) return nullptr;
  }
  return body;
}

// The usual entry, inline: no trace, no profile, symbols loaded, no
// recursion and every parameter a plain long. False when sub_text_slow is
// to go on from parameter *from: nothing else has changed then, and the
// parameters before it hold their values, bound in order as it binds them.
static inline bool sub_text_fast(const uint8_t* op, symbol_stack_entry* sp, symbol** vars, uint32_t* from) {
  if ((dbg_flags & (DBG_dbgflow | DBG_dbgsym | DBG_dbgobj)) || (cpu.flags & CPUF_PROFILE)) return false;
  function_symbol* f = &cpu.functions[U16(op + 5)];
  if (!(f->flags & FSYM_SYMBOLS_LOADED) || function_activations(f) != 0) return false;
  adres_frame* frame = cpu.adr_top;
  const uint8_t* block = op + 5 + U32(op + 1);
  uint32_t n = block[0], argc = frame->argc;
  if (n > argc) return false;
  const uint8_t* params = block + 5;
  const symbol_stack_entry* arg = sp - (int(argc) - 1);
  for (const uint8_t *p = params, *end = params + 2 * n; p != end; p += 2, arg++) {
    uint32_t pv = U16(p);
    symbol* param = vars[pv & 0x7fff];
    const symbol* a = arg->sym;
    if (!plain_longs(param, a)) {
      *from = uint32_t(p - params) / 2;
      return false;
    }
    param->value.l = a->value.l;
  }
  ++function_activations(f);
  frame->saved_symbol_top = sp;
  frame->saved_string_top = cpu.str_top;
  frame->link = cpu.link;
  return true;
}

// The usual return, inline: from a SUB_TEXT entry in the same object, no
// trace, no profile, no parameter by reference, and a result that is not
// a string (or none when the caller drops it). Returns the new stack
// pointer and sets *ipp, or null (nothing changed): ret_slow does it.
// move_ok: the MOVE that the caller may have at the return address has a
// tick to spare. When it is there and both its operands are plain longs
// (the result and the entry below it), it is done here too, as the MOVE
// handler would do it, and *moved is set: the caller takes its tick.
static inline symbol_stack_entry* ret_fast(symbol_stack_entry* sp, const uint8_t** ipp, bool move_ok, bool* moved) {
  adres_frame* frame = cpu.adr_top;
  uint32_t argc = frame->argc;
  // A frame of the short call: a SUB_TEXT entry with no parameter by
  // reference, no callback.
  function_symbol* f = frame->fsym;
  if (f) {
    if ((dbg_flags & DBG_dbgflow) || (cpu.flags & CPUF_PROFILE)) return nullptr;
  } else {
    if (frame <= cpu.adr_base || frame->ret_callback) return nullptr;
    const uint8_t* target = frame->call_target;
    if (!target || *target != OP_SUB_TEXT) return nullptr;
    if ((dbg_flags & DBG_dbgflow) || (cpu.flags & CPUF_PROFILE)) return nullptr;
    f = &cpu.functions[U16(target + 5)];
    if (!f->by_value) {
      const uint8_t* block = target + 5 + U32(target + 1);
      uint32_t n = block[0] < argc ? block[0] : argc;
      for (uint32_t i = 0; i < n; i++)
        if (block[5 + 2 * i] & 0x80) return nullptr;
    }
  }
  adres_frame* caller = frame - 1;
  if (caller->link && caller->link != frame->link) return nullptr;
  symbol_stack_entry* saved = frame->saved_symbol_top;
  symbol* result = sp > saved ? sp->sym : nullptr;
  int pop = frame->pop_result;
  if (pop <= 0 && (!result || (result->flags & SYMF_STRING))) return nullptr;
  --function_activations(f);
  cpu.adr_top = caller;
  *ipp = frame->return_ip + 2;
  if (pop > 0) {
    cpu.str_top = caller->saved_string_top;
    return (result ? saved : sp) + 1 - int(argc) - pop;
  }
  symbol_stack_entry* dst = saved + 1 - int(argc);
  if (move_ok && **ipp == OP_MOVE) {
    // The MOVE pops the result's entry and the one below it; the result
    // is not written to its entry, which nothing reads after the pop.
    symbol* x = (dst - 1)->sym;
    if (plain_longs(x, result)) {
      cpu.str_top = caller->saved_string_top;
      x->value.l = result->value.l;
      *ipp += 1;
      *moved = true;
      return dst - 2;
    }
  }
  if (result == &sp->inline_sym && (result->flags & (SYMF_KIND | SYMF_POINTER)) == SYMF_LONG) {
    // a computed long: its type and value are all it holds
    dst->inline_sym.flags = result->flags;
    dst->inline_sym.value.l = result->value.l;
  } else if (result != &dst->inline_sym) {
    dst->inline_sym = *result;
  }
  dst->sym = &dst->inline_sym;
  return dst;
}

// SUB_LINK at op (its opcode byte), the release-60 entry. Returns the ip
// after its operands, or null when a binding failed (CPU_FATAL).
static const uint8_t* sub_link_slow(const uint8_t* op, symbol_stack_entry* sp) {
  uint32_t n = op[1], m = op[2];
  const uint8_t* params = op + 3;
  const uint8_t* next = params + 2 * (n + m);
  adres_frame* frame = cpu.adr_top;
  frame->saved_symbol_top = sp;
  frame->saved_string_top = cpu.str_top;
  if (n > frame->argc) {
    // Binding would read entries above the pushed arguments.
    process_fatal_error("Argc problem in SUB_LINK\n");
    return next;
  }
  if (n == 0 && m == 0) return next;
  for (adres_frame* f = cpu.adr_base; f < frame; f++) {
    if (f->call_target == op) {
      process_fatal_error("Recursion not yet implemented\n");
      return next;
    }
  }
  symbol** vars = reinterpret_cast<symbol**>(cpu.variables);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t pv = U16(params + 2 * i);
    symbol* param = vars[pv & 0x7fff];
    symbol* a = (sp - (frame->argc - 1 - i))->sym;
    if (!arg_type_ok(param, a)) {
      process_fatal_error("Args not correct %s (%012o expected: %012o)\n", param->name ? param->name : "", a->flags,
                param->flags);
      continue;
    }
    if (!bind_param(param, a, pv & 0x8000)) return nullptr;
  }
  return next;
}

// The parameter list of the function entered at target: count and operands.
static const uint8_t* entry_params(const uint8_t* target, uint32_t* n) {
  if (*target == OP_SUB_TEXT) {
    const uint8_t* block = target + 5 + U32(target + 1);
    *n = block[0];
    return block + 5;
  }
  *n = target[1];  // SUB_LINK
  return target + 3;
}

// RET with the registers stored. Returns 0 when the return is done (cpu.ip
// and cpu.sym_top hold the caller's), 1 after CPU_FATAL, 2 after a fatal
// error.
static int ret_slow() {
  adres_frame* frame = cpu.adr_top;
  if (frame <= cpu.adr_base) {
    process_fatal_error("Return without a call in '%s'", process_name());
    return 2;
  }
  cpu.adr_top = frame - 1;
  symbol_stack_entry* saved = frame->saved_symbol_top;
  uint32_t argc = frame->argc;
  const uint8_t* target = frame->call_target;
  if (target && (*target == OP_SUB_TEXT || *target == OP_SUB_LINK)) {
    uint32_t n;
    const uint8_t* params = entry_params(target, &n);
    if (*target == OP_SUB_TEXT) {
      function_symbol* f = &cpu.functions[U16(target + 5)];
      --function_activations(f);
      if (cpu.flags & CPUF_PROFILE) mr_prof_times_leave(U16(target + 5));
    }
    // Too few arguments were reported at entry; only those passed go back.
    if (n > argc) n = argc;
    symbol** vars = reinterpret_cast<symbol**>(cpu.variables);
    for (uint32_t i = 0; i < n; i++) {
      uint32_t pv = U16(params + 2 * i);
      if (!(pv & 0x8000)) continue;
      symbol* param = vars[pv & 0x7fff];
      symbol* a = (saved - (argc - 1 - i))->sym;
      if (param->flags & (SYMF_STRING | SYMF_ARRAY)) {
        a->value = param->value;
        a->dims = param->dims;
        a->data_end = param->data_end;
        a->size = param->size;
        if ((a->flags & (SYMF_EXPR | SYMF_FIXED)) == SYMF_EXPR && a->value.s && a->dims.data) {
          // the substring's caller sees blanks, not the terminators, before it
          for (char* c = a->value.s - 1; c >= a->dims.data && *c == 0; c--) *c = ' ';
        }
      } else if (debug_loop) {
        assign_value(a, param);
      } else if (assign_core(a, param) != ASSIGN_OK) {
        cpu.flags |= CPUF_FATAL_PENDING;
        return 1;
      }
    }
  }
  if (dbg_flags & DBG_dbgflow) {
    // The trace names the returning frame: it still counts in the depth.
    cpu.adr_top = frame;
    if (debug_loop) {
      char label[48];
      snprintf(label, sizeof label, "%8d: Flow: <<-- ", int(cpu_debug_frame_elapsed(frame)));
      mr_dbg_trace_flow(1, mr_opt.trace_level, label, nullptr);
    } else {
      mr_dbg_trace_flow(1, mr_opt.trace_level, "Flow: <<-- ", nullptr);
    }
    cpu.adr_top = frame - 1;
  }
  adres_frame* caller = cpu.adr_top;
  if (caller->link && caller->link != frame->link) link_make_current(caller->link);
  cpu.ip = frame->return_ip + 2;
  symbol_stack_entry* sp = cpu.sym_top;
  symbol* result = nullptr;
  if (sp > saved) {
    result = sp->sym;
    sp = saved;
  }
  // A library call hands the value back through its callback.
  if (frame->ret_callback) frame->ret_callback(frame, result);
  if (frame->pop_result > 0) {
    cpu.sym_top = sp + 1 - int(argc) - frame->pop_result;
    cpu.str_top = caller->saved_string_top;
    return 0;
  }
  if (!result) {
    cpu.sym_top = sp;
    process_fatal_error("No return value");
    return 2;
  }
  symbol_stack_entry* dst = saved + 1 - int(argc);
  bool string_result = result->flags & SYMF_STRING;
  if (result != &dst->inline_sym) dst->inline_sym = *result;
  dst->sym = &dst->inline_sym;
  cpu.sym_top = dst;
  symbol* r = &dst->inline_sym;
  char text[256];
  if ((dbg_flags & DBG_dbgflow) && mr_opt.trace_level >= 1 && mr_dbg_format_value(r, text, sizeof text)) {
    log_printf(debug_loop ? "        : Flow:3gl call returned: ( %s )\n" : "Flow:3gl call returned: ( %s )\n", text);
  }
  if (string_result && r->value.s &&
      (r->value.s < cpu.str_base || r->value.s >= cpu.str_base + STRING_STACK_SIZE)) {
    // A string of the callee's own variables does not outlive its next call.
    int32_t len = cpu_text_len(r->value.s, r->size);
    char* top = cpu.str_top;
    if (cpu.str_base + STRING_STACK_SIZE - top < int64_t(len) + 1) {
      process_fatal_error("String stack overflow: more than %d bytes in '%s'", STRING_STACK_SIZE, process_name());
      return 2;
    }
    memmove(top, r->value.s, static_cast<size_t>(len));
    top[len] = 0;
    r->value.s = top;
    r->dims.data = top;
    r->data_end = top + len;
    r->size = len;
    cpu.str_top = top + len + 1;
  }
  return 0;
}

// BASE of a variable whose data lie behind its value word onto the value
// v: false when v is a number or has less storage than the variable's
// declared bytes. Otherwise the variable's end pointer follows the new data
// (the caller sets the data pointer), so that what is laid over it later is
// measured against the real storage.
static bool base_slow(symbol* based, const symbol* v) {
  int64_t room = symbol_storage_room(v);
  if (room < 0) return false;
  if (!v->value.p) {
    based->data_end = nullptr;  // no storage: its next use is a zero-pointer error
    return true;
  }
  if (room < symbol_any_data_size(based)) return false;
  based->data_end = static_cast<char*>(v->value.p) + room;
  return true;
}

// The target of an indirect call: the offset in x must be a verified
// function entry of the running object, whose code the call enters. Null
// otherwise.
static const uint8_t* indirect_target_slow(const symbol* x) {
  int32_t off = (x->flags & SYMF_POINTER) ? (x->value.lp ? *x->value.lp : -1) : x->value.l;
  process_record* p = proces_header;
  if (p && p->r60_mode) return p->code_base && off >= 0 && r60_code_entry(p, uint32_t(off)) ? p->code_base + off : nullptr;
  const object_link* l = cpu.link;
  const uint8_t* base = proces_header ? proces_header->code_base : l ? l->code_base : nullptr;
  if (!base || !l || l->code_base != base || off < 0 || !object_code_entry(l->object, uint32_t(off))) return nullptr;
  return base + off;
}

// A built-in call whose index has no function.
__attribute__((noinline)) static void builtin_unknown_slow(uint32_t e) {
  process_fatal_error("Unknown function %u called in '%s'", e, process_name());
}

// After a built-in returned, when the running code may have stops: a
// function that the verifier saw end after this call (a built-in that ends
// the process) must not go on past its code. next is the ip after the call,
// link the object link the call was made in.
__attribute__((noinline)) static void builtin_stop_slow(const object_link* link, const uint8_t* next) {
  bool stop = false;
  if (link) {
    stop = link->object && !link->object->code_stops.empty() && cpu.link == link &&
           object_code_stop(link->object, uint32_t(next - link->code_base));
  } else if (proces_header && proces_header->r60_mode && !cpu.link && proces_header->code_base) {
    stop = r60_code_stop(proces_header, uint32_t(next - proces_header->code_base));
  }
  if (stop && !(cpu.flags & (CPU_EXIT | CPUF_REGS_REPLACED | CPUF_LIBCALL_RETURN)) && proces_header &&
      proces_header->state != P_TERM) {
    process_fatal_error("Code of '%s' runs past the end of a function", process_name());
  }
}

// A built-in call: ip past the whole instruction, sp the last argument.
// Returns the stack pointer afterwards; *repeat is set when the built-in
// asked to wait (ip must go back to the opcode). Inline in the loop, so
// that a call costs no frame of its own; the rare parts are out of line.
__attribute__((always_inline)) static inline symbol_stack_entry* builtin_call(uint32_t e, uint32_t argc, bool pop,
                                                                             symbol_stack_entry* sp, bool* repeat) {
  symbol_stack_entry* first = sp + 1 - int(argc);
  builtin_fn fn = cpu.externals ? cpu.externals[e] : nullptr;
  if (UNLIKELY(!fn)) {
    builtin_unknown_slow(e);
    *repeat = false;
    return sp;
  }
  const uint8_t* next = cpu.ip;
  const object_link* link = cpu.link;
  cpu.sym_top = first;
  if (argc == 0) {
    // A call without arguments still has its entry, which becomes the
    // result: a long 0 until the built-in writes one, never a stale or null
    // symbol.
    first->inline_sym.flags = SYMF_LONG;
    first->inline_sym.value.l = 0;
    first->sym = &first->inline_sym;
  }
  fn(static_cast<int>(argc));
  cpu.builtin = nullptr;
  if (UNLIKELY(cpu.flags & CPU_ENTRY)) {
    cpu.flags &= ~CPU_ENTRY;
    *repeat = true;
    return sp;
  }
  *repeat = false;
  // Most objects have no stop: that test comes first.
  if (link ? link->object && !link->object->code_stops.empty() : proces_header && proces_header->r60_mode)
    builtin_stop_slow(link, next);
  if (!pop) return first;
  cpu.str_top = cpu.adr_top->saved_string_top;
  return first - 1;
}

// ---- the tail's bonus check ----

static void bonus_check_slow() {
  uint32_t f = cpu.flags;
  bool leaving = (f & DS_RETRY) || (proces_header && proces_header->state != P_RUN);
  if (!(f & CPUF_BONUS) || !leaving || (f & (CPU_EXIT | CPUF_DEBUG_STOP))) return;
  const char* b = builtin_entry_name(cpu.gave_up);
  char text[512];
  switch (cpu_st.bonus_timeout_warning) {
    case 1:
      snprintf(text, sizeof text, "%s() in object %s: Bonus process is scheduled out", b, process_name());
      cpu_message(2, text);
      break;
    case 2:
      snprintf(text, sizeof text, "%s() in object %s: Bonus process is scheduled out. Stopping in debugger if possible",
               b, process_name());
      cpu_message(2, text);
      if (proces_header) mr_dbg_reset_state(proces_header);
      break;
    case 3:
      process_fatal_error("%s() in object %s: Bonus process loosing bonus ticks. Aborting...", b, process_name());
      break;
    default:
      break;
  }
}

// ---- the loop ----

// The last entry a push may fill without naming more of the stack, set
// with the other registers. It is kept here rather than in a local, where
// the compiler spills it and every push pays a reload; only one loop runs
// at a time.
// Loose and file-local: every push compares with it, and as a static it
// costs one instruction (a member of the exported cpu_st would add an
// address load).
static symbol_stack_entry* stack_limit;

// A push met stack_limit: names the stack on when it has more (true, with
// the limit moved), false at its end (the overflow).
__attribute__((noinline)) static bool stack_grow(symbol_stack_entry* sp) {
  if (!cpu_stack_reach(sp + 1)) return false;
  stack_limit = cpu_stack_named_end() - 1;
  return true;
}

// clang does not follow the tick counter through the asm goto of TICK()
// and takes it as read before LOAD() sets it.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wsometimes-uninitialized"
#endif
// Returns when the scheduler says so. DEBUG: the debug interpreter, the
// same handlers with the stack checks and traces switched on.
template <bool DEBUG>
static void run_loop() {
  // Every byte value has an entry, so dispatch needs no range test: the
  // bytes past the last executable opcode end the budget.
  static const void* const handlers[256] = {
#define MR_OP_LABEL(name, len, sib, kind) &&op_##name,
      MR_OPCODES(MR_OP_LABEL)
#undef MR_OP_LABEL
  // The debug loop runs an internal opcode as its source instruction.
#define MR_FUSED_LABEL(name, src, n) DEBUG ? &&op_##src : &&op_##name,
      MR_FUSED(MR_FUSED_LABEL)
#undef MR_FUSED_LABEL
#define OP_INVALID8 &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, \
                    &&op_invalid, &&op_invalid
      OP_INVALID8, OP_INVALID8, OP_INVALID8, OP_INVALID8, OP_INVALID8, &&op_invalid, &&op_invalid,
#undef OP_INVALID8
  };
  static_assert(OP_TABLE_SIZE == 124 && OP_LAST_EXECUTABLE == OP_TABLE_SIZE - 3 && OP_FUSED_END == 214,
                "the handler table lists 124 opcodes, 90 internal ones, then 42 invalid bytes");
  const uint8_t* ip;
  symbol_stack_entry* sp;
  symbol** vars;
  uint32_t op;
  int st;
  int form;
  int cmp;
  symbol *x, *y;
  const uint8_t* target;
  uint32_t ext;
  bool popres;
  // The tick counter lives here while the loop dispatches; cpu.ticks holds
  // it across every call (SAVE) and is read back after (CALLED).
  int32_t ticks;

#define LOAD()                                                     \
  do {                                                             \
    ip = cpu.ip;                                                   \
    sp = cpu.sym_top;                                              \
    vars = reinterpret_cast<symbol**>(cpu.variables);              \
    stack_limit = cpu_stack_named_end() - 1;                       \
    ticks = cpu.ticks;                                             \
  } while (0)
#define SAVE_REGS() (cpu.ip = ip, cpu.sym_top = sp)
#define SAVE() (cpu.ip = ip, cpu.sym_top = sp, cpu.ticks = ticks)
#define CALLED() (ticks = cpu.ticks)
  // Calls that move the stack pointer or give a comparison get a copy, so
  // that the locals never need an address and stay in registers.
#define WITH_SP(call)                  \
  ({                                   \
    symbol_stack_entry* spv = sp;      \
    auto r_ = (call);                  \
    sp = spv;                          \
    r_;                                \
  })
#define WITH_CMP(call)   \
  ({                     \
    int cmpv = 0;        \
    int r_ = (call);     \
    cmp = cmpv;          \
    r_;                  \
  })
  // Every instruction takes one tick before it runs. The debug loop takes
  // it before the fetch; the normal loop at the head of each handler, after
  // the fetch, so that no handler needs its next ip in a second register
  // for the tail (unfetch steps back to the opcode).
#define DISPATCH()                                       \
  do {                                                   \
    if constexpr (DEBUG) {                               \
      if (__builtin_expect(--ticks <= 0, 0)) goto tail;  \
      cpu.ticks = ticks;                                 \
      bool ok = cpu_debug_check(ip, &sp);                \
      CALLED();                                          \
      if (!ok) goto tail;                                \
    }                                                    \
    op = *ip++;                                          \
    goto* handlers[op];                                  \
  } while (0)
#if defined(__x86_64__)
  // The compiler adds a test of the result after the subtraction here; the
  // subtraction's own flags answer "ticks <= 1 before it".
#define TICK()                                                                      \
  do {                                                                              \
    if constexpr (!DEBUG) __asm__ goto("subl $1, %0\n\tjle %l[unfetch]" : "+r"(ticks) : : "cc" : unfetch); \
  } while (0)
#else
#define TICK()                                             \
  do {                                                     \
    if constexpr (!DEBUG)                                  \
      if (__builtin_expect(--ticks <= 0, 0)) goto unfetch; \
  } while (0)
#endif
#define PUSH_ENTRY()                                     \
  do {                                                   \
    if (__builtin_expect(sp >= stack_limit, 0) && !stack_grow(sp)) goto stack_overflow; \
    ++sp;                                                \
  } while (0)
#define PUSH_LONG(v)                          \
  do {                                        \
    PUSH_ENTRY();                             \
    sp->sym = &sp->inline_sym;                \
    sp->inline_sym.flags = SYMF_LONG;         \
    sp->inline_sym.value.l = (v);             \
  } while (0)
#define CHECK(status)                     \
  do {                                    \
    if (UNLIKELY(status)) goto op_failed; \
  } while (0)
#define VAR16(p) vars[var_index(p)]

  debug_loop = DEBUG;
  LOAD();
  DISPATCH();

op_NOP: TICK();
  DISPATCH();
op_PUSH: TICK();
do_PUSH:
  PUSH_ENTRY();
  sp->sym = VAR16(ip);
  ip += 2;
  DISPATCH();
op_PUSH_B: TICK();
  PUSH_ENTRY();
  sp->sym = vars[*ip++];
  DISPATCH();
op_RESETBUF: TICK();
  cpu.str_top = cpu.adr_top->saved_string_top;
  DISPATCH();
op_PUSHBYTE: TICK();
do_PUSHBYTE:
  PUSH_LONG(int32_t(*ip));
  ip += 1;
  DISPATCH();
op_PUSHINT: TICK();
do_PUSHINT:
  PUSH_LONG(int32_t(U16(ip)));
  ip += 2;
  DISPATCH();
op_PUSHLONG: TICK();
do_PUSHLONG:
  PUSH_LONG(int32_t(U32(ip)));
  ip += 4;
  DISPATCH();
op_PUSHNEGB: TICK();
  PUSH_LONG(int32_t(0u - *ip));
  ip += 1;
  DISPATCH();
op_PUSHNEGI: TICK();
  PUSH_LONG(int32_t(0u - U16(ip)));
  ip += 2;
  DISPATCH();
op_PUSHNEGL: TICK();
  PUSH_LONG(int32_t(0u - U32(ip)));
  ip += 4;
  DISPATCH();
op_PUSHFP_B: TICK();
  op = *ip++;
  goto push_double;
op_PUSHFP: TICK();
  op = U16(ip);
  ip += 2;
push_double:
  PUSH_ENTRY();
  sp->sym = &sp->inline_sym;
  sp->inline_sym.flags = SYMF_DOUBLE;
  sp->inline_sym.value.d = cpu.doubles[op];
  DISPATCH();
op_PUSHS_B: TICK();
  op = *ip++;
  goto push_string;
op_PUSHS: TICK();
  op = U16(ip);
  ip += 2;
  goto push_string;
op_PUSHS_3B: TICK();
  op = U24(ip);
  ip += 3;
push_string : {
  PUSH_ENTRY();
  const uint8_t* c = cpu.pool_start + op;
  sp->sym = &sp->inline_sym;
  sp->inline_sym.flags = SYMF_STRING;
  sp->inline_sym.value.s = const_cast<char*>(reinterpret_cast<const char*>(c + 2));
  sp->inline_sym.size = int32_t(U16(c));
  DISPATCH();
}
op_POP: TICK();
  --sp;
  DISPATCH();

  // Each form copies plain longs itself; the rest share the assignment.
#define ASSIGN()                          \
  do {                                    \
    if (LIKELY(plain_longs(x, y))) {      \
      x->value.l = y->value.l;            \
      DISPATCH();                         \
    }                                     \
    goto assign;                          \
  } while (0)
op_MOVE: TICK();
  cpu.str_top = cpu.adr_top->saved_string_top;
  y = sp->sym;
  x = (sp - 1)->sym;
  sp -= 2;
  ASSIGN();
op_XY_MOVE: TICK();
  cpu.str_top = cpu.adr_top->saved_string_top;
  x = VAR16(ip);
  y = VAR16(ip + 2);
  ip += 4;
  ASSIGN();
op_XY_MOV_B: TICK();
  cpu.str_top = cpu.adr_top->saved_string_top;
  x = vars[ip[0]];
  y = vars[ip[1]];
  ip += 2;
  ASSIGN();
#undef ASSIGN
assign:
  // MOVE onto a constant's stack entry: the copy on write would be popped
  // unread with the entry, so none is made and the constant stays as it is.
  if (UNLIKELY(in_pool(x))) DISPATCH();
  SAVE();
  if constexpr (DEBUG) {
    assign_value(x, y);  // a null pointer is reported by the tail
    CALLED();
    DISPATCH();
  }
  st = assign_core(x, y);
  CALLED();
  if (st != ASSIGN_OK) {
    cpu.flags |= CPUF_FATAL_PENDING;
    goto tail;
  }
  DISPATCH();
op_TO_LONG: TICK();
  if (sp->sym->flags & SYMF_LONG) DISPATCH();
  st = to_long_slow(sp);
  CHECK(st);
  DISPATCH();

op_POFF: TICK();
  SAVE();
  if (!WITH_SP(poff_slow(VAR16(ip), &spv))) goto addr_failed;
  CALLED();
  ip += 2;
  DISPATCH();
op_POES: TICK();
  SAVE();
  if (!WITH_SP(poes_slow(VAR16(ip), &spv))) goto addr_failed;
  CALLED();
  ip += 2;
  DISPATCH();
addr_failed:
  CALLED();
  ip += 2;
  if (cpu.flags & CPUF_FATAL_PENDING) goto tail;
  DISPATCH();

  // S := S op T
#define STACK_OP(NAME, OP)                                      \
  op_##NAME : TICK(); st = binop<OP>(&(sp - 1)->inline_sym, (sp - 1)->sym, sp->sym, SYMF_POINTER); \
  CHECK(st);                                                    \
  --sp;                                                         \
  sp->sym = &sp->inline_sym;                                    \
  DISPATCH();
  STACK_OP(ADD, A_ADD)
  STACK_OP(SUB, A_SUB)
  STACK_OP(MUL, A_MUL)
  STACK_OP(DIV, A_DIV)
  STACK_OP(MOD, A_MOD)
#undef STACK_OP
  // T := T op X
#define TTX_OP(NAME, OP)                                                          \
  op_TTX_##NAME : TICK(); st = binop<OP>(&sp->inline_sym, sp->sym, VAR16(ip), SYMF_POINTER); \
  CHECK(st);                                                                      \
  ip += 2;                                                                        \
  sp->sym = &sp->inline_sym;                                                      \
  DISPATCH();
  TTX_OP(ADD, A_ADD)
  TTX_OP(SUB, A_SUB)
  TTX_OP(MUL, A_MUL)
  TTX_OP(DIV, A_DIV)
  TTX_OP(MOD, A_MOD)
#undef TTX_OP
  // push X op Y
#define TXY_OP(NAME, OP)                                                        \
  op_TXY_##NAME : TICK(); PUSH_ENTRY();                                                  \
  st = binop<OP>(&sp->inline_sym, VAR16(ip), VAR16(ip + 2), SYMF_POINTER);     \
  if (st) {                                                                     \
    --sp;                                                                       \
    goto op_failed;                                                             \
  }                                                                             \
  ip += 4;                                                                      \
  sp->sym = &sp->inline_sym;                                                    \
  DISPATCH();
  TXY_OP(ADD, A_ADD)
  TXY_OP(SUB, A_SUB)
  TXY_OP(MUL, A_MUL)
  TXY_OP(DIV, A_DIV)
  TXY_OP(MOD, A_MOD)
#undef TXY_OP
  // X := X op Y
#define XXY_OP(NAME, OP)                                  \
  op_XXY_##NAME : TICK(); st = inplace<OP>(VAR16(ip), VAR16(ip + 2)); \
  CHECK(st);                                              \
  ip += 4;                                                \
  DISPATCH();
  XXY_OP(ADD, A_ADD)
  XXY_OP(SUB, A_SUB)
  XXY_OP(MUL, A_MUL)
  XXY_OP(DIV, A_DIV)
  XXY_OP(MOD, A_MOD)
#undef XXY_OP
#define UN_OP(NAME, OP)                                        \
  op_##NAME : TICK(); st = unop<OP>(&sp->inline_sym, sp->sym);          \
  CHECK(st);                                                   \
  sp->sym = &sp->inline_sym;                                   \
  DISPATCH();                                                  \
  op_TX_##NAME : TICK(); PUSH_ENTRY();                                  \
  st = unop<OP>(&sp->inline_sym, VAR16(ip));                   \
  if (st) {                                                    \
    --sp;                                                      \
    goto op_failed;                                            \
  }                                                            \
  ip += 2;                                                     \
  sp->sym = &sp->inline_sym;                                   \
  DISPATCH();                                                  \
  op_X_##NAME : TICK(); x = VAR16(ip);                                  \
  if (LIKELY((x->flags & (SYMF_KIND | SYMF_POINTER)) == SYMF_LONG)) { \
    x->value.l = long_unop<OP>(x->value.l);                    \
    ip += 2;                                                   \
    DISPATCH();                                                \
  }                                                            \
  st = unop_inplace<OP>(x);                                    \
  CHECK(st);                                                   \
  ip += 2;                                                     \
  DISPATCH();
  UN_OP(NEG, U_NEG)
  UN_OP(INCR, U_INCR)
  UN_OP(DECR, U_DECR)
#undef UN_OP

op_CAT: TICK();
  // CAT then MOVE into its left operand, with the tick of the MOVE to spare
  // (a budget that ends between them ends there).
  if constexpr (!DEBUG) {
    if (*ip == OP_MOVE && ticks > 1 && (sp - 2)->sym == (sp - 1)->sym && cat_move_in_place((sp - 1)->sym, sp->sym)) {
      --ticks;
      ++ip;
      sp -= 3;
      cpu.str_top = cpu.adr_top->saved_string_top;
      DISPATCH();
    }
  }
  SAVE();
  st = cat_slow(&(sp - 1)->inline_sym, (sp - 1)->sym, sp->sym, true);
  CHECK(st);
  --sp;
  sp->sym = &sp->inline_sym;
  DISPATCH();
op_TTX_CAT: TICK();
  SAVE();
  st = cat_slow(&sp->inline_sym, sp->sym, VAR16(ip), true);
  CHECK(st);
  ip += 2;
  sp->sym = &sp->inline_sym;
  DISPATCH();
op_TXY_CAT: TICK();
  SAVE();
  PUSH_ENTRY();
  st = cat_slow(&sp->inline_sym, VAR16(ip), VAR16(ip + 2), false);
  if (st) {
    --sp;
    goto op_failed;
  }
  ip += 4;
  sp->sym = &sp->inline_sym;
  DISPATCH();
op_XXY_CAT: TICK();
  st = xxy_cat_slow(VAR16(ip), VAR16(ip + 2));
  CHECK(st);
  ip += 4;
  DISPATCH();
op_CAT_N : TICK(); {
  SAVE();
  const uint8_t* next = WITH_SP(cat_n_slow(ip, vars, &spv));
  CALLED();
  if (!next) {
    if (cpu.flags & CPUF_FATAL_PENDING) goto tail;
    goto after_fatal;
  }
  ip = next;
  DISPATCH();
}

  // Branches: the long form (signed 16 bits), the short forward and the
  // short backward form, each with its own copy of the test.
#define TAKE_LONG(cond)                          \
  do {                                           \
    ip += (cond) ? int16_t(U16(ip)) : 2;         \
    DISPATCH();                                  \
  } while (0)
#define TAKE_FORWARD(cond)                       \
  do {                                           \
    ip += (cond) ? *ip : 1;                      \
    DISPATCH();                                  \
  } while (0)
#define TAKE_BACKWARD(cond)                      \
  do {                                           \
    if (cond) ip -= *ip;                         \
    else ip += 1;                                \
    DISPATCH();                                  \
  } while (0)
#define BRANCH_FAMILY(NAME, TEST) \
  op_##NAME : TICK(); TEST(TAKE_LONG);     \
  op_F_##NAME : TICK(); TEST(TAKE_FORWARD); \
  op_B_##NAME : TICK(); TEST(TAKE_BACKWARD);
  // Plain longs are compared here, each test by its own relation so that
  // no three-way result is formed; everything else out of line.
  // A failed comparison leaves the stack as it was.
#define ZERO_TEST(TAKE, REL)                                            \
  x = sp->sym;                                                          \
  if (LIKELY((x->flags & (SYMF_KIND | SYMF_POINTER)) == SYMF_LONG)) {   \
    --sp;                                                               \
    TAKE(x->value.l REL 0);                                             \
  }                                                                     \
  if ((st = WITH_CMP(compare_slow(x, nullptr, 0, &cmpv)))) goto cmp_failed; \
  --sp;                                                                 \
  TAKE(cmp REL 0)
#define PAIR_TEST(TAKE, ordering, REL)                                       \
  x = (sp - 1)->sym;                                                         \
  y = sp->sym;                                                               \
  if (LIKELY(plain_longs(x, y))) {                                           \
    sp -= 2;                                                                 \
    TAKE(x->value.l REL y->value.l);                                         \
  }                                                                          \
  if ((st = WITH_CMP(compare_slow(x, y, ordering, &cmpv)))) goto cmp_failed; \
  sp -= 2;                                                                   \
  TAKE(cmp REL 0)
#define EQ21_TEST(TAKE)                                                      \
  x = (sp - 1)->sym;                                                         \
  y = sp->sym;                                                               \
  if (LIKELY(plain_longs(x, y))) cmp = x->value.l != y->value.l;             \
  else if ((st = WITH_CMP(compare_slow(x, y, 0, &cmpv)))) goto cmp_failed;  \
  sp -= cmp == 0 ? 2 : 1;                                                    \
  TAKE(cmp == 0)
#define TBGT_TEST(TAKE) ZERO_TEST(TAKE, >)
#define TBLE_TEST(TAKE) ZERO_TEST(TAKE, <=)
#define TBEQ_TEST(TAKE) ZERO_TEST(TAKE, ==)
#define TBNE_TEST(TAKE) ZERO_TEST(TAKE, !=)
#define CBGT_TEST(TAKE) PAIR_TEST(TAKE, 1, >)
#define CBGE_TEST(TAKE) PAIR_TEST(TAKE, 1, >=)
#define CBLT_TEST(TAKE) PAIR_TEST(TAKE, 1, <)
#define CBLE_TEST(TAKE) PAIR_TEST(TAKE, 1, <=)
#define CBEQ_TEST(TAKE) PAIR_TEST(TAKE, 0, ==)
#define CBNE_TEST(TAKE) PAIR_TEST(TAKE, 0, !=)
#define BRA_TEST(TAKE) TAKE(true)
  BRANCH_FAMILY(TBGT, TBGT_TEST)
  BRANCH_FAMILY(TBLE, TBLE_TEST)
  BRANCH_FAMILY(TBEQ, TBEQ_TEST)
  BRANCH_FAMILY(TBNE, TBNE_TEST)
  BRANCH_FAMILY(CBGT, CBGT_TEST)
  BRANCH_FAMILY(CBGE, CBGE_TEST)
  BRANCH_FAMILY(CBLT, CBLT_TEST)
  BRANCH_FAMILY(CBLE, CBLE_TEST)
  BRANCH_FAMILY(CBEQ, CBEQ_TEST)
  BRANCH_FAMILY(CBNE, CBNE_TEST)
  BRANCH_FAMILY(EQ21, EQ21_TEST)
  BRANCH_FAMILY(BRA, BRA_TEST)
#undef TBGT_TEST
#undef TBLE_TEST
#undef TBEQ_TEST
#undef TBNE_TEST
#undef CBGT_TEST
#undef CBGE_TEST
#undef CBLT_TEST
#undef CBLE_TEST
#undef CBEQ_TEST
#undef CBNE_TEST
#undef BRA_TEST
#undef ZERO_TEST
#undef PAIR_TEST
#undef EQ21_TEST

  // Internal runs (mr_fuse.h). Each goes whole only when every instruction
  // of it would take its fast way with ticks to spare; else it runs its
  // first instruction alone and the rest follow as the file gave them.
  // Operands sit where the file put them: a push's at ip, the next
  // instruction's opcode after it, its operands after that.
  // A run takes the ticks of all its instructions at once; when fewer are
  // left, or its values do not allow it, the first takes its own tick
  // alone (and the budget may end before it, as TICK() would end it).
#if defined(__x86_64__)
  // As TICK(): the subtraction's own flags, and the rest out of the way
  // (RUN_SHORT, one for each count and first instruction).
#define RUN_TICKS(N, FIRST)                                                                     \
  do {                                                                                          \
    __asm__ goto("subl $" #N ", %0\n\tjle %l[run_short_" #N "_" #FIRST "]" : "+r"(ticks) : : "cc" \
                 : run_short_##N##_##FIRST);                                                    \
  } while (0)
#else
#define RUN_TICKS(N, FIRST)          \
  do {                               \
    ticks -= N;                      \
    if (UNLIKELY(ticks <= 0)) {      \
      goto run_short_##N##_##FIRST;  \
    }                                \
  } while (0)
#endif
  // The run's ticks are taken and fewer were left: the first instruction
  // takes its own alone, if there was one.
#define RUN_SHORT(N, FIRST)   \
  run_short_##N##_##FIRST :   \
  ticks += N - 1;             \
  if (ticks <= 0) goto unfetch; \
  goto do_##FIRST;
#define RUN_ALONE(N, FIRST) \
  do {                      \
    ticks += N - 1;         \
    goto do_##FIRST;        \
  } while (0)
op_PUSH2:
  RUN_TICKS(2, PUSH);
  if (UNLIKELY(sp + 1 >= stack_limit)) RUN_ALONE(2, PUSH);
  sp[1].sym = VAR16(ip);
  sp[2].sym = VAR16(ip + 3);
  sp += 2;
  ip += 5;
  DISPATCH();
op_PUSH3:
  RUN_TICKS(3, PUSH);
  if (UNLIKELY(sp + 2 >= stack_limit)) RUN_ALONE(3, PUSH);
  sp[1].sym = VAR16(ip);
  sp[2].sym = VAR16(ip + 3);
  sp[3].sym = VAR16(ip + 6);
  sp += 3;
  ip += 8;
  DISPATCH();
  // PUSH x, PUSH y, compare and branch: nothing stays on the stack.
#define PP_CB(NAME, TAKE, REL)                                                          \
  op_PP_##NAME : RUN_TICKS(3, PUSH);                                                    \
  x = VAR16(ip);                                                                        \
  y = VAR16(ip + 3);                                                                    \
  if (UNLIKELY(sp + 1 >= stack_limit || !plain_longs(x, y))) RUN_ALONE(3, PUSH);       \
  ip += 6;                                                                              \
  TAKE(x->value.l REL y->value.l);
#define PP_CB_FAMILY(NAME, REL)      \
  PP_CB(NAME, TAKE_LONG, REL)        \
  PP_CB(F_##NAME, TAKE_FORWARD, REL) \
  PP_CB(B_##NAME, TAKE_BACKWARD, REL)
  PP_CB_FAMILY(CBGT, >)
  PP_CB_FAMILY(CBGE, >=)
  PP_CB_FAMILY(CBLT, <)
  PP_CB_FAMILY(CBLE, <=)
  PP_CB_FAMILY(CBEQ, ==)
  PP_CB_FAMILY(CBNE, !=)
#undef PP_CB_FAMILY
#undef PP_CB
  // PUSH x, a number pushed (PUSHBYTE or PUSHINT, KLEN bytes), compare and
  // branch: nothing stays on the stack.
#define PK_CB(NAME, TAKE, REL, KLEN, K)                                                    \
  op_##NAME : RUN_TICKS(3, PUSH);                                                          \
  x = VAR16(ip);                                                                           \
  if (UNLIKELY(sp + 1 >= stack_limit || (x->flags & (SYMF_KIND | SYMF_POINTER)) != SYMF_LONG)) \
    RUN_ALONE(3, PUSH);                                                                    \
  {                                                                                        \
    int32_t k_ = (K);                                                                      \
    ip += 4 + (KLEN);                                                                      \
    TAKE(x->value.l REL k_);                                                               \
  }
#define PK_CB_FAMILY(P, NAME, REL, KLEN, K)          \
  PK_CB(P##_##NAME, TAKE_LONG, REL, KLEN, K)         \
  PK_CB(P##_F_##NAME, TAKE_FORWARD, REL, KLEN, K)    \
  PK_CB(P##_B_##NAME, TAKE_BACKWARD, REL, KLEN, K)
#define PK_CB_ALL(P, KLEN, K)             \
  PK_CB_FAMILY(P, CBGT, >, KLEN, K)       \
  PK_CB_FAMILY(P, CBGE, >=, KLEN, K)      \
  PK_CB_FAMILY(P, CBLT, <, KLEN, K)       \
  PK_CB_FAMILY(P, CBLE, <=, KLEN, K)      \
  PK_CB_FAMILY(P, CBEQ, ==, KLEN, K)      \
  PK_CB_FAMILY(P, CBNE, !=, KLEN, K)
  PK_CB_ALL(PKB, 1, int32_t(ip[3]))
  PK_CB_ALL(PKI, 2, int32_t(U16(ip + 3)))
#undef PK_CB_ALL
#undef PK_CB_FAMILY
#undef PK_CB
  // A number pushed and the arithmetic on it: T := T op k; with the MOVE
  // after it, S := T op k and both popped.
#define K_OP(NAME, OP, SRC, KLEN, K)                                                             \
  op_##NAME : RUN_TICKS(2, SRC);                                                                 \
  x = sp->sym;                                                                                   \
  if (UNLIKELY(sp >= stack_limit || (x->flags & (SYMF_KIND | SYMF_POINTER)) != SYMF_LONG))       \
    RUN_ALONE(2, SRC);                                                                           \
  {                                                                                              \
    int32_t v_ = const_op<OP>(x->value.l, K);                                                    \
    sp->inline_sym.flags = SYMF_LONG;                                                            \
    sp->inline_sym.value.l = v_;                                                                 \
    sp->sym = &sp->inline_sym;                                                                   \
    ip += KLEN + 1;                                                                              \
    DISPATCH();                                                                                  \
  }                                                                                              \
  op_##NAME##_MOVE : RUN_TICKS(3, SRC);                                                          \
  x = sp->sym;                                                                                   \
  y = (sp - 1)->sym;                                                                             \
  if (UNLIKELY(sp >= stack_limit || !plain_longs(x, y))) RUN_ALONE(3, SRC);                     \
  {                                                                                              \
    int32_t v_ = const_op<OP>(x->value.l, K);                                                    \
    cpu.str_top = cpu.adr_top->saved_string_top;                                                 \
    y->value.l = v_;                                                                             \
    sp -= 2;                                                                                     \
    ip += KLEN + 2;                                                                              \
    DISPATCH();                                                                                  \
  }
#define K_FAMILY(P, SRC, KLEN, K)    \
  K_OP(P##_ADD, A_ADD, SRC, KLEN, K) \
  K_OP(P##_SUB, A_SUB, SRC, KLEN, K) \
  K_OP(P##_MUL, A_MUL, SRC, KLEN, K) \
  K_OP(P##_DIV, A_DIV, SRC, KLEN, K) \
  K_OP(P##_MOD, A_MOD, SRC, KLEN, K)
  K_FAMILY(KB, PUSHBYTE, 1, int32_t(*ip))
  K_FAMILY(KI, PUSHINT, 2, int32_t(U16(ip)))
  K_FAMILY(KL, PUSHLONG, 4, int32_t(U32(ip)))
  RUN_SHORT(2, PUSH)
  RUN_SHORT(3, PUSH)
  RUN_SHORT(2, PUSHBYTE)
  RUN_SHORT(3, PUSHBYTE)
  RUN_SHORT(2, PUSHINT)
  RUN_SHORT(3, PUSHINT)
  RUN_SHORT(2, PUSHLONG)
  RUN_SHORT(3, PUSHLONG)
#undef RUN_SHORT
#undef K_FAMILY
#undef K_OP
#undef RUN_TICKS
#undef RUN_ALONE
#undef TAKE_LONG
#undef TAKE_FORWARD
#undef TAKE_BACKWARD
#undef BRANCH_FAMILY

  // 4GL calls: a frame, then the callee's entry instruction binds.
op_F_JSR: TICK();
  form = *ip++;
  goto forward_call;
op_F_JSR_P: TICK();
  form = *ip++;
  op = 1;
  goto forward_call_p;
  // The calls the load found to enter a SUB_TEXT entry of no more
  // parameters than they pass (MR_FUSED_CALLS).
op_F_JSR_V: TICK();
  form = *ip++;
  op = 0;
  target = ip + U16(ip);
  goto call_verified;
op_F_JSR_PV: TICK();
  form = *ip++;
  op = 1;
  target = ip + U16(ip);
  goto call_verified;
op_B_JSR_V: TICK();
  form = *ip++;
  op = 0;
  target = ip - U16(ip);
  goto call_verified;
op_B_JSR_PV: TICK();
  form = *ip++;
  op = 1;
  target = ip - U16(ip);
  goto call_verified;
op_F_JSR_0: TICK();
  form = 0;
forward_call:
  op = 0;
forward_call_p:
  target = ip + U16(ip);
  goto call;
op_F_JSR_0P: TICK();
  form = 0;
  op = 1;
  goto forward_call_p;
op_B_JSR: TICK();
  form = *ip++;
  op = 0;
  goto backward_call;
op_B_JSR_P: TICK();
  form = *ip++;
  op = 1;
  goto backward_call;
op_B_JSR_0: TICK();
  form = 0;
  op = 0;
  goto backward_call;
op_B_JSR_0P: TICK();
  form = 0;
  op = 1;
backward_call:
  target = ip - U16(ip);
  goto call;
op_I_JSR: TICK();
  form = *ip++;
  op = 0;
  goto indirect_call;
op_I_JSR_P: TICK();
  form = *ip++;
  op = 1;
  goto indirect_call;
op_I_JSR_0: TICK();
  form = 0;
  op = 0;
  goto indirect_call;
op_I_JSR_0P: TICK();
  form = 0;
  op = 1;
indirect_call:
  x = VAR16(ip);
  target = indirect_target_slow(x);
  if (!target) {
    SAVE();
    process_fatal_error("Illegal call target in '%s'", process_name());
    ip += 2;
    goto after_fatal;
  }
  goto call;
op_S_JSR: TICK();
  form = *ip++;
  op = 0;
  goto symbol_call;
op_S_JSR_P: TICK();
  form = *ip++;
  op = 1;
  goto symbol_call;
op_S_JSR_0: TICK();
  form = 0;
  op = 0;
  goto symbol_call;
op_S_JSR_0P: TICK();
  form = 0;
  op = 1;
symbol_call:
  if (proces_header && proces_header->r60_mode) goto indirect_call;
  {
    function_symbol* f = &cpu.functions[U16(ip)];
    if (f->flags & SYMF_EXTERN) {
      SAVE();
      int linked = link_dll_function(f);
      CALLED();
      if (linked != 0 || !f->code) {
        ip += 2;  // the fatal error was reported; the call does not happen
        goto after_fatal;
      }
      vars = reinterpret_cast<symbol**>(cpu.variables);
    }
    target = f->code;
    if (!target) {
      SAVE();
      process_fatal_error("Function '%s' has no code in '%s'", f->name ? f->name : "", process_name());
      ip += 2;
      goto after_fatal;
    }
  }
  // The frame of a call: argc form, pop_result op, the return after ip.
#define PUSH_FRAME(fsym_)                        \
  do {                                           \
    cpu.adr_top = fr;                            \
    fr->ret_callback = nullptr;                  \
    fr->argc = static_cast<uint8_t>(form);       \
    fr->pop_result = static_cast<uint8_t>(op);   \
    fr->return_ip = ip;                          \
    fr->call_target = target;                    \
    fr->fsym = (fsym_);                          \
  } while (0)
call : {
  // The short call: the frame and the callee's entry at once, taking both
  // ticks, when the entry would take sub_text_fast's way (its decoded
  // record says which parameters to bind). A parameter of another kind
  // goes on in the entry's slow part from there, as when sub_text_fast
  // gives up. A call that the load found to enter a SUB_TEXT entry of no
  // more parameters than it passes comes in at call_verified, past the
  // tests of both. The debug loop takes the general way.
  adres_frame* fr;
  function_symbol* f;
  fr = cpu.adr_top + 1;
  if (DEBUG || *target != OP_SUB_TEXT) goto general_call;
  f = &cpu.functions[U16(target + 5)];
  if (f->entry.nparams > uint32_t(form)) goto general_call;
  goto short_call;
call_verified:
  fr = cpu.adr_top + 1;
  if (DEBUG) goto general_call;
  f = &cpu.functions[U16(target + 5)];
short_call:
  if (ticks > 1 && f->entry.fast && function_activations(f) == 0 &&
      !((dbg_flags & (DBG_dbgflow | DBG_dbgsym | DBG_dbgobj)) | (cpu.flags & CPUF_PROFILE)) &&
      fr - cpu.adr_base < ADRES_STACK_USABLE) {
    --ticks;
    PUSH_FRAME(f);
    fr->saved_symbol_top = sp;
    fr->saved_string_top = cpu.str_top;
    fr->link = cpu.link;
    const symbol_stack_entry* arg = sp + 1 - form;
    for (uint32_t i = 0, n = f->entry.nparams; i < n; i++) {
      symbol* param = vars[f->entry.params[i]];
      const symbol* a = arg[i].sym;
      if (UNLIKELY(!plain_longs(param, a))) {
        fr->fsym = nullptr;
        ext = i;
        ip = target + 1;
        goto entry_slow;
      }
      param->value.l = a->value.l;
    }
    ++function_activations(f);
    ip = target + 7;
    DISPATCH();
  }
general_call:
  if (fr - cpu.adr_base >= ADRES_STACK_USABLE) {
    SAVE();
    process_fatal_error("adres_stack overflow entries > %d\n", ADRES_STACK_USABLE);
    CALLED();
    if (fr - cpu.adr_base >= ADRES_STACK_FRAMES) {  // no slot left at all
      ip += 2;
      goto after_fatal;
    }
  }
  PUSH_FRAME(nullptr);
  ip = target;
  DISPATCH();
}
#undef PUSH_FRAME

  // Built-ins: form = argument count, op = the instruction's length.
#define BUILTIN_CALL(NAME, index, count, len, pop) \
  op_##NAME : TICK(); ext = (index);                        \
  form = (count);                                  \
  op = (len);                                      \
  popres = (pop);                                  \
  goto builtin;
  BUILTIN_CALL(JSR, U16(ip), ip[2], 4, false)
  BUILTIN_CALL(JSR_0, U16(ip), 0, 3, false)
  BUILTIN_CALL(JSR_P, U16(ip), ip[2], 4, true)
  BUILTIN_CALL(JSR_0P, U16(ip), 0, 3, true)
  BUILTIN_CALL(JSR_B, ip[0], ip[1], 3, false)
  BUILTIN_CALL(JSR_0_B, ip[0], 0, 2, false)
  BUILTIN_CALL(JSR_P_B, ip[0], ip[1], 3, true)
  BUILTIN_CALL(JSR_0P_B, ip[0], 0, 2, true)
#undef BUILTIN_CALL
builtin : {
  if (form == 0 && sp >= stack_limit && !stack_grow(sp)) goto stack_overflow;
  cpu.call_ip = ip - 1;  // where a retry point sends the process back to
  ip += op - 1;
  SAVE();
  if constexpr (DEBUG) {
    if (cpu_st.dbg_trap && proces_header) mr_dbg_reset_state(proces_header);
    if (dbg_flags & DBG_dbgfun) mr_dbg_trace_function_call(form, mr_opt.trace_level, 0, 0);
  }
  bool repeat;
  symbol_stack_entry* after = builtin_call(ext, uint32_t(form), popres, sp, &repeat);
  cpu.call_ip = nullptr;
  if constexpr (DEBUG) {
    if (dbg_flags & DBG_dbgfun) mr_dbg_trace_function_call(form, mr_opt.trace_level, 1, 1);
  }
  CALLED();
  if (cpu.flags & CPUF_REGS_REPLACED) goto after_fatal;
  vars = reinterpret_cast<symbol**>(cpu.variables);
  if (repeat) ip -= op;
  sp = after;
  DISPATCH();
}

op_SUB_LINK : TICK(); {
  SAVE();
  const uint8_t* next = sub_link_slow(ip - 1, sp);
  CALLED();
  if (!next) goto tail;
  ip = next;
  goto after_fatal;
}

op_RET: TICK();
  if constexpr (!DEBUG) {
    const uint8_t* to = nullptr;
    bool moved = false;
    if (symbol_stack_entry* after = ret_fast(sp, &to, ticks > 1, &moved)) {
      if (moved) --ticks;
      sp = after;
      ip = to;
      DISPATCH();
    }
  }
  SAVE();
  st = ret_slow();
  CALLED();
  if (st == 1) goto tail;
  LOAD();
  if (st == 2) goto after_fatal;
  DISPATCH();

op_LINE: TICK();
  cpu.line = int32_t(U16(ip));
  if constexpr (DEBUG) {
    if (mr_opt.trace_level >= 3 && (dbg_flags & DBG_dbgfun)) {
      const uint8_t* c = cpu.pool_start + U24(ip + 2);
      log_printf("        : #%5.5d %.*s\n", cpu.line, int32_t(U16(c)), reinterpret_cast<const char*>(c + 2));
    }
  }
  // The hook's first test is here: with the debugger switched off a LINE
  // costs what it costs without a display server.
  if (mr_opt.ds_present && !mr_res.disable_debugger) {
    const uint8_t* c = cpu.pool_start + U24(ip + 2);
    ip += 5;
    SAVE();
    int took = mr_dbg_debug_line(cpu.line, reinterpret_cast<const char*>(c + 2), int32_t(U16(c)));
    LOAD();
    if (took) {
      if (cpu.flags & CPU_ENTRY) {
        cpu.flags &= ~CPU_ENTRY;
        ip -= 6;
      }
      if (cpu.ticks == 0) cpu_st.skip_bonus_check = 1;
    }
    DISPATCH();
  }
  ip += 5;
  DISPATCH();

op_BASE: TICK();
  // A variable whose data lie behind its value word takes only an address
  // (a number there would be followed as one) with room for what it
  // declares.
  if (UNLIKELY(((sp - 1)->sym->flags & SYMF_BEHIND) && !base_slow((sp - 1)->sym, sp->sym))) {
    SAVE();
    process_fatal_error("Illegal operand for BASE in '%s'", process_name());
    sp -= 2;
    goto after_fatal;
  }
  (sp - 1)->sym->value.p = sp->sym->value.p;
  sp -= 2;
  DISPATCH();

op_SWITCH_T : TICK(); {
  SAVE();
  const uint8_t* to = WITH_SP(switch_slow(ip, vars, &spv));
  CALLED();
  if (!to) {
    if (cpu.flags & CPUF_FATAL_PENDING) goto tail;
    goto after_fatal;
  }
  ip = to;
  DISPATCH();
}
op_SUB_TEXT : TICK(); {
  ext = 0;  // the first parameter still to bind
  if constexpr (!DEBUG) {
    if (sub_text_fast(ip - 1, sp, vars, &ext)) {
      ip += 6;
      DISPATCH();
    }
  }
entry_slow:
  __attribute__((unused));
  SAVE();
  const uint8_t* body = sub_text_slow(ip - 1, sp, ext);
  CALLED();
  if (!body) goto tail;
  ip = body;
  if constexpr (DEBUG)
    if (dbg_flags & DBG_dbgstack) mr_dbg_print_stack_trace(-1, 0);
  if (dbg_flags & DBG_dbgflow) flow_trace_slow();
  goto after_fatal;
}
op_LAST:
op_PUSH_PR:
op_invalid: TICK();
  goto tail;

stack_overflow:
  SAVE();
  if constexpr (DEBUG) {
    // the push would have reached one entry past the stack; it stays on the last
    process_fatal_error("%d: Symbol stack overflow %d\n", proces_header ? proces_header->pid : 0, SYMBOL_STACK_ENTRIES);
    CALLED();
    goto tail;
  }
  process_fatal_error("Symbol stack overflow: more than %d entries in '%s'", SYMBOL_STACK_ENTRIES, process_name());
  goto after_fatal;

null_pointer:
  cpu.flags |= CPUF_FATAL_PENDING;
  goto tail;

cmp_failed:
  if (st == CMP_NULL) goto null_pointer;
  SAVE();
  process_fatal_error("Illegal operand for compare in '%s'", process_name());
  goto after_fatal;

op_failed:
  SAVE();
  if (st == ST_NULL) goto null_pointer;
  if (st == ST_FAULT) float_fault_slow();
  if (st == ST_NOT_NUMBER) {
    process_fatal_error("Illegal operand for arithmetic in '%s'", process_name());
    goto after_fatal;
  }
  if (st == ST_NOT_STRING) {
    process_fatal_error("CAT: argument is not a string in '%s'", process_name());
    goto after_fatal;
  }
  process_fatal_error("String stack overflow: more than %d bytes in '%s'", STRING_STACK_SIZE, process_name());
after_fatal:
  // The fatal error may have replaced the registers (debugger error point).
  if (cpu.flags & CPUF_REGS_REPLACED) LOAD();
  else CALLED();
  DISPATCH();

unfetch:
  __attribute__((unused));
  --ip;
tail:
  cpu.ticks = ticks;
  if (cpu.flags & CPUF_LIBCALL_RETURN) {
    cpu.flags &= ~CPUF_LIBCALL_RETURN;
    adres_frame* f = cpu.adr_top;
    f->return_ip = ip - 2;
    if (cpu.sym_top != sp) f->pop_result++;
    sp += f->pop_result + f->argc - 1;
    ip = cpu.ip;
    if constexpr (DEBUG)
      if (dbg_flags & DBG_dbgstack) mr_dbg_print_stack_trace(-1, 0);
    if (dbg_flags & DBG_dbgflow) flow_trace_slow();
    cpu.ticks = -2;
  }
  if (cpu.flags & CPUF_FATAL_PENDING) {
    cpu.flags &= ~CPUF_FATAL_PENDING;
    SAVE_REGS();
    process_fatal_error("Use of NULL pointer on '%s'", "");
  }
  if (cpu_st.skip_bonus_check) cpu_st.skip_bonus_check = 0;
  else if (cpu_st.bonus_timeout_warning >= 1 && cpu_st.bonus_timeout_warning <= 3) bonus_check_slow();
  if (cpu.flags & CPUF_REGS_REPLACED) cpu.flags &= ~CPUF_REGS_REPLACED;
  else SAVE_REGS();
  if (cpu.flags & CPUF_LEAVE) {
    cpu.flags &= ~CPUF_LEAVE;
    cpu.ticks = -3;
  }
  if (mr_sys_scheduler()) return;
  LOAD();
  DISPATCH();
#undef LOAD
#undef SAVE_REGS
#undef SAVE
#undef CALLED
#undef WITH_SP
#undef WITH_CMP
#undef DISPATCH
#undef PUSH_ENTRY
#undef PUSH_LONG
#undef CHECK
#undef VAR16
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

template <bool DEBUG>
static void run_protected() {
  cpu_st.skip_bonus_check = 0;
  for (;;) {
    try {
      run_loop<DEBUG>();
      debug_loop = false;
      return;
    } catch (const cpu_jump&) {
      // back at the jump point: go on with the registers the fatal error left
    }
  }
}

void cpu_run() { run_protected<false>(); }
void cpu_debug_run() { run_protected<true>(); }
