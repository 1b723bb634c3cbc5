// The debugger's windows: the three layouts and their arithmetic, the command
// and source parts, the rebuilds of split, width and resize, the cs and cc
// dialogs, the status line, paging and the raising of windows. Everything
// reaches the display through the front's window operations.
#include <time.h>

#include <algorithm>
#include <cstring>

#include "debugger/dbg_screen.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_text.h"

namespace {

// Plans the debugger's windows with plain arithmetic first and builds them from the result, so
// size rules stay apart from display calls. dbg_ui_create_windows picks the layout and builds the
// command part; the source part comes later, when dbg_ui_source_made or debug_cs finds no source
// frame. The builders destroy the old windows, make new ones and store the derived sizes in
// dbg_record, where paging, the status line and the dialogs read them. New windows start without
// the old text, so show_again refills the source and debug_history the status line. Window id 0
// means no window, and the drawing helpers skip it.
int32_t clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

// label points at the slot in mr_txt, not at the text, so the bar shows whatever the slot holds
// when dbg_ui_create_windows builds it.
struct button_row {
  int32_t number;
  const char* const* label;
};
// The bar's order: Quit, Continue, Next, Step, Return, Status, PgUp, PgDn,
// Stack, Back, Help.
const button_row k_bar[11] = {
    {DBG_B_QUIT, &mr_txt.dbg_quit},     {DBG_B_CONTINUE, &mr_txt.dbg_continue}, {DBG_B_NEXT, &mr_txt.dbg_next},
    {DBG_B_STEP, &mr_txt.dbg_step},     {DBG_B_RETURN, &mr_txt.dbg_return},     {DBG_B_STATUS, &mr_txt.dbg_status},
    {DBG_B_PGUP, &mr_txt.dbg_pgup},     {DBG_B_PGDN, &mr_txt.dbg_pgdn},         {DBG_B_STACK, &mr_txt.dbg_stack},
    {DBG_B_BACK, &mr_txt.dbg_back},     {DBG_B_HELP, &mr_txt.dbg_help}};

// The id is zeroed even when no front is installed, so a second call on the same field does
// nothing.
void destroy(dbg_record* d, int32_t* w) {
  const dbg_screen_ops* o = dbg_ops();
  if (*w && o && o->destroy_window) o->destroy_window(d, *w);
  *w = 0;
}

// Empty sizes answer 0 just as a failed creation does, so callers need only one test for a missing
// window.
int32_t make_window(dbg_record* d, int32_t parent, const dbg_rect& r, int flags) {
  const dbg_screen_ops* o = dbg_ops();
  if (!o || !o->create_window || r.rows <= 0 || r.columns <= 0) return 0;
  return o->create_window(d, parent, r.row, r.column, r.rows, r.columns, flags);
}

void put(dbg_record* d, int32_t w, int32_t row, int32_t col, std::string_view text, int32_t attr = 0,
         bool clear_rest = false) {
  const dbg_screen_ops* o = dbg_ops();
  if (w && o && o->put) o->put(d, w, row, col, text.data(), text.size(), attr, clear_rest);
}

void update(dbg_record* d, int32_t w) {
  const dbg_screen_ops* o = dbg_ops();
  if (w && o && o->update) o->update(d, w);
}

// False for DBGL_PROGRAM, where main_window belongs to the program: the debugger must not destroy,
// resize or raise it as its own.
bool own_main(const dbg_record* d) { return d->layout == DBGL_TYPE2 || d->layout == DBGL_OWN; }

// The current source window's position and size, as the dialogs show them.
dbg_rect source_rect(const dbg_record* d) {
  if (!d->source_frame) return {};
  // Undoes dbg_source_part, which took 2 from the rows and 3 from the columns. Both places have to
  // change together.
  return {d->source_row, d->source_col, d->source_rows + 2, d->text_width + 3};
}

}  // namespace

// "src/a.c" gives "a.c", a name without a separator comes back whole, and one that ends in a
// separator gives an empty string.
std::string dbg_base_name(std::string_view name) {
  size_t at = name.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? name : name.substr(at + 1));
}

// ---- arithmetic ----

