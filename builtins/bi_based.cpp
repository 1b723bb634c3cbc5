// Variables over other storage and new symbols: base.extern shares the
// storage of a named variable of another 4GL process, at.base lays a BASED
// variable over part of an array or string (of this process or another),
// create.new.symbol makes a named variable of the running process.
//
// All 4GL processes live in this one thread, so another process's symbol
// hash and storage are read directly. Storage borrowed from another process
// is noted (share_note): when that process ends the borrower is cleared and
// its next use is a "Zero pointer" error, never a read of freed memory.
#include <cstdio>
#include <cstring>

#include "builtins/bi_builtins.h"
#include "builtins/bi_mem_int.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_share.h"

namespace {

constexpr uint32_t BEHIND = SYMF_STRING | SYMF_POINTER | SYMF_ARRAY;
constexpr int MAX_LIST = 4;

hash_table* symbols_of(process_record* p) { return p == proces_header ? cpu.symbols : p->regs.symbols; }

// The named variable of process pid, or null (with its process in *owner).
symbol* find_in_process(int32_t pid, const char* name, process_record** owner) {
  process_record* p = find_process(pid);
  *owner = p;
  if (!p || p->state == P_TERM) return nullptr;
  hash_table* h = symbols_of(p);
  return h ? static_cast<symbol*>(hash_find(h, name)) : nullptr;
}

void text_arg(const symbol* s, char* buf, int32_t size) {
  if (acc_sval(s, buf, size, 1, cpu.builtin ? cpu.builtin->name : "") < 0) buf[0] = 0;
}

int bi_base_extern(int argc) {
  if (argc < 3) {
    ret_lval(0);
    return 0;
  }
  symbol* target = arg(0);
  char name[256];
  text_arg(arg(1), name, sizeof name);
  int32_t pid = get_lval_arg(arg(2));
  process_record* owner = nullptr;
  symbol* found = find_in_process(pid, name, &owner);
  if (!found) {
    process_fatal_error("Error base_extern %s not found in proces %d", name, pid);
    ret_lval(0);
    return 0;
  }
  if (!(target->flags & BEHIND) || !(found->flags & BEHIND)) {
    // A number's value word is no address: taking it would point the
    // target anywhere, so the target keeps its own storage.
    process_fatal_error("Error base_extern %s failed type problem", name);
    ret_lval(0);
    return 0;
  }
  // The target reads what it declares through the found symbol's dimension
  // record: it must have as many dimensions and no more bytes than the
  // storage it would share.
  int64_t room = symbol_storage_room(found);
  if (((target->flags & SYMF_ARRAY) && target->ndims != found->ndims) ||
      (found->value.p && room < symbol_any_data_size(target))) {
    process_fatal_error("Error base_extern %s failed size problem", name);
    ret_lval(0);
    return 0;
  }
  int32_t* own_dims = target->dims.pairs;
  target->value.p = found->value.p;
  target->dims = found->dims;
  target->data_end = found->data_end;
  share_note(owner, proces_header, target, target->value.p, own_dims);
  ret_lval(1);
  return 0;
}

// The dimension counts of s in at.base's order (a string array's length
// first) and, in the same order, the byte stride of one step of each.
int dims_and_strides(const symbol* s, int32_t* counts, int64_t* strides) {
  int n = get_array_dims_ex(s, counts, 1);
  int32_t elem = (s->flags & SYMF_LONG) ? 4 : (s->flags & SYMF_DOUBLE) ? 8 : 1;
  if ((s->flags & SYMF_ARRAY) && s->dims.pairs) {
    const int32_t* pairs = s->dims.pairs - 2 * s->ndims;
    if (s->flags & SYMF_STRING) {
      strides[0] = 1;
      for (int k = 0; k + 1 < s->ndims && k + 1 < n; k++) strides[k + 1] = pairs[2 * k];
    } else {
      for (int k = 0; k < s->ndims && k < n; k++) strides[k] = static_cast<int64_t>(pairs[2 * k]) * elem;
    }
  } else {
    for (int k = 0; k < n; k++) strides[k] = 1;
  }
  return n;
}

int at_base_fail() {
  ret_lval(-1);
  return 0;
}

int bi_at_base(int argc) {
  if (argc < 2) return at_base_fail();
  int i = 0;
  symbol* at = arg(0);
  process_record* owner = proces_header;
  if ((at->flags & 7) == SYMF_LONG && !(at->flags & (SYMF_ARRAY | SYMF_POINTER))) {
    int32_t pid = get_lval_arg(at);
    char name[256];
    text_arg(arg(1), name, sizeof name);
    at = find_in_process(pid, name, &owner);
    if (!at) {
      process_fatal_error("Error base_extern %s not found in proces %d", name, pid);
      return at_base_fail();
    }
    i = 2;
  } else {
    i = 1;
  }
  if (!(at->flags & (SYMF_STRING | SYMF_ARRAY))) {
    process_fatal_error("at_base: at table no array or string or pointer\n");
    return at_base_fail();
  }
  int32_t at_counts[260];
  int64_t at_strides[260];
  int at_n = dims_and_strides(at, at_counts, at_strides);
  int32_t idx[MAX_LIST], dims[MAX_LIST];
  int nidx = 0, ndim = 0;
  symbol* based = nullptr;
  bool bad = false;
  for (; i < argc; i++) {
    symbol* a = arg(i);
    if (!based && (a->flags & (SYMF_STRING | SYMF_ARRAY))) {
      based = a;
      continue;
    }
    int32_t v = get_lval_arg(a);
    if (!based) {
      if (nidx >= MAX_LIST || nidx >= at_n || v < 1 || v > at_counts[nidx])
        bad = true;
      else
        idx[nidx++] = v;
    } else if (ndim >= MAX_LIST) {
      bad = true;
    } else {
      dims[ndim++] = v;
    }
  }
  int32_t b_counts[260] = {};
  int b_n = based ? get_array_dims_ex(based, b_counts, 1) : 0;
  if (!based || bad || (based->flags & 7) != (at->flags & 7) || ndim > b_n || ndim > MAX_LIST ||
      b_n > MAX_LIST) {
    process_fatal_error("base_at: No base 0x%p or type mismatch or wrong element specification\n",
                        static_cast<void*>(based));
    return at_base_fail();
  }
  // The based variable's dimensions: given, its own (0 or not given), or
  // the rest of the at-variable's from the index on (negative).
  int32_t use[MAX_LIST];
  int64_t bytes = 1;
  for (int k = 0; k < b_n; k++) {
    int32_t d = k < ndim ? dims[k] : 0;
    if (d == 0) d = b_counts[k];
    if (d < 0) d = (k < at_n ? at_counts[k] : 1) - (k < nidx ? idx[k] : 1) + 1;
    use[k] = d;
    bytes *= d;
  }
  if (b_n == 0) bytes = 1;
  bytes *= (based->flags & SYMF_DOUBLE) ? 8 : (based->flags & SYMF_LONG) ? 4 : 1;
  int64_t offset = 0;
  for (int k = 0; k < nidx; k++) offset += (idx[k] - 1) * at_strides[k];
  int32_t at_size = symbol_data_size(at);
  if (!at->value.p) {
    report_zero_pointer(at, "at.base");
    return at_base_fail();
  }
  if (offset < 0 || offset >= at_size) {
    process_fatal_error("Can't put base at in at.base() offset is wrong\n");
    return at_base_fail();
  }
  int64_t room = at_size - offset;
  if (bytes < 1 || bytes > room) {
    process_fatal_error("base_at: base_size %d at_size %d\n", static_cast<int32_t>(bytes), static_cast<int32_t>(room));
    return at_base_fail();
  }
  char* data = at->value.s + offset;
  based->value.p = data;
  based->data_end = at->data_end ? at->data_end : at->value.s + at_size;
  if ((based->flags & SYMF_ARRAY) && based->dims.pairs) {
    int n = based->ndims;
    int32_t real[MAX_LIST];
    if (based->flags & SYMF_STRING) {
      // at.base's order has the length first; the record has it last.
      for (int k = 1; k < n; k++) real[k - 1] = use[k];
      real[n - 1] = use[0];
    } else {
      for (int k = 0; k < n; k++) real[k] = use[k];
    }
    int64_t stride = bi_fill_dims(based, real, n);
    based->size = (based->flags & SYMF_STRING) ? real[n - 1] : static_cast<int32_t>(stride);
  } else if (based->flags & SYMF_STRING) {
    based->size = use[0];
    based->dims.data = data;
  }
  share_note(owner, proces_header, based, data, (based->flags & SYMF_ARRAY) ? based->dims.pairs : nullptr);
  ret_lval(0);
  return 0;
}

int new_symbol_result(int32_t v) {
  ret_lval(v);
  return 0;
}

int bi_create_new_symbol(int argc) {
  if (argc < 2 || argc > 6 || !(arg(0)->flags & SYMF_STRING) || !proces_header) return new_symbol_result(-2);
  char name[1024];
  text_arg(arg(0), name, sizeof name);
  size_t name_len = strlen(name);
  if (name_len == 0) return new_symbol_result(-6);
  if (name_len > 255) return new_symbol_result(-7);
  if (cpu.symbols && hash_find(cpu.symbols, name)) return new_symbol_result(-4);
  int32_t type = get_lval_arg(arg(1));
  uint32_t flags;
  switch (type & 0xFF) {
    case 3: flags = SYMF_LONG; break;
    case 5: flags = SYMF_DOUBLE; break;
    case 6: flags = SYMF_STRING; break;
    case 14: flags = SYMF_STRING | SYMF_TSS_STRING; break;
    default: return new_symbol_result(-3);
  }
  if (type & 0x200) flags |= SYMF_FIXED;
  if (type & 0x100) flags |= SYMF_BASED;
  int n = argc - 2;
  uint32_t counts[4] = {};
  for (int k = 0; k < n; k++) {
    int32_t v = get_lval_arg(arg(k + 2));
    if (v < 0) return new_symbol_result(-2);
    counts[k] = static_cast<uint32_t>(v);
  }
  if ((flags & SYMF_STRING) && n == 0) return new_symbol_result(-2);
  if (n > 0 && !(flags & SYMF_STRING)) flags |= SYMF_ARRAY;
  if ((flags & SYMF_STRING) && n > 1) flags |= SYMF_ARRAY | SYMF_FIXED;
  symbol* s = NEW_SYMBOL(proces_header);
  if (!s) return new_symbol_result(-5);
  s->flags = flags;
  int32_t factor = (flags & SYMF_TSS_STRING) ? obj_st.tss_factor : 1;
  // One block: dimension pairs, data (unless BASED), name.
  bool array = flags & SYMF_ARRAY;
  int64_t pair_bytes = array ? 8 * n : 0;
  int64_t elems = 1;
  for (int k = 0; k < n; k++) elems *= (k == n - 1 && (flags & SYMF_STRING)) ? int64_t(counts[k]) * factor : counts[k];
  int32_t elem = (flags & SYMF_LONG) ? 4 : (flags & SYMF_DOUBLE) ? 8 : 1;
  int64_t data_bytes = (flags & SYMF_BASED) || !(array || (flags & SYMF_STRING)) ? 0 : elems * elem;
  int64_t total = pair_bytes + data_bytes + static_cast<int64_t>(name_len) + 1;
  if (total > INT32_MAX - 64) return new_symbol_result(-2);
  char* block = static_cast<char*>(proc_malloc(static_cast<int32_t>(total)));
  if (!block) return new_symbol_result(-5);
  char* data = block + pair_bytes;
  if (array) {
    int32_t* area = reinterpret_cast<int32_t*>(block);
    if (!symbol_dims_from_counts(s, counts, n, &area, factor)) return new_symbol_result(-2);
  } else {
    s->ndims = static_cast<int16_t>(n);
    if (flags & SYMF_STRING) s->size = static_cast<int32_t>(elems);
  }
  if (data_bytes > 0) {
    s->value.p = data;
    s->data_end = data + data_bytes;
    if (flags & SYMF_STRING) {
      if (!array) s->dims.data = data;
      if (array || (flags & SYMF_FIXED)) memset(data, ' ', static_cast<size_t>(data_bytes));
    }
  }
  char* nm = block + pair_bytes + data_bytes;
  memcpy(nm, name, name_len + 1);
  s->name = nm;
  if (cpu.symbols) hash_insert(cpu.symbols, s);
  if ((dbg_flags & DBG_dbgsym) && (dbg_flags & DBG_dbgobj) && mr_opt.trace_level >= 2)
    dump_symbol(s, "dynamic", __FILE__, __LINE__);
  return new_symbol_result(0);
}

}  // namespace

extern const builtin_impl bi_based_builtins[] = {
    {"base.extern", bi_base_extern},
    {"at.base", bi_at_base},
    {"create.new.symbol", bi_create_new_symbol},
    {nullptr, nullptr},
};
