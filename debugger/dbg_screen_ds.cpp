// The debugger's window operations on a display server: main windows, the
// button bar, status fields and titles through the display link's window
// requests, the character windows and their rows through its
// character-window requests, and the command line through the field
// editor. The front built over them is what the program's entry installs.
//
// The server places a character window in a main window, never inside
// another one: a window the debugger puts into one of its frames is made in
// the frame's main window at the frame's place plus its own. The front keeps
// each window's place and size in the record (dbg_record::placed).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "debugger/dbg.h"
#include "debugger/dbg_screen.h"
#include "forms/frm_edit.h"
#include "general/lib/al_1/al_timer.h"
#include "ui/lib/ds_1/ds_vocab.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_proc.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

int32_t pid_of(const dbg_record* d) { return d->proc ? d->proc->pid : 0; }

dbg_placed* placed(dbg_record* d, int32_t id) {
  for (dbg_placed& w : d->placed)
    if (w.id == id) return &w;
  return nullptr;
}

// The keys that end an empty command line on their own (FL=...).
bool line_end_key(int32_t key) {
  switch (key) {
    case DsKctrlD:
    case DsKnewline:
    case DsKctrlK:
    case DsKctrlU:
    case DsKescape:
    case '?': return true;
    default: return false;
  }
}

// ---- start-up values and main windows ----

int ds_type(dbg_record*) { return ds_server_type(); }

// Server value 1, kept inside the rows a resize may give.
int32_t ds_rows(dbg_record*) {
  int32_t rows = ds_link.values[0], columns = 80;
  dbg_clamp_screen(&rows, &columns);
  return rows;
}

int32_t ds_program_window(dbg_record* d) { return d->proc ? int32_t(ds_of(d->proc)->ids[2]) : 0; }

int32_t ds_main(dbg_record* d, const char* title) {
  if (!d->proc) return 0;
  const int32_t geometry[9] = {};
  int32_t id = ds_create_mwindow(pid_of(d), d->proc->pgrp, title, 1, 0, geometry);
  if (id) ds_map_window(pid_of(d), id);
  return id;
}

void ds_limits(dbg_record* d, int32_t main, int flags, int32_t columns, int32_t rows) {
  ds_mwindow_set_size(pid_of(d), main, flags, columns, rows);
}

void ds_buttons(dbg_record* d, int32_t main, const dbg_button* b, int n) {
  int32_t bar = ds_create_speedbar(pid_of(d), main, 0);
  if (!bar) return;
  for (int i = 0; i < n; i++) ds_create_speedbar_button(pid_of(d), bar, b[i].number, b[i].label, 0);
}

void ds_status(dbg_record* d, int32_t main, int field, const char* text) {
  ds_set_status_field(pid_of(d), main, field, text);
}

void ds_title(dbg_record* d, int32_t main, const char* text) { ds_mwindow_set_title(pid_of(d), main, text); }

void ds_raise(dbg_record* d, int32_t main) {
  ds_map_window(pid_of(d), main);
  ds_raise_window(pid_of(d), main);
  ds_flush();
}

// ---- character windows ----

int32_t ds_window(dbg_record* d, int32_t parent, int32_t row, int32_t column, int32_t rows, int32_t columns,
                  int flags) {
  int32_t main = parent;
  if (const dbg_placed* p = placed(d, parent)) {
    main = p->main;
    row += p->row;
    column += p->column;
  }
  int32_t pid = pid_of(d);
  int32_t id = ds_create_cwindow(pid, main, rows, columns, row, column, 7, 0);
  if (!id) return 0;
  d->placed.push_back({id, main, row, column, rows, columns, flags});
  if (flags & DBGW_BOX) ds_cwindow_draw_box(pid, id, 0, 0, columns, rows, 0);
  if (flags & DBGW_SCROLL) {
    ds_cwindow_scroll(pid, id);
    ds_cwindow_goto(pid, id, rows - 1, columns - 1);
  } else {
    ds_cwindow_noscroll(pid, id);
  }
  return id;
}

void ds_destroy(dbg_record* d, int32_t id) {
  ds_destroy_window(pid_of(d), id);
  std::erase_if(d->placed, [id](const dbg_placed& w) { return w.id == id; });
}

// The rest of the row is cleared first, so that a row that fills the window
// to its last column leaves the cursor nowhere that matters.
void ds_put(dbg_record* d, int32_t id, int32_t row, int32_t column, const char* text, size_t n, int32_t attr,
            bool clear_rest) {
  int32_t pid = pid_of(d);
  if (clear_rest)
    if (const dbg_placed* w = placed(d, id); w && column < w->columns)
      ds_cwindow_clear_area(pid, id, row, column, 1, w->columns - column);
  if (n == 0) return;
  ds_cwindow_goto(pid, id, row, column);
  if (attr) ds_cwindow_attr_on(pid, id, attr);
  ds_cwindow_write(pid, id, text, int32_t(std::min<size_t>(n, INT32_MAX)));
  if (attr) ds_cwindow_attr_off(pid, id, attr);
}

