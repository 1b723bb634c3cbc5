// Breakpoints: line breakpoints in the sources' line tables, pending ones
// for sources not read yet, and the numbered records of the break table
// (stop in, stop if, trace), their resolution, their evaluation at every
// line, their listing and deletion.
#include <cctype>
#include <cstring>

#include "debugger/dbg_int.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_opcode.h"

namespace {

// A condition or value over its limit is refused whole, never cut. k_max_value also sizes the
// buffer in debug_check_breaks that a traced variable's text is read into.
constexpr size_t k_max_condition = 1023;
constexpr size_t k_max_name = 255;
constexpr size_t k_max_value = 1023;
constexpr size_t k_max_pending = 1000;

// Source lines count from 1 while the table counts from 0, so a valid line n is s->lines[n - 1]. A
// null source has no lines, and callers rely on that before they use s.
bool has_line(const dbg_source* s, int32_t line) { return s && line >= 1 && line <= s->line_count(); }

// Strips blanks but not tabs. Null and all-blank text both give an empty string, which
// debug_stop_in and debug_stop_if take as nothing to do.
std::string trimmed(const char* text) {
  std::string t = text ? text : "";
  size_t a = t.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  size_t b = t.find_last_not_of(' ');
  return t.substr(a, b - a + 1);
}

// The address of the first LINE at or after code, in link's code.
const uint8_t* first_line_of(const uint8_t* at, const object_link* link) {
  uint32_t size;
  const uint8_t* code = dbg_code_of(link, &size);
  // An address outside this link's code would make the offset below meaningless, so it gives null,
  // as does code with no LINE after it.
  if (!code || !at || at < code || at >= code + size) return nullptr;
  const uint8_t* found = nullptr;
  dbg_walk_code(link, uint32_t(at - code), [&](const uint8_t* c, uint32_t off) {
    if (c[off] == OP_LINE) found = c + off;
    return !found;
  });
  return found;
}

// A set link marks the record as resolved, even when no LINE was found. In that case first_line
// stays null and debug_check_breaks passes over the record.
void resolve_stop_in(dbg_break& b, const dbg_function& f) {
  b.link = f.link;
  b.first_line = first_line_of(f.code, f.link);
}

// Gives back what the record holds outside the table but leaves the record there; the callers
// erase it. Resetting both fields makes a second call harmless.
void free_break(dbg_record* d, dbg_break& b) {
  if (b.kind == DBG_STOP_IF && b.cond != EXPR_NONE) expr_free(b.cond);
  if (b.kind == DBG_TRACE && b.check && b.sym) change_check_remove(d->proc, 1, b.sym);
  b.cond = EXPR_NONE;
  b.check = nullptr;
}

// Numbers only go up here: with next_break at 4, deleting record 2 still makes the next one 4, so
// a number the user has seen does not come to mean another record.
dbg_break& new_break(dbg_record* d, int32_t kind) {
  int32_t n = d->next_break++;
  dbg_break& b = d->breaks[n];
  b.number = n;
  b.kind = kind;
  return b;
}

dbg_break& new_trace(dbg_record* d, const char* name, int halt, const char* value) {
  dbg_break& b = new_break(d, DBG_TRACE);
  b.name = name;
  b.halt = halt;
  // has_value keeps a trace with an empty value apart from a trace with none: the first stops when
  // the variable's text becomes empty, the second just prints changes.
  if (value) {
    b.value = value;
    b.has_value = true;
  }
  return b;
}

void* condition_alloc(size_t size) {
  // The pool takes a 32-bit size, so a larger request must fail here instead of being narrowed to
  // a wrong one.
  return size > size_t(INT32_MAX) ? nullptr : proc_malloc_freeable(int32_t(size));
}

}  // namespace

bool dbg_name_ok(const char* name) {
  size_t n = name ? std::strlen(name) : 0;
  if (n == 0 || n > k_max_name) return false;
  for (size_t i = 0; i < n; i++) {
    // A plain char may be negative for bytes from 128 up, which isalnum must not be given. Those
    // bytes are accepted by the last test.
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::isalnum(c) || c == '_' || c == '.' || c == '$' || c >= 128) continue;
    return false;
  }
  return true;
}

