// Memory-block built-ins: storage of a run-time size for BASED variables,
// copying, filling and comparing the storage of variables, stepping a BASED
// variable through memory and a few symbol properties.
//
// Blocks come from the current process's pool, so they go with the process.
// Only blocks that alloc.mem made (share_block_owned) are grown or freed: a
// BASED variable laid over borrowed storage keeps its owner's memory.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "builtins/bi_builtins.h"
#include "builtins/bi_mem_int.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_share.h"

namespace {

// These bits combine into the type codes that type_of extracts: a base type alone, with T_P for
// storage reached through a pointer, or with T_A for an array.
constexpr uint32_t T_L = SYMF_LONG, T_D = SYMF_DOUBLE, T_S = SYMF_STRING, T_P = SYMF_POINTER, T_A = SYMF_ARRAY;
constexpr int32_t ALLOC_MAX = 0x1E00000;

uint32_t type_of(const symbol* s) { return s->flags & 31; }
// Accepts one base type, alone or with either T_P or T_A, but not both. cmp.mem passes the union
// of two types, so a long against a string fails here too.
bool supported(uint32_t t) {
  switch (t) {
    case T_L: case T_D: case T_S: case T_L | T_P: case T_D | T_P: case T_S | T_P: case T_L | T_A: case T_D | T_A:
    case T_S | T_A: return true;
    default: return false;
  }
}
const char* sym_name(const symbol* s) { return s->name ? s->name : ""; }
int32_t elem_bytes(uint32_t flags) { return (flags & T_L) ? 4 : (flags & T_D) ? 8 : 1; }
int32_t span(const symbol* s) {
  if (!s->value.p || !s->data_end) return 0;
  return static_cast<int32_t>(static_cast<const char*>(s->data_end) - static_cast<const char*>(s->value.p));
}

int bi_alloc_mem(int argc) {
  if (argc < 1) {
    process_fatal_error("Program error in alloc memory sym '%s'", "");
    ret_lval(-1);
    return 0;
  }
  symbol* s = arg(0);
  int n = argc - 1;
  // There must be one count per declared dimension, and at most 8 because counts has 8 slots. An
  // array also needs dims.pairs, since bi_fill_dims writes the pairs just below that pointer.
  if (!(s->flags & SYMF_BASED) || n != s->ndims || n > 8 || (n > 0 && (s->flags & T_A) && !s->dims.pairs)) {
    process_fatal_error("Program error in alloc memory sym '%s'", sym_name(s));
    ret_lval(-1);
    return 0;
  }
  int32_t counts[8] = {};
  for (int i = 0; i < n; i++) counts[i] = get_lval_arg(arg(i + 1));
  // Only the last count is scaled, as it is the string length: with a factor of 4, a length of 10
  // becomes 40 bytes.
  if ((s->flags & SYMF_TSS_STRING) && n > 0) counts[n - 1] *= obj_st.tss_factor;
  int64_t bytes;
  if (s->flags & T_A) {
    for (int i = 0; i < n; i++)
      if (counts[i] < 0) counts[i] = 0;
    // For a string array with counts 3 and 10 the product is 30 bytes and size becomes 10, the
    // length of one string. For a long array with counts 3 and 4, size becomes 12 elements and
    // bytes 48.
    int64_t product = n > 0 ? bi_fill_dims(s, counts, n) : 0;
    bytes = product * elem_bytes(s->flags);
    if (s->flags & T_S)
      s->size = counts[n - 1];
    else
      s->size = static_cast<int32_t>(product);
  } else if (s->flags & T_S) {
    bytes = counts[n - 1];
  } else {
    bytes = elem_bytes(s->flags);
  }
  // Passing ALLOC_MAX only sends the message; the request is refused below 1 byte or within 64
  // bytes of INT32_MAX.
  if (bytes < 1 || bytes > ALLOC_MAX) {
    char text[512];
    snprintf(text, sizeof text, "nuk_alloc_mem: sym '%s', i = %d\n", sym_name(s), static_cast<int32_t>(bytes));
    mr_ds_send_message(proces_header ? proces_header->pid : 0, 4, text);
    // No storage of no bytes (or of more than a block can hold): the
    // variable keeps what it had.
    if (bytes < 1 || bytes > INT32_MAX - 64) {
      ret_lval(-1);
      return 0;
    }
  }
  int32_t size = static_cast<int32_t>(bytes);
  void* old = s->value.p;
  bool own = share_block_owned(proces_header, old);
  char* block;
  int32_t old_bytes = 0;
  if (own) {
    old_bytes = span(s);
    block = static_cast<char*>(mal_realloc(old, size));
    // The ownership record is kept by address, so it must follow a block that moved. Otherwise a
    // later alloc.mem or free.mem would take the new block for borrowed storage.
    if (block != old) {
      share_block_forget(old);
      share_block_note(proces_header, block);
    }
    // Only the added tail is blanked, so the old text survives: growing from 10 to 30 bytes blanks
    // bytes 10 to 29.
    if ((s->flags & T_S) && size > old_bytes) memset(block + old_bytes, ' ', static_cast<size_t>(size - old_bytes));
  } else {
    block = static_cast<char*>(proc_malloc_freeable(size));
    if (!block) {
      ret_lval(-1);
      return 0;
    }
    share_block_note(proces_header, block);
    if (s->flags & T_S) memset(block, ' ', static_cast<size_t>(size));
  }
  share_forget_symbol(s);
  s->value.p = block;
  // A plain string holds its address twice, in value.p and dims.data. Whatever changes one must
  // change the other, as free.mem, base.next and nullify.symbol also do.
  if ((s->flags & T_S) && !(s->flags & T_A)) {
    s->size = size;
    s->dims.data = block;
  }
  // span and base.next take this as the limit of the storage, so it must be set whenever the block
  // changes.
  s->data_end = block + size;
  if (dbg_flags & DBG_dbgfun) {
    if (own)
      log_printf("alloc.mem:\t%p [size %8d] realloc of %p (%s)\n", static_cast<void*>(block), size, old, sym_name(s));
    else
      log_printf("alloc.mem:\t%p [size %8d] (%s)\n", static_cast<void*>(block), size, sym_name(s));
  }
  ret_lval(0);
  return 0;
}

int bi_free_mem(int argc) {
  if (argc < 1) return 0;
  symbol* s = arg(0);
  // A variable without storage is ignored, which makes a second free.mem on the same variable do
  // nothing.
  if (!(s->flags & SYMF_BASED) || !s->value.p) return 0;
  if (dbg_flags & DBG_dbgfun) log_printf("free.mem:\t%p (%s)\n", s->value.p, sym_name(s));
  // Borrowed storage (at.base, base.extern) is its owner's: only let go.
  if (share_block_owned(proces_header, s->value.p)) {
    share_block_forget(s->value.p);
    mal_free(s->value.p);
  }
  share_forget_symbol(s);
  s->value.p = nullptr;
  if ((s->flags & T_S) && !(s->flags & T_A)) s->dims.data = nullptr;
  s->data_end = nullptr;
  return 0;
}

// The byte span of one side of copy.mem: -2 for an unsupported type.
int32_t copy_span(const symbol* s, bool counted) {
  switch (type_of(s)) {
    case T_S: return s->size;
    // With a count, a pointer string may use all the storage up to data_end; without one, only its
    // declared size.
    case T_S | T_P: return counted ? span(s) : s->size;
    case T_L | T_P: case T_D | T_P: case T_L | T_A: case T_D | T_A: case T_S | T_A: return span(s);
    default: return -2;
  }
}

int bi_copy_mem(int argc) {
  if (argc < 2) {
    ret_lval(-1);
    return 0;
  }
  symbol* dst = arg(0);
  symbol* src = arg(1);
  bool counted = argc > 2;
  int32_t count = counted ? get_lval_arg(arg(2)) : 0;
  // Only the base types must agree here, so an array can be copied to pointer storage of the same
  // base type.
  if ((src->flags & 7) != (dst->flags & 7)) {
    process_fatal_error("copy.mem type mismatch - src 0%o != dst 0%o", src->flags & 7, dst->flags & 7);
    ret_lval(-1);
    return 0;
  }
  uint32_t t = type_of(dst);
  // Single values go through ordinary assignment. The destination's type decides this, and for a
  // plain long or double any count is ignored.
  if (t == T_L || t == T_D || (!counted && (t == (T_L | T_P) || t == (T_D | T_P)))) {
    assign_value(dst, src);
    ret_lval(0);
    return 0;
  }
  int32_t ds = copy_span(dst, counted), ss = copy_span(src, counted);
  if (ds == -2 || ss == -2) {
    process_fatal_error("copy.mem not support flag\n");
    ret_lval(-1);
    return 0;
  }
  if (!dst->value.p || !src->value.p) {
    report_zero_pointer(dst->value.p ? src : dst, "copy.mem");
    ret_lval(-1);
    return 0;
  }
  int32_t n = ds < ss ? ds : ss;
  if (counted) {
    // The count is in elements, and the product is 64-bit so that a large count cannot overflow.
    // With 40 and 100 bytes on the two sides and a count of 5 longs, 20 bytes are copied. A
    // negative count makes n negative and ends in the error below.
    int64_t want = static_cast<int64_t>(count) * elem_bytes(src->flags);
    if (want < n) n = static_cast<int32_t>(want);
  }
  if (n < 0) {
    process_fatal_error("copy.mem of %d bytes\n", n);
    ret_lval(-1);
    return 0;
  }
  // memmove is needed because two variables may lie over the same storage and overlap.
  memmove(dst->value.p, src->value.p, static_cast<size_t>(n));
  ret_lval(0);
  return 0;
}

int bi_set_mem(int argc) {
  if (argc < 2) {
    ret_lval(-1);
    return 0;
  }
  symbol* dst = arg(0);
  symbol* val = arg(1);
  bool counted = argc > 2;
  int32_t count = counted ? get_lval_arg(arg(2)) : 0;
  // A count of zero or less succeeds without touching anything, even before the type is checked.
  if (counted && count <= 0) {
    ret_lval(0);
    return 0;
  }
  uint32_t t = type_of(dst);
  if (t == T_L || t == T_D || (!counted && (t == (T_L | T_P) || t == (T_D | T_P)))) {
    assign_value(dst, val);
    ret_lval(0);
    return 0;
  }
  if (!supported(t)) {
    process_fatal_error("set.mem not support flag\n");
    ret_lval(-1);
    return 0;
  }
  if (!dst->value.p) {
    report_zero_pointer(dst, "set.mem");
    ret_lval(-1);
    return 0;
  }
  if (t & T_S) {
    char pattern[256];
    if (acc_sval(val, pattern, sizeof pattern, 2, "set.mem") < 0) {
      ret_lval(-1);
      return 0;
    }
    size_t plen = strlen(pattern);
    // An empty pattern still fills: with zero bytes for a SYMF_FIXED destination, with blanks
    // otherwise.
    if (plen == 0) {
      pattern[0] = (dst->flags & SYMF_FIXED) ? 0 : ' ';
      plen = 1;
    }
    int32_t room = (t == (T_S | T_P) && counted) ? span(dst) : symbol_data_size(dst);
    if (t == (T_S | T_P) && !counted) room = dst->size;
    // The count is in copies of the pattern, not bytes, and only whole copies are written. A
    // 3-byte pattern in 10 bytes of room goes in 3 times, and the tenth byte keeps its value.
    int64_t fit = room / static_cast<int64_t>(plen);
    int64_t copies = counted && count < fit ? count : fit;
    char* p = dst->value.s;
    if (plen == 1)
      memset(p, pattern[0], static_cast<size_t>(copies));
    else
      for (int64_t i = 0; i < copies; i++) memcpy(p + i * static_cast<int64_t>(plen), pattern, plen);
    ret_lval(0);
    return 0;
  }
  // Long or double pointers and arrays: the value into the elements.
  int32_t elems = (t & T_A) ? dst->size : span(dst) / elem_bytes(dst->flags);
  // The count can lower the number of elements but never raise it past the storage.
  if (counted && count < elems) elems = count;
  if (t & T_L) {
    int32_t v = get_lval_arg(val);
    for (int32_t i = 0; i < elems; i++) dst->value.lp[i] = v;
  } else {
    double v = get_dval_arg(val);
    for (int32_t i = 0; i < elems; i++) dst->value.dp[i] = v;
  }
  ret_lval(0);
  return 0;
}

int bi_cmp_mem(int argc) {
  if (argc < 2) {
    // Failures return 1, the same answer as a first operand that compares greater.
    ret_lval(1);
    return 0;
  }
  symbol* a = arg(0);
  symbol* b = arg(1);
  bool counted = argc > 2;
  int32_t count = counted ? get_lval_arg(arg(2)) : 0;
  uint32_t ta = type_of(a), tb = type_of(b), t = ta | tb;
  if (!supported(t)) {
    process_fatal_error("cmp.mem not support flag\n");
    ret_lval(1);
    return 0;
  }
  if ((ta & T_A) != (tb & T_A)) {
    ret_lval(1);
    return 0;
  }
  bool same_ptr = (ta & T_P) == (tb & T_P);
  // Values are compared unless both sides are pointers and a count is given. This path tells only
  // equal (0) from different (1), with no order.
  if (t == T_L || (t == (T_L | T_P) && (!counted || !same_ptr))) {
    ret_lval(get_lval_arg(a) == get_lval_arg(b) ? 0 : 1);
    return 0;
  }
  if (t == T_D || (t == (T_D | T_P) && (!counted || !same_ptr))) {
    ret_lval(get_dval_arg(a) == get_dval_arg(b) ? 0 : 1);
    return 0;
  }
  if (!a->value.p || !b->value.p) {
    report_zero_pointer(a->value.p ? b : a, "cmp.mem");
    ret_lval(1);
    return 0;
  }
  int64_t n;
  if (t & T_S) {
    if (t & T_A) {
      n = std::min(symbol_data_size(a), symbol_data_size(b));
    } else {
      // The shorter string sets the length, and the rest of the longer one is ignored: sizes 3 and
      // 6 compare 3 bytes.
      n = std::min(a->size, b->size);
      if (t == (T_S | T_P) && counted && same_ptr) n = std::min<int64_t>(n, std::min(span(a), span(b)));
    }
    if (counted && count < n) n = count;
  } else {
    int64_t elems = (t & T_A) ? std::min(a->size, b->size)
                              : std::min(span(a), span(b)) / elem_bytes(t);
    if (counted && count < elems) elems = count;
    n = elems * elem_bytes(t);
  }
  // A negative count therefore compares nothing and yields 0, equal.
  if (n < 0) n = 0;
  const auto* pa = static_cast<const unsigned char*>(a->value.p);
  const auto* pb = static_cast<const unsigned char*>(b->value.p);
  int r = 0;
  for (int64_t i = 0; i < n; i++)
    if (pa[i] != pb[i]) {
      // The sign comes from the first differing unsigned byte. For longs and doubles it follows
      // their layout in memory, not their numeric order.
      r = pa[i] < pb[i] ? -1 : 1;
      break;
    }
  ret_lval(r);
  return 0;
}

int bi_base_next(int argc) {
  if (argc < 1) return 0;
  symbol* s = arg(0);
  int32_t n = argc > 1 ? get_lval_arg(arg(1)) : 1;
  if (!s->value.p) {
    report_zero_pointer(s, "base.next");
    return 0;
  }
  int64_t step = (s->flags & T_L) ? 4 : (s->flags & T_D) ? 8 : s->size;
  // Stepping past the end of the storage is allowed (a loop steps once too
  // far), but then the variable has no storage: its next use is a zero
  // pointer error instead of a read beyond the end.
  uintptr_t at = reinterpret_cast<uintptr_t>(s->value.p), end = reinterpret_cast<uintptr_t>(s->data_end);
  int64_t move = step * n, declared = symbol_any_data_size(s);
  // The whole declared size must fit after the move. A 10-byte string at offset 10 of 30 bytes can
  // step once, to offset 20; the next step clears the pointer. Without data_end no limit is
  // applied.
  bool inside = !s->data_end || (move <= int64_t(end - at) && move + declared <= int64_t(end - at));
  s->value.p = inside ? reinterpret_cast<void*>(at + uintptr_t(move)) : nullptr;
  if ((s->flags & T_S) && !(s->flags & T_A)) s->dims.data = s->value.s;
  return 0;
}

int bi_not_fixed(int argc) {
  if (argc >= 1) arg(0)->flags |= SYMF_NOT_FIXED;
  return 0;
}

int bi_nullify_symbol(int argc) {
  if (argc < 1) return 0;
  symbol* s = arg(0);
  share_forget_symbol(s);
  // Only the variable lets go: unlike free.mem, this does not release the block, and it works on
  // variables that are not BASED.
  s->value.p = nullptr;
  if ((s->flags & T_S) && !(s->flags & T_A)) s->dims.data = nullptr;
  return 0;
}

int bi_array_info(int argc) {
  if (argc < 3) return 0;
  symbol* a = arg(0);
  // The number of dimensions is stored before the checks on the result array, so it is set even
  // when those fail.
  put_lval(arg(1), a->ndims);
  symbol* info = arg(2);
  if (!(info->flags & T_A) || !(info->flags & T_L)) {
    process_fatal_error("array.info() variable '%s' must be a long array",
                        info->name && info->name[0] ? info->name : "<no name>");
    return 0;
  }
  if (!info->value.p) {
    report_zero_pointer(info, "array.info");
    return 0;
  }
  int32_t room = info->size;
  int32_t* out = info->value.lp;
  for (int i = 0; i < 4 && i < room; i++) out[i] = 0;
  // A variable without storage reports the zeros just written.
  if (!a->value.p && (a->flags & (T_S | T_P | T_A))) return 0;
  auto put = [&](int i, int32_t v) {
    if (i < room) out[i] = v;
  };
  if ((a->flags & T_A) && a->dims.pairs) {
    const int32_t* pairs = a->dims.pairs - 2 * a->ndims;
    if (a->flags & T_S) {
      // String arrays report the string length first, then the other counts: dimensions 3 and 10
      // give 10, 3. Numeric arrays keep the declared order.
      put(0, pairs[2 * (a->ndims - 1) + 1]);
      for (int k = 0; k + 1 < a->ndims; k++) put(k + 1, pairs[2 * k + 1]);
    } else {
      for (int k = 0; k < a->ndims; k++) put(k, pairs[2 * k + 1]);
    }
  } else if (a->flags & T_S) {
    put(0, a->size);
  }
  return 0;
}

}  // namespace

