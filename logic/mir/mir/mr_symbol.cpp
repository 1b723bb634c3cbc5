// Symbols of a process: blocks of 32, the one-block storage of an object's
// symbols, dimension layouts, lookup by name, the predefined slots and the
// symbol trace.
#include "logic/mir/mir/mr_symbol.h"

#include <climits>
#include <cstring>

#include "general/lib/al_1/al_hash.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_object_int.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"

// Supplies the variable records of a 4GL process and their data. Records come one at a time from
// new_symbol; symbol_dims_from_counts then describes an array's shape, and alloc_symbols gives a
// whole list its data in one block, moving the prepared dimension pairs into it. Lookup goes
// through cpu.symbols, while bind_predef_slots stores what it finds in the record at
// proces_header, so both must belong to the same process. Binding copies the storage pointers of
// strings and arrays, so it has to come after their storage is assigned.
static const char k_empty[] = "";

// Both debug bits must be set, hence the comparison with the full mask; a plain non-zero test
// would accept either one alone.
static bool sym_trace(int level) {
  return (dbg_flags & (DBG_dbgobj | DBG_dbgsym)) == (DBG_dbgobj | DBG_dbgsym) && mr_opt.trace_level >= level;
}

// Hands out the next entry of the current block. The counter tells when a block is used up,
// because next_free_symbol then points one past the end and is not null. A full block is left to
// the process pool and never moved here, so pointers to earlier symbols stay good when a new block
// starts.
symbol* new_symbol(process_record* p, const char* file, int line) {
  if (!p->free_symbols || !p->next_free_symbol) {
    p->symbol_block = static_cast<symbol*>(proc_alloc(p, int32_t(SYMBOL_BLOCK * sizeof(symbol))));
    p->next_free_symbol = p->symbol_block;
    p->free_symbols = SYMBOL_BLOCK;
  }
  symbol* s = p->next_free_symbol++;
  p->free_symbols--;
  // The block's zero bytes would leave a null name, so each new symbol gets the shared empty text.
  s->name = k_empty;
  if (sym_trace(2)) obj_log_text(obj_format("\t\tnew_symbol: %p in %s at %d\n", static_cast<void*>(s), file, line));
  return s;
}

// Storage goes to whichever process is current at the call, since the allocator signature has no
// room for an owner.
void* symbol_pool_alloc(int32_t size) { return proc_alloc(proces_header, size); }

// A string array cannot use size, which holds the length of one string. Its outermost pair gives
// the whole: 3 strings of 10 bytes have the pairs {10,3} and {1,10}, so the result is 10 x 3 = 30.
// Numeric arrays and plain strings fall through to the size field.
int32_t symbol_data_size(const symbol* s) {
  if (s->flags & SYMF_ARRAY) {
    if (!(s->flags & (SYMF_LONG | SYMF_DOUBLE))) {
      if (s->ndims <= 0 || !s->dims.pairs) return 0;
      // The first dimension lies lowest, ndims pairs below the end pointer.
      const int32_t* first = s->dims.pairs - 2 * s->ndims;
      return int32_t(int64_t(first[0]) * first[1]);
    }
  } else if (!(s->flags & SYMF_STRING)) {
    return 0;
  }
  if (s->flags & SYMF_LONG) return 4 * s->size;
  if (s->flags & SYMF_DOUBLE) return 8 * s->size;
  return s->size;
}

int32_t symbol_any_data_size(const symbol* s) {
  if (s->flags & (SYMF_STRING | SYMF_ARRAY)) return symbol_data_size(s);
  return (s->flags & SYMF_LONG) ? 4 : 8;
}

int64_t symbol_storage_room(const symbol* s) {
  if (!(s->flags & (SYMF_STRING | SYMF_POINTER | SYMF_ARRAY))) return -1;
  if (!s->value.p) return 0;
  // A string on the stack has a value and a size only: its end pointer is
  // not kept up to date.
  if (!(s->flags & (SYMF_POINTER | SYMF_ARRAY))) return s->size < 0 ? 0 : s->size;
  if (!s->data_end) return symbol_any_data_size(s);  // no end known: what it declares
  int64_t span = static_cast<const char*>(s->data_end) - static_cast<const char*>(s->value.p);
  // An end pointer below the data counts as no room, so that -1 keeps its one meaning of a number.
  return span < 0 ? 0 : span;
}