dbg_layout dbg_plan_layout(int dbg_disp, int server_type, int32_t server_rows) {
  dbg_layout l;
  l.command_rows = 11;
  if (!dbg_disp) {
    l.kind = DBGL_PROGRAM;
    // Rows 0 to 10 and columns 80 to 131 of the program's window; dbg_first_source_rect goes on at
    // row 11 in the same columns. The screen sizes stay 0 in this layout.
    l.command = {0, 80, 11, 52};
    return l;
  }
  if (server_type == 2) {
    l.kind = DBGL_TYPE2;
    // The server's rows come from outside: they are taken as a resize is.
    l.screen_rows = clamp(server_rows, 24, 80);
    l.screen_columns = 80;
  } else {
    // Also taken when the front cannot tell its server type, since the caller then passes -1.
    l.kind = DBGL_OWN;
    l.screen_rows = 37;
    l.screen_columns = 90;
  }
  l.command = {0, 0, 11, l.screen_columns};
  return l;
}

// Line and frame are placed in the main window, output inside the frame, one cell in from its box.
// A part of 11 x 52 gives a 2-row line window, a 9-row frame and 7 x 50 of output, with
// output_width 49 and output_last 6, the 0-based last output row.
dbg_command_geometry dbg_command_part(const dbg_rect& r) {
  dbg_command_geometry g;
  g.line = {r.row, r.column, 2, r.columns};
  g.frame = {r.row + 2, r.column, r.rows - 2, r.columns};
  g.output = {1, 1, r.rows - 4, r.columns - 2};
  g.input_width = r.columns - 1;
  g.rows1 = r.rows - 1;
  g.output_width = r.columns - 3;
  g.output_last = r.rows - 5;
  return g;
}

// 12 x 52 gives a text window of 10 x 50, text_width 49 and text_rows1 9. The margin is min(2, 10
// / 4 + 1) = 2 and the bottom 10 - 2 + 1 = 9. With a single source row the margin falls to 1, so
// that bottom stays at 1.
dbg_source_geometry dbg_source_part(const dbg_rect& r) {
  dbg_source_geometry g;
  g.frame = r;
  g.text = {1, 1, r.rows - 2, r.columns - 2};
  g.text_width = r.columns - 3;
  g.text_rows1 = r.rows - 3;
  g.source_rows = r.rows - 2;
  g.margin = std::min<int32_t>(2, g.source_rows / 4 + 1);
  g.bottom = g.source_rows - g.margin + 1;
  return g;
}

dbg_rect dbg_first_source_rect(const dbg_record* d) {
  // On a 37-row screen with 11 command rows this starts at row 11 and takes 37 - 11 - 1 = 25 rows.
  if (own_main(d))
    return {d->command_rows, 0, d->screen_rows - d->command_rows - 1, d->screen_cols};
  return {11, 80, 12, 52};
}

// On 37 rows a request for 40 becomes 33, which leaves 4 rows for the source part: its box and two
// lines of text.
int32_t dbg_clamp_split(int32_t n, int32_t command_rows, int32_t screen_rows) {
  if (n == 0) return command_rows;
  // The upper bound first, so that a tiny screen still keeps 5 rows.
  return std::max<int32_t>(5, std::min<int32_t>(n, screen_rows - 4));
}

void dbg_clamp_screen(int32_t* rows, int32_t* columns) {
  *rows = clamp(*rows, 24, 80);
  *columns = clamp(*columns, 80, 132);
}

dbg_dialog dbg_source_dialog(const dbg_record* d) {
  dbg_dialog g{"source window", {14, 81, 10, 52}, {1, 1, 3, 32}, {22, 130, 24, 132}};
  if (d->source_frame) {
    dbg_rect r = source_rect(d);
    // The dialog counts lines and columns from 1, the windows from 0; debug_cs takes the 1 off
    // again.
    int32_t v[4] = {r.row + 1, r.column + 1, r.rows, r.columns};
    std::copy(v, v + 4, g.value);
  }
  return g;
}

dbg_dialog dbg_command_dialog(const dbg_record* d) {
  dbg_dialog g{"command window", {d->command_row + 1, d->command_col + 1, d->command_rows, d->command_cols},
               {1, 1, 8, 52},
               {22, 130, 23, 132}};
  return g;
}