// Fills ndims pairs below s->dims.pairs from counts (first dimension
// first); the product of the counts.
int64_t bi_fill_dims(symbol* s, const int32_t* counts, int n) {
  // dims.pairs points just past the last pair, and each pair holds a stride and a count. Counts 2,
  // 3, 4 get strides 12, 4, 1 and return 24; a zero count makes the product 0, which alloc.mem
  // refuses.
  int32_t* base = s->dims.pairs - 2 * n;
  int64_t stride = 1;
  for (int i = n - 1; i >= 0; i--) {
    base[2 * i] = static_cast<int32_t>(stride);
    base[2 * i + 1] = counts[i];
    stride *= counts[i];
  }
  return stride;
}

// The extern is needed because a const array at namespace scope would otherwise be local to this
// source. The null pair marks the end of the table.
extern const builtin_impl bi_mem_builtins[] = {
    {"alloc.mem", bi_alloc_mem},     {"free.mem", bi_free_mem},   {"copy.mem", bi_copy_mem},
    {"set.mem", bi_set_mem},         {"cmp.mem", bi_cmp_mem},     {"base.next", bi_base_next},
    {"not.fixed", bi_not_fixed},     {"nullify.symbol", bi_nullify_symbol}, {"array.info", bi_array_info},
    {nullptr, nullptr},
};