// Writes {stride, count} pairs below end for counts[0..n), innermost last.
// False when a count is negative or a product leaves 31 bits.
static bool lay_pairs(int32_t* end, const int64_t* counts, int n, int64_t* product) {
  // Working from the innermost dimension outwards makes each stride the product of the counts
  // inside it. Counts {3, 10} write {1,10} just below end and {10,3} below that, with product 30.
  // The limit is tested after every step, so the stride stored by the next one fits an int32.
  int64_t stride = 1;
  for (int i = n - 1; i >= 0; i--) {
    if (counts[i] < 0) return false;
    int32_t* pair = end - 2 * (n - i);
    pair[0] = int32_t(stride);
    pair[1] = int32_t(counts[i]);
    stride *= counts[i];
    if (stride > INT32_MAX) return false;
  }
  *product = stride;
  return true;
}

// The counts are widened to 64 bits so that the TSS factor and the products can be tested before
// they are narrowed. The symbol and *area are updated only once the layout has succeeded. The
// caller must provide room for 2 x ndims words at *area.
bool symbol_dims_from_counts(symbol* s, const uint32_t* counts, int ndims, int32_t** area, int32_t tss_factor) {
  int64_t c[OBJ_MAX_DIMS_SYMBOL];
  if (ndims <= 0 || ndims > OBJ_MAX_DIMS_SYMBOL) return false;
  for (int i = 0; i < ndims; i++) c[i] = counts[i];
  // Only the string length grows: counts {3, 10} with a factor of 4 become {3, 40}, still three
  // strings.
  if (s->flags & SYMF_TSS_STRING) c[ndims - 1] *= tss_factor;
  int32_t* end = *area + 2 * ndims;
  int64_t product;
  if (!lay_pairs(end, c, ndims, &product)) return false;
  *area = end;
  s->dims.pairs = end;
  s->ndims = int16_t(ndims);
  // With counts {3, 10} a string array gets size 10, the length of one string, and a LONG array
  // gets 30, its elements.
  s->size = int32_t((s->flags & SYMF_STRING) ? c[ndims - 1] : product);
  return true;
}

// Rewrites the pairs where they lie and leaves the data alone. With c = 20 the pairs {10,3} and
// {1,10} become {20,3} and {1,20}; size is then 20 for strings and 60 otherwise.
bool symbol_recompute_strides(symbol* s, int32_t c) {
  if (s->ndims <= 0 || !s->dims.pairs) return false;
  int n = s->ndims;
  int64_t counts[OBJ_MAX_DIMS_SYMBOL];
  if (n > OBJ_MAX_DIMS_SYMBOL) return false;
  // The outer counts are copied out first because lay_pairs writes over the same pairs.
  for (int i = 0; i < n - 1; i++) counts[i] = (s->dims.pairs - 2 * (n - i))[1];
  counts[n - 1] = c;
  int64_t product;
  if (!lay_pairs(s->dims.pairs, counts, n, &product)) return false;
  s->size = (s->flags & SYMF_STRING) ? c : int32_t(product);
  return true;
}

// What the storage pass does with a symbol.
enum { ST_NONE, ST_DIMS_ONLY, ST_ARRAY, ST_STRING };
// The order of the tests matters: a string array carries both ARRAY and STRING and must be taken
// as an array. A BASED array still needs its dimensions, though its data lies elsewhere. Numeric
// scalars end at ST_NONE because their value sits in the symbol itself.
static int storage_kind(const symbol* s) {
  if ((s->flags & SYMF_COMMON) && mr_hook_given.commons) return ST_NONE;
  if (s->flags & SYMF_DD_NAME) return ST_NONE;
  if (s->flags & SYMF_ARRAY) return (s->flags & SYMF_BASED) ? ST_DIMS_ONLY : ST_ARRAY;
  if (s->flags & SYMF_BASED) return ST_NONE;
  if (s->flags & SYMF_STRING) return ST_STRING;
  return ST_NONE;
}

