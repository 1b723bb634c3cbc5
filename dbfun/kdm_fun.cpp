// Table bindings of a process: the per-process chain of binding blocks, the
// one-entry cache, the column variables and record variable of a binding,
// and their release at unbind or process end.
#include "dbfun/kdm_fun.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dbfun/db_proc.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_symbol.h"

namespace {

// Links dictionary tables to a process's variables. find_or_create_pr_table takes a slot from the
// process's block chain and, for an ordinary binding, has create_symbols lay out one memory block
// for the record buffer, arrays and strings and point the variables into it. find_table_record
// takes the same path on demand, starting from a column or record name. free_pr_table has to run
// before a slot is reused, because the cache, the record variable and other bindings may still
// refer to the entry or its block. The cache pair holds the ordinary binding that
// find_or_create_pr_table last found or made.
process_record* cache_process = nullptr;
pr_table* cache_entry = nullptr;

constexpr uint32_t k_record_flags = SYMF_STRING | SYMF_FIXED | SYMF_DD_NAME | SYMF_BASED | SYMF_COMBINED;

process_record* or_current(process_record* p) { return p ? p : proces_header; }

// The current process has its symbol table in cpu, another process in its saved registers. Code
// that takes a process must go through here, or it would change the wrong program's variables.
hash_table* symbols_of(process_record* p) { return p == proces_header ? cpu.symbols : p->regs.symbols; }

pr_table_block* head_of(process_record* p) { return db_of(p)->tables; }

bool is_string(uint8_t type) { return type == DD_STRING || type == DD_MBSTRING; }

// The variable flags of a dictionary column: 0 for a combined one and for
// the hidden "_dlock" and "_compnr" behind the row data, which the program
// reaches only through a company variable of its own.
uint32_t column_flags(const dd_table& t, const dd_column& c) {
  uint32_t f = SYMF_DD_NAME;
  if (c.type == DD_COMBINED) return 0;
  // A hidden column that lies inside the row data, below real_len, still gets a variable.
  if ((c.flags & DDC_HIDDEN) && c.offset >= t.real_len) return 0;
  if (is_string(c.type)) f |= SYMF_STRING | SYMF_BASED | SYMF_FIXED;
  else if (c.type == DD_FLOAT || c.type == DD_DOUBLE) f |= SYMF_DOUBLE;
  else f |= SYMF_LONG;
  // A multibyte column holds internal multibyte text, unless the character
  // sets run in single-byte mode, where it is a plain string.
  if (c.type == DD_MBSTRING && !obj_st.single_byte) f |= SYMF_TSS_STRING;
  if (c.flags & DDC_ARRAY) f |= SYMF_ARRAY | SYMF_BASED;
  return f;
}

// Rounds up to a multiple of 8 to keep the areas of a block aligned: 13 gives 16, and 16 stays 16.
size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }

// A free slot of the chain (a new block in front when none); null when the
// pool has no room.
pr_table* free_slot(process_record* p) {
  // A slot with no table can still be taken: the parked mark alone keeps it out of use.
  for (pr_table_block* b = head_of(p); b; b = b->next)
    for (pr_table& e : b->entries)
      if (!e.table && !e.parked) return &e;
  auto* b = static_cast<pr_table_block*>(mal_alloc(sizeof(pr_table_block), MAL_GROUP | MAL_ZERO, p->pool, nullptr));
  if (!b) return nullptr;
  // The block comes zeroed, so its other 31 entries count as free and serve later calls before
  // another block is allocated.
  b->next = head_of(p);
  db_of(p)->tables = b;
  return &b->entries[0];
}

bool trace_kdmact(int level) { return (dbg_flags & DBG_dbgkdmact) && mr_opt.trace_level >= level; }

}  // namespace

pr_table* find_or_create_pr_table(process_record* p, const char* name, int flags) {
  p = or_current(p);
  dd_table* t = dd_read_table(name);
  if (!t) return nullptr;
  if ((flags & PRT_COLUMNS) && cache_process == p && cache_entry && cache_entry->table == t &&
      (cache_entry->flags & PRT_COLUMNS))
    return cache_entry;
  // Without PRT_COLUMNS both the cache and this search are skipped, so a private binding does not
  // pick up the ordinary one.
  if (flags & PRT_COLUMNS) {
    for (pr_table_block* b = head_of(p); b; b = b->next)
      for (pr_table& e : b->entries)
        if (!e.parked && e.table == t && (e.flags & PRT_COLUMNS)) {
          cache_process = p;
          cache_entry = &e;
          return &e;
        }
  }
  pr_table* e = free_slot(p);
  if (!e) return nullptr;
  *e = pr_table{};
  e->table = t;
  e->flags = static_cast<uint8_t>(flags);
  if (trace_kdmact(1))
    Log_mesg(LOG_HERE, "kdm_fun", 0, " process %d find or create pr_table (%p) '%s' flag %d pr_columns %p rec %p\n",
             p->pid, static_cast<void*>(e), t->name, flags, e->pr_columns, static_cast<void*>(e->rec));
  if (flags & PRT_COLUMNS) {
    // The entry must have its table and flags by now, since the record variable made here keeps a
    // pointer to it.
    create_symbols(t, e, p);
    cache_process = p;
    cache_entry = e;
  }
  return e;
}

