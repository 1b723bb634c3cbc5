// Form control: the current form and field of a process and the built-ins
// that change them (frm_control.cpp).
#pragma once

#include <cstdint>

struct builtin_impl;

// form.control's commands: the name, the number a program passes as the
// first argument, and the name the built-in trace shows (null: "?(n)", as
// for a number that is no command). In the order of their numbers.
#define FRM_CONTROL_COMMANDS(X) \
  X(FIRST_FORM, 1, "first.form        ") \
  X(PREV_FORM, 2, "prev.form         ") \
  X(NEXT_FORM, 3, "next.form         ") \
  X(LAST_FORM, 4, "last.form         ") \
  X(SELECT_FORM, 5, "select.form       ") \
  X(FIRST_FIELD, 6, "first.field       ") \
  X(NEXT_FIELD, 7, "next.field        ") \
  X(PREV_FIELD, 8, "prev.field        ") \
  X(LAST_FIELD, 9, "last.field        ") \
  X(SELECT_FIELD, 10, "select.field      ") \
  X(CURR_FIELD, 11, "curr.field        ") \
  X(CHOICE_OPTION, 12, "choice.option     ") \
  X(SAVE_FORM_STATE, 16, "s.frm.stat        ") \
  X(RESTORE_FORM_STATE, 17, "r.frm.stat        ") \
  X(GRA_WINDOW, 18, "gra.window        ") \
  X(SAVE_SELECT, 19, "save.select       ") \
  X(MAKE_FIELD_CURRENT, 21, "make.field.current") \
  X(SET_CURRKEY_ON, 22, "set.currkey.on    ") \
  X(SET_CURRKEY_OFF, 23, "set.currkey.off   ") \
  X(GET_SELECTED_FIELD, 24, "get.selected.field") \
  X(GET_SELECTED_OCC, 25, "get.selected.occ  ") \
  X(MOVE_FORM, 26, nullptr) \
  X(RESIZE_FORM, 27, nullptr) \
  X(FORM_WIDTH, 28, nullptr) \
  X(FORM_HEIGHT, 29, nullptr) \
  X(GOTO_FORM, 30, "goto.form         ") \
  X(GOTO_FIRST_FORM, 31, "goto.first.form   ") \
  X(GOTO_NEXT_FORM, 32, "goto.next.form    ") \
  X(GOTO_FIELD, 33, "goto.field        ") \
  X(INIT_FIRST, 34, "init.first        ") \
  X(INIT_NEXT, 35, "init.next         ") \
  X(SELECT_UNIQ_FIELD, 36, "select.uniq.field ") \
  X(GOTO_PREV_FIELD, 39, "goto.prev.field   ") \
  X(GOTO_LAST_FIELD, 40, "goto.last.field   ")

enum frm_control_command : int32_t {
#define FRM_X(name, number, text) FRMC_##name = number,
  FRM_CONTROL_COMMANDS(FRM_X)
#undef FRM_X
};
// The numbers are what compiled programs pass: none may move.
static_assert(FRMC_FIRST_FORM == 1 && FRMC_CHOICE_OPTION == 12 && FRMC_SAVE_FORM_STATE == 16);
static_assert(FRMC_MAKE_FIELD_CURRENT == 21 && FRMC_MOVE_FORM == 26 && FRMC_GOTO_FORM == 30);
static_assert(FRMC_SELECT_UNIQ_FIELD == 36 && FRMC_GOTO_PREV_FIELD == 39 && FRMC_GOTO_LAST_FIELD == 40);
inline constexpr int32_t FRMC_MAX = FRMC_GOTO_LAST_FIELD;

// The first (mode 1) or last (mode 2) field of the current form becomes
// current; for a tabbed form of the tab "form.curr". 0, or -1.
int32_t frm_first_field(int mode);
// next.field with the arguments of the running built-in: 0 or -1.
int32_t frm_next_field(int argc);

// form.control, next.field, init.first/last/next/prev, copy.form.field,
// delete.form.field.
extern const builtin_impl frm_control_builtins[];