// Works in two passes, the first adding up sizes and the second carving the block. Both rely on
// storage_kind and must count alike, or symbols would overlap or run past the end. COMMON symbols
// reach their hook during the first pass, so that has already happened when the size check or the
// allocation fails; the other symbols are then still untouched.
int alloc_symbols(symbol_allocator alloc, symbol** list, uint32_t count, const char* label) {
  int64_t strings = 0, dims = 0, longs = 0, doubles = 0;
  for (uint32_t i = 0; i < count; i++) {
    symbol* s = list[i];
    if ((s->flags & SYMF_COMMON) && mr_hook_given.commons) {
      mr_sys_common_variable(s);
      continue;
    }
    switch (storage_kind(s)) {
      case ST_DIMS_ONLY: dims += s->ndims; break;
      case ST_ARRAY:
        dims += s->ndims;
        if (s->flags & SYMF_DOUBLE)
          doubles += s->size;
        else if (s->flags & SYMF_LONG)
          longs += s->size;
        else
          strings += symbol_data_size(s);
        break;
      case ST_STRING: strings += s->size; break;
      default: break;
    }
  }
  // A pair is two int32 words, hence 8 bytes per dimension. Three doubles, five longs, two
  // dimensions and 10 string bytes need 24 + 20 + 16 + 10 = 70.
  int64_t total = strings + 8 * dims + 4 * longs + 8 * doubles;
  if (total > INT32_MAX - 16) {
    process_fatal_error("(%s) variables need %lld bytes: too large", label, static_cast<long long>(total));
    return -1;
  }
  char* block = static_cast<char*>(alloc(int32_t(total)));
  // A null block is an error only when bytes were asked for; a list of scalars needs none.
  if (total && !block) {
    process_fatal_error("(%s) no memory for %lld bytes of variables", label, static_cast<long long>(total));
    return -1;
  }
  if (total) std::memset(block, 0, size_t(total));
  if (sym_trace(0)) {
    // The printed total adds 4 bytes per symbol to the block size: 3 symbols with a 70-byte block
    // show 82.
    obj_log_text(obj_format("\talloc_symbols for '%s': %d symbols (total %d bytes)\n", label, int(count),
                            int(total + 4 * int64_t(count))));
    if (mr_opt.trace_level >= 1) {
      const char* fmt[4] = {"\t\tSize double   arrays %d bytes\n", "\t\tSize long     arrays %d bytes\n",
                            "\t\tSize string   arrays %d bytes\n", "\t\tSize dimensie arrays %d bytes\n"};
      // The values stand in the same order as the formats above, and zero ones are not printed.
      // The string figure includes plain strings.
      int64_t v[4] = {8 * doubles, 4 * longs, strings, 8 * dims};
      for (int k = 0; k < 4; k++)
        if (v[k]) obj_log_text(obj_format(fmt[k], int(v[k])));
    }
  }
  // The areas follow each other by falling alignment, so no padding is needed and odd string
  // lengths disturb nothing. In the 70-byte example doubles start at 0, longs at 24, pairs at 44
  // and strings at 60.
  char* dp = block;
  char* lp = dp + 8 * doubles;
  int32_t* pp = reinterpret_cast<int32_t*>(lp + 4 * longs);
  char* sp = reinterpret_cast<char*>(pp + 2 * dims);
  for (uint32_t i = 0; i < count; i++) {
    symbol* s = list[i];
    int kind = storage_kind(s);
    // The hook has already filled these symbols; giving them storage here would undo that.
    if ((s->flags & SYMF_COMMON) && mr_hook_given.commons) continue;
    if (kind == ST_DIMS_ONLY || kind == ST_ARRAY) {
      // The pairs are copied before dims.pairs is redirected, as it is still the only way to the
      // old ones.
      if (s->ndims > 0 && s->dims.pairs) std::memmove(pp, s->dims.pairs - 2 * s->ndims, size_t(8 * s->ndims));
      pp += 2 * (s->ndims > 0 ? s->ndims : 0);
      // pp has already moved on, so it is the one-past-the-end position that dims.pairs must hold.
      s->dims.pairs = pp;
      if (kind == ST_ARRAY) {
        char* start;
        if (s->flags & SYMF_DOUBLE) {
          start = dp;
          dp += 8 * int64_t(s->size);
        } else if (s->flags & SYMF_LONG) {
          start = lp;
          lp += 4 * int64_t(s->size);
        } else {
          start = sp;
          sp += symbol_data_size(s);
          // String arrays start as blanks whatever their flags, unlike plain strings, which stay
          // zeroed unless FIXED is set.
          std::memset(start, ' ', size_t(sp - start));
        }
        s->value.p = start;
        s->data_end = (s->flags & SYMF_DOUBLE) ? dp : (s->flags & SYMF_LONG) ? lp : sp;
      }
    } else if (kind == ST_STRING) {
      s->value.s = sp;
      s->dims.data = sp;
      // Strings are packed at exactly their declared size, with no extra byte for a terminator.
      sp += s->size;
      s->data_end = sp;
      if (s->flags & SYMF_FIXED) std::memset(s->value.s, ' ', size_t(s->size));
    }
    if (sym_trace(1)) dump_symbol(s, (s->flags & SYMF_DD_NAME) ? "allocated (DD_NAME)" : "allocated", __FILE__, __LINE__);
  }
  return 0;
}

