// The predefined external variables, their values, inheritance, and the
// common variables of related processes.
#include "logic/mir/mir/mr_extvar.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_dte.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_options.h"

namespace {

constexpr uint32_t L = SYMF_LONG, D = SYMF_DOUBLE, S = SYMF_STRING, B = SYMF_BASED, C = SYMF_COMMON;

// Both debug bits must be set, not just one of them, hence the comparison with the whole mask; the
// level test then keeps the trace quiet below 2.
bool trace_on() {
  return (dbg_flags & (DBG_dbgobj | DBG_dbgsym)) == (DBG_dbgobj | DBG_dbgsym) && mr_opt.trace_level >= 2;
}

// A null table counts as empty, so callers can look up names without testing the table first.
symbol* find_in(hash_table* h, const char* name) {
  return h ? static_cast<symbol*>(hash_find_ptrkey(h, name)) : nullptr;
}

// Flags are replaced, not merged, so whatever an existing symbol carried before is lost. Longs and
// doubles keep their old ndims and size, and no data storage is set up here.
void shape(symbol* s, const predef_row& r) {
  s->flags = r.flags | SYMF_EXTERN;
  if (r.flags & SYMF_STRING) {
    s->ndims = 1;
    s->size = r.size;
  }
}

}  // namespace

// The columns are name, type flags, string size and whether a child inherits the value. Symbols
// made from a row point at its name text instead of copying it, so the names must stay in static
// storage. The size matters for string rows alone.
const predef_row predef_table[PREDEF_COUNT] = {
    {"background", L, 0, 1},          {"job.process", L, 0, 1},
    {"parent", L, 0, 0},              {"language$", S | B | C, 1, 0},
    {"free$", S | B | C, 50, 0},      {"user.type$", S | B | C, 1, 0},
    {"term$", S | B | C, 3, 0},       {"procesinfo$", S, 200, 1},
    {"user.timer", L | C, 0, 0},      {"shell.type", L | C, 0, 0},
    {"shell.cmd$", S | B | C, 20, 0}, {"curr.pacc$", S | B | C, 8, 0},
    {"zoomfield$", S, 18, 0},         {"zoomreturn$", S, 18, 0},
    {"pid", L, 0, 0},                 {"e", L, 0, 0},
    {"maxdouble", D, 0, 0},           {"graphical.mode", L, 0, 1},
    {"spool.id", L, 0, 1},            {"spool.pr.copies", L, 0, 1},
    {"spool.fontnumber", L, 0, 1},    {"spool.pg.length", L, 0, 1},
    {"spool.pg.width", L, 0, 1},      {"spool.left.mrg", L, 0, 1},
    {"spool.date", L, 0, 1},          {"spool.time", L, 0, 1},
    {"spool.preview", L, 0, 1},       {"spool.orientation", L, 0, 1},
    {"spool.device", S, 14, 1},       {"spool.report", S, 20, 1},
    {"spool.fileout", S, 100, 1},     {"spool.paper.type", S, 6, 1},
    {"g.use.window.defaults", L | C, 0, 0}, {"g.text.auth$", S | B | C, 25, 0},
    {"g.def.textg$", S | B | C, 25, 0},     {"g.def.textf$", S | B | C, 25, 0},
    {"g.stp.old.options", L | C, 0, 0},     {"g.stp.session.code", L | C, 0, 0},
    {"user.print_delay", L | C, 0, 0},      {"user.bidi", L | C, 0, 0},
    {"user.all_dev", L | C, 0, 0},          {"user.locale$", S | B | C, 14, 0},
    {"user.toolbar1", L | C, 0, 0},         {"user.toolbar2", L | C, 0, 0},
};

int predef_count() { return PREDEF_COUNT; }

// Walks the table and makes sure the current process has a symbol for each row it reaches. Symbols
// already present are reshaped but not counted; the result is the number of new ones stored in
// list. With a null list, room is ignored and the result is 0 even when symbols were made.
uint32_t init_extern_ptr(symbol** list, uint32_t room) {
  uint32_t added = 0;
  if (!proces_header || !cpu.symbols) return 0;
  if (trace_on()) Log_mesg(LOG_HERE, "init_extern_ptr", LOG_FILE, "\tinit_extern_ptr %d\n", PREDEF_COUNT);
  for (const predef_row& r : predef_table) {
    symbol* s = find_in(cpu.symbols, r.name);
    if (!s) {
      // Tested before allocating, so no symbol is created that the caller's list cannot hold. The
      // walk ends here, leaving later rows untouched, including those whose symbols already exist.
      if (list && added >= room) break;
      s = NEW_SYMBOL(proces_header);
      s->name = r.name;
      hash_insert(cpu.symbols, s);
      if (list) list[added++] = s;
    }
    shape(s, r);
    if (trace_on()) dump_symbol(s, "allocated", LOG_HERE);
  }
  return added;
}