bool dbg_dialog_take(dbg_dialog* g, int i, int32_t v) {
  int32_t high = g->high[i];
  // A start line leaves 25 - start rows, a start column 133 - start columns.
  if (i == 2) high = std::min(high, 25 - g->value[0]);
  if (i == 3) high = std::min(high, 133 - g->value[1]);
  int32_t t = std::max(g->low[i], std::min(v, high));
  g->value[i] = t;
  return t != v;
}

// ---- the parts ----

void dbg_build_command(dbg_record* d, const dbg_rect& r) {
  // The output window lies inside the frame and therefore goes before it.
  destroy(d, &d->command_output);
  destroy(d, &d->command_frame);
  destroy(d, &d->line_window);
  dbg_command_geometry g = dbg_command_part(r);
  d->line_window = make_window(d, d->main_window, g.line, 0);
  d->command_frame = make_window(d, d->main_window, g.frame, DBGW_BOX);
  d->command_output = d->command_frame ? make_window(d, d->command_frame, g.output, DBGW_SCROLL) : 0;
  // The sizes are stored even when a window could not be made; a caller that needs the windows has
  // to test their ids.
  d->input_width = g.input_width;
  d->command_rows1 = g.rows1;
  d->command_col = r.column;
  d->command_row = r.row;
  d->output_width = g.output_width;
  d->output_last = g.output_last;
  d->command_rows = r.rows;
  d->command_cols = r.columns;
}

void dbg_destroy_source(dbg_record* d) {
  // The highlight goes off while source_text still names an existing window.
  dbg_highlight(d, false);
  destroy(d, &d->source_text);
  destroy(d, &d->source_frame);
}

void dbg_build_source(dbg_record* d, const dbg_rect& r) {
  dbg_destroy_source(d);
  // The old windows are already gone here, so an empty rectangle closes the source part and leaves
  // the stored sizes as they were.
  if (r.rows <= 0 || r.columns <= 0) return;
  dbg_source_geometry g = dbg_source_part(r);
  d->source_frame = make_window(d, d->source_main_window, g.frame, DBGW_BOX);
  d->source_text = d->source_frame ? make_window(d, d->source_frame, g.text, 0) : 0;
  // A frame without its text window is dropped, so a non-zero source_frame after a build means
  // that both exist.
  if (!d->source_text) destroy(d, &d->source_frame);
  d->text_width = g.text_width;
  d->text_rows1 = g.text_rows1;
  d->source_row = r.row;
  d->source_col = r.column;
  d->source_rows = g.source_rows;
  d->scroll_margin = g.margin;
  d->scroll_bottom = g.bottom;
  // What the old window showed no longer counts: the page position is forgotten and a redraw
  // requested.
  d->top_line = 0;
  d->redraw = 1;
}

// The cursor line again after a rebuild.
static void show_again(dbg_record* d) {
  d->redraw = 1;
  if (d->shown && d->source_text) dbg_show_line(d, d->shown, d->cursor_line > 0 ? d->cursor_line : 1);
  if (d->shown && d->cursor_line > 0) dbg_highlight(d, true);
}

// The command part keeps its height and takes the new width; the source gets the remaining rows.
// 40 rows with 11 for commands put the source at row 11 with 29 rows. A source part is rebuilt
// only if there was one. debug_history comes last because the new line window is still blank.
void dbg_rebuild(dbg_record* d, int32_t rows, int32_t columns) {
  if (!own_main(d)) return;
  dbg_clamp_screen(&rows, &columns);
  d->screen_rows = rows;
  d->screen_cols = columns;
  bool had_source = d->source_frame != 0;
  dbg_build_command(d, {0, 0, d->command_rows, columns});
  if (had_source) dbg_build_source(d, {d->command_rows, 0, rows - d->command_rows, columns});
  show_again(d);
  debug_history(d);
}

// ---- creating and dropping the windows ----