// Searches the table of the running process only; a missing table or name counts as not found.
symbol* find_symbol(const char* name) {
  if (!cpu.symbols || !name) return nullptr;
  return static_cast<symbol*>(hash_find(cpu.symbols, name));
}

// The position of an entry is its slot number, so unnamed slots must keep their empty entries. An
// alias may occur twice, as ttgfd101.xpos does at 35 and 51; binding runs upwards, so the higher
// slot wins when both names exist.
const predef_slot_name predef_slot_names[PREDEF_SLOTS] = {
    {"e", ""},  // 0
    {"", ""},  // 1
    {"", ""},  // 2
    {"", ""},  // 3
    {"filename$", ""},  // 4
    {"", ""},  // 5
    {"", ""},  // 6
    {"fattr.step", "ttgfd100.stsz"},  // 7
    {"actual.occ", ""},  // 8
    {"form.curr", ""},  // 9
    {"form.next", ""},  // 10
    {"form.prev", ""},  // 11
    {"last.input", ""},  // 12
    {"ref.name$", ""},  // 13
    {"fattr.horizontal", "ttgfd100.hori"},  // 14
    {"fattr.descr$", "ttgfd100.desc"},  // 15
    {"fattr.seqno", "ttgfd100.frmn"},  // 16
    {"fattr.height", "ttgfd100.maxl"},  // 17
    {"fattr.udate$", ""},  // 18
    {"fattr.version$", ""},  // 19
    {"fattr.width", "ttgfd100.maxc"},  // 20
    {"fattr.occurnr", "ttgfd100.ocnr"},  // 21
    {"fattr.col", "ttgfd100.begc"},  // 22
    {"fattr.row", "ttgfd100.begl"},  // 23
    {"fattr.firstfld$", ""},  // 24
    {"fattr.prevfld$", ""},  // 25
    {"fattr.currfld$", ""},  // 26
    {"fattr.nextfld$", ""},  // 27
    {"fattr.ftype", "ttgfd100.ftyp"},  // 28
    {"fattr.init", ""},  // 29
    {"attr.id", ""},  // 30
    {"attr.format.addition$", ""},  // 31
    {"attr.descr$", ""},  // 32
    {"attr.color", ""},  // 33
    {"attr.cf", ""},  // 34
    {"attr.col", "ttgfd101.xpos"},  // 35
    {"attr.deflt$", ""},  // 36
    {"attr.dorp", "ttgfd101.defy"},  // 37
    {"attr.echo", ""},  // 38
    {"attr.formpos", ""},  // 39
    {"attr.refpath", ""},  // 40
    {"attr.input", ""},  // 41
    {"attr.maxlen", "ttgfd101.maxd"},  // 42
    {"attr.message$", ""},  // 43
    {"attr.multioccur", "ttgfd101.mult"},  // 44
    {"attr.minlen", "ttgfd101.mini"},  // 45
    {"attr.element", ""},  // 46
    {"attr.nowait$", ""},  // 47
    {"attr.previous$", ""},  // 48
    {"attr.enum.mask$", ""},  // 49
    {"attr.row", "ttgfd101.ypos"},  // 50
    {"attr.tab", "ttgfd101.xpos"},  // 51
    {"attr.zoomcode", ""},  // 52
    {"attr.zoomsession$", ""},  // 53
    {"attr.currkey", "ttgfd101.keyf"},  // 54
    {"attr.oformat$", ""},  // 55
    {"attr.seqnr", "ttgfd101.sequ"},  // 56
    {"attr.imax", "ttgfd101.diga"},  // 57
    {"attr.search", "ttgfd101.sear"},  // 58
    {"attr.dbase", "ttgfd101.dbfd"},  // 59
    {"attr.type", "ttgfd101.type"},  // 60
    {"attr.changed", ""},  // 61
    {"attr.inpfld", "ttgfd101.typf"},  // 62
    {"attr.permission", "ttgfd101.perm"},  // 63
    {"attr.digv", "ttgfd101.naxd"},  // 64
    {"attr.diga", "ttgfd101.diga"},  // 65
    {"attr.zoomreturn$", ""},  // 66
    {"attr.domain$", "ttgfd101.pacd"},  // 67
    {"attr.bitset.mask", ""},  // 68
    {"attr.mandatory", "ttgfd101.mand"},  // 69
    {"fattr.shde$", ""},  // 70
    {"fattr.dsdo$", ""},  // 71
    {"fattr.rbox", ""},  // 72
    {"fattr.tbox", ""},  // 73
    {"fattr.cfba", ""},  // 74
    {"fattr.coba", ""},  // 75
    {"fattr.cosa", ""},  // 76
    {"fattr.cfbn", ""},  // 77
    {"fattr.cobn", ""},  // 78
    {"fattr.cosn", ""},  // 79
    {"attr.conv", ""},  // 80
    {"attr.adju", ""},  // 81
    {"attr.ille$", ""},  // 82
    {"attr.lega$", ""},  // 83
    {"attr.rang", ""},  // 84
    {"attr.inpc$", ""},  // 85
    {"attr.wait", ""},  // 86
    {"attr.mgui", ""},  // 87
    {"attr.prop", ""},  // 88
    {"attr.divf$", ""},  // 89
    {"attr.rndm", ""},  // 90
    {"attr.mxdl", ""},  // 91
    {"attr.itfo$", ""},  // 92
    {"attr.domm$", ""},  // 93
    {"attr.sttp", ""},  // 94
    {"attr.difl", ""},  // 95
    {"attr.uniq", "ttgfd101.uniq"},  // 96
    {"number.fields", ""},  // 97
    {"fattr.cwin", ""},  // 98
    {"attrdf.grpi", ""},  // 99
    {"attrdf.next", ""},  // 100
    {"attrdf.chld", ""},  // 101
    {"attrdf.pare", ""},  // 102
    {"attrdf.fwup", ""},  // 103
    {"attrdf.behi", ""},  // 104
    {"attrdf.depe", ""},  // 105
    {"attrdf.inso", ""},  // 106
    {"attrdf.inmo", ""},  // 107
    {"attrdf.aggr", ""},  // 108
    {"attrdf.ctrl", ""},  // 109
    {"attrdf.lpos", ""},  // 110
    {"attrdf.llso", ""},  // 111
    {"attrdf.lhso", ""},  // 112
    {"attrdf.llmo", ""},  // 113
    {"attrdf.lhmo", ""},  // 114
    {"attrdf.optx", ""},  // 115
    {"attrdf.xend", ""},  // 116
    {"attrdf.colu", ""},  // 117
    {"attrdf.posi", ""},  // 118
    {"attrdf.frmn", ""},  // 119
    {"fattr.ocdb", ""},  // 120
    {"fattr.zbshde", ""},  // 121
    {"attr.flags", ""},  // 122
    {"attr.divf", ""},  // 123
    {"fattr.nrtabs", ""},  // 124
    {"attrdf.col", ""},  // 125
    {"attr.inpfld2", ""},  // 126
    {"dir.last.error", ""},  // 127
};

