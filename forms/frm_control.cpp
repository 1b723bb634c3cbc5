// Form control: moving between the forms of a process and the fields of a
// form (form.control and its 40 commands, next.field, init.*), and adding
// and removing fields (copy.form.field, delete.form.field). Each move makes
// the predefined variables describe the new current form and field.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "forms/frm_control.h"
#include "dbfun/kdm_fun.h"
#include "db/lib/qpd/qpd.h"
#include "forms/frm_field.h"
#include "forms/frm_file.h"
#include "forms/frm_model.h"
#include "forms/frm_slots.h"
#include "general/lib/al_1/al_hash.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_symbol.h"

namespace {

// A bound of 131072 steps, so that a walk ends even if the links run in a circle and no field has
// the last-field flag.
constexpr int32_t k_max_walk = 1 << 17;

// The trace's names, by command number (null: none).
constexpr auto k_names = [] {
  // Numbers without a command stay null, which trace prints as "?(n)". A number above FRMC_MAX
  // would not compile, since the array is filled at compile time.
  std::array<const char*, FRMC_MAX + 1> a{};
#define FRM_X(name, number, text) a[number] = text;
  FRM_CONTROL_COMMANDS(FRM_X)
#undef FRM_X
  return a;
}();
// The list is in the order of the numbers, each once.
constexpr bool numbers_ascend() {
  // Each list entry expands to a comparison with the one before, so a number that is repeated or
  // out of order makes the static_assert below fail.
  int32_t last = 0;
#define FRM_X(name, number, text) \
  if (number <= last) return false; \
  last = number;
  FRM_CONTROL_COMMANDS(FRM_X)
#undef FRM_X
  return true;
}
static_assert(numbers_ascend());

// One entry of a form's stack of saved states. f->saved points at the newest, and next leads to
// the one saved before it.
struct saved_state {
  saved_state* next;
  attr* field;
  int32_t last_input;
};

process_record* me() { return proces_header; }
frm_block* block() { return frm_block_of(me()); }
fattr* current() { return frm_current_form(me()); }
// Null counts as not deleted, so callers that can have null test for it separately.
bool deleted(const attr* a) { return a && (a->link_flags & FRM_DELETED); }
bool is_last(const attr* a) { return a->link_flags & FRM_LAST_FIELD; }
// Just forms in these two states get the window calls.
bool windowed(const fattr* f) { return f->state == FRM_MENU || f->state == FRM_FILE; }
int32_t form_curr() { return get_predef_ival(FS_FORM_CURR); }

// Gives -1 for a form that does not lie in the process's form array, so the result must be checked
// before it is used to step to a neighbour.
int32_t index_of(const fattr* f) {
  frm_block* b = block();
  return b && f >= b->forms && f < b->forms + b->count ? int32_t(f - b->forms) : -1;
}
// An index out of range gives null, so callers can pass index - 1 or index + 1 without testing it.
fattr* form_at(int32_t i) {
  frm_block* b = block();
  return b && b->forms && i >= 0 && i < b->count ? &b->forms[i] : nullptr;
}
fattr* form_numbered(int32_t number) {
  frm_block* b = block();
  for (int32_t i = 0; b && b->forms && i < b->count; i++)
    if (b->forms[i].number == number) return &b->forms[i];
  return nullptr;
}

// Every field of the list, from the first to the last.
template <typename Fn>
attr* find_in_list(const fattr* f, Fn match) {
  // Also serves as a plain walk: a callback that returns false each time sees every field. The
  // last-field flag ends the walk after that field has been looked at.
  attr* a = f ? f->fields : nullptr;
  for (int32_t i = 0; a && i < k_max_walk; i++, a = a->next) {
    if (match(a)) return a;
    if (is_last(a)) break;
  }
  return nullptr;
}

// -1 stands for no neighbour. A form outside the array has index -1, and i + 1 would then name the
// first form, hence the test of i for the next form.
void set_form_numbers(const fattr* f) {
  int32_t i = index_of(f);
  fattr* next = form_at(i + 1);
  fattr* prev = i > 0 ? form_at(i - 1) : nullptr;
  put_predef_lval(FS_FORM_CURR, f->number);
  put_predef_lval(FS_FORM_NEXT, next && i >= 0 ? next->number : -1);
  put_predef_lval(FS_FORM_PREV, prev ? prev->number : -1);
}

void trace(const char* when, int command) {
  // Nothing is written unless function tracing is on and the trace level is above 1.
  if (!(dbg_flags & DBG_dbgfun) || mr_opt.trace_level <= 1) return;
  const char* name = command >= 1 && command <= FRMC_MAX ? k_names[size_t(command)] : nullptr;
  char unknown[16];
  if (!name) {
    std::snprintf(unknown, sizeof unknown, "?(%d)", command);
    name = unknown;
  }
  fattr* f = current();
  if (!f) {
    log_printf("\t\t%s form.control(%02d = %s) %s\n", when, command, name, "<no form>");
    return;
  }
  char field[128];
  attr* a = f->current;
  if (!a)
    std::snprintf(field, sizeof field, "no current field");
  else if (f->ftype == 5)
    std::snprintf(field, sizeof field, "attrdf.frmn = %02d attr.uniq = %02d (%s)", a->frmn, int(a->uniq), a->name);
  else
    std::snprintf(field, sizeof field, "attr.uniq = %02d (%s)", int(a->uniq), a->name);
  log_printf("\t\t%s form.control(%02d = %s) form.curr = %02d fattr.occurno = %02d %s\n", when, command, name,
             f->number, f->occurnr, field);
}

// The field becomes current: the "next" and "previous" names, then its
// variables.
void make_current(fattr* f, attr* a, const attr* before) {
  if (a->next && !is_last(a))
    put_predef_sval(FS_FATTR_NEXTFLD, "");
  else if (a->link_flags & (FRM_MARKED | FRM_LAST_FIELD))
    put_predef_sval(FS_FATTR_NEXTFLD, "");
  // FRMC_PREV_FIELD reads this name to go back to where the user came from. Without a field
  // before, it is empty and that command falls back on the order of the list.
  put_predef_sval(FS_FATTR_PREVFLD, before ? before->name : "");
  f->current = a;
  export_field_predefs(f, a);
}

// The common selection step of form.control.
int32_t select(fattr* t, attr* a, uint8_t mask) {
  fattr* f = current();
  attr* before = f ? f->current : nullptr;
  // A change of form is complete before the field is looked at. If the field is then refused, the
  // result is -1 but t is already the current form.
  if (t != f) {
    if (!t) return -1;
    set_form_look(t, 1);
    if (windowed(t)) ds_raise_window(me()->pid, int32_t(t->window));
    if (f) {
      set_form_look(f, 2);
      // The variable still belongs to the old form here. It is saved before export_form_predefs
      // fills the variables for t.
      f->init = uint8_t(get_predef_ival(FS_FATTR_INIT));
    }
    frm_set_current_form(me(), t);
    if (frm_block* b = block()) b->current_window = t->window;
    if (windowed(t)) fill_form_header_fields(t);
    export_form_predefs(t);
    set_form_numbers(t);
    put_predef_sval(FS_FATTR_FIRSTFLD, t->fields ? t->fields->name : "");
    t->current = a;
    // After a change of form the field counts as new: its variables are exported and the previous
    // name becomes empty.
    before = nullptr;
  }
  // Choosing the field that is already current succeeds without exporting anything. Callers that
  // want the export anyway set f->current to null first.
  if (a == before) return !a || deleted(a) ? -1 : 0;
  // mask holds the flags that rule a field out: FRM_MARKED for most commands, 0 where marked
  // fields are allowed too.
  if (!a || deleted(a) || (a->link_flags & mask)) return -1;
  make_current(t, a, before);
  return 0;
}

attr* first_of_tab(const fattr* f, int32_t tab, bool last) {
  attr* found = nullptr;
  // With last set the callback does not stop at a match, so found ends as the last field of that
  // tab; otherwise the first match ends the walk.
  find_in_list(f, [&](attr* a) {
    if (a->frmn == tab) {
      found = a;
      if (!last) return true;
    }
    return false;
  });
  return found;
}

// Such a form keeps the fields of all its tabs in one list, told apart by frmn, and form.curr then
// holds the number of the tab.
bool tabbed(const fattr* f) { return f->state == FRM_SECTIONED && f->ftype == 5; }

// Going to a form without looks, windows or header fields.
void go_to_form(fattr* t) {
  // Unlike select, this leaves the form's current field as it was and does not export a field. A
  // null t leaves the process without a current form.
  fattr* f = current();
  if (f) f->init = uint8_t(get_predef_ival(FS_FATTR_INIT));
  frm_set_current_form(me(), t);
  if (!t) return;
  export_form_predefs(t);
  set_form_numbers(t);
}

// Puts the current field and the last input on top of the form's stack; -1 means there was no
// memory and nothing was saved.
int32_t push_state(fattr* f) {
  auto* s = static_cast<saved_state*>(proc_alloc(me(), int32_t(sizeof(saved_state))));
  if (!s) return -1;
  s->next = static_cast<saved_state*>(f->saved);
  s->field = f->current;
  s->last_input = get_predef_ival(FS_LAST_INPUT);
  f->saved = s;
  return 0;
}

attr* by_selector(fattr* f, const symbol* s) {
  // A string argument is a field name of up to 32 characters, a number is compared with seqnr. The
  // number 0 selects nothing.
  if (s->flags & SYMF_STRING) {
    char name[33] = {};
    acc_sval(s, name, sizeof name, 1 | 2, "form.control");
    return find_form_field(f, name);
  }
  int32_t n = get_ival(s);
  if (n == 0) return nullptr;
  return find_in_list(f, [&](attr* a) { return a->seqnr == n; });
}

// The field at a screen position (line and column from 1): 1 with its id
// and occurrence.
int32_t field_at(fattr* f, int32_t column, int32_t line, symbol* id_out, symbol* occ_out) {
  // Fields keep their places counted from 0.
  line--;
  column--;
  int32_t id = 0, occ = 0;
  find_in_list(f, [&](attr* a) {
    int32_t n = a->multioccur ? f->occurnr : 1, s = f->step;
    // Without a step all occurrences would lie on the same place, so just one is tested. It also
    // keeps the division below from being reached with several occurrences and step 0.
    if (s == 0) n = 1;
    for (int32_t k = 0; k < n; k++) {
      bool hit;
      if (f->horizontal) {
        // Here the occurrences follow each other down the rows: a field at row 5 with step 2 has
        // its second occurrence at row 7. Both ends of the column range count as hits.
        hit = column >= a->col && column <= a->col + a->maxlen && line == a->row + k * s;
      } else {
        if (line != a->row) return false;
        // Here they lie side by side. For a field at column 10 with step 20, column 35 gives (35 -
        // 10) / 20 = 1, the second occurrence, which starts at column 30.
        int32_t kk = s ? (column - a->col) / s : 0;
        if (kk != k) continue;
        int32_t from = a->col + k * s;
        hit = column >= from && column <= from + a->maxlen;
      }
      if (hit) {
        id = a->id;
        occ = k + 1;
        return true;
      }
    }
    return false;
  });
  // Both results are written on a miss as well, then with 0.
  if (id_out) put_lval(id_out, id);
  if (occ_out) put_lval(occ_out, occ);
  return id ? 1 : 0;
}

void resize_form(fattr* f, int32_t lines, int32_t columns) {
  // height and width are kept one less than the counts the program passes, so 1 is added before
  // comparing.
  int32_t h = f->height + 1, w = f->width + 1;
  int32_t r = 0;
  bool any = false;
  // r becomes the topmost row of the fields with several occurrences, which is where the part that
  // grows or shrinks begins.
  find_in_list(f, [&](attr* a) {
    if (a->multioccur && (!any || a->row < r)) {
      r = a->row;
      any = true;
    }
    return false;
  });
  int32_t pid = me()->pid, win = int32_t(f->window);
  if (windowed(f)) {
    ds_cwindow_goto(pid, win, f->height, 0);
    ds_cwindow_write(pid, win, "\x1b\x1e", 2);
    ds_cwindow_clear_area(pid, win, 0, f->width, f->height, 1);
    // The choice text and its header field are blanked while the form still has their old places;
    // the coordinates move further down.
    ds_cwindow_goto(pid, win, f->choice_row, f->choice_col);
    ds_cwindow_fill(pid, win, ' ', f->choice_length);
    const frm_header_field& y = f->header_fields[FRM_HDR_CHOICE];
    if (y.present) {
      ds_cwindow_goto(pid, win, y.row, y.col);
      ds_cwindow_fill(pid, win, ' ', y.width);
    }
    // The first row below the occurrences: with r = 6, 10 occurrences and step 1 it is 16.
    int32_t base = r + f->occurnr * f->step;
    // The order differs with the direction. Shrinking from 24 lines to 20 writes its four
    // sequences from base - 4 while the window still has its old size, and resizes afterwards.
    // Growing resizes first, so that the new lines exist when it writes at base.
    if (lines < h) {
      ds_cwindow_goto(pid, win, base - (h - lines), 0);
      for (int32_t i = 0; i < h - lines; i++) ds_cwindow_write(pid, win, "\x1b\x17\x01", 3);
      ds_cwindow_resize(pid, win, lines, columns);
    } else if (lines > h) {
      ds_cwindow_resize(pid, win, lines, columns);
      ds_cwindow_goto(pid, win, base, 0);
      for (int32_t i = 0; i < lines - h; i++) ds_cwindow_write(pid, win, "\x1b\x18", 2);
    } else {
      ds_cwindow_resize(pid, win, lines, columns);
    }
  }
  // Fields below row r move with the lower edge: when the form grows by 4 lines, row 18 becomes
  // 22. Row r itself and the rows above it stay.
  find_in_list(f, [&](attr* a) {
    if (a->row > r) a->row = uint8_t(a->row + (lines - h));
    return false;
  });
  f->choice_row = uint8_t(f->choice_row + (lines - h));
  f->choice_col = uint8_t(f->choice_col + (columns - w));
  if (windowed(f) && f->header_fields[FRM_HDR_CHOICE].present) {
    f->header_fields[FRM_HDR_CHOICE].col = uint8_t(f->header_fields[FRM_HDR_CHOICE].col + (columns - w));
    // Taken from choice_row, which has already been moved, so both stay on the same line.
    f->header_fields[FRM_HDR_CHOICE].row = f->choice_row;
    fill_form_header_fields(f);
  }
  // Stored last, because the steps above still need the old size. The variables below get the
  // counts as passed, not the stored values.
  f->height = int16_t(lines - 1);
  f->width = int16_t(columns - 1);
  if (windowed(f) && f->rbox) ds_cwindow_draw_code(pid, win, f->tbox, 0);
  put_predef_lval(FS_FATTR_WIDTH, columns);
  put_predef_lval(FS_FATTR_HEIGHT, lines);
}

// An argument that was not passed reads as 0.
int32_t iarg(int argc, int i) { return argc > i ? get_ival(arg(i)) : 0; }

// currkey of the fields named like the columns of a key of a bound table:
// -1 without a binding, -2 without that key.
int32_t set_currkey(symbol* handle, int32_t key, int value) {
  pr_table* e = handle ? db_find_binding(handle) : nullptr;
  if (!e || !e->table) return -1;
  // The key is looked up by its number nr, which need not be its place in the table's key array.
  for (int i = 0; i < e->table->nkeys; i++)
    if (e->table->keys[i].nr == key) {
      set_key_fields_currkey(e->table->keys[i].parts, value);
      return 0;
    }
  return -2;
}

}  // namespace

