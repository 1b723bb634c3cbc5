// The character-screen built-ins: a process's character windows inside its
// current main window (0: its own), its current window (where #output
// writes), the cursor, keys and the aux printer (field input, data.input
// and get, is the forms' own). 4GL positions count from 1, column first;
// the requests get them 0-based. The waiting ones run again through the re-run cycle, except
// dump.screen and aux.open, which wait in place.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "charsets/tss_conv.h"
#include "ui/lib/ds_link/ds_link_int.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

int32_t pid() { return proces_header->pid; }
int32_t& cw() { return ds_of(proces_header)->current_cwindow; }
int32_t mw() { return ds_of(proces_header)->current_mwindow; }
int32_t num(int i) { return get_lval_arg(arg(i)); }
int32_t num_or(int argc, int i, int32_t dflt) { return i < argc ? num(i) : dflt; }

// A text argument up to its first NUL (a number as its text).
std::string text_arg(int i) {
  const char* t = nullptr;
  int32_t n = 0;
  if (get_aval(arg(i), &t, &n, 0) != 0 || !t) return {};
  return std::string(t, size_t(cpu_text_len(t, n)));
}

// ---- creating, choosing and destroying ----

int bi_new_window(int argc) {
  int32_t id = ds_create_cwindow(pid(), mw(), num_or(argc, 0, 1), num_or(argc, 1, 1), num_or(argc, 2, 1) - 1,
                                 num_or(argc, 3, 1) - 1, 7, 0);
  if (id) cw() = id;
  ret_lval(id);
  return 0;
}

int bi_sub_window(int argc) {
  int32_t id = ds_create_sub_cwindow(pid(), mw(), num_or(argc, 0, 0), num_or(argc, 1, 1), num_or(argc, 2, 1),
                                     num_or(argc, 3, 1) - 1, num_or(argc, 4, 1) - 1);
  if (id) cw() = id;
  ret_lval(id);
  return 0;
}

int bi_frame_window(int argc) {
  int32_t id = ds_create_frame_cwindow(pid(), mw(), num_or(argc, 0, 0), num_or(argc, 1, 1), num_or(argc, 2, 1),
                                       num_or(argc, 3, 1) - 1, num_or(argc, 4, 1) - 1, num_or(argc, 5, 1) - 1,
                                       num_or(argc, 6, 1) - 1);
  if (id) cw() = id;
  ret_lval(id);
  return 0;
}

int bi_change_window(int argc) {
  if (argc >= 1) cw() = num(0);
  return 0;
}

int bi_current_window(int) {
  ret_lval(cw());
  return 0;
}

// The destroy goes once; when it was the current window, the server names
// the main window's new current one (by re-run: DS_RETRY stays set while
// the answer is out).
int bi_del_window(int argc) {
  int32_t w = num_or(argc, 0, 0);
  if (!(cpu.flags & DS_RETRY)) {
    ds_destroy_window(pid(), w);
    if (w != cw()) return 0;
  }
  int32_t now = ds_mwindow_get_window(pid(), mw());
  if (cpu.flags & DS_RETRY) return 0;
  cw() = now > 0 ? now : 0;
  return 0;
}

// ---- the current window ----

int bi_move_window(int argc) {
  ds_cwindow_move(pid(), cw(), num_or(argc, 1, 1) - 1, num_or(argc, 0, 1) - 1);
  return 0;
}
int bi_resize_window(int argc) {
  ds_cwindow_resize(pid(), cw(), num_or(argc, 1, 1), num_or(argc, 0, 1));
  return 0;
}

int bi_window_size(int argc) {
  int32_t rows = 0, columns = 0;
  int r = ds_cwindow_get_size(pid(), cw(), &rows, &columns);
  if (r == 0) return 0;
  if (r == 1 && argc >= 2) {
    put_lval(arg(0), columns);
    put_lval(arg(1), rows);
  }
  ret_lval(1);
  return 0;
}

template <void (*op)(int32_t, int32_t)>
int on_window(int argc) {
  op(pid(), num_or(argc, 0, 0));
  return 0;
}
template <void (*op)(int32_t, int32_t)>
int on_current(int) {
  op(pid(), cw());
  return 0;
}

int bi_set_fg_color(int argc) {
  ds_cwindow_set_foreground(pid(), num_or(argc, 0, 0), num_or(argc, 1, 7));
  return 0;
}
int bi_set_bg_color(int argc) {
  ds_cwindow_set_background(pid(), num_or(argc, 0, 0), num_or(argc, 1, 0));
  return 0;
}
int bi_refresh(int argc) {
  if (argc >= 1)
    ds_window_refresh(pid(), num(0), 37);
  else
    ds_window_refresh(pid(), cw(), 1);
  ret_lval(0);
  return 0;
}

// The cursor by re-run. An error answer gives 0 (and 0 0 for get.cp's
// status -1: the variables are left alone).
int cursor(int32_t* row, int32_t* column) { return ds_cwindow_get_cursor(pid(), cw(), row, column); }