// Strings and arrays share data by copying the descriptor, so later changes to the target's
// pointers or size do not reach the alias. The alias keeps its own type flags.
void symbol_bind_default(symbol* alias, symbol* target, int) {
  // A scalar bound to itself would have its value replaced by its own address.
  if (alias == target) return;
  if (target->flags & (SYMF_STRING | SYMF_ARRAY)) {
    alias->value = target->value;
    alias->dims = target->dims;
    alias->data_end = target->data_end;
    alias->ndims = target->ndims;
    alias->size = target->size;
  } else if (target->flags & SYMF_POINTER) {
    // The target's pointer is copied, so the alias reaches the final value in one step instead of
    // pointing at another pointer.
    alias->value = target->value;
    alias->flags |= SYMF_POINTER;
  } else {
    // The alias refers to the target's own value word, so the target must live at least as long as
    // the alias.
    alias->value.ref = &target->value;
    alias->flags |= SYMF_POINTER;
  }
}


void bind_predef_slots() {
  process_record* p = proces_header;
  if (!p) return;
  for (int n = 0; n < PREDEF_SLOTS; n++) {
    const predef_slot_name& e = predef_slot_names[n];
    symbol* s = e.name[0] ? find_symbol(e.name) : nullptr;
    // Stored before the test, so a name that is not found clears whatever the slot held.
    p->predef_slots[n] = s;
    if (!s || !e.alias[0]) continue;
    if (symbol* a = find_symbol(e.alias)) symbol_bind_default(a, s, 1);
  }
}

void dump_symbol(const symbol* s, const char* text, const char* file, int line) {
  const char* name = s->name && s->name[0] ? s->name : nullptr;
  if (!name) {
    // Nameless symbols are numerous enough to appear only from trace level 2; named ones are
    // logged whenever the caller asks.
    if (mr_opt.trace_level < 2) return;
    name = "[static/local]";
  }
  obj_log_text(obj_format("\t\t\tsymbol %s (%p) %s flags '%s' size %d in %s at line %d\n", text,
                          static_cast<const void*>(s), name, symbol_flag_names(s->flags), symbol_any_data_size(s), file,
                          line));
}