int dbg_ui_create_windows(dbg_record* d) {
  const dbg_screen_ops* o = dbg_ops();
  if (!o) return -1;
  int type = o->server_type ? o->server_type(d) : -1;
  int32_t server_rows = o->server_rows ? o->server_rows(d) : 24;
  dbg_layout l = dbg_plan_layout(mr_res.dbg_disp, type, server_rows);
  d->layout = l.kind;
  d->command_rows = l.command_rows;
  d->screen_rows = l.screen_rows;
  d->screen_cols = l.screen_columns;
  if (l.kind == DBGL_PROGRAM) {
    // The program's window is borrowed, which is why the failure path below destroys main_window
    // only in the other layouts.
    d->main_window = d->source_main_window = o->program_window ? o->program_window(d) : 0;
  } else {
    int32_t main = o->create_main ? o->create_main(d, mr_txt.dbg_debugger) : 0;
    if (!main) return -1;
    d->main_window = d->source_main_window = main;
    if (l.kind == DBGL_OWN) {
      if (o->set_size_limits) {
        // Columns come before rows here. The limits of 80 x 24 and 132 x 80 match
        // dbg_clamp_screen, so a change to one needs the other.
        o->set_size_limits(d, main, 24, 80, 24);
        o->set_size_limits(d, main, 96, 132, 80);
      }
      dbg_button bar[11];
      for (int i = 0; i < 11; i++) bar[i] = {k_bar[i].number, *k_bar[i].label};
      if (o->button_bar) o->button_bar(d, main, bar, 11);
    }
  }
  dbg_build_command(d, l.command);
  // command_output is made only inside an existing frame, so testing it covers the frame as well.
  if (!d->line_window || !d->command_output) {
    destroy(d, &d->command_output);
    destroy(d, &d->command_frame);
    destroy(d, &d->line_window);
    if (l.kind != DBGL_PROGRAM) destroy(d, &d->main_window);
    d->source_main_window = 0;
    return -1;
  }
  if (l.kind != DBGL_PROGRAM) {
    // The debugger's windows get a display process group of their own, so
    // that the programs it starts (help, viewer, spool) join it.
    int32_t group = int32_t(next_pid());
    d->group_record = mr_ds_get_process_group(group, group);
    mr_ds_mwindow_set_group(d->proc->pid, d->main_window, group);
    d->state->group = group;
    if (l.kind == DBGL_TYPE2 && o->set_status_field) o->set_status_field(d, d->main_window, 0, mr_txt.dbg_debugger);
  }
  return 0;
}

void dbg_ui_free_windows(dbg_record*) {
  // The windows go with the process's (or the debugger's) display group.
}

void dbg_ui_source_made(dbg_record* d, dbg_source* s) {
  // With a source window already up nothing is done, so later sources change neither the title nor
  // status field 1 here.
  if (d->source_frame) return;
  dbg_build_source(d, dbg_first_source_rect(d));
  const dbg_screen_ops* o = dbg_ops();
  if (!o) return;
  if (own_main(d) && o->set_status_field) o->set_status_field(d, d->main_window, 1, dbg_base_name(s->name).c_str());
  if (o->set_title && d->source_main_window)
    o->set_title(d, d->source_main_window, dbg_format(mr_txt.dbg_source_file, s->name.c_str()).c_str());
}

void dbg_ui_output(dbg_record* d, const char* text, size_t length) {
  const dbg_screen_ops* o = dbg_ops();
  if (!o || !o->output || !d->command_output) return;
  o->output(d, d->command_output, text, length);
  // Sent at once, so the text shows even if the process then waits or runs on.
  update(d, d->command_output);
}

void dbg_ui_status(dbg_record* d, const char* text) { dbg_status_text(d, text); }

// Does nothing in the program's layout, where both sides share one main window.
void dbg_ui_raise(dbg_record* d, int debugger) {
  const dbg_screen_ops* o = dbg_ops();
  if (!o || !o->raise || !own_main(d)) return;
  int32_t w = debugger ? d->main_window : (o->program_window ? o->program_window(d) : 0);
  if (w) o->raise(d, w);
}

// ---- the status line ----

void dbg_status_text(dbg_record* d, const char* text) {
  if (!d->line_window) return;
  put(d, d->line_window, 0, 0, text, 0, true);
  update(d, d->line_window);
}

