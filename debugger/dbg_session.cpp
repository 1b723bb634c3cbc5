// The command loop: one pass per event at a stop (a command line, a click
// in the source window, a resize, a button), the command line's history
// and its browsing, and the programs the debugger starts beside the
// stopped process (the help viewer and the XML viewer).
#include <cstring>

#include "debugger/dbg_screen.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_symbol.h"
#include "logic/mir/mir/mr_teardown.h"
#include "xml/xml_store.h"

namespace {

void leave_browsing(dbg_record* d) {
  d->flags &= ~uint32_t(DBGF_HISTORY);
  d->history_index = 0;
}

// A new stop: the '>' on its line, the window on it, the status line.
void show_stop(dbg_record* d, dbg_source* s, int32_t line) {
  leave_browsing(d);
  if (s) {
    dbg_mark_stop(d, s, line);
    dbg_show_line(d, s, line);
    dbg_highlight(d, true);
  }
  debug_history(d);
}

// Browsing: a history key moves in the history; true when the line was one.
bool browse(dbg_record* d, const std::string& line) {
  if (!(d->flags & DBGF_HISTORY) || line.size() != 1) return false;
  switch (line[0]) {
    case '\x0b':  // ^K: the next older entry
      if (d->history_index + 1 < DBG_HISTORY && !d->history[d->history_index + 1].empty()) d->history_index++;
      return true;
    case '\n':  // ^J: the next newer one
      if (d->history_index > 0) d->history_index--;
      return true;
    case '\x1b':  // Escape ends browsing
      leave_browsing(d);
      debug_history(d);
      return true;
    default: return false;
  }
}

// The line as the command language takes it: the field's fill blanks and a
// line feed behind other text go.
std::string command_text(std::string t) {
  if (t.size() > 1 && t.back() == '\n') t.pop_back();
  while (t.size() > 1 && t.back() == ' ') t.pop_back();
  if (t == " ") t.clear();
  return t;
}

// Lines that start blank (keys) and the help are not kept. A kept line
// starts with its first word.
bool not_saved(const std::string& line) {
  if (line.empty() || static_cast<unsigned char>(line[0]) <= ' ') return true;
  std::string_view first = std::string_view(line).substr(0, line.find_first_of(" \t\n\r"));
  return first == "?" || first == "help";
}

}  // namespace

// The command line's prompt.
static const char k_prompt[] = "> ";

void dbg_save_history(dbg_record* d, const std::string& line) {
  if (!d->history[0].empty() && d->history[0] == line) return;
  for (int i = DBG_HISTORY - 1; i > 0; i--) d->history[i] = std::move(d->history[i - 1]);
  d->history[0] = line;
}

int debug_read_command(dbg_record* d, dbg_event* ev) {
  const dbg_screen_ops* o = dbg_ops();
  *ev = dbg_event{};
  if (!o || !o->read_command || !d->line_window) return DBGE_NONE;
  bool fresh = !(cpu.flags & DS_RETRY);
  int i = d->history_index >= 0 && d->history_index < DBG_HISTORY ? d->history_index : 0;
  // The command line is as wide as the window less two columns: they hold
  // its prompt, written again whenever a line starts (a question of the
  // paging may have taken the row meanwhile).
  if (fresh && o->put) o->put(d, d->line_window, 1, 0, k_prompt, sizeof k_prompt - 1, 0, false);
  dbg_field f;
  f.window = d->line_window;
  f.row = 1;
  f.column = 2;
  f.width = d->command_cols - 2;
  f.options = "FL='^J^K^U^D\\E?'FILL=' '";
  f.text = fresh ? d->history[i].c_str() : "";
  int kind = o->read_command(d, &f, fresh, ev);
  if (ev->end_key == DBG_KEY_QUIT) ev->text = "q\n";
  return kind;
}

