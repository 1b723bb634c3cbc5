// Main windows, dialogs, wrebuild and speed bars from 4GL: each built-in
// reads its arguments and hands them to a request of the display link (the
// window requests, the message request, the speed-bar and sub-object
// requests) for the running process. The main-window built-ins act on
// process_record::current_mwindow; the ids are passed on unchecked, the
// display server knows them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/bi_fmt.h"
#include "forms/frm_gfx.h"
#include "forms/frm_model.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_assign.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_proc.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

constexpr int32_t k_title_max = 511;
constexpr int32_t k_dialog_format_max = 255;
constexpr int32_t k_dialog_text_max = 4096;  // what ds_send_message sends

int32_t pid() { return static_cast<int32_t>(proces_header->pid); }
int32_t iv(int i) { return get_ival(arg(i)); }
int32_t mwindow() { return ds_of(proces_header)->current_mwindow; }

// A text argument cut to max bytes; empty for a value that is no string.
std::string text_arg(int i, int32_t max) {
  const char* t = "";
  int32_t len = gfx_text(arg(i), &t, max);
  return len > 0 ? std::string(t, static_cast<size_t>(len)) : std::string();
}

// The storage and element count of a long-array argument; false (after
// the accessor's fatal error of the process) when it is none.
bool long_array(int i, int32_t** data, int32_t* count) {
  void* at = nullptr;
  int32_t sizes[8] = {};
  if (get_array_ref(arg(i), &at, SYMF_LONG, 1, sizes) != 0) return false;
  *data = static_cast<int32_t*>(at);
  *count = arg(i)->size;
  return true;
}

// ---- main windows ----

// The geometry's display: the fourth argument, else with flags 0x400 the
// current main window, else the current display.
int bi_create_mwindow(int argc) {
  if (argc < 3) {
    ret_lval(0);
    return 0;
  }
  std::string title = text_arg(0, k_title_max);
  int32_t mode = iv(1), flags = iv(2);
  int32_t geometry[9] = {};
  process_record* p = proces_header;
  geometry[8] = argc >= 4 ? iv(3) : (flags & 0x400) ? ds_of(p)->current_mwindow : frm_block_make(p)->current_display;
  ret_lval(ds_create_mwindow(pid(), p->pgrp, title.c_str(), mode, flags, geometry));
  return 0;
}

int bi_change_mwindow(int argc) {
  if (argc >= 1) ds_of(proces_header)->current_mwindow = iv(0);
  ret_lval(0);
  return 0;
}

int bi_current_mwindow(int) {
  ret_lval(mwindow());
  return 0;
}

int bi_destroy_mwindow(int argc) {
  if (argc >= 1) ds_destroy_window(pid(), iv(0));
  ret_lval(0);
  return 0;
}

int bi_set_mwindow_title(int argc) {
  if (argc >= 1) ds_mwindow_set_title(pid(), mwindow(), text_arg(0, k_title_max).c_str());
  ret_lval(0);
  return 0;
}

int bi_set_mwindow_mode(int argc) {
  if (argc >= 2) ds_mwindow_set_mode(pid(), mwindow(), iv(0), iv(1));
  ret_lval(0);
  return 0;
}

int bi_set_mwindow_size(int argc) {
  if (argc >= 3) ds_mwindow_set_size(pid(), mwindow(), iv(0), iv(1), iv(2));
  ret_lval(0);
  return 0;
}

// The re-run waits below return with CPU_ENTRY set while the answer is out
// (ds_wait_rerun); the call then runs again. An error reply stores nothing
// and gives 0.
int bi_get_mwindow_mode(int argc) {
  if (argc < 2) {
    ret_lval(0);
    return 0;
  }
  int32_t mode = 0, flags = 0;
  int r = ds_mwindow_get_mode_flags(pid(), mwindow(), &mode, &flags);
  if (r == 0) return 0;
  if (r == 1) {
    gfx_put_long(arg(0), mode);
    gfx_put_long(arg(1), flags);
  }
  ret_lval(r == 1 ? 1 : 0);
  return 0;
}

// The first argument's flags choose the sizes asked; it is read on every
// run, as the request's attributes depend on it.
int bi_get_mwindow_size(int argc) {
  if (argc < 1) {
    ret_lval(0);
    return 0;
  }
  int32_t flags = iv(0), width = 0, height = 0;
  int r = ds_mwindow_get_size_rerun(pid(), mwindow(), &flags, &width, &height);
  if (r == 0) return 0;
  if (r == 1) {
    gfx_put_long(arg(0), flags);
    if (argc >= 2) gfx_put_long(arg(1), width);
    if (argc >= 3) gfx_put_long(arg(2), height);
  }
  ret_lval(r == 1 ? 1 : 0);
  return 0;
}