void debug_history(dbg_record* d) {
  if (!d->line_window) return;
  std::string exec = d->stop_source ? dbg_base_name(d->stop_source->name) : std::string();
  std::string shown = d->shown ? dbg_base_name(d->shown->name) : std::string();
  std::string t = dbg_format(" Executing:%s:%05d - Source:%s", exec.c_str(), int(d->current_line), shown.c_str());
  put(d, d->line_window, 0, 0, t, 0, true);
  // "history" ends two columns before the width.
  if (d->flags & DBGF_HISTORY) {
    // "history" has 7 letters: in 52 columns it starts at 43 and ends at 49. It is written after
    // the status text and covers a long one.
    int32_t col = d->command_cols - 2 - 7;
    if (col >= 0) put(d, d->line_window, 0, col, "history");
  }
  update(d, d->line_window);
}

// ---- paging and questions ----

int dbg_ask(dbg_record* d, const char* prompt, const char* default_text, const char* options) {
  // Without a line window or a read_field operation the default counts as the answer; an abandoned
  // or empty field gives 0 instead.
  const dbg_screen_ops* o = dbg_ops();
  int answer = default_text && *default_text ? static_cast<unsigned char>(*default_text) : 0;
  if (!o || !d->line_window) return answer;
  put(d, d->line_window, 1, 0, "", 0, true);
  put(d, d->line_window, 1, 0, prompt);
  update(d, d->line_window);
  if (!o->read_field) return answer;
  dbg_field f;
  f.window = d->line_window;
  f.row = 1;
  // The field starts right behind the prompt: "  More ? " has 9 characters, so the answer is typed
  // in column 9.
  f.column = int32_t(std::strlen(prompt));
  f.width = 1;
  f.options = options;
  f.text = default_text;
  std::string got;
  int32_t key = 0;
  if (o->read_field(d, &f, &got, &key) != 0) return 0;
  return got.empty() ? 0 : static_cast<unsigned char>(got[0]);
}

// Counts the rows written since the last question. -1 lets the caller write on, 1 reports an 'x',
// and 0 means another answer or none. The counter belongs to the caller and starts at 0.
int debug_more(dbg_record* d, int32_t* counter, size_t length) {
  int32_t width = d->output_width > 0 ? d->output_width : 1;
  // Rounded up by one row: at width 49, 100 characters count as 3 rows and an empty text as 1.
  int32_t rows = int32_t(length / size_t(width)) + 1;
  int32_t out_rows = d->output_last + 1;
  // A first text taller than the window goes out unasked, since no earlier output could be lost to
  // it. Its rows are counted, so the next text asks.
  if (*counter == 0 && rows > out_rows) {
    *counter = rows;
    return -1;
  }
  // With 7 output rows, one-row texts pass until the counter reaches 8, and the ninth asks.
  if (*counter + rows <= out_rows + 1) {
    *counter += rows;
    return -1;
  }
  // Pending output has to be on the screen before the user is asked about it.
  update(d, d->command_output);
  int c = dbg_ask(d, "  More ? ", "y", "KF");
  put(d, d->line_window, 1, 0, "", 0, true);
  if (c == 'y' || c == 'x') {
    *counter = rows;
    return c == 'x' ? 1 : -1;
  }
  return 0;
}

int dbg_ui_more(dbg_record* d, int32_t* counter, size_t length) { return debug_more(d, counter, length); }

void dbg_slow_wait(dbg_record* d) {
  if (d->slow <= 0) return;
  const dbg_screen_ops* o = dbg_ops();
  if (o && o->wait) {
    o->wait(d, d->slow);
    return;
  }
  // 2500000 microseconds become 2 seconds and 500000000 nanoseconds.
  timespec t{d->slow / 1000000, long(d->slow % 1000000) * 1000};
  // A signal ends nanosleep early with the remaining time stored in t, so the loop sleeps only the
  // rest.
  while (nanosleep(&t, &t) != 0) {
  }
}

// ---- the dialogs ----