// Works in two passes over the columns: the first adds up the space, the second hands it out. Both
// skip the columns for which column_flags gives 0, and a change to what one pass counts needs the
// same change in the other. The block runs in this order: symbol pointers, doubles, dimensions
// with long arrays, record buffer, strings, and the record variable's name.
symbol* create_symbols(dd_table* t, pr_table* e, process_record* p) {
  p = or_current(p);
  hash_table* hash = symbols_of(p);
  // Sizes, in the order of the block.
  size_t table_bytes = round8(sizeof(symbol*) * static_cast<size_t>(t->ncols));
  size_t doubles = 0, dims = 0, strings = 0;
  for (int i = 0; i < t->ncols; i++) {
    const dd_column& c = t->columns[i];
    if (!column_flags(*t, c)) continue;
    bool array = c.flags & DDC_ARRAY;
    if (is_string(c.type)) {
      strings += c.size;
      if (array) dims += 16;
    } else if (array) {
      if (c.type == DD_FLOAT || c.type == DD_DOUBLE) doubles += 8u * c.dept;
      else dims += 8 + 4u * c.dept;
    }
  }
  // With 8-byte pointers, 3 columns, one of them a long array of depth 5, and a 13-byte record:
  // the pointers take 24 bytes, the dimensions and longs 28, rounded to 32, so the record starts
  // at 56 and the strings at 72.
  size_t rec_at = table_bytes + doubles + round8(dims);
  size_t str_at = rec_at + round8(static_cast<size_t>(t->int_len));
  // The last 14 bytes hold "rcd.t", a table name of up to 8 characters and the terminating zero.
  size_t total = str_at + strings + 14;
  auto* block = static_cast<uint8_t*>(
      mal_alloc(static_cast<int32_t>(total), MAL_GROUP | MAL_FREEABLE | MAL_ZERO, p->pool, nullptr));
  if (!block) return nullptr;
  e->pr_columns = block;
  e->rec = block + rec_at;
  // The smaller length guards both buffers; a default row shorter than the record leaves the rest
  // zero from the allocation.
  std::memcpy(e->rec, t->defrow, std::min<size_t>(t->defrow_len, static_cast<size_t>(t->int_len)));
  auto** vars = reinterpret_cast<symbol**>(block);
  auto* dbl_area = reinterpret_cast<double*>(block + table_bytes);
  auto* dim_area = reinterpret_cast<int32_t*>(block + table_bytes + doubles);
  uint8_t* str_area = block + str_at;

  for (int i = 0; i < t->ncols; i++) {
    const dd_column& c = t->columns[i];
    uint32_t f = column_flags(*t, c);
    // The pointer of a skipped column stays null in the symbol table of the block.
    if (!f) continue;
    symbol* s = static_cast<symbol*>(hash_find(hash, c.name));
    if (!s) {
      s = NEW_SYMBOL(p);
      s->name = c.name;
      hash_insert(hash, s);
    } else if ((s->flags ^ f) & SYMF_STRING) {
      // A string variable holds a pointer and a numeric one a number, so a variable of the other
      // sort cannot be taken over.
      process_fatal_error("Field (%s,%o) different from dd (%o)", c.name, s->flags, f);
      return nullptr;
    }
    vars[i] = s;
    // A scalar the program declared keeps its numeric type; the accessors
    // convert on the way in and out.
    if (!(f & SYMF_ARRAY) && (s->flags & (SYMF_LONG | SYMF_DOUBLE))) f &= ~(SYMF_LONG | SYMF_DOUBLE);
    // Flags are added, not replaced, so what the program's own declaration set is kept.
    s->flags |= f;
    bool array = c.flags & DDC_ARRAY;
    if (is_string(c.type)) {
      s->value.s = reinterpret_cast<char*>(str_area);
      str_area += c.size;
      if (array) {
        // The column size covers the whole array: 30 bytes at depth 3 make three elements of 10. A
        // depth of 0 divides by 1.
        uint32_t counts[2] = {c.dept, static_cast<uint32_t>(c.size / (c.dept ? c.dept : 1))};
        symbol_dims_from_counts(s, counts, 2, &dim_area, 1);
      } else {
        s->dims.data = s->value.s;
        s->ndims = 1;
        s->size = c.size;
      }
    } else if (array) {
      uint32_t counts[1] = {c.dept};
      symbol_dims_from_counts(s, counts, 1, &dim_area, 1);
      if (c.type == DD_FLOAT || c.type == DD_DOUBLE) {
        s->value.dp = dbl_area;
        dbl_area += c.dept;
      } else {
        // The dimension area is passed by address above, so the values are placed from wherever
        // that call left it. Numeric scalars get no space in the block.
        s->value.lp = dim_area;
        dim_area += c.dept;
      }
    }
  }
  // The record variable over the record buffer; its extra word names the binding.
  char rname[14];
  std::snprintf(rname, sizeof rname, "rcd.t%s", t->name);
  symbol* r = static_cast<symbol*>(hash_find(hash, rname));
  if (!r) {
    r = NEW_SYMBOL(p);
    // The symbol keeps a pointer to its name, and rname is gone when this method returns, so the
    // name is copied into the block.
    char* at = reinterpret_cast<char*>(block + total - 14);
    std::memcpy(at, rname, sizeof rname);
    r->name = at;
    hash_insert(hash, r);
  }
  r->flags = k_record_flags;
  r->value.s = reinterpret_cast<char*>(e->rec);
  r->dims.data = r->value.s;
  r->ndims = 1;
  r->size = t->int_len;
  // free_pr_table compares this pointer to decide whether the record variable must be moved to
  // another binding.
  r->extra = e;

  // Comes after the loop and the default row, because it copies from the record into the variables
  // that were just pointed at their storage.
  record_to_columns(e);
  char cname[24];
  std::snprintf(cname, sizeof cname, "%s._compnr", t->name);
  // Searched in the table of p rather than with find_symbol, as p need not be the current process.
  e->compnr_symbol = static_cast<symbol*>(hash_find(hash, cname));
  return e->compnr_symbol;
}