// Mode 2 goes to the last field, any other mode to the first. The field is set directly, without
// the check for marked fields that select makes.
int32_t frm_first_field(int mode) {
  fattr* f = current();
  if (!f || !f->fields) return -1;
  attr* a = f->fields;
  if (tabbed(f)) {
    // On a form with tabs, first and last refer to the tab in form.curr. When the tab has no
    // usable field, the current field stays.
    a = first_of_tab(f, form_curr(), mode == 2);
    if (!a || deleted(a)) return -1;
  } else if (mode == 2) {
    for (int32_t i = 0; !is_last(a) && a->next && i < k_max_walk; i++) a = a->next;
    // A deleted last field leaves the form without a current one.
    if (deleted(a)) {
      f->current = nullptr;
      return -1;
    }
  }
  f->current = a;
  export_field_predefs(f, a);
  return 0;
}

// The last input key decides the direction: 8 goes back, 12 to the next field with a tab, 10 and
// 11 stay, and anything else goes forward. The target is then checked against what the arguments
// refuse.
int32_t frm_next_field(int argc) {
  fattr* f = current();
  if (!f || !f->current) return -1;
  attr* from = f->current;
  int32_t key = get_predef_ival(FS_LAST_INPUT);
  attr* to;
  if (key == 999) {
    // Key 999 stays on the field for one call: it is replaced by 1 here, so the next call moves
    // forward.
    put_predef_lval(FS_LAST_INPUT, 1);
    return 0;
  } else if (key == 12) {
    // If no field with a tab follows, the current one stays and the call succeeds.
    to = from;
    for (attr* a = next_form_field(from); a; a = next_form_field(a))
      if (a->tab) {
        to = a;
        break;
      }
  } else if (key == 8) {
    to = prev_form_field(from);
  } else if (key == 10 || key == 11) {
    to = from;
  } else {
    to = next_form_field(from);
  }
  // Staying is a success and exports nothing.
  if (to == from) return 0;
  // Which fields are refused: by the arguments (three or more: the first two).
  bool marked_refused, deleted_refused;
  // No arguments refuse marked fields but let deleted ones through. One argument refuses deleted
  // fields, and marked ones too if it is 0 or 7, as in form.control(7). With more, the second
  // argument decides: 0 refuses marked fields, any other value allows them.
  if (argc == 0) {
    marked_refused = true;
    deleted_refused = false;
  } else if (argc == 1) {
    int32_t m = iarg(argc, 0);
    marked_refused = m == 7 || m == 0;
    deleted_refused = true;
  } else {
    marked_refused = iarg(argc, 1) == 0;
    deleted_refused = true;
  }
  if (!to || (marked_refused && (to->link_flags & FRM_MARKED)) || (deleted_refused && deleted(to))) return -1;
  make_current(f, to, from);
  return 0;
}