void init_extern() {
  if (trace_on()) Log_mesg(LOG_HERE, "init_extern", LOG_FILE, "\tinit_extern %d\n", PREDEF_COUNT);
  init_extern_ptr(nullptr, 0);
}

// Fills in values for symbols the current process already has; a name that is not found is
// skipped, so this creates nothing. Some names set here, such as logname$ and max.main.windows,
// have no row in predef_table and get a value only if the symbol came from elsewhere.
void init_extern_values() {
  process_record* p = proces_header;
  if (!p) return;
  auto set_long = [](const char* n, int32_t v) {
    if (find_symbol(n)) put_ival_by_name(n, v);
  };
  auto set_text = [](const char* n, const char* v) {
    if (find_symbol(n)) put_sval_by_name(n, v ? v : "");
  };
  // Null gives 0, and so does text that does not start with a number.
  auto text_long = [](const char* v) { return v ? static_cast<int32_t>(strtol(v, nullptr, 10)) : 0; };
  if (find_symbol("maxdouble")) put_dval_by_name("maxdouble", 9.999999999999e+75);
  set_long("pid", p->pid);
  set_long("parent", p->ppid);
  set_long("spool.fontnumber", 1);
  set_long("spool.pr.copies", 1);
  set_long("spool.preview", 0);
  set_text("logname$", "root");
  set_text("main.table$", ("t" + std::string(p->main_table)).c_str());
  set_text("zoomfield$", p->zoomed_field);
  set_text("zoomreturn$", p->ret_zoomed_field);
  if (find_symbol("date$")) {
    char now[32] = {};
    al_dte(now);  // YYMMDDhhmmss
    char d[7] = {now[2], now[3], now[0], now[1], now[4], now[5], 0};
    set_text("date$", d);
  }
  const user_settings& u = al_settings;
  set_long("user.timer", u.timer);
  set_long("max.main.windows", u.max_main);
  set_long("g.use.window.defaults", text_long(u.stp_win_def));
  set_long("g.stp.old.options", u.stp_old_options);
  set_long("g.stp.session.code", text_long(u.stp_session_code));
  set_long("user.print_delay", u.print_delay);
  set_long("user.bidi", u.bidi);
  set_long("user.all_dev", text_long(u.all_dev));
  set_long("user.toolbar1", text_long(u.toolbar1));
  set_long("user.toolbar2", text_long(u.toolbar2));
  // The setting is a number but the variable is a string, so it is printed first; the longest
  // 32-bit value takes 12 bytes with its NUL.
  char auth[16];
  snprintf(auth, sizeof auth, "%d", u.text_auth);
  set_text("g.text.auth$", auth);
  set_text("g.def.textg$", u.def_textg);
  set_text("g.def.textf$", u.def_textf);
  set_text("user.locale$", u.locale);
}

void init_user_externals() {
  const user_settings& u = al_settings;
  // Single characters become one-character strings through this buffer, which is reused for the
  // user type; a zero character gives an empty string.
  char one[2] = {u.language, 0};
  if (find_symbol("language$")) put_sval_by_name("language$", one);
  one[0] = u.usertype;
  if (find_symbol("user.type$")) put_sval_by_name("user.type$", one);
  if (find_symbol("shell.cmd$")) put_sval_by_name("shell.cmd$", u.shell ? u.shell : "");
  if (find_symbol("curr.pacc$")) put_sval_by_name("curr.pacc$", u.pacc);
  al_set_first_weekday(first_weekday_of(u.first_dow));
}

// The result is the digit minus 2, wrapped into 1 to 7: '5' gives 3, while '2' would give 0 and
// becomes 7. The default covers '1' as well as a NUL or any unexpected character.
int first_weekday_of(char c) {
  switch (c) {
    case '2': return 7;
    case '3': return 1;
    case '4': return 2;
    case '5': return 3;
    case '6': return 4;
    case '7': return 5;
    default: return 6;
  }
}