pr_table* find_pr_table_columns(process_record* p, const char* name) {
  p = or_current(p);
  dd_table* t = dd_read_table(name);
  if (!t) return nullptr;
  // Tests the column block and not PRT_COLUMNS, so a binding that merely shares the block also
  // matches. Parked entries are filled without a block and do not.
  if (cache_process == p && cache_entry && cache_entry->table == t && cache_entry->pr_columns) return cache_entry;
  for (pr_table_block* b = head_of(p); b; b = b->next)
    for (pr_table& e : b->entries)
      if (e.table == t && e.pr_columns) return &e;
  return nullptr;
}

void free_pr_table(process_record* p, pr_table* e) {
  p = or_current(p);
  if (!check_pr_table(e)) return;
  // The slot can be given to another table later, so the cache must not go on naming it.
  if (cache_process == p && cache_entry == e) cache_process = nullptr, cache_entry = nullptr;
  bool slave = db_of(p)->mode == 2;
  // A slave leaves its cursor open here, because the cursor is passed on to the master below.
  if (e->cursor && !slave) {
    kdm_close(e->cursor);
    e->cursor = nullptr;
  }
  process_record* master = slave ? find_process(static_cast<int32_t>(db_of(p)->owner)) : nullptr;
  if (master && master != p && e->table) {
    if (pr_table* m = free_slot(master)) {
      *m = pr_table{};
      // The column block and the record are not copied: they belong to the slave's pool, and the
      // master needs just the table, cursor, error and flags.
      m->table = e->table;
      m->cursor = e->cursor;
      m->error = e->error;
      m->flags = e->flags;
      m->parked = 1;
      if (trace_kdmact(1))
        Log_mesg(LOG_HERE, "kdm_fun", 0, " process %d, Slave: copy pr_table for %s to master %d\n", p->pid,
                 e->table->name, master->pid);
    }
  }
  // Table and block are saved first, since clearing the table frees the slot while the code below
  // still needs both.
  dd_table* t = e->table;
  void* block = e->pr_columns;
  e->table = nullptr;
  e->cursor = nullptr;
  if (block && t) {
    // Looks for another live binding on the same block. With two sharers, freeing the first keeps
    // the block and hands the record variable to the second; freeing the second then releases the
    // block and leaves the variable without a binding.
    pr_table* shared_by = nullptr;
    for (pr_table_block* b = head_of(p); b && !shared_by; b = b->next)
      for (pr_table& o : b->entries)
        if (&o != e && o.pr_columns == block && o.table) {
          shared_by = &o;
          break;
        }
    if (!shared_by) {
      if (trace_kdmact(1)) Log_mesg(LOG_HERE, "kdm_fun", 0, " process %d, free_pr_table for %s\n", p->pid, t->name);
      mal_free(block);
    }
    // The record variable names a binding that still holds its buffer, or none.
    char rname[14];
    std::snprintf(rname, sizeof rname, "rcd.t%s", t->name);
    if (symbol* r = static_cast<symbol*>(hash_find(symbols_of(p), rname)); r && r->extra == e)
      r->extra = shared_by;
  }
  // Cleared so that the sharing test above cannot match a stale address if the pool hands the same
  // memory out again.
  e->pr_columns = nullptr;
  e->rec = nullptr;
}