bool dbg_run_dialog(dbg_record* d, dbg_dialog* g) {
  const dbg_screen_ops* o = dbg_ops();
  if (!o || !o->read_field) return false;
  int32_t parent = o->program_window ? o->program_window(d) : d->main_window;
  int32_t w = make_window(d, parent, {0, 0, 10, 24}, DBGW_BOX);
  if (!w) return false;
  static const char* const k_labels[4] = {"start line    :", "start column  :", "no of lines   :", "no of columns :"};
  int32_t title = int32_t(std::strlen(g->title));
  // Centred in the 24 columns: "source window" has 13 letters and starts at column 5.
  put(d, w, 0, std::max<int32_t>(0, (24 - title) / 2), g->title, DBG_ATTR_MARK);
  for (int i = 0; i < 4; i++) {
    put(d, w, 2 + i, 2, k_labels[i]);
    put(d, w, 2 + i, 18, std::to_string(g->value[i]));
  }
  put(d, w, 7, 2, "input ok (y/n):");
  update(d, w);
  bool applied = false;
  for (int i = 0;;) {
    if (i < 4) {
      dbg_field f;
      f.window = w;
      f.row = 2 + i;
      f.column = 18;
      f.width = 3;
      f.options = "\"NL='^J^K'\"";
      // f.text points into this string, so it has to live until read_field returns.
      std::string now = std::to_string(g->value[i]);
      f.text = now.c_str();
      std::string got;
      int32_t key = 0;
      if (o->read_field(d, &f, &got, &key) != 0) break;
      // Text that is no number reads as 0, which lies below the low bounds and is corrected like
      // other values out of range.
      if (dbg_dialog_take(g, i, std::atoi(got.c_str()))) {
        if (o->bell) o->bell(d);
        put(d, w, 2 + i, 18, dbg_format("%-3d", int(g->value[i])));
        update(d, w);
        continue;  // the corrected value is edited again
      }
      // Padding to 3 places wipes leftover digits, as when 9 replaces 132.
      put(d, w, 2 + i, 18, dbg_format("%-3d", int(g->value[i])));
      // ^K goes back one field and stops at the first; Escape skips the remaining fields and goes
      // to the question.
      if (key == 11) i = i > 0 ? i - 1 : 0;  // ^K
      else if (key == 27) i = 4;            // Escape
      else i++;
      continue;
    }
    dbg_field f;
    f.window = w;
    f.row = 7;
    f.column = 18;
    f.width = 1;
    f.options = "T='yn'L='yn'";
    f.text = "y";
    std::string got;
    int32_t key = 0;
    if (o->read_field(d, &f, &got, &key) != 0) break;
    if (!got.empty() && got[0] == 'y') {
      applied = true;
      break;
    }
    // An answer other than y starts again at the first field with the values typed so far.
    i = 0;
  }
  destroy(d, &w);
  return applied;
}

// Without a name the shown source is used, and nothing happens when there is none. With a main
// window of its own the debugger places the source itself; otherwise the dialog asks where. Giving
// up the dialog keeps the present window, but a newly chosen source is still shown.
void debug_cs(dbg_record* d, const char* name) {
  dbg_source* s = d->shown;
  if (name && *name) {
    s = dbg_find_source(d, name);
    if (!s) {
      // A typed name goes into a path only when it is a plain file name.
      if (dbg_typed_name_ok(name)) s = dbg_make_source(d, name);
      if (!s) {
        debug_message(d, name, 0, DBGM_UNKNOWN_FILE);
        return;
      }
    }
  }
  if (!s) return;
  if (s != d->shown) {
    d->shown = s;
    d->top_line = 0;
    d->redraw = 1;
  }
  if (own_main(d)) {
    if (!d->source_frame) dbg_build_source(d, dbg_first_source_rect(d));
    show_again(d);
    return;
  }
  dbg_dialog g = dbg_source_dialog(d);
  if (dbg_run_dialog(d, &g)) dbg_build_source(d, {g.value[0] - 1, g.value[1] - 1, g.value[2], g.value[3]});
  show_again(d);
  debug_history(d);
}

void debug_cc(dbg_record* d) {
  // In an own main window the command part spans the full width, so there is no position to ask
  // for.
  if (own_main(d)) return;
  dbg_dialog g = dbg_command_dialog(d);
  if (!dbg_run_dialog(d, &g)) return;
  // Back to 0-based positions. The old output window is destroyed and nothing here copies its text
  // over.
  dbg_build_command(d, {g.value[0] - 1, g.value[1] - 1, g.value[2], g.value[3]});
  debug_history(d);
}