// A pass takes every event that is there: the LINE runs again (and the
// pass ends) only when the process has to wait, for the next key, for the
// spool program to take a dump file, or for the processes a command
// started; and when it has resumed or ended.
void debug_session(dbg_record* d, dbg_source* s, int32_t line) {
  if (!(cpu.flags & RE_ENTRY)) {
    d->flags &= ~uint32_t(DBGF_FIRST_STOP);
    show_stop(d, s, line);
    if (cpu.flags & CPUF_DEBUG_STOP) debug_message(d, nullptr, 0, DBGM_NO_CONTINUE);
  }
  process_record* p = proces_header;
  bool resumed = false;
  for (bool more = true; more;) {
    dbg_event ev;
    int kind = debug_read_command(d, &ev);
    switch (kind) {
      case DBGE_LINE:
      case DBGE_LINE_ALT: {
        std::string text = command_text(ev.text);
        if (text.size() > DBG_LINE_MAX) {
          // Too long to be a command; never saved.
          dbg_words w = dbg_split_words(std::string_view(text).substr(0, 64));
          debug_message(d, w.count ? w.w[0].c_str() : "", 0, DBGM_ILLEGAL);
          break;
        }
        if (browse(d, text)) break;
        cpu.flags &= ~uint32_t(RE_ENTRY);
        bool browsing = d->flags & DBGF_HISTORY;
        leave_browsing(d);
        if (browsing) debug_history(d);
        resumed = debug_command(d, d->shown, line, text.c_str());
        if (!not_saved(text)) dbg_save_history(d, text);
        break;
      }
      case DBGE_CLICK: debug_click(d, ev); break;
      case DBGE_RESIZE:
        if (d->layout == DBGL_TYPE2 || d->layout == DBGL_OWN) dbg_rebuild(d, ev.height, ev.width);
        debug_history(d);
        break;
      case DBGE_BUTTON:
        if (ev.type == DBG_EVENT_BUTTON) resumed = debug_button(d, ev.button);
        break;
      default: break;
    }
    more = kind != DBGE_NONE && !resumed && !(cpu.flags & CPU_EXIT) && proces_header == p && p->state == P_RUN &&
           cpu.ticks > 0 && d->output.empty();
    // The re-run the command asked for happens here: a command after it
    // that resumes goes on from the stop, not from the LINE again.
    if (more) cpu.flags &= ~uint32_t(CPU_ENTRY);
  }
  if (!resumed && !(cpu.flags & CPU_EXIT)) cpu.flags |= CPU_ENTRY | RE_ENTRY;
  if (!(cpu.flags & (RE_ENTRY | CPU_EXIT))) {
    dbg_highlight(d, false);
    dbg_unmark_stop(d);
    leave_browsing(d);
  }
}

// ---- clicks ----

void debug_click(dbg_record* d, const dbg_event& ev) {
  dbg_source* s = d->shown;
  // Only clicks inside the source text count.
  if (!s || !d->source_text || ev.window != d->source_text || d->top_line < 1) return;
  if (ev.row < 1 || ev.row > d->source_rows || ev.column < 1 || ev.column > d->text_width + 1) return;
  int32_t line = d->top_line + ev.row - 1;
  if (ev.column < 2) {
    dbg_show_line(d, s, line);
    return;
  }
  if (line > s->line_count()) {
    debug_message(d, s->name.c_str(), line, DBGM_NO_LINE);
    return;
  }
  if (ev.column <= 5) {
    if (debug_line_to_code(d, s, line) != 0)
      debug_message(d, "b", line, DBGM_NO_STATEMENT);
    else if (s->lines[size_t(line - 1)].brk)
      debug_clear_break_line(d, line, s);
    else
      debug_set_break_line(d, line, s);
    dbg_redraw_line(d, s, line);
    return;
  }
  std::string name = dbg_identifier_at(s->lines[size_t(line - 1)].text, ev.column);
  if (name.empty()) return;
  symbol* v = dbg_find_field_symbol(name.c_str());
  process_record* p = proces_header;
  if (v && p && (v->flags & SYMF_LONG) && !(v->flags & SYMF_ARRAY)) {
    // The viewer gets a copy of the tree in its own store: the XML
    // built-ins refuse the ids of other processes.
    if (XmlNode* node = xml_node(v->value.l, p->xml)) {
      process_record* viewer = dbg_start_helper("ottstpxmlshow", nullptr);
      int32_t id = viewer ? mr_xml_copy_tree(p, node, viewer) : 0;
      if (viewer && id) {
        std::string arg = std::to_string(id);
        const char* args[] = {arg.c_str(), nullptr};
        set_process_argv(viewer, args);
      } else if (viewer) {
        terminate_process(viewer, 1);
      }
    }
  }
  debug_print_var(d, (name + " ").c_str(), 0);
}

// ---- buttons ----

bool debug_button(dbg_record* d, int32_t number) {
  switch (number) {
    case DBG_B_CONTINUE: return debug_continue(d, "c", nullptr, 1);
    case DBG_B_STEP: return debug_step(d, "s", nullptr, 1);
    case DBG_B_NEXT: return debug_step_over(d, "S", nullptr, 1);
    case DBG_B_RETURN: return debug_return(d, "return", nullptr, 1);
    case DBG_B_BACK: return debug_command(d, d->shown, d->current_line, "p");
    case DBG_B_QUIT: return debug_command(d, d->shown, d->current_line, "q");
    case DBG_B_HELP: return debug_command(d, d->shown, d->current_line, "help");
    case DBG_B_STATUS: return debug_command(d, d->shown, d->current_line, "status");
    case DBG_B_PGUP: return debug_command(d, d->shown, d->current_line, "\x15");
    case DBG_B_PGDN: return debug_command(d, d->shown, d->current_line, "\x04");
    case DBG_B_STACK: return debug_command(d, d->shown, d->current_line, "f");
    default: return false;
  }
}

process_record* dbg_start_helper(const char* name, const char* argument) {
  process_record* child = create_process(name, 1);
  if (child && argument) {
    const char* args[] = {argument, nullptr};
    set_process_argv(child, args);
  }
  return child;
}
