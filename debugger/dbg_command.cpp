// The command language: one command line interpreted (debug_command) with
// its word commands and letter commands, in the order in which a line is
// tried: assignment, search, print with a format, word commands, letter
// commands, and otherwise an expression to print.
#include <cstdlib>
#include <cstring>

#include "debugger/dbg_screen.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_teardown.h"

namespace {

// A newline counts as a separator, so a line holding only ^J splits into no words and reaches
// letter through the branch for empty word lists in interpret.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The split and width commands act only in these two layouts and are ignored in the others.
bool own_main(const dbg_record* d) { return d->layout == DBGL_TYPE2 || d->layout == DBGL_OWN; }

// Lines count from 1. The source is tested first, so a null one gives false and callers may pass a
// lookup result directly.
bool has_line(const dbg_source* s, int32_t line) { return s && line >= 1 && line <= s->line_count(); }

// A number as the commands read it (atoi), within 32 bits.
int32_t number(const std::string& t) {
  // Text that does not start with a number gives 0, which most callers take as "no line given";
  // "12abc" gives 12.
  long long v = std::atoll(t.c_str());
  if (v > INT32_MAX) v = INT32_MAX;
  // The lower limit is -INT32_MAX, not INT32_MIN, so that a result can be negated without
  // overflow.
  if (v < -INT32_MAX) v = -INT32_MAX;
  return int32_t(v);
}

// The void result lets the void commands leave with "return illegal(...)" in one statement.
void illegal(dbg_record* d, const std::string& word) { debug_message(d, word.c_str(), 0, DBGM_ILLEGAL); }

// Shows line of s in the window; a line beyond it gives message 10 and
// the last line.
void show_or_last(dbg_record* d, dbg_source* s, int32_t line) {
  // A change of source drops the old scroll position and asks for a full redraw before the line is
  // shown.
  if (s != d->shown) {
    d->shown = s;
    d->top_line = 0;
    d->redraw = 1;
  }
  if (!has_line(s, line)) {
    debug_message(d, s->name.c_str(), line, DBGM_NO_LINE);
    // For an empty source this sets line to 0, and the test below then shows nothing.
    line = s->line_count();
  }
  if (line >= 1) dbg_show_line(d, s, line);
  debug_history(d);
}

void start_help(dbg_record* d) {
  debug_message(d, nullptr, 0, DBGM_HELP);
  dbg_start_helper("ottstpdebughelp", nullptr);
}

void redraw_shown(dbg_record* d) {
  if (!d->shown) return;
  d->redraw = 1;
  dbg_show_line(d, d->shown, d->cursor_line > 0 ? d->cursor_line : 1);
}

// ---- letter commands ----

// b, b n, b src n.
void cmd_break(dbg_record* d, const dbg_words& w) {
  std::string name;
  int32_t line;
  if (w.count == 1) {
    if (!d->shown) return illegal(d, w.w[0]);
    name = d->shown->name;
    line = d->cursor_line;
  } else if (w.count == 2) {
    if (!d->shown) return illegal(d, w.w[0]);
    name = d->shown->name;
    line = number(w.w[1]);
  } else {
    // dbg_split_words stores three words at most, so w.w[2] is the last one that may be read, even
    // when count is higher.
    name = w.w[1];
    line = number(w.w[2]);
  }
  // A line of 0 covers both a literal 0 and a word that is no number. Surplus words are refused
  // here, before a breakpoint is set.
  if (line == 0 || w.count > 3) return illegal(d, w.w[0]);
  dbg_source* s = debug_break_at(d, name, line);
  // has_line also rejects a null source, so a breakpoint that gave no visible line leaves the
  // window alone.
  if (!has_line(s, line)) return;
  // A breakpoint in another source switches the window to it; in the shown source, redrawing the
  // one line is enough.
  if (s != d->shown)
    show_or_last(d, s, line);
  else
    dbg_redraw_line(d, s, line);
}

// B, B src.
void cmd_list_breaks(dbg_record* d, const dbg_words& w) {
  // One counter runs through all the sources, so it is not restarted for each of them.
  int32_t counter = 0;
  if (w.count == 1) {
    // A false result from one source ends the whole listing, the pending breakpoints included.
    for (auto& s : d->sources)
      if (!debug_list_source_breaks(d, s.get(), &counter)) return;
    debug_list_pending(d, nullptr);
    return;
  }
  // A name that matches no loaded source can only have pending breakpoints, so those are listed
  // instead.
  if (dbg_source* s = dbg_find_source(d, w.w[1]))
    debug_list_source_breaks(d, s, &counter);
  else
    debug_list_pending(d, w.w[1].c_str());
}

// D, D src.
void cmd_delete_all(dbg_record* d, const dbg_words& w) {
  if (w.count == 1) {
    for (auto& s : d->sources) debug_clear_source_breaks(d, s.get());
    debug_drop_all_pending(d);
  } else if (dbg_source* s = dbg_find_source(d, w.w[1])) {
    debug_clear_source_breaks(d, s);
  } else {
    // No single line is meant, so -1 goes where cmd_delete passes its line number.
    debug_drop_pending(d, w.w[1], -1);
    debug_message(d, w.w[1].c_str(), 0, DBGM_PENDING_DROPPED);
  }
  redraw_shown(d);
}

// d n, d src n (d alone asks).
void cmd_delete(dbg_record* d, const dbg_words& w) {
  if (w.count == 1) return debug_ask_clear_breaks(d);
  // With one argument the shown source is meant. If none is shown the name stays empty and the
  // test below refuses the command.
  std::string name = w.count == 2 ? (d->shown ? d->shown->name : std::string()) : w.w[1];
  int32_t line = number(w.count == 2 ? w.w[1] : w.w[2]);
  if (line == 0 || name.empty() || w.count > 3) return illegal(d, w.w[0]);
  dbg_source* s = dbg_find_source(d, name);
  // A source that is not loaded has no lines to unmark, so only the pending entry is dropped and
  // nothing is redrawn.
  if (!s) {
    debug_drop_pending(d, name, line);
    debug_message(d, name.c_str(), line, DBGM_BREAK_DELETED);
    return;
  }
  debug_clear_break_line(d, line, s);
  dbg_redraw_line(d, s, line);
}

// g n, g src n: only to a line of the function that is executing, since
// the jump keeps the current frame.
bool cmd_go(dbg_record* d, const dbg_words& w) {
  if (w.count == 1 || w.count > 3) {
    illegal(d, w.w[0]);
    return false;
  }
  std::string name = w.count == 2 ? (d->shown ? d->shown->name : std::string()) : w.w[1];
  int32_t line = number(w.count == 2 ? w.w[1] : w.w[2]);
  dbg_source* s = dbg_find_source(d, name);
  const uint8_t* here = cpu.ip ? cpu.ip - 6 : nullptr;
  // The source must belong to the object that is executing; otherwise target stays null and the
  // command is refused.
  const uint8_t* target = s && s->link == cpu.link ? code_offset_of_line(s->name, line, s->link) : nullptr;
  // Both addresses are looked up in the same way, and the jump is allowed only if they give the
  // same function.
  if (!target || !here ||
      find_function_by_address(target + 1, cpu.link) != find_function_by_address(here + 1, cpu.link)) {
    debug_message(d, "g", line, DBGM_NO_STATEMENT);
    return false;
  }
  cpu.ip = target;
  // debug_command leaves the flags alone after a resuming command, so RE_ENTRY has to be cleared
  // here.
  cpu.flags &= ~uint32_t(RE_ENTRY);
  return true;
}

// v +n, v -n, v n, v src, v src n.
void cmd_view(dbg_record* d, const dbg_words& w) {
  if (w.count == 1) return illegal(d, w.w[0]);
  const std::string& a = w.w[1];
  if (w.count == 2 && (a[0] == '+' || a[0] == '-')) {
    int32_t n = number(a);
    if (!d->shown || dbg_line_check(d, n, true) != 0) {
      debug_message(d, d->shown ? d->shown->name.c_str() : "", d->cursor_line + n, DBGM_NO_LINE);
      return;
    }
    dbg_show_line(d, d->shown, d->cursor_line + n);
    return;
  }
  int32_t n = w.count == 2 ? number(a) : number(w.w[2]);
  // A single argument is a line if it reads as a nonzero number, else a source name: "v 12" stays
  // in the shown source, while "v abc" gives 0 and looks for source abc.
  if (w.count == 2 && n != 0) {
    if (d->shown) show_or_last(d, d->shown, n);
    return;
  }
  dbg_source* s = dbg_find_source(d, a);
  if (!s) {
    debug_message(d, a.c_str(), 0, DBGM_NOT_LOADED);
    return;
  }
  show_or_last(d, s, w.count == 2 ? 1 : n);
}

void cmd_untrace(dbg_record* d, const dbg_words& w) {
  if (w.count == 1) return;
  if (w.count > 2) return illegal(d, w.w[0]);
  // The name is checked before the lookup, and a bad name and an unknown one end in the same
  // message.
  symbol* s = dbg_name_ok(w.w[1].c_str()) ? dbg_find_field_symbol(w.w[1].c_str()) : nullptr;
  if (!s) {
    // A name of more than 255 characters is left out of the message.
    debug_message(d, w.w[1].size() <= 255 ? w.w[1].c_str() : "", 0, DBGM_UNKNOWN_IDENT);
    return;
  }
  if (!debug_untrace(d, s)) debug_message(d, w.w[1].c_str(), 0, DBGM_NOT_TRACED);
}

// Cursor moves of ^D, ^J, ^K and ^U.
void move_cursor(dbg_record* d, int32_t by) {
  // A move that would leave the source is dropped whole, not shortened to the first or last line.
  if (d->shown && dbg_line_check(d, by, true) == 0) dbg_goto_line(d, d->cursor_line + by);
}

// The result is true when the process is to go on, so commands that only show or change something
// return false. The flow commands pass on the result of their own function.
bool letter(dbg_record* d, const dbg_words& w, const std::string& first) {
  const char* arg = w.count > 1 ? w.w[1].c_str() : nullptr;
  // At least one row is assumed, so the page moves below never change direction. With 24 rows ^D
  // moves 23 lines and keeps one line of the old page in view.
  int32_t rows = d->source_rows > 0 ? d->source_rows : 1;
  switch (first[0]) {
    case '\x04': move_cursor(d, rows - 1); return false;
    case '\n': move_cursor(d, 1); return false;
    case '\x0b': move_cursor(d, -1); return false;
    case '\x15': move_cursor(d, -(rows - 1)); return false;
    case '\x1b':
      d->flags |= DBGF_HISTORY;
      d->history_index = 0;
      debug_history(d);
      return false;
    case '?': start_help(d); return false;
    case 'B': cmd_list_breaks(d, w); return false;
    case 'b': cmd_break(d, w); return false;
    case 'C':
    case 'c': return debug_continue(d, first.c_str(), arg, w.count);
    case 'D': cmd_delete_all(d, w); return false;
    case 'd': cmd_delete(d, w); return false;
    case 'f': debug_where(d, first.c_str(), arg, w.count > 2 ? w.w[2].c_str() : nullptr, w.count); return false;
    case 'g': return cmd_go(d, w);
    case 'L':
    case 'l': debug_dump_variables(d, proces_header, DBG_TO_OUTPUT, first[0] == 'L'); return false;
    case 'p':
      if (w.count > 1) {
        illegal(d, first);
        return false;
      }
      // Returns the window to the place where the process stopped, whatever source was being
      // viewed since.
      if (d->stop_source) {
        d->shown = d->stop_source;
        d->redraw = 1;
        dbg_show_line(d, d->shown, d->current_line);
      }
      debug_history(d);
      return false;
    case 'q':
      if (w.count > 1) {
        illegal(d, first);
        return false;
      }
      terminate_process(proces_header, 1);
      // Counted as resumed, so that debug_command does not raise the entry flags for a process
      // being terminated.
      return true;
    case 'S': return debug_step_over(d, first.c_str(), arg, w.count);
    case 's': return debug_step(d, first.c_str(), arg, w.count);
    case 'T':
    case 't':
      // The bare command is refused here, so arg is not null in the call below.
      if (w.count == 1 || w.count > 3) {
        illegal(d, first);
        return false;
      }
      debug_trace_command(d, arg, first[0] == 't', w.count > 2 ? w.w[2].c_str() : nullptr);
      return false;
    case 'U': debug_delete_breaks(d, DBG_TRACE); return false;
    case 'u': cmd_untrace(d, w); return false;
    case 'v': cmd_view(d, w); return false;
    default:
      // Any other single character is taken as a variable name to print, but only when it stands
      // alone.
      if (w.count <= 1)
        debug_print_var(d, first.c_str(), 0);
      else
        illegal(d, first);
      return false;
  }
}

// ---- word commands ----

void list_stops(dbg_record* d) {
  for (const auto& [n, b] : d->breaks)
    if (b.kind == DBG_STOP_IN || b.kind == DBG_STOP_IF) debug_report(d, b);
}

// A word command: 1 done, 2 done and the process resumed, 0 no such word.
int word(dbg_record* d, const dbg_words& w, const std::string& first, const std::string& rest) {
  const char* arg = w.count > 1 ? w.w[1].c_str() : nullptr;
  // The copy is empty when there is no argument, so the comparisons below need no null test; arg
  // itself tells whether one was given.
  std::string a = arg ? arg : "";
  process_record* p = proces_header;
  if (first == "slow") {
    int32_t n = number(a);
    if (n >= 0 && n <= 100) {
      // "slow 10" stores 150000. A missing argument reads as 0 and so turns the delay off.
      d->slow = n * 15000;
      debug_message(d, nullptr, n, DBGM_SLOW);
    } else {
      d->slow = 0;
      debug_message(d, nullptr, 0, DBGM_SLOW_RANGE);
    }
  } else if (first == "sym") {
    // Process number 0 makes dump_symbols take the current process.
    if (dump_symbols(d, arg ? number(a) : 0) != 0) debug_message(d, nullptr, 0, DBGM_NO_OUTPUT);
  } else if (first == "dd") {
    debug_dump_dictionary(d);
  } else if (first == "mem") {
    m_help(7);
  } else if (first == "instr") {
    if (dump_instructions(d) != 0) debug_message(d, nullptr, 0, DBGM_NO_OUTPUT);
  } else if (first == "fdebug" || first == "Fdebug") {
    debug_list_bindings(d, first[0] == 'F');
  } else if (first == "lp" || first == "Lp") {
    debug_dump_variables(d, p, DBG_TO_FILE, first[0] == 'L');
  } else if (first == "split") {
    int32_t n = number(a);
    if (own_main(d) && n != 0) {
      d->command_rows = dbg_clamp_split(n, d->command_rows, d->screen_rows);
      dbg_rebuild(d, d->screen_rows, d->screen_cols);
    }
  } else if (first == "status") {
    if (!arg)
      debug_list_records(d, 0);
    else if (a == "stop")
      list_stops(d);
    else if (a == "trace")
      debug_list_records(d, DBG_TRACE);
    else
      debug_show_break(d, number(a));
  } else if (rest.rfind("stop if", 0) == 0) {
    debug_stop_if(d, rest.c_str() + 7);
  } else if (rest.rfind("stop in", 0) == 0) {
    debug_stop_in(d, rest.c_str() + 7);
  } else if (first == "delete") {
    if (a == "all")
      debug_delete_breaks(d, 0);
    else if (arg)
      debug_delete_break(d, number(a));
    else
      illegal(d, first);
  } else if (first == "width") {
    if (own_main(d) && arg) dbg_rebuild(d, d->screen_rows, number(a));
  } else if (first == "swap") {
    // swap and hide drive the same flag in opposite senses. Without an argument swap sets it and
    // hide clears it.
    if (a == "off")
      d->flags &= ~uint32_t(DBGF_SWAP);
    else
      d->flags |= DBGF_SWAP;
  } else if (first == "hide") {
    if (a == "on")
      d->flags |= DBGF_SWAP;
    else
      d->flags &= ~uint32_t(DBGF_SWAP);
  } else if (first == "clear") {
    const dbg_screen_ops* o = dbg_ops();
    if (o && o->clear && d->command_output) {
      o->clear(d, d->command_output, 0);
      if (o->update) o->update(d, d->command_output);
    }
  } else if (first == "return") {
    // The one word command that can resume the process, hence the only source of result 2.
    return debug_return(d, first.c_str(), arg, w.count) ? 2 : 1;
  } else if (first == "help") {
    start_help(d);
  } else if (first == "cc") {
    debug_cc(d);
  } else if (first == "cs") {
    debug_cs(d, arg);
  } else if (first == "ds") {
    dbg_destroy_source(d);
  } else if (first == "trap") {
    if (a == "on")
      cpu_st.dbg_trap = 1;
    else if (a == "off")
      cpu_st.dbg_trap = 0;
    else
      illegal(d, first);
  } else {
    // Not an error: interpret then prints the line as an expression.
    return 0;
  }
  return 1;
}

// Print formats of "word/letter".
int format_of(char c) {
  switch (c) {
    case 'd': return 1;
    case 'D': return 2;
    case 'x': return 3;
    case 'X': return 4;
    case 'b': return 5;
    default: return -1;
  }
}

bool interpret(dbg_record* d, const std::string& t) {
  // Tested on the raw line before splitting, so an assignment may be written with or without
  // blanks around the sign.
  if (t.find(":=") != std::string::npos) {
    debug_assign(d, t.c_str());
    return false;
  }
  dbg_words w = dbg_split_words(t);
  std::string first;
  size_t start = 0;
  if (w.count == 0) {
    // A control key or blanks: the line's first two characters.
    first = t.substr(0, 2);
    while (!first.empty() && first.back() == ' ') first.pop_back();
    while (!first.empty() && first[0] == ' ') first.erase(0, 1);
    if (first.empty()) return false;
    // The key is stored as a single word, so letter sees an ordinary command without arguments.
    w.count = 1;
    w.w[0] = first;
  } else {
    first = w.w[0];
    while (start < t.size() && blank(t[start])) start++;
  }
  // rest begins at the first word but keeps the original spacing, which search texts, conditions
  // and expressions need.
  std::string rest = t.substr(start);
  if (first[0] == '/') {
    std::string text = rest.substr(1);
    // The search starts from the cursor line; 0 stands for no match and also for no source shown.
    int32_t found = d->shown ? dbg_search(d->shown, d->cursor_line, text.c_str()) : 0;
    if (found)
      dbg_show_line(d, d->shown, found);
    else
      debug_message(d, text.c_str(), 0, DBGM_NOT_FOUND);
    return false;
  }
  if (first.size() >= 2 && first.back() == '/') {
    std::string line = rest;
    // The slash becomes a blank rather than being erased, so "x/" prints "x ". The find cannot
    // fail, since the first word ends in a slash.
    line[line.find('/')] = ' ';
    debug_print_var(d, line.c_str(), 0);
    return false;
  }
  // "abc/x" has its slash second from the end: the name is "abc" and format_of gives 3.
  if (first.size() >= 3 && first[first.size() - 2] == '/') {
    int f = format_of(first.back());
    if (f >= 0) {
      debug_print_var(d, first.substr(0, first.size() - 2).c_str(), f);
      return false;
    }
    illegal(d, first);
  }
  // The length of the first word decides: two characters or more are tried as a word command, a
  // single one goes to letter.
  if (first.size() >= 2) {
    int r = word(d, w, first, rest);
    if (r) return r == 2;
    debug_print_var(d, rest.c_str(), 0);
    return false;
  }
  return letter(d, w, first);
}

}  // namespace

