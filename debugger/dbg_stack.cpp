// A process's call stack as text: the frame lines of the stack traces in
// the command output, the log and the crash report, the call-flow trace of
// -dbgflow and the built-in call trace of -dbgfun.
#include <cstring>

#include "debugger/dbg_int.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_clock.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_opcode.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"

// ---- functions by address ----

static uint32_t function_count(const object_link* link) {
  // A link that lacks its function table, object or descriptor counts as having no functions, so
  // loops and index checks built on this count need no null tests of their own.
  if (!link || !link->functions || !link->object || !link->object->descriptor) return 0;
  return link->object->descriptor->section_count[OBJS_FUNCTION_SYMBOLS];
}

// Start address of function i inside this link's own code, or null when the number is out of range
// or the recorded address lies outside that code. The range test on i has to come before
// functions[i] is read.
const uint8_t* dbg_function_code(const object_link* link, uint32_t i) {
  uint32_t size;
  const uint8_t* code = dbg_code_of(link, &size);
  if (!code || i >= function_count(link)) return nullptr;
  const uint8_t* c = link->functions[i].code;
  if (c && c >= code && c < code + size) return c;
  // The main function's symbol holds no code: its entry at the code base
  // names it by its number.
  if (size >= 7 && code[0] == OP_SUB_TEXT && al_get_be16(code + 5) == i) return code;
  return nullptr;
}

// Scans the whole table for the highest start strictly below addr, so the table need not be
// sorted. With starts at 0, 40 and 90, address 41 finds the function at 40, but address 40 still
// finds the one at 0. A caller holding an entry address must therefore add 1. Null when no
// function starts below addr.
function_symbol* find_function_by_address(const uint8_t* addr, const object_link* link) {
  function_symbol* best = nullptr;
  const uint8_t* at = nullptr;
  uint32_t n = function_count(link);
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t* c = dbg_function_code(link, i);
    if (c && c < addr && (!at || c > at)) {
      at = c;
      best = &link->functions[i];
    }
  }
  return best;
}

// ---- frame lines ----