// Copies min(received, array size) values.
int bi_get_mwindow_attrs(int argc) {
  int32_t* values = nullptr;
  int32_t n = 0;
  if (argc < 1 || !long_array(0, &values, &n)) {
    ret_lval(0);
    return 0;
  }
  int32_t count = 0;
  int r = ds_mwindow_get_info(pid(), mwindow(), &count, values, n);
  if (r == 0) return 0;
  ret_lval(r == 1 ? 1 : 0);
  return 0;
}

// All received values when they fit into the array, else nothing and 0.
// One slot more than the array holds tells a longer answer from one that
// fits exactly.
int bi_get_window_attrs(int argc) {
  int32_t* values = nullptr;
  int32_t n = 0;
  if (argc < 2 || !long_array(1, &values, &n)) {
    ret_lval(0);
    return 0;
  }
  std::vector<int32_t> got(static_cast<size_t>(n) + 1);
  int32_t count = 0;
  int r = ds_window_get_info(pid(), iv(0), &count, got.data(), n + 1);
  if (r == 0) return 0;
  bool fits = r == 1 && count <= n;
  if (fits && count > 0) std::memcpy(values, got.data(), static_cast<size_t>(count) * sizeof(int32_t));
  ret_lval(fits ? 1 : 0);
  return 0;
}

int bi_wrebuild(int argc) {
  if (argc >= 1) ds_mwindow_rebuild(pid(), mwindow(), iv(0));
  ret_lval(0);
  return 0;
}

// ---- dialogs ----

// The text is formatted here, from the arguments after the format, and
// goes to ds_send_message as an argument: the program's text never serves
// as a C format there.
int bi_dialog(int argc) {
  if (argc < 2) {
    ret_lval(0);
    return 0;
  }
  int32_t level = iv(0);
  const char* t = nullptr;
  int32_t len = 0;
  char format[k_dialog_format_max + 1] = {};
  if (get_aval(arg(1), &t, &len, 1) == 0 && t) {
    len = cpu_text_len(t, len);
    if (len > k_dialog_format_max) len = k_dialog_format_max;
    if (len > 0) std::memcpy(format, t, static_cast<size_t>(len));
  }
  char text[k_dialog_text_max + 1];
  // -1: an argument without storage; the process has its fatal error.
  if (mir_prtf(arg_entry(1), argc - 2, text, sizeof text, format) >= 0) ds_send_message(pid(), level, "%s", text);
  ret_lval(0);
  return 0;
}

// ---- speed bars ----

int bi_create_bar(int argc) {
  ret_lval(argc >= 2 ? ds_create_speedbar(pid(), iv(0), iv(1)) : 0);
  return 0;
}

// The bar's and a menu's attribute go the same way.
int bi_change_bar_attr(int argc) {
  if (argc >= 2) ds_change_speedbar_attr(pid(), iv(0), iv(1));
  ret_lval(0);
  return 0;
}

// The third argument is read and has no effect; the result is the id.
int bi_create_bar_button(int argc) {
  if (argc < 5) {
    ret_lval(0);
    return 0;
  }
  int32_t bar = iv(0), id = iv(1);
  (void)iv(2);
  ds_create_speedbar_button(pid(), bar, id, text_arg(3, k_title_max).c_str(), iv(4));
  ret_lval(id);
  return 0;
}

int bi_change_bar_item_attr(int argc) {
  if (argc >= 3) ds_change_subobject_attr(pid(), iv(0), iv(1), iv(2));
  ret_lval(0);
  return 0;
}

int bi_destroy_bar_item(int argc) {
  if (argc >= 2) ds_destroy_subobject(pid(), iv(0), iv(1));
  ret_lval(0);
  return 0;
}

}  // namespace

const builtin_impl gfx_mwindow_builtins[] = {
    {"create.mwindow", bi_create_mwindow},
    {"change.mwindow", bi_change_mwindow},
    {"current.mwindow", bi_current_mwindow},
    {"destroy.mwindow", bi_destroy_mwindow},
    {"set.mwindow.title", bi_set_mwindow_title},
    {"set.mwindow.mode", bi_set_mwindow_mode},
    {"set.mwindow.size", bi_set_mwindow_size},
    {"get.mwindow.mode", bi_get_mwindow_mode},
    {"get.mwindow.size", bi_get_mwindow_size},
    {"get.mwindow.attrs", bi_get_mwindow_attrs},
    {"get.window.attrs", bi_get_window_attrs},
    {"wrebuild", bi_wrebuild},
    {"dialog", bi_dialog},
    {"create.bar", bi_create_bar},
    {"change.bar.attr", bi_change_bar_attr},
    {"change.menu.attr", bi_change_bar_attr},
    {"create.bar.button", bi_create_bar_button},
    {"change.bar.item.attr", bi_change_bar_item_attr},
    {"change.menu.item.attr", bi_change_bar_item_attr},
    {"destroy.bar.item", bi_destroy_bar_item},
    {"destroy.menu.item", bi_destroy_bar_item},
    {nullptr, nullptr},
};