dbg_words dbg_split_words(std::string_view line) {
  dbg_words w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) i++;
    if (i >= line.size()) break;
    size_t e = i;
    while (e < line.size() && !blank(line[e])) e++;
    // Words after the third are counted but not stored. For "b src 12 x" count is 4 and w.w[2] is
    // "12", which lets commands detect surplus arguments.
    if (w.count < 3) w.w[w.count] = std::string(line.substr(i, e - i));
    w.count++;
    i = e;
  }
  return w;
}

bool debug_command(dbg_record* d, dbg_source*, int32_t, const char* text) {
  bool resumed = interpret(d, text ? text : "");
  // Without a resume both entry flags are raised, unless the process is already leaving. After a
  // resume they stay as the command left them.
  if (!resumed && !(cpu.flags & CPU_EXIT)) cpu.flags |= CPU_ENTRY | RE_ENTRY;
  return resumed;
}

void debug_ask_clear_breaks(dbg_record* d) {
  dbg_source* s = d->shown;
  if (!s) return;
  if (!s->breaks) {
    debug_message(d, s->name.c_str(), 0, DBGM_NO_BREAKS);
    return;
  }
  for (int32_t line = 1; line <= s->line_count(); line++) {
    if (!s->lines[size_t(line - 1)].brk) continue;
    std::string q = dbg_format("Delete breakpoint %s: %d ?:", s->name.c_str(), int(line));
    int c = dbg_ask(d, q.c_str(), "", "KF");
    // q ends the questions and keeps the remaining breakpoints, y deletes this one, and any other
    // answer goes on to the next.
    if (c == 'q') break;
    if (c == 'y') {
      debug_clear_break_line(d, line, s);
      dbg_redraw_line(d, s, line);
    }
  }
  const dbg_screen_ops* o = dbg_ops();
  // Reached after q as well as after the last line. A screen without a put operation or line
  // window is skipped.
  if (o && o->put && d->line_window) o->put(d, d->line_window, 1, 0, "", 0, 0, true);
}