// Works on the two register blocks passed in, not on cpu. A variable missing on either side is
// skipped, but differing flags are fatal and give -1; rows copied before that point stay copied.
int copy_externals_to_child(cpu_registers* child, const cpu_registers* parent) {
  for (const predef_row& r : predef_table) {
    if (!r.to_child) continue;
    symbol* c = find_in(child->symbols, r.name);
    const symbol* p = find_in(parent->symbols, r.name);
    if (!c || !p) continue;
    if (c->flags != p->flags) {
      process_fatal_error("Different types by inherit (%s)", r.name);
      return -1;
    }
    if (c->flags & (SYMF_STRING | SYMF_ARRAY)) {
      if (!c->value.p || !p->value.p) continue;
      // Strings and arrays are copied into the child's own storage, so later changes are not
      // shared. The shorter size wins: with 14 bytes in the child and 20 in the parent, 14 are
      // copied.
      int32_t n = symbol_data_size(c), m = symbol_data_size(p);
      memcpy(c->value.p, p->value.p, static_cast<size_t>(n < m ? n : m));
    } else {
      c->value = p->value;
    }
  }
  return 0;
}

// ---- common variables ----
namespace {

// A record: the symbol copy (its hash_link is the list link), then the
// name, then the data.
symbol* common_find(const char* name) {
  for (symbol* r = proces_header ? proces_header->commons : nullptr; r; r = r->hash_link)
    if (strcmp(r->name, name) == 0) return r;
  return nullptr;
}

// Builds the record in one zeroed block, so a single allocation holds symbol, name, dimensions and
// data.
symbol* common_make(const symbol* s) {
  size_t name_len = strlen(s->name) + 1;
  int32_t data = 0, dim_bytes = 0;
  if (s->flags & SYMF_ARRAY) {
    data = symbol_data_size(s);
    dim_bytes = 8 * s->ndims;
  } else if (s->flags & SYMF_STRING) {
    data = s->size;
  }
  // The name is padded to a multiple of 16 so that what follows stays aligned: "free$" needs 6
  // bytes with its NUL and takes 16.
  size_t total = sizeof(symbol) + ((name_len + 15) & ~size_t(15)) + static_cast<size_t>(dim_bytes + data);
  auto* block = static_cast<char*>(mal_alloc(static_cast<int32_t>(total), MAL_GENERAL | MAL_ZERO, 0, nullptr));
  if (!block) return nullptr;
  auto* r = reinterpret_cast<symbol*>(block);
  *r = *s;
  // The copied link belongs to the hash chain of s and must not leak into the commons list.
  r->hash_link = nullptr;
  char* name = block + sizeof(symbol);
  memcpy(name, s->name, name_len);
  r->name = name;
  char* p = name + ((name_len + 15) & ~size_t(15));
  if (s->flags & SYMF_ARRAY) {
    auto* pairs = reinterpret_cast<int32_t*>(p);
    // dims.pairs points just past the last pair, so the copy starts 2 * ndims integers before it.
    // With two dimensions that is 16 bytes, and the new pointer lands where the data begins.
    if (s->dims.pairs) memcpy(pairs, s->dims.pairs - 2 * s->ndims, static_cast<size_t>(dim_bytes));
    r->dims.pairs = pairs + 2 * s->ndims;
    r->value.p = p + dim_bytes;
  } else if (s->flags & SYMF_STRING) {
    // Plain strings start as spaces; array data keeps the zeros from the allocation.
    memset(p, ' ', static_cast<size_t>(data));
    r->value.s = p;
    r->dims.data = p;
  }
  r->data_end = p + dim_bytes + data;
  return r;
}

}  // namespace

// The first symbol bound under a name creates the record, and later ones take over its contents,
// size and dimensions included. Only the flags are compared; on a mismatch, or when allocation
// fails, the symbol is left as it was.
void common_variable_bind(symbol* s) {
  if (!proces_header || !s) return;
  symbol* r = common_find(s->name);
  if (r) {
    if (r->flags != s->flags) {
      std::string mine = symbol_flag_names(s->flags);
      process_fatal_error("Common %s different types:\n(%s expected: %s)\n", s->name, mine.c_str(), symbol_flag_names(r->flags));
      return;
    }
    // Saved because the structure assignment overwrites them: the link keeps s in its own hash
    // chain, and the name stays the symbol's own text instead of the record's.
    symbol* link = s->hash_link;
    const char* name = s->name;
    *s = *r;
    s->hash_link = link;
    s->name = name;
    return;
  }
  r = common_make(s);
  if (!r) return;
  process_record* p = proces_header;
  if (p->commons) {
    // Inserted behind the head, so anyone holding the head pointer also reaches the new record: A,
    // B becomes A, C, B.
    r->hash_link = p->commons->hash_link;
    p->commons->hash_link = r;
  } else {
    p->commons = r;
  }
  symbol* link = s->hash_link;
  const char* name = s->name;
  *s = *r;
  s->hash_link = link;
  s->name = name;
}

void extvar_install_hooks() { mr_hook_given.commons = true; }