int bi_get_row(int) {
  int32_t row = -1, column = -1;
  int r = cursor(&row, &column);
  if (r == 0) return 0;
  ret_lval(r == 1 ? row + 1 : 0);
  return 0;
}
int bi_get_col(int) {
  int32_t row = -1, column = -1;
  int r = cursor(&row, &column);
  if (r == 0) return 0;
  ret_lval(r == 1 ? column + 1 : 0);
  return 0;
}
int bi_get_cp(int argc) {
  int32_t row = 0, column = 0;
  int r = cursor(&row, &column);
  if (r == 0) return 0;
  if (r == 1 && argc >= 2) {
    put_lval(arg(0), column + 1);
    put_lval(arg(1), row + 1);
  }
  ret_lval(r);
  return 0;
}

int bi_box(int argc) {
  ds_cwindow_draw_box(pid(), cw(), num_or(argc, 0, 1) - 1, num_or(argc, 1, 1) - 1, num_or(argc, 2, 0),
                      num_or(argc, 3, 0), num_or(argc, 4, 0));
  return 0;
}
int bi_cl_screen(int argc) {
  ds_cwindow_clear_area(pid(), cw(), num_or(argc, 1, 1) - 1, num_or(argc, 0, 1) - 1, num_or(argc, 3, 0),
                        num_or(argc, 2, 0));
  return 0;
}

// In place, at most the variable's declared size.
int bi_dump_screen(int argc) {
  symbol* s = argc >= 1 ? arg(0) : nullptr;
  if (!s || (s->flags & (SYMF_STRING | SYMF_ARRAY)) != SYMF_STRING || s->size <= 0) {
    ret_lval(-1);
    return 0;
  }
  std::vector<char> data(size_t(s->size) + 1, 0);
  int32_t rows = 0, columns = 0;
  if (!ds_get_screen_dump(pid(), mw(), num_or(argc, 1, 0), data.data(), s->size, &rows, &columns)) {
    ret_lval(-1);
    return 0;
  }
  put_sval(s, data.data(), int32_t(strnlen(data.data(), size_t(s->size))));
  ret_lval(rows);
  return 0;
}

int bi_aux_open(int) {
  ret_lval(ds_aux_open(pid(), mw()));
  return 0;
}
int bi_aux_print(int argc) {
  std::string t = argc >= 1 ? text_arg(0) : std::string();
  ds_aux_print(pid(), mw(), t.c_str(), int32_t(t.size()), num_or(argc, 1, 0));
  return 0;
}
int bi_aux_close(int) {
  ds_aux_close(pid(), mw());
  return 0;
}

// Each value in turn: a string up to its first NUL or its declared size, a
// number as its text.
int bi_output(int argc) {
  if (!cw()) return 0;
  for (int i = 0; i < argc; i++) {
    const char* t = nullptr;
    int32_t n = 0;
    char* top = cpu.str_top;
    if (get_aval(arg(i), &t, &n, 0) != 0 || !t) continue;
    n = cpu_text_len(t, n);
    if (!(arg(i)->flags & SYMF_STRING) && n > 126) n = 126;
    ds_cwindow_write(pid(), cw(), t, n);
    cpu.str_top = top;
  }
  return 0;
}

// ---- keys ----

int bi_keyin(int argc) {
  int32_t mode = argc == 1 ? num(0) : 0;
  int32_t code = 0;
  if (!ds_wait_key(pid(), cw(), &code, mode)) {
    cpu.flags |= CPU_ENTRY;
    return 0;
  }
  if (code >= 0 && code < 257) {
    char b = char(code);
    ret_sval(&b, 1);
  } else if (TSSiswvalid(tss_wc(code))) {
    uint32_t c = uint32_t(code);
    const char mb[4] = {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
    ret_sval_ex(mb, 4, 1);
  } else {
    char nul = 0;
    ret_sval(&nul, 1);
  }
  return 0;
}

const builtin_impl cwindow_builtins[] = {
    {"new.window", bi_new_window},
    {"sub.window", bi_sub_window},
    {"frame.window", bi_frame_window},
    {"change.window", bi_change_window},
    {"current.window", bi_current_window},
    {"del.window", bi_del_window},
    {"free.window", bi_del_window},
    {"move.window", bi_move_window},
    {"resize.window", bi_resize_window},
    {"window.size", bi_window_size},
    {"map.window", on_window<ds_map_window>},
    {"unmap.window", on_window<ds_unmap_window>},
    {"first.window", on_window<ds_raise_window>},
    {"last.window", on_window<ds_lower_window>},
    {"scroll", on_window<ds_cwindow_scroll>},
    {"no.scroll", on_window<ds_cwindow_noscroll>},
    {"set.fg.color", bi_set_fg_color},
    {"set.bg.color", bi_set_bg_color},
    {"refresh", bi_refresh},
    {"cursor.on", on_current<ds_cwindow_cursor_on>},
    {"cursor.off", on_current<ds_cwindow_cursor_off>},
    {"get.row", bi_get_row},
    {"get.col", bi_get_col},
    {"get.cp", bi_get_cp},
    {"box", bi_box},
    {"cl.screen", bi_cl_screen},
    {"dump.screen", bi_dump_screen},
    {"aux.open", bi_aux_open},
    {"aux.print", bi_aux_print},
    {"aux.close", bi_aux_close},
    {"#output", bi_output},
    {"keyin$", bi_keyin},
    {nullptr, nullptr},
};

}  // namespace

void ds_cwindow_register_builtins() { builtin_install_list(cwindow_builtins); }