// ---- line breakpoints ----

void debug_set_break_line(dbg_record* d, int32_t line, dbg_source* s) {
  if (!has_line(s, line)) {
    debug_message(d, s ? s->name.c_str() : "", line, DBGM_NO_LINE);
    return;
  }
  dbg_line& l = s->lines[size_t(line - 1)];
  // Refusing a second set keeps s->breaks equal to the number of flagged lines; the source listing
  // prints that count and debug_clear_source_breaks tests it.
  if (l.brk) {
    debug_message(d, s->name.c_str(), line, DBGM_BREAK_TWICE);
    return;
  }
  l.brk = 1;
  s->breaks++;
  debug_message(d, s->name.c_str(), line, DBGM_BREAK_SET);
}

void debug_clear_break_line(dbg_record* d, int32_t line, dbg_source* s) {
  if (!has_line(s, line)) {
    debug_message(d, s ? s->name.c_str() : "", line, DBGM_NO_LINE);
    return;
  }
  dbg_line& l = s->lines[size_t(line - 1)];
  if (!l.brk) {
    debug_message(d, s->name.c_str(), line, DBGM_NO_BREAK);
    return;
  }
  l.brk = 0;
  s->breaks--;
  debug_message(d, s->name.c_str(), line, DBGM_BREAK_DELETED);
}

void debug_clear_source_breaks(dbg_record* d, dbg_source* s) {
  if (!s->breaks) {
    debug_message(d, s->name.c_str(), 0, DBGM_NO_BREAKS);
    return;
  }
  for (dbg_line& l : s->lines) l.brk = 0;
  s->breaks = 0;
  debug_message(d, s->name.c_str(), 0, DBGM_ALL_DELETED);
}

// Returns 0 as soon as dbg_more answers 0, and 1 when the whole list was written. The caller owns
// the counter, so it can run on over several listings.
int debug_list_source_breaks(dbg_record* d, dbg_source* s, int32_t* counter) {
  char text[600];
  int n = std::snprintf(text, sizeof text, "\n\r %d breakpoint(s) in %s", int(s->breaks), s->name.c_str());
  if (dbg_more(d, counter, size_t(n)) == 0) return 0;
  dbg_write(d, text);
  for (int32_t i = 0; i < s->line_count(); i++) {
    if (!s->lines[size_t(i)].brk) continue;
    n = std::snprintf(text, sizeof text, "\n\r   %-14s %d", s->name.c_str(), int(i + 1));
    if (dbg_more(d, counter, size_t(n)) == 0) return 0;
    dbg_write(d, text);
  }
  return 1;
}

// ---- pending breakpoints ----

void debug_add_pending(dbg_record* d, std::string_view name, int32_t line) { d->pending.push_back({std::string(name), line}); }

// A negative line matches all lines of the source. Adding does not check for duplicates, so even
// one exact line can drop several entries; the result is how many went.
int debug_drop_pending(dbg_record* d, std::string_view name, int32_t line) {
  int dropped = 0;
  for (auto it = d->pending.begin(); it != d->pending.end();) {
    if (it->name == name && (line < 0 || it->line == line)) {
      it = d->pending.erase(it);
      dropped++;
    } else {
      ++it;
    }
  }
  return dropped;
}

void debug_drop_all_pending(dbg_record* d) {
  if (d->pending.empty()) return;
  d->pending.clear();
  debug_message(d, nullptr, 0, DBGM_PENDING_ALL_DROPPED);
}

void debug_list_pending(dbg_record* d, const char* name) {
  for (const dbg_pending& e : d->pending)
    if (!name || e.name == name) debug_message(d, e.name.c_str(), e.line, DBGM_PENDING_ENTRY);
}