namespace {

enum { TO_OUTPUT = 0, TO_LOG = 1, TO_TRACE = 2 };
// Bounds the whole line built so far, prefix and function name included, and not the argument text
// alone.
constexpr size_t k_args_limit = 1018;

// d is used for TO_OUTPUT alone, which is why the log and trace walks can pass a null record. The
// text goes through "%s" so that a percent sign in an argument value is not read as a format.
void emit(int dest, dbg_record* d, const std::string& text) {
  switch (dest) {
    case TO_OUTPUT: dbg_write(d, text); break;
    case TO_LOG: log_printf("%s", text.c_str()); break;
    default: trace_printf("%s", text.c_str()); break;
  }
}

// The last LINE of the function (code from start) before pos: "line %d in
// %s", or empty when there is none.
std::string location(const uint8_t* start, const uint8_t* pos, const object_link* link) {
  uint32_t size;
  const uint8_t* code = dbg_code_of(link, &size);
  // pos must lie behind start and at most one past the end of the code; a pos equal to start has
  // no LINE before it and gives the empty result.
  if (!code || !start || start < code || !pos || pos <= start || pos > code + size) return {};
  const uint8_t* last = nullptr;
  dbg_walk_code(link, uint32_t(start - code), [&](const uint8_t* c, uint32_t off) {
    // The next function's entry ends this one.
    if (c + off >= pos || (c + off != start && (c[off] == OP_SUB_TEXT || c[off] == OP_SUB_LINK))) return false;
    if (c[off] == OP_LINE) last = c + off;
    return true;
  });
  if (!last || !link->pool_start) return {};
  // A LINE instruction is six bytes: the opcode, a two-byte line number at +1 and a three-byte
  // pool offset at +3. The offset leads to a name stored as a two-byte length and its bytes, hence
  // the "%.*s" below. Both the length field and the name are checked against the pool's end before
  // they are read.
  uint32_t noff = al_get_be24(last + 3);
  const uint8_t* pool = link->pool_start;
  if (uint64_t(noff) + 2 > uint64_t(link->pool_end - pool)) return {};
  uint32_t n = al_get_be16(pool + noff);
  if (uint64_t(noff) + 2 + n > uint64_t(link->pool_end - pool)) return {};
  return dbg_format("line %d in %.*s", int(al_get_be16(last + 1)), int(n), reinterpret_cast<const char*>(pool + noff + 2));
}

const char* type_word(const symbol* s) {
  if (s->flags & SYMF_LONG) return "long";
  if (s->flags & SYMF_DOUBLE) return "double";
  // Must come before the plain string test, which would also match a symbol with both flags.
  if ((s->flags & SYMF_STRING) && (s->flags & SYMF_TSS_STRING)) return "mb string";
  if (s->flags & SYMF_STRING) return "string";
  return "";
}

// "name=value," or "value," per argument (the last without the comma),
// "..." when the text would pass the limit.
void append_argument(std::string* t, const std::string& name, const symbol* s, int style, bool last, bool* full) {
  char value[300];
  format_symbol_value(s, nullptr, value, sizeof value);
  std::string a = style == DBG_STYLE_PAIRS ? name + "=" + value : std::string(value);
  if (!last) a += ",";
  // With 1010 characters in the line, an argument of 8 still fits (1018), while one of 9 is
  // replaced by "..." and sets *full, which ends the caller's loop.
  if (t->size() + a.size() > k_args_limit) {
    *t += "...";
    *full = true;
    return;
  }
  *t += a;
}

// What stays the same from frame to frame, plus the paging counter, which has to live across
// frames so that dbg_more sees one continuous listing. The registers are held by pointer, so they
// must outlive the walk.
struct walk {
  const cpu_registers* r;
  dbg_record* d;
  int dest;
  int style;  // a trace level above 2 shows pairs too
  int32_t counter = 0;
  // Clamps the style into the range from DBG_STYLE_NAMES to DBG_STYLE_PAIRS, so callers may pass a
  // raw level.
  walk(const cpu_registers* regs, dbg_record* rec, int to, int st)
      : r(regs), d(rec), dest(to), style(st < DBG_STYLE_NAMES ? DBG_STYLE_NAMES : st > DBG_STYLE_PAIRS ? DBG_STYLE_PAIRS : st) {}
};

// debug_frame_text: 1 go on, 0 the walk ends (no function, or the user
// stopped the paging).
int frame_text(walk& w, const adres_frame* f, const uint8_t* pos, const std::string& prefix,
               const function_symbol* given) {
  const object_link* link = f->link;
  // call_target is the function's entry, and the lookup wants a start strictly below the address,
  // so 1 is added; without it the preceding function would be found.
  const function_symbol* fn = given ? given : find_function_by_address(f->call_target + 1, link);
  if (!fn) return 0;
  std::string name = fn->name && *fn->name ? fn->name : dbg_format("<%d>", int(fn->index));
  const char* object = link && link->name ? link->name : nullptr;
  if (w.style == DBG_STYLE_NAMES) {
    if (w.dest == TO_OUTPUT) {
      std::string t = dbg_format("\n\r%s   %s()", prefix.c_str(), name.c_str());
      if (dbg_more(w.d, &w.counter, t.size()) == 0) return 0;
      emit(w.dest, w.d, t);
    } else {
      const char* none = w.dest == TO_LOG ? "__unknown__" : "";
      emit(w.dest, w.d, dbg_format("%s %s() (object %s)\n", prefix.c_str(), name.c_str(), object ? object : none));
    }
    return 1;
  }
  const uint8_t* start = nullptr;
  // Finds the start by the identity of the table entry. If fn is not an entry of this link's
  // table, start stays null, and the line then carries neither a source location nor parameter
  // numbers.
  for (uint32_t i = 0, n = function_count(link); i < n; i++)
    if (&link->functions[i] == fn) start = dbg_function_code(link, i);
  std::string loc;
  if (w.dest != TO_TRACE) loc = location(start, pos, link);
  // For the log, an object without OBJF_NAMES loses its location again, and the log line keeps the
  // empty text. The other destinations replace an empty location with "no debug"; the trace never
  // looks one up, so it shows "no debug" for each frame.
  if (w.dest == TO_LOG && link && link->object && link->object->descriptor &&
      !(link->object->descriptor->object_flags & OBJF_NAMES))
    loc.clear();
  if (loc.empty() && w.dest != TO_LOG) loc = "no debug";
  std::string t = dbg_format("%s %s(", prefix.c_str(), name.c_str());
  // The arguments lie below the frame's saved stack pointer; the
  // parameter block names the nameless ones by their variable number.
  const uint8_t* params = nullptr;
  uint32_t nparams = 0;
  if (start && *start == OP_SUB_TEXT && link->object) {
    uint32_t count;
    // The block is looked up by the function's offset in the code. Its first byte is the parameter
    // count, and the two-byte variable numbers start at byte 5.
    if (const uint8_t* b = object_param_block(link->object, uint32_t(start - link->code_base), &count)) {
      nparams = b[0];
      params = b + 5;
    }
  }
  int argc = f->argc;
  bool full = false;
  for (int i = 0; i < argc && !full && f->saved_symbol_top; i++) {
    // The saved top is the last argument's cell. With argc 3, i = 0 reads top - 2 and i = 2 reads
    // top itself, which gives the arguments in call order.
    const symbol_stack_entry* cell = f->saved_symbol_top - (argc - 1 - i);
    // A cell outside the symbol stack ends the list, but the line is still completed and printed.
    if (cell < w.r->sym_base || cell >= w.r->sym_base + SYMBOL_STACK_ENTRIES) break;
    const symbol* s = cell->sym;
    // The top bit of the stored number is masked off, so 0x8005 shows as 5. Without a parameter
    // entry the argument's position, counted from 1, stands in.
    int number = params && uint32_t(i) < nparams ? int(al_get_be16(params + 2 * i) & 0x7fff) : i + 1;
    std::string an;
    if (!s) an = dbg_format("[<%d>]", number);
    else if (s->name && *s->name) an = s->name;
    else an = dbg_format("[<%d>%s]", number, type_word(s));
    append_argument(&t, an, s, w.style, i == argc - 1, &full);
  }
  t += ")";
  switch (w.dest) {
    case TO_OUTPUT:
      if (dbg_more(w.d, &w.counter, t.size() + loc.size() + 3) == 0) return 0;
      emit(w.dest, w.d, "\n\r   " + t + ", " + loc);
      break;
    case TO_LOG: emit(w.dest, w.d, t + ", " + loc + " (in object " + (object ? object : "--unknown--") + ")\n"); break;
    default: emit(w.dest, w.d, "   " + t + ", " + loc + " (in object " + (object ? object : "") + ")\n"); break;
  }
  return 1;
}

// Up to frames frames from the innermost down (all for -1). With
// include_base the innermost frame counts even when it is the base one.
void walk_frames(walk& w, int32_t frames, const std::string& prefix, const function_symbol* given,
                 bool include_base = false) {
  const cpu_registers& r = *w.r;
  if (!r.adr_top || !r.adr_base) return;
  int32_t index = 1;
  // The frame at adr_base is normally left out. include_base lets it through when it is also the
  // top one, that is, when no further call is active.
  for (const adres_frame* f = r.adr_top; f > r.adr_base || (include_base && f == r.adr_top && f == r.adr_base);
       f--, index++) {
    if (frames >= 0 && index > frames) break;
    // The innermost frame stands at the instruction pointer; an outer frame stands where the frame
    // above it will return to. The adjustment below steps over the six bytes of a LINE, because
    // location() counts just the LINEs that begin before pos.
    const uint8_t* pos = f == r.adr_top ? r.ip : (f + 1)->return_ip;
    // A held process that is not current stands on the LINE it runs again.
    if (f == r.adr_top && w.r != &cpu && (r.flags & RE_ENTRY) && pos && *pos == OP_LINE) pos += 6;
    // A function named by the caller applies to the innermost frame alone; outer frames are looked
    // up by their call target.
    if (!frame_text(w, f, pos, prefix, index == 1 ? given : nullptr)) break;
    if (f == r.adr_base) break;
  }
}

// The running process has its registers in the global cpu, other processes in their own record. It
// must return a reference: walk_frames compares the address with &cpu to tell a held process from
// the current one.
const cpu_registers& registers_of(const process_record* p) { return p == proces_header ? cpu : p->regs; }

}  // namespace