void ds_clear(dbg_record* d, int32_t id, int32_t from_row) {
  const dbg_placed* w = placed(d, id);
  if (!w || from_row >= w->rows) return;
  int32_t pid = pid_of(d);
  ds_cwindow_clear_area(pid, id, from_row, 0, w->rows - from_row, w->columns);
  // Output starts again on the last row.
  if (from_row == 0 && (w->flags & DBGW_SCROLL)) ds_cwindow_goto(pid, id, w->rows - 1, w->columns - 1);
}

void ds_insert(dbg_record* d, int32_t id) {
  ds_cwindow_goto(pid_of(d), id, 0, 0);
  ds_cwindow_write(pid_of(d), id, "\x1b\x18", 2);
}

void ds_delete(dbg_record* d, int32_t id) {
  ds_cwindow_goto(pid_of(d), id, 0, 0);
  ds_cwindow_write(pid_of(d), id, "\x1b\x17\x01", 3);
}

void ds_mark(dbg_record* d, int32_t id, int32_t row, int32_t columns, bool on) {
  if (on)
    ds_cwindow_mark_area(pid_of(d), id, row, 0, columns, DBG_ATTR_MARK);
  else
    ds_cwindow_unmark_area(pid_of(d), id, row, 0, columns, DBG_ATTR_MARK);
}

void ds_output(dbg_record* d, int32_t id, const char* text, size_t n) {
  ds_cwindow_write(pid_of(d), id, text, int32_t(std::min<size_t>(n, INT32_MAX)));
}

void ds_update(dbg_record* d, int32_t id) { ds_update_window(pid_of(d), id); }

void ds_bell(dbg_record* d) {
  if (d->line_window) ds_cwindow_bell(pid_of(d), d->line_window);
}

// ---- the command line and fields ----

// One step of the editor. A line longer than the debugger takes arrives cut
// to DBG_LINE_MAX + 1 bytes, so that the command loop refuses it.
int ds_read_command(dbg_record* d, const dbg_field* f, bool, dbg_event* ev) {
  char out[DBG_LINE_MAX + 2];
  out[0] = 0;
  int32_t key = 0;
  int r = data_input_step(f->window, f->row, f->column, out, sizeof out, f->text, 0, f->width, DBG_LINE_MAX + 1,
                          f->options, &key);
  const int32_t* w = DsGetProcEvent(pid_of(d));
  switch (r) {
    case DI_R_ACCEPTED:
    case DI_R_SERVER_ACCEPTED:
      ev->kind = r == DI_R_SERVER_ACCEPTED ? DBGE_LINE_ALT : DBGE_LINE;
      ev->text = out;
      ev->end_key = key;
      // The server's editor hands the key apart from an empty line.
      if (r == DI_R_SERVER_ACCEPTED && ev->text.find_first_not_of(' ') == std::string::npos && line_end_key(key))
        ev->text = std::string(1, char(key));
      return ev->kind;
    case DI_R_CLICK:
      if (!w) return DBGE_NONE;
      ev->kind = DBGE_CLICK;
      ev->window = w[2];
      ev->column = w[3];
      ev->row = w[4];
      return ev->kind;
    case DI_R_RESIZE:
      if (!w) return DBGE_NONE;
      ev->kind = DBGE_RESIZE;
      ev->width = w[3];
      ev->height = w[4];
      return ev->kind;
    case DI_R_SELECT:
      if (!w) return DBGE_NONE;
      // The button's number is the fourth word: after the type, the
      // target and the bar.
      ev->kind = DBGE_BUTTON;
      ev->type = w[0];
      ev->button = w[3];
      return ev->kind;
    case DI_R_GOES_ON:
    case DI_R_CURSOR_MOVED:
      // A key or a click in the field: the same pass takes the next one.
      return DBGE_EDITING;
    default:
      // No key yet (the process waits for the next one), or the debug key
      // started the field again.
      return DBGE_NONE;
  }
}

// The editor in place: the whole run time waits for the answer.
int ds_read_field(dbg_record*, const dbg_field* f, std::string* text, int32_t* end_key) {
  if (!ds_link_up()) return -1;
  char out[DBG_LINE_MAX + 2];
  out[0] = 0;
  *end_key = ds_data_input(out, sizeof out, f->text, 0, f->width, f->width, f->options, f->window, f->row, f->column);
  *text = out;
  return 0;
}

void ds_wait(dbg_record*, int32_t microseconds) { timer_sleep((microseconds + 999) / 1000); }

constexpr dbg_screen_ops k_display_ops = {.server_type = ds_type,
                                          .server_rows = ds_rows,
                                          .program_window = ds_program_window,
                                          .create_main = ds_main,
                                          .set_size_limits = ds_limits,
                                          .button_bar = ds_buttons,
                                          .set_status_field = ds_status,
                                          .set_title = ds_title,
                                          .raise = ds_raise,
                                          .create_window = ds_window,
                                          .destroy_window = ds_destroy,
                                          .put = ds_put,
                                          .clear = ds_clear,
                                          .insert_line = ds_insert,
                                          .delete_line = ds_delete,
                                          .mark_row = ds_mark,
                                          .output = ds_output,
                                          .update = ds_update,
                                          .bell = ds_bell,
                                          .read_command = ds_read_command,
                                          .read_field = ds_read_field,
                                          .wait = ds_wait};
}  // namespace

const dbg_front dbg_display_front = dbg_screen_front(&k_display_ops);