// Null means the source is not read yet, whether the break was kept as pending or refused because
// the list is full. A known source is returned even if the line has no statement.
dbg_source* debug_break_at(dbg_record* d, std::string_view name, int32_t line) {
  dbg_source* s = dbg_find_source(d, name);
  if (!s) {
    if (d->pending.size() >= k_max_pending) {
      debug_message(d, "b", 0, DBGM_ILLEGAL);
      return nullptr;
    }
    // The line number is stored unchecked, since there is no line table yet;
    // dbg_resolve_source_breaks checks it once the source is there.
    debug_add_pending(d, name, line);
    debug_message(d, "b", 0, DBGM_PENDING);
    return nullptr;
  }
  if (debug_line_to_code(d, s, line) != 0)
    debug_message(d, "b", line, DBGM_NO_STATEMENT);
  else
    debug_set_break_line(d, line, s);
  return s;
}

// ---- functions ----

bool dbg_find_function(const char* name, dbg_function* out) {
  // Objects are searched in attach order and the first function with that exact name and with code
  // wins. The out record is written only on success.
  const object_attach_list* objs = cpu.objects;
  for (const object_attach* a = objs ? objs->first : nullptr; a; a = a->next) {
    object_link* l = a->link;
    if (!l || !l->functions || !l->object || !l->object->descriptor) continue;
    uint32_t n = l->object->descriptor->section_count[OBJS_FUNCTION_SYMBOLS];
    for (uint32_t i = 0; i < n; i++) {
      function_symbol* f = &l->functions[i];
      if (!f->name || std::strcmp(f->name, name) != 0) continue;
      // A symbol without code here does not end the search, as a later object may hold the
      // function's code.
      const uint8_t* code = dbg_function_code(l, i);
      if (!code) continue;
      *out = {f, code, f->code && f->link ? f->link : l};
      return true;
    }
  }
  return false;
}

// ---- records ----

void debug_stop_in(dbg_record* d, const char* text) {
  std::string name = trimmed(text);
  if (name.empty()) return;
  dbg_function f;
  bool found = dbg_find_function(name.c_str(), &f);
  // The record is made even when the function is not found. It is then reported as unresolved, and
  // dbg_resolve_source_breaks tries it again.
  dbg_break& b = new_break(d, DBG_STOP_IN);
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  b.name = name;
  if (found) resolve_stop_in(b, f);
  debug_report(d, b);
}

void debug_stop_if(dbg_record* d, const char* text) {
  std::string cond = trimmed(text);
  if (cond.empty()) return;
  if (cond.size() > k_max_condition) {
    debug_message(d, cond.substr(0, 64).c_str(), 0, DBGM_BAD_EXPR);
    return;
  }
  expr_handle h;
  {
    dbg_scope scope(d);
    // The error number is cleared first because the test after compiling would otherwise see an
    // old error. A failed compile ends as EXPR_NONE, so one test below covers both kinds of
    // failure.
    expr_errno = 0;
    h = expr_compile(cond.c_str(), condition_alloc);
    if (expr_errno) {
      expr_free(h);
      h = EXPR_NONE;
    }
  }
  if (h == EXPR_NONE) {
    debug_message(d, cond.c_str(), 0, DBGM_BAD_EXPR);
    return;
  }
  dbg_break& b = new_break(d, DBG_STOP_IF);
  b.cond = h;
  b.text = cond;
  debug_report(d, b);
}

void debug_trace_command(dbg_record* d, const char* name, int halt, const char* value) {
  if (!dbg_name_ok(name)) {
    debug_message(d, name && std::strlen(name) <= k_max_name ? name : "", 0, DBGM_UNKNOWN_IDENT);
    return;
  }
  // A longer value could never equal the text read at a line, which holds at most 1023 bytes.
  if (value && std::strlen(value) > k_max_value) {
    debug_message(d, halt ? "t" : "T", 0, DBGM_ILLEGAL);
    return;
  }
  symbol* s = dbg_find_field_symbol(name);
  if (s)
    debug_trace(d, name, halt, s, value);
  else
    debug_trace_unknown(d, name, halt, value);
}