symbol* memo_symbol(symbol_memo* m, const void* of, const char* (*name)(const void* of, char* buf, size_t room)) {
  const hash_table* h = cpu.symbols;
  // The memo holds for one symbol table, one owner and one stamp; a change in any of them forces a
  // new lookup.
  if (h && m->table == h && m->of == of && m->stamp == hash_stamp(h)) return m->sym;
  char buf[32];
  symbol* s = find_symbol(name(of, buf, sizeof buf));
  // A failed lookup is kept as well, so a program without the variable does not pay for a search
  // on each call. Without a symbol table nothing is stored.
  if (h) *m = symbol_memo{h, hash_stamp(h), of, s};
  return s;
}

namespace {
// "%s._compnr" of the table without the printf.
const char* company_name(const void* of, char* buf, size_t room) {
  static constexpr char tail[] = "._compnr";
  const char* table = static_cast<const dd_table*>(of)->name;
  // The tail takes 9 bytes with its terminating zero, so a room of 32 leaves at most 23 for the
  // table name.
  size_t n = strnlen(table, room - sizeof tail);
  std::memcpy(buf, table, n);
  std::memcpy(buf + n, tail, sizeof tail);
  return buf;
}
}  // namespace

int32_t pr_table_company(const pr_table* e) {
  if (!e || !e->table) return -1;
  // every row action of a binding asks
  symbol* s = memo_symbol(&e->company, e->table, company_name);
  return s ? get_ival(s) : -1;
}

pr_table* pr_table_dump_next(process_record* p, pr_table* e, char* text, int room) {
  p = or_current(p);
  pr_table_block* b = head_of(p);
  int slot = 0;
  if (e) {
    // Finds the block that contains e by address; an entry from outside this process's chain ends
    // the listing.
    for (; b; b = b->next)
      if (e >= b->entries && e < b->entries + PR_TABLE_BLOCK) break;
    if (!b) return nullptr;
    slot = static_cast<int>(e - b->entries) + 1;
    // After entry 31 the slot would be 32, so the listing moves on to entry 0 of the next block.
    if (slot == PR_TABLE_BLOCK) b = b->next, slot = 0;
  }
  if (!b || !b->entries[slot].table) return nullptr;
  pr_table* n = &b->entries[slot];
  std::snprintf(text, static_cast<size_t>(room), "      table name '%s' cursor 0x%p\n", n->table->name,
                static_cast<void*>(n->cursor));
  return n;
}

bool check_pr_table(const pr_table* e) {
  if (e) return true;
  process_fatal_error("Wrong pr_table pointer passed\n");
  return false;
}

symbol* find_symbol_dollar(const char* name) {
  if (symbol* s = find_symbol(name)) return s;
  size_t n = std::strlen(name);
  // 30 characters, an added '$' and the terminating zero fill alt exactly.
  if (n == 0 || n > 30) return nullptr;
  char alt[32];
  std::memcpy(alt, name, n + 1);
  // "abc$" is tried again as "abc", and "abc" as "abc$".
  if (alt[n - 1] == '$') alt[n - 1] = '\0';
  else alt[n] = '$', alt[n + 1] = '\0';
  return find_symbol(alt);
}

// Without a symbol, an existing variable is returned at once; otherwise the table is bound, which
// creates its variables, and the name is looked up again. With a symbol, the table is bound and
// the symbol itself is returned if the dictionary has its column.
symbol* find_table_record(process_record* p, const char* name, symbol* s) {
  p = or_current(p);
  if (!name) return nullptr;
  hash_table* hash = symbols_of(p);
  if (!s) {
    if (auto* found = static_cast<symbol*>(hash_find(hash, name))) return found;
  } else if (!(s->flags & SYMF_DD_NAME)) {
    return nullptr;
  }
  char table[9] = {};
  if (std::strncmp(name, "rcd.t", 5) == 0) {
    // Takes up to 8 characters after the prefix: "rcd.tttadv999" gives "ttadv999". The zeroed
    // ninth byte ends the string.
    std::strncpy(table, name + 5, 8);
    if (!find_or_create_pr_table(p, table, PRT_COLUMNS)) return nullptr;
    return static_cast<symbol*>(hash_find(hash, name));
  }
  // A name without a symbol is unchecked input, so its form is tested before its start is used as
  // a table name.
  if (!s && !dd_valid_column_name(name)) return nullptr;
  std::strncpy(table, name, 8);
  if (!table[0] || !find_or_create_pr_table(p, table, PRT_COLUMNS)) return nullptr;
  if (s) return dd_find_column(s->name) ? s : nullptr;
  return static_cast<symbol*>(hash_find(hash, name));
}