void debug_stack_trace(dbg_record* d, int32_t frames, int style) {
  dbg_write(d, "\n\r Stacktrace:");
  walk w{&cpu, d, TO_OUTPUT, style};
  walk_frames(w, frames, "", nullptr);
}

void print_stack_trace(process_record* p, int32_t frames, int style) {
  if (!p) return;
  log_printf("Stack trace:\n");
  walk w{&registers_of(p), nullptr, TO_LOG, style};
  walk_frames(w, frames, "", nullptr);
  log_printf("End Stack trace\n");
}

void exit_stack_trace(int32_t frames, int style) {
  if (!proces_header) return;
  walk w{&cpu, nullptr, TO_TRACE, style};
  walk_frames(w, frames, "", nullptr);
}

// Logs the frame with a prefix indented by call depth: depth 3 gives "(depth 03): " and four
// blanks. A frames value of 0 or less means one frame here, not the entire stack. The base frame
// is included, so a call at the outermost level is logged as well.
void trace_flow(int32_t frames, int style, const char* text, const function_symbol* f) {
  int32_t depth = dbg_frame_depth();
  std::string prefix = dbg_format("%s (depth %02d): %s", text ? text : "", int(depth), std::string(size_t(depth) + 1, ' ').c_str());
  walk w{&cpu, nullptr, TO_LOG, style};
  walk_frames(w, frames > 0 ? frames : 1, prefix, f, true);
}

// ---- the built-in call trace ----