void debug_trace(dbg_record* d, const char* name, int halt, symbol* s, const char* value) {
  // Compares the symbol and not the name, so a variable already traced under another spelling is
  // caught too.
  for (const auto& [n, b] : d->breaks)
    if (b.kind == DBG_TRACE && b.sym == s) {
      debug_message(d, nullptr, 0, DBGM_TRACE_TWICE);
      debug_message(d, name, 0, DBGM_TRACED);
      return;
    }
  change_check* check = nullptr;
  // The change check comes before the record, so a failure uses up no number and leaves nothing in
  // the table.
  if (change_check_add(d->proc, 1, s, &check) != 0) {
    debug_message(d, name, 0, DBGM_TRACE_FAILED);
    return;
  }
  dbg_break& b = new_trace(d, name, halt, value);
  b.sym = s;
  b.check = check;
  debug_report(d, b);
}

// With no symbol to compare, the name decides what is a duplicate. The record has no check, so it
// stays idle until dbg_resolve_pending finds the variable.
void debug_trace_unknown(dbg_record* d, const char* name, int halt, const char* value) {
  for (const auto& [n, b] : d->breaks)
    if (b.kind == DBG_TRACE && b.name == name) {
      debug_message(d, nullptr, 0, DBGM_TRACE_TWICE);
      return;
    }
  debug_report(d, new_trace(d, name, halt, value));
}

void debug_report(dbg_record* d, const dbg_break& b) {
  switch (b.kind) {
    case DBG_STOP_IN:
      debug_message(d, b.name.c_str(), b.number, b.link ? DBGM_STOP_IN : DBGM_STOP_IN_UNRESOLVED);
      break;
    case DBG_STOP_IF: debug_message(d, b.text.c_str(), b.number, DBGM_STOP_IF); break;
    case DBG_TRACE: {
      // For a halting trace of "total" with value 5 this gives "total (halt) 5", or "total
      // (unresolved) 5" while it has no change check.
      std::string t = b.name + " " + (b.check ? (b.halt ? "(halt)" : "") : "(unresolved)") + " " + b.value;
      debug_message(d, t.c_str(), b.number, DBGM_TRACE_ON);
      break;
    }
    default: break;
  }
}

// Kind 0 lists all kinds. Disabled records are passed over here and count as unknown when asked
// for by number.
void debug_list_records(dbg_record* d, int32_t kind) {
  for (const auto& [n, b] : d->breaks)
    if (b.kind != DBG_DISABLED && (kind == 0 || b.kind == kind)) debug_report(d, b);
}

void debug_show_break(dbg_record* d, int32_t n) {
  auto it = d->breaks.find(n);
  if (it == d->breaks.end() || it->second.kind == DBG_DISABLED) {
    debug_message(d, nullptr, n, DBGM_UNKNOWN_RECORD);
    return;
  }
  debug_report(d, it->second);
}

void debug_delete_breaks(dbg_record* d, int32_t kind) {
  for (auto it = d->breaks.begin(); it != d->breaks.end();) {
    dbg_break& b = it->second;
    if (b.kind == DBG_DISABLED || (kind != 0 && b.kind != kind)) {
      ++it;
      continue;
    }
    // The number is copied because b refers into the entry that erase destroys, and the message
    // comes after it.
    int32_t n = b.number;
    free_break(d, b);
    it = d->breaks.erase(it);
    debug_message(d, nullptr, n, DBGM_DELETED);
  }
}

void debug_delete_break(dbg_record* d, int32_t n) {
  auto it = d->breaks.find(n);
  if (it == d->breaks.end() || it->second.kind == DBG_DISABLED) {
    debug_message(d, nullptr, n, DBGM_UNKNOWN_RECORD);
    return;
  }
  free_break(d, it->second);
  d->breaks.erase(it);
  debug_message(d, nullptr, n, DBGM_DELETED);
}

int debug_untrace(dbg_record* d, const symbol* s) {
  for (auto& [n, b] : d->breaks)
    if (b.kind == DBG_TRACE && b.sym == s) {
      // Erasing invalidates the loop's position, so the function must return at once and not go on
      // to the next record.
      debug_delete_break(d, n);
      return 1;
    }
  return 0;
}

