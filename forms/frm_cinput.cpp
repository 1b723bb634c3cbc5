// Field input on the character screen: data.input and get edit a field of
// the current character window by re-run (other processes run meanwhile),
// #input edits lines in place (none run). The server's field input goes
// through the same editor step (data_input_step).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "forms/frm_edit.h"
#include "forms/frm_input.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_proc.h"
#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_event.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

int32_t pid() { return proces_header ? proces_header->pid : 0; }
int32_t window() { return proces_header ? ds_of(proces_header)->current_cwindow : 0; }

std::string text_of(const symbol* s, int32_t max) {
  std::string buf(size_t(max) + 1, '\0');
  acc_sval(s, buf.data(), max + 1, 1 | 2, "data.input");
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// Column, row, minimum and maximum of a position text; the field's place
// (0-based): a 0 column or row asks the window's cursor in place.
struct position {
  int32_t row = 0, column = 0, minl = 0, maxl = 0;
  std::string options;
};
position read_position(const symbol* text, const symbol* result) {
  position p;
  p.options = text_of(text, 1023);
  long v[4] = {};
  const char* at = p.options.c_str();
  for (int i = 0; i < 4; i++) {
    char* end;
    while (*at == ' ' || *at == ',') at++;
    v[i] = std::strtol(at, &end, 10);
    at = end;
  }
  p.column = int32_t(v[0]);
  p.row = int32_t(v[1]);
  p.minl = int32_t(v[2]);
  p.maxl = int32_t(v[3]);
  if (p.column == 0 || p.row == 0) {
    ds_cwindow_get_cursor_sync(pid(), window(), &p.row, &p.column);
  } else {
    p.row--;
    p.column--;
  }
  if (result && (result->flags & SYMF_TSS_STRING)) p.options += "MB";
  return p;
}

// The elements of a long array that holds a whole event; null, with the
// fatal error, for a shorter one.
int32_t* event_array(symbol* array) {
  void* data = nullptr;
  int32_t sizes[2] = {};
  if (get_array_ref(array, &data, SYMF_LONG, 1, sizes) != 0) return nullptr;
  if (sizes[0] >= DS_EVENT_WORDS) return static_cast<int32_t*>(data);
  process_fatal_error("Dimensions too small for event structure");
  return nullptr;
}

void array_event(symbol* array, int32_t key, bool as_key) {
  int32_t* e = event_array(array);
  if (!e) return;
  std::memset(e, 0, DS_EVENT_WORDS * sizeof(int32_t));
  if (as_key) {
    const int32_t words[DS_EVENT_WORDS] = {DsEkeyPress, 0, window(), key ? key : 13};
    event_to_array(e, words);
  } else if (proces_header) {
    event_to_array(e, ds_of(proces_header)->taken_event);
  }
}

int bi_data_input(int argc) {
  if (argc != 3 && argc != 5) return 0;
  position at;
  std::string old;
  if (!(cpu.flags & RE_ENTRY)) {
    // A short event array is refused before the edit, not after it.
    if (argc == 5 && !event_array(arg(3))) return 0;
    at = read_position(arg(0), arg(1));
    old = text_of(arg(2), 8191);
    cpu.flags &= ~uint32_t(DS_RETRY);
  }
  char out[8192] = {};
  int32_t key = 0;
  int r = data_input_step(window(), at.row, at.column, out, sizeof out, old.c_str(), at.minl, at.maxl, at.maxl,
                          at.options.c_str(), &key);
  switch (r) {
    case DI_R_ACCEPTED:
    case DI_R_SERVER_ACCEPTED:
      cpu.flags &= ~uint32_t(RE_ENTRY);
      put_sval(arg(1), out, -1);
      if (argc == 5) {
        array_event(arg(3), key, r == DI_R_SERVER_ACCEPTED);
        put_lval(arg(4), key);
      }
      break;
    case DI_R_GOES_ON:
    case DI_R_NO_EVENT:
      cpu.flags |= CPU_ENTRY | RE_ENTRY;
      break;
    case DI_R_CLICK:
    case DI_R_RESIZE:
    case DI_R_SELECT:
    case DI_R_MESSAGE:
      cpu.flags &= ~uint32_t(RE_ENTRY);
      if (argc == 5) {
        put_sval(arg(1), "", 0);
        array_event(arg(3), key, false);
        put_lval(arg(4), key);
      } else {
        cpu.flags |= CPU_ENTRY;
      }
      break;
    default:
      cpu.flags &= ~uint32_t(RE_ENTRY);
      cpu.flags |= CPU_ENTRY;
      break;
  }
  return 0;
}

// The label of get: the first time in its attribute (0 too), which is
// then reset; when the edit is done again, plainly.
void print_label(int32_t column, int32_t row, const symbol* label, bool with_attribute, int32_t attribute) {
  std::string text = text_of(label, 1023);
  int32_t w = window();
  if (with_attribute) ds_cwindow_set_attribute(pid(), w, attribute);
  ds_cwindow_goto(pid(), w, row - 1, column - 1);
  ds_cwindow_printf(pid(), w, "%-.*s", int(text.size()), text.c_str());
  if (with_attribute) ds_cwindow_set_attribute(pid(), w, 0);
}

int bi_get(int argc) {
  if (argc < 7) return 0;
  int32_t column = get_ival(arg(0)), row = get_ival(arg(1));
  position at;
  std::string old;
  if (!(cpu.flags & RE_ENTRY)) {
    print_label(column, row, arg(2), true, get_ival(arg(3)));
    at = read_position(arg(4), arg(5));
    old = text_of(arg(6), 255);
    cpu.flags &= ~uint32_t(DS_RETRY);
  }
  char out[256] = {};
  int32_t key = 0;
  int r = data_input_step(window(), at.row, at.column, out, sizeof out, old.c_str(), at.minl, at.maxl, at.maxl,
                          at.options.c_str(), &key);
  if (r == DI_R_ACCEPTED || r == DI_R_SERVER_ACCEPTED) {
    cpu.flags &= ~uint32_t(RE_ENTRY);
    print_label(column, row, arg(2), false, 0);
    ds_update_window(pid(), window());
    put_sval(arg(5), out, -1);
  } else if (r == DI_R_GOES_ON || r == DI_R_NO_EVENT) {
    cpu.flags |= CPU_ENTRY | RE_ENTRY;
  } else {
    cpu.flags &= ~uint32_t(RE_ENTRY);
    cpu.flags |= CPU_ENTRY;
  }
  return 0;
}

// One line at the cursor, edited in place.
void input_line(symbol* target) {
  int32_t row = 0, column = 0;
  ds_cwindow_get_cursor_sync(pid(), window(), &row, &column);
  char out[1024] = {};
  ds_data_input(out, sizeof out, "", 0, 0, 0, "", window(), row, column);
  if (target) put_sval(target, out, -1);
}

int bi_hash_input(int argc) {
  if (argc == 0) input_line(nullptr);
  for (int i = 0; i < argc; i++) input_line(arg(i));
  return 0;
}

}  // namespace

extern const builtin_impl frm_cinput_builtins[] = {
    {"data.input", bi_data_input}, {"get", bi_get}, {"#input", bi_hash_input}, {nullptr, nullptr}};