namespace {

// Carries data from the call before a built-in to the one after it, so phase 0 has to run first.
struct call_trace {
  int32_t kept = 0;  // the clock before the call, then the elapsed time
  const char* name = "";
};
call_trace g_call;

const char* builtin_at(const uint8_t* op) {
  if (!op || !cpu.externals) return "";
  uint32_t e;
  switch (*op) {
    // The first group has a two-byte operand, the _B group a one-byte one. Operand bytes 0x01 0x02
    // give external number 258 in the first case; in the second, 0x01 alone gives 1.
    case OP_JSR: case OP_JSR_0: case OP_JSR_P: case OP_JSR_0P: e = al_get_be16(op + 1); break;
    case OP_JSR_B: case OP_JSR_0_B: case OP_JSR_P_B: case OP_JSR_0P_B: e = op[1]; break;
    default: return "";
  }
  return builtin_name(cpu.externals[e]);
}

std::string cpu_flag_names(uint32_t flags) {
  static const struct {
    uint32_t bit;
    const char* name;
  } k_names[] = {{CPU_ENTRY, "|CPU_ENTRY"}, {RE_ENTRY, "|RE_ENTRY"}, {DS_RETRY, "|DS_RETRY"},
                 {AWAIT_EVENT, "|AWAIT_EVENT"}, {DS_RESTART, "|DS_RESTART"}};
  std::string t;
  for (const auto& n : k_names)
    if (flags & n.bit) t += n.name;
  return t;
}

// builtin_call_text: the prefix, '(' and the argument cells first to last.
std::string call_text(const std::string& prefix, const symbol_stack_entry* first, int argc, int style, int phase) {
  std::string t = prefix + "(";
  bool full = false;
  for (int i = 0; i < argc && !full; i++) {
    const symbol_stack_entry* cell = first + i;
    if (cell < cpu.sym_base || cell >= cpu.sym_base + SYMBOL_STACK_ENTRIES) break;
    const symbol* s = cell->sym;
    bool last = i == argc - 1;
    // After the call the first cell holds the result. When that is the cell's own inline symbol, a
    // marker is printed instead of a value, since the value follows in the "returns" line.
    if (phase == 1 && i == 0 && s == &cell->inline_sym) {
      t += last ? "[ tmp sym ]" : "[ tmp sym ],";
      continue;
    }
    std::string name = s && s->name && *s->name ? std::string(s->name)
                       : s ? dbg_format("[%s]", type_word(s))
                           : std::string("[]");
    append_argument(&t, name, s, style, last, &full);
  }
  return t + ")";
}

}  // namespace

void trace_function_call(int argc, int level, int phase, int used) {
  const char* title;
  if (phase == 0) {
    g_call.kept = int32_t(al_ms_clock());
    g_call.name = builtin_at(cpu.call_ip);
    // Cleared before the call so that a non-null value afterwards was set in between; the E=
    // suffix below depends on this.
    cpu.w26 = nullptr;
    title = "before fun:";
  } else {
    // Turns the stored start time into elapsed milliseconds: a start at 1000 and an end at 1015
    // leave 15.
    g_call.kept = int32_t(al_ms_clock()) - g_call.kept;
    title = "after  fun:";
  }
  int32_t depth = dbg_frame_depth();
  std::string blanks(size_t(depth) + 2, ' ');
  // Both formats take the same four arguments in the same order, which line_head relies on.
  const char* head = (dbg_flags & DBG_dbgflow) ? "%8d: Flow:       %s %s%s" : "%8d: %s %s%s";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  auto line_head = [&](int32_t n, const char* t, const char* what) {
    char buf[512];
    std::snprintf(buf, sizeof buf, head, int(n), t, blanks.c_str(), what);
    return std::string(buf);
  };
#pragma GCC diagnostic pop
  std::string prefix = line_head(g_call.kept, title, g_call.name);
  if (level == 0) {
    log_printf("%s()\n", prefix.c_str());
  } else {
    // Before the call the stack pointer is on the last argument; after it
    // on the first, which holds the result.
    const symbol_stack_entry* first = phase == 0 ? cpu.sym_top + 1 - argc : cpu.sym_top;
    int style = level == 1 ? DBG_STYLE_VALUES : DBG_STYLE_PAIRS;
    if (!cpu.sym_top)
      log_printf("BAD: %s\n", prefix.c_str());
    else
      log_printf("%s, %s \n", call_text(prefix, first, argc, style, phase).c_str(),
                 (" tolvex call " + cpu_flag_names(cpu.flags)).c_str());
  }
  if (phase != 1) return;
  char value[300];
  format_symbol_value(cpu.sym_top ? cpu.sym_top->sym : nullptr, nullptr, value, sizeof value);
  std::string tail = "\n";
  // E is shown when w26 was set since phase 0 and the value is not zero; otherwise the line just
  // ends.
  int32_t e = get_predef_ival(0);
  if (cpu.w26 && e != 0) tail = dbg_format("\tE=%d\n", int(e));
  log_printf("%s%s%s%s", line_head(0, "returns   :", "(").c_str(), value, used ? ")" : ") NOT USED", tail.c_str());
}