void dbg_free_breaks(dbg_record* d) {
  // Conditions and change checks live in the process's pool and go with it.
  d->breaks.clear();
  d->pending.clear();
}

// ---- evaluation at a line ----

void debug_check_breaks(dbg_record* d) {
  // first_line is the address of a LINE opcode, so ip must stand 6 bytes past it to match: a LINE
  // at offset 100 is hit with ip at offset 106.
  const uint8_t* here = cpu.ip ? cpu.ip - 6 : nullptr;
  dbg_scope scope(d);
  for (auto& [n, b] : d->breaks) {
    switch (b.kind) {
      case DBG_STOP_IN:
        if (b.first_line && b.first_line == here) {
          debug_message(d, b.name.c_str(), b.number, DBGM_STOPPED_IN);
          // Setting run_count to 0 is how a record asks for a stop. The loop still goes on, so
          // several records can report at the same line.
          d->run_count = 0;
        }
        break;
      case DBG_STOP_IF:
        expr_errno = 0;
        // Evaluated at each checked line, not on a change, so a condition that stays true stops
        // the process again at the next line.
        if (expr_eval_long(b.cond, 0, expr_dollar_long(0)) != 0) {
          debug_message(d, b.text.c_str(), b.number, DBGM_STOPPED_ON_IF);
          d->run_count = 0;
        }
        break;
      case DBG_TRACE: {
        if (!b.check || change_check_test(d->proc, 1, b.sym, b.check) != 1) break;
        debug_print_var(d, b.name.c_str(), 0);
        bool stop = b.halt != 0;
        // Without halt, a change is printed and stops the process only if the new text equals the
        // value. With value 5, going from 3 to 4 just prints, and from 4 to 5 stops.
        if (!stop && b.has_value) {
          char text[k_max_value + 1];
          stop = _get_sval(b.sym, text, sizeof text, 1) >= 0 && b.value == text;
        }
        if (stop) {
          d->run_count = 0;
          debug_message(d, b.name.c_str(), b.number, DBGM_STOPPED_ON);
        }
        break;
      }
      default: break;
    }
    // Also holds when run_count was 0 before this check, so a process already due to stop gets its
    // redraw as well.
    if (d->run_count == 0) d->redraw = 1;
  }
}

// ---- resolution ----

void dbg_resolve_source_breaks(dbg_record* d, dbg_source* s) {
  for (auto& [n, b] : d->breaks) {
    // A link means the function was found earlier; skipping it avoids reporting the same record
    // again with each source read.
    if (b.kind != DBG_STOP_IN || b.link) continue;
    dbg_function f;
    if (!dbg_find_function(b.name.c_str(), &f)) continue;
    resolve_stop_in(b, f);
    debug_report(d, b);
  }
  for (auto it = d->pending.begin(); it != d->pending.end();) {
    if (it->name != s->name) {
      ++it;
      continue;
    }
    if (debug_line_to_code(d, s, it->line) == 0)
      debug_set_break_line(d, it->line, s);
    else
      debug_message(d, "pending break", it->line, DBGM_NO_STATEMENT);
    // The entry goes whether or not its line had a statement, so a pending break gets one try, and
    // a bad line is reported once.
    it = d->pending.erase(it);
  }
}

void dbg_resolve_pending() {
  dbg_record* d = dbg_of(proces_header);
  if (!d) return;
  for (auto& [n, b] : d->breaks) {
    if (b.kind != DBG_TRACE || b.check) continue;
    symbol* s = dbg_find_field_symbol(b.name.c_str());
    if (!s) continue;
    change_check* check = nullptr;
    if (change_check_add(d->proc, 1, s, &check) != 0) {
      debug_message(d, b.name.c_str(), 0, DBGM_TRACE_FAILED);
      // Disabling keeps the loop's position valid, where erasing would not, and stops the failing
      // variable from being tried and reported again on the next call.
      b.kind = DBG_DISABLED;
      continue;
    }
    // Symbol and check are set together, since free_break removes the change check only when both
    // are there.
    b.sym = s;
    b.check = check;
    debug_report(d, b);
  }
}