namespace {

int32_t control(int argc) {
  int command = argc >= 1 ? get_ival(arg(0)) : 0;
  fattr* f = current();
  trace("before", command);
  int32_t result = -1;
  // Just the commands that pick a form by themselves can start without a current one; for all
  // others f is not null from here on.
  if (!f && command != FRMC_FIRST_FORM && command != FRMC_GOTO_FORM && command != FRMC_GOTO_FIRST_FORM) {
    trace("after ", command);
    return -1;
  }
  attr* cur = f ? f->current : nullptr;
  switch (command) {
    case FRMC_FIRST_FORM: {
      fattr* t = form_at(0);
      // A form is entered at the field that was current when it was left.
      result = select(t, t ? t->current : nullptr, FRM_MARKED);
      break;
    }
    case FRMC_PREV_FORM:
    case FRMC_NEXT_FORM: {
      fattr* t = form_at(index_of(f) + (command == FRMC_PREV_FORM ? -1 : 1));
      // A current form outside the array has index -1, and stepping forward from it would land on
      // form 0.
      if (index_of(f) < 0) t = nullptr;
      result = select(t, t ? t->current : nullptr, FRM_MARKED);
      break;
    }
    case FRMC_LAST_FORM: {
      frm_block* b = block();
      fattr* t = b ? form_at(b->count - 1) : nullptr;
      result = select(t, t ? t->current : nullptr, FRM_MARKED);
      break;
    }
    case FRMC_SELECT_FORM: {
      fattr* t = form_numbered(iarg(argc, 1));
      result = select(t, t ? t->current : nullptr, FRM_MARKED);
      break;
    }
    case FRMC_FIRST_FIELD:
      result = select(f, tabbed(f) ? first_of_tab(f, form_curr(), false) : f->fields, FRM_MARKED);
      break;
    case FRMC_NEXT_FIELD: {
      // next.field with this call's arguments (the first is 7)
      result = frm_next_field(argc);
      break;
    }
    case FRMC_PREV_FIELD: {
      char name[256] = {};
      // Goes back to the field the user came from, which need not be the neighbour in the list.
      // The list is used when the name is empty or names no field.
      get_predef_sval(FS_FATTR_PREVFLD, name, sizeof name);
      std::string n = name;
      while (!n.empty() && n.back() == ' ') n.pop_back();
      attr* a = n.empty() ? nullptr : find_form_field(f, n.c_str());
      if (!a) a = cur ? prev_form_field(cur) : nullptr;
      result = select(f, a, FRM_MARKED);
      break;
    }
    case FRMC_LAST_FIELD: {
      attr* a = nullptr;
      if (f->ftype == 5 && form_curr() != 0) {
        a = first_of_tab(f, form_curr(), true);
      } else {
        attr* prev = nullptr;
        // Takes the field before the first marked one, or the last of the list if none is marked.
        // If the first field is already marked, prev stays null and select returns -1.
        a = find_in_list(f, [&](attr* x) {
          if (x->link_flags & FRM_MARKED) return true;
          prev = x;
          return false;
        });
        a = a ? prev : prev;
      }
      result = select(f, a, FRM_MARKED);
      break;
    }
    case FRMC_SELECT_FIELD:
    case FRMC_SAVE_SELECT: {
      // The state is saved before the field is looked up, so it stays on the stack even if the
      // selection fails. Without memory the result stays -1 and nothing is selected.
      if (command == FRMC_SAVE_SELECT && push_state(f) != 0) break;
      attr* a = argc >= 2 ? by_selector(f, arg(1)) : nullptr;
      // Saving also allows a marked field, which the plain selection refuses.
      result = select(f, a, command == FRMC_SAVE_SELECT ? 0 : FRM_MARKED);
      break;
    }
    case FRMC_CURR_FIELD:
      // Without a current field, select no longer sees the same field twice, so the variables are
      // exported anew.
      f->current = nullptr;
      result = select(f, cur, FRM_MARKED);
      if (!cur) result = -1;
      break;
    case FRMC_SAVE_FORM_STATE:
      result = push_state(f);
      if (result == 0) result = select(f, cur, FRM_MARKED);
      break;
    case FRMC_RESTORE_FORM_STATE: {
      auto* s = static_cast<saved_state*>(f->saved);
      if (!s) {
        if ((dbg_flags & DBG_dbgfun) && mr_opt.trace_level > 1) log_printf("\t\tnothing to restore\n");
        // With nothing saved the command just confirms the current field.
        result = select(f, cur, FRM_MARKED);
        break;
      }
      f->saved = s->next;
      put_predef_lval(FS_LAST_INPUT, s->last_input);
      // Cleared so that the saved field is exported again even if it is the current one. If no
      // field was current when the state was saved, the result is -1.
      f->current = nullptr;
      result = select(f, s->field, FRM_MARKED);
      break;
    }
    case FRMC_MAKE_FIELD_CURRENT: {
      int32_t id = iarg(argc, 1);
      // The id 0 stands for no field.
      attr* a = id ? find_in_list(f, [&](attr* x) { return x->id == id; }) : nullptr;
      result = select(f, a, FRM_MARKED);
      break;
    }
    case FRMC_SET_CURRKEY_ON:
    case FRMC_SET_CURRKEY_OFF:
      result = set_currkey(argc > 1 ? arg(1) : nullptr, iarg(argc, 2), command == FRMC_SET_CURRKEY_ON ? 1 : 0);
      break;
    case FRMC_GET_SELECTED_FIELD:
      // The column comes first and the line second; the arguments for the id and the occurrence
      // can be left out.
      result = field_at(f, iarg(argc, 1), iarg(argc, 2), argc > 3 ? arg(3) : nullptr, argc > 4 ? arg(4) : nullptr);
      break;
    case FRMC_MOVE_FORM: {
      int32_t line = iarg(argc, 1), column = iarg(argc, 2);
      if (windowed(f)) ds_cwindow_move(me()->pid, int32_t(f->window), line, column);
      f->row = int16_t(line);
      f->col = int16_t(column);
      // The variables count from 1, as every later export of the form has them.
      put_predef_lval(FS_FATTR_ROW, f->row + 1);
      put_predef_lval(FS_FATTR_COL, f->col + 1);
      result = 0;
      break;
    }
    case FRMC_RESIZE_FORM:
      resize_form(f, iarg(argc, 1), iarg(argc, 2));
      result = 0;
      break;
    case FRMC_FORM_WIDTH:
      result = ds_get_width(me()->pid, int32_t(f->window));
      break;
    case FRMC_FORM_HEIGHT:
      result = ds_get_height(me()->pid, int32_t(f->window));
      break;
    case FRMC_GOTO_FORM: {
      fattr* first = form_at(0);
      // Goes to the first form before the number is looked up, or to none if the first is not
      // loaded. A number that is not found therefore still changes the current form.
      go_to_form(first && first->loaded ? first : nullptr);
      int32_t n = iarg(argc, 1);
      // On a form with tabs a number from 1 to the tab count means a tab, not a form.
      if (first && tabbed(first) && n >= 1 && n <= get_predef_ival(FS_FATTR_NRTABS)) {
        go_to_form(first);
        // Must follow go_to_form, which writes the form's own number into form.curr.
        put_predef_lval(FS_FORM_CURR, n);
        result = 0;
        break;
      }
      fattr* t = form_numbered(n);
      if (!t) break;
      go_to_form(t);
      result = 0;
      break;
    }
    case FRMC_GOTO_FIRST_FORM:
      go_to_form(form_at(0));
      result = current() ? 0 : -1;
      break;
    case FRMC_GOTO_NEXT_FORM: {
      if (tabbed(f)) {
        int32_t tabs = get_predef_ival(FS_FATTR_NRTABS);
        int32_t next = form_curr() + 1;
        // Past the last tab the result stays -1 and the tab does not change.
        if (next > tabs) break;
        put_predef_lval(FS_FORM_CURR, next);
        f->loaded = uint16_t(tabs);
        result = 0;
        break;
      }
      fattr* t = index_of(f) >= 0 ? form_at(index_of(f) + 1) : nullptr;
      if (!t) break;
      go_to_form(t);
      result = 0;
      break;
    }
    case FRMC_INIT_FIRST:
      result = frm_first_field(1);
      break;
    case FRMC_INIT_NEXT:
    case FRMC_GOTO_PREV_FIELD: {
      // Steps through the list as it stands: unlike select it does not refuse marked or deleted
      // fields, and the name of the previous field is left alone.
      attr* a = cur ? (command == FRMC_INIT_NEXT ? next_form_field(cur) : prev_form_field(cur)) : nullptr;
      if (!a) break;
      f->current = a;
      export_field_predefs(f, a);
      result = 0;
      break;
    }
    case FRMC_SELECT_UNIQ_FIELD: {
      int32_t uniq = iarg(argc, 1);
      frm_block* b = block();
      // Searches the forms in order, not just the current one, and ends at the first field with
      // that number, changing to its form if need be.
      for (int32_t i = 0; b && b->forms && i < b->count; i++) {
        fattr* t = &b->forms[i];
        attr* a = find_in_list(t, [&](attr* x) { return x->uniq == uniq; });
        if (a) {
          if (t != f) t->current = a;
          f = t;
          result = select(t, a, FRM_MARKED);
          if (t == current() && t->current != a) result = select(t, a, FRM_MARKED);
          break;
        }
      }
      break;
    }
    case FRMC_GOTO_LAST_FIELD:
      result = frm_first_field(2);
      break;
    default:
      // no action: the common step with the current form and field
      result = cur && !deleted(cur) ? 0 : -1;
      break;
  }
  trace("after ", command);
  return result;
}

int bi_form_control(int argc) {
  ret_lval(control(argc));
  return 0;
}
int bi_next_field(int argc) {
  ret_lval(frm_next_field(argc));
  return 0;
}
int bi_init_first(int) {
  ret_lval(frm_first_field(1));
  return 0;
}
int bi_init_last(int) {
  ret_lval(frm_first_field(2));
  return 0;
}
// Moves like the commands FRMC_INIT_NEXT and FRMC_GOTO_PREV_FIELD. At the end of the list it
// returns -1 and the current field stays.
int step_field(bool forward) {
  fattr* f = current();
  attr* a = f && f->current ? (forward ? next_form_field(f->current) : prev_form_field(f->current)) : nullptr;
  if (!a) return -1;
  f->current = a;
  export_field_predefs(f, a);
  return 0;
}
int bi_init_next(int) {
  ret_lval(step_field(true));
  return 0;
}
int bi_init_prev(int) {
  ret_lval(step_field(false));
  return 0;
}

// Deleted fields are passed over, so they can be neither copied, deleted again nor used as a place
// to insert.
attr* by_uniq(const fattr* f, int32_t uniq) {
  return find_in_list(f, [&](attr* a) { return a->uniq == uniq && !deleted(a); });
}

// Returns the new field's number, or a negative code: -6 for no form, no fields, too few arguments
// or no memory, -5 for a form in state FRM_FILE, -8 for an unknown source and -9 for an unknown
// place.
int32_t copy_field(int argc) {
  fattr* f = current();
  if (!f || !f->fields || argc < 3) return -6;
  if (f->state == FRM_FILE) return -5;
  attr* from = by_uniq(f, get_ival(arg(0)));
  if (!from) return -8;
  attr* after = by_uniq(f, get_ival(arg(1)));
  if (!after) return -9;
  auto* n = static_cast<attr*>(proc_alloc(me(), int32_t(sizeof(attr))));
  if (!n) return -6;
  copy_field_record(from, n, f->state == FRM_SECTIONED ? frm_sectioned_field : frm_dump_field);
  // A fourth argument names a domain for the copy, and the field is then completed from it.
  if (f->state == FRM_SECTIONED && argc >= 4) {
    char domain[14] = {};
    acc_sval(arg(3), domain, sizeof domain, 1 | 2, "copy.form.field");
    std::snprintf(n->domain, sizeof n->domain, "%s", domain);
    complete_field_from_dd(n, false);
  }
  char name[255] = {};
  acc_sval(arg(2), name, sizeof name, 1 | 2, "copy.form.field");
  // The name has to outlive this call, so it moves from the local buffer into the process's
  // memory.
  auto* saved = static_cast<char*>(proc_alloc(me(), int32_t(std::strlen(name) + 1)));
  if (!saved) return -6;
  std::strcpy(saved, name);
  n->name = saved;
  // The link copied from the source belongs to that field's hash chain and must go before the copy
  // is inserted itself.
  n->hash_next = nullptr;
  if (f->fields_by_name) hash_insert(f->fields_by_name, n);
  if (argc >= 4) {
    bind_field_symbol(n, false);
  } else {
    // A symbol that already has the name is shared with the copy. Otherwise a new one is made and
    // takes over the source's present value.
    symbol* v = find_symbol(name);
    if (!v) {
      if ((dbg_flags & DBG_dbgobj) && (dbg_flags & DBG_dbgsym))
        log_printf("\tcreate new symbol size %d bytes\n", from->var ? int(from->var->size) : 0);
      bind_field_symbol(n, false);
      // A string value is copied just into another string; numbers go over as double or long
      // according to the source.
      if (n->var && from->var && (from->var->flags & SYMF_STRING) && (n->var->flags & SYMF_STRING)) {
        char value[1024] = {};
        acc_sval(from->var, value, sizeof value, 2, "copy.form.field");
        put_sval(n->var, value, -1);
      } else if (n->var && from->var && !(from->var->flags & SYMF_STRING)) {
        if (from->var->flags & SYMF_DOUBLE)
          put_dval(n->var, acc_dval(from->var, "copy.form.field"));
        else
          put_lval(n->var, get_ival(from->var));
      }
    } else {
      n->var = v;
    }
  }
  // The copy is never first; it is last only when it takes that from A.
  n->link_flags = uint8_t(from->link_flags & ~(FRM_FIRST_FIELD | FRM_LAST_FIELD));
  // Both flags move from the field in front to the copy. Inserting behind the last field therefore
  // makes the copy the last, and the walks through the list still end at the right place.
  for (uint8_t bit : {uint8_t(FRM_MARKED), uint8_t(FRM_LAST_FIELD)}) {
    if (after->link_flags & bit) {
      n->link_flags |= bit;
      after->link_flags = uint8_t(after->link_flags & ~bit);
    }
  }
  if ((n->type == DD_STRING || n->type == DD_MBSTRING) && n->var) {
    // Starts from diga; a symbol larger than maxlen sets the limit to its own size instead, at
    // most 0xffff because imax has 16 bits.
    n->imax = n->diga;
    if (n->var->size > n->maxlen) n->imax = uint16_t(n->var->size > 0xffff ? 0xffff : n->var->size);
    // The copy gets its own buffer for the previous value, cut to imax, so that it does not write
    // into the source's. Without memory the pointer is null.
    auto* prev = static_cast<char*>(proc_alloc(me(), n->var->size + 1));
    if (prev) {
      size_t k = from->previous.s ? std::min<size_t>(std::strlen(from->previous.s), n->imax) : 0;
      if (k) std::memcpy(prev, from->previous.s, k);
      prev[k] = 0;
    }
    n->previous.s = prev;
  }
  insert_field_after(after, n);
  // A copy under the same name counts as a further occurrence of the source. Under another name it
  // starts a ring of its own, pointing at itself.
  if (std::strcmp(n->name, from->name) == 0) {
    add_occurrence(from, n);
    n->added_occurrence = 1;
  } else {
    n->occurrence = n;
    n->added_occurrence = 0;
  }
  f->field_count++;
  renumber_fields();
  // Read after the renumbering, so the program gets the number that holds from now on.
  return n->uniq;
}

// Uses the same codes as copy_field: -6 without form, fields or argument, -5 for state FRM_FILE,
// -8 for an unknown field.
int32_t delete_field(int argc) {
  fattr* f = current();
  if (!f || !f->fields || argc < 1) return -6;
  if (f->state == FRM_FILE) return -5;
  attr* a = by_uniq(f, get_ival(arg(0)));
  if (!a) return -8;
  // The neighbours are kept before unlink_field, as the flags and the list's start are passed on
  // to them afterwards.
  attr* prev = a->prev;
  attr* next = a->next;
  bool first = f->fields == a, last = is_last(a);
  unlink_field(a);
  if (first && next && !last) {
    f->fields = next;
    next->link_flags |= FRM_FIRST_FIELD;
    next->prev = nullptr;
  }
  // The last-field flag has to move to the neighbour, because the walks through the list stop at
  // it.
  if (last && prev) prev->link_flags |= FRM_LAST_FIELD;
  if (first && last) f->fields = nullptr;
  if (f->fields_by_name) hash_remove(f->fields_by_name, a);
  // The record is flagged and not freed here: a saved state can still point at it, and select
  // refuses it by this flag.
  a->link_flags |= FRM_DELETED;
  // No other field takes its place, so next.field and the steps return -1 until a field is
  // selected.
  if (f->current == a) f->current = nullptr;
  renumber_fields();
  return 0;
}

int bi_copy_form_field(int argc) {
  ret_lval(copy_field(argc));
  return 0;
}
int bi_delete_form_field(int argc) {
  ret_lval(delete_field(argc));
  return 0;
}

}  // namespace

const builtin_impl frm_control_builtins[] = {
    {"form.control", bi_form_control},   {"next.field", bi_next_field},
    {"init.first", bi_init_first},       {"init.last", bi_init_last},
    {"init.next", bi_init_next},         {"init.prev", bi_init_prev},
    {"copy.form.field", bi_copy_form_field}, {"delete.form.field", bi_delete_form_field},
    {nullptr, nullptr}};
