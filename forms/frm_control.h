// Form control: the current form and field of a process and the built-ins
// that change them (frm_control.cpp).
#pragma once

#include <cstdint>

struct builtin_impl;

// The first (mode 1) or last (mode 2) field of the current form becomes
// current; for a tabbed form of the tab "form.curr". 0, or -1.
int32_t frm_first_field(int mode);
// next.field with the arguments of the running built-in: 0 or -1.
int32_t frm_next_field(int argc);

// form.control, next.field, init.first/last/next/prev, copy.form.field,
// delete.form.field.
extern const builtin_impl frm_control_builtins[];
