// The built-in function library. Its functions reach the built-in table of
// the virtual machine (which lies below this library) through
// bi_register_all, the library's registration hook (mr_lib_hooks), which
// the start-up calls once after the machine's own built-ins and before the
// first object is set up; until then their rows hold placeholders that fail
// by name.
//
// A new file of built-ins defines one list (name and function, ended by a
// null name), declares it here, and adds it to the lists of bi_register_all.
#pragma once

#include "logic/mir/mir/mr_builtin.h"

// Installs every built-in of this library in the table. Idempotent.
void bi_register_all();

// The lists of the library's files.
extern const builtin_impl bi_string_builtins[];  // bi_string.cpp
extern const builtin_impl bi_proc_builtins[];    // bi_proc.cpp
extern const builtin_impl bi_proc2_builtins[];   // bi_proc2.cpp
extern const builtin_impl bi_date_builtins[];    // bi_date.cpp
extern const builtin_impl bi_clock_builtins[];   // bi_clock.cpp
extern const builtin_impl bi_prof_builtins[];    // bi_prof.cpp
extern const builtin_impl bi_post_builtins[];    // bi_post.cpp
extern const builtin_impl bi_fmt_builtins[];     // bi_fmt.cpp
extern const builtin_impl bi_math_builtins[];    // bi_math.cpp
extern const builtin_impl bi_vararg_builtins[];  // bi_vararg.cpp
extern const builtin_impl bi_bits_builtins[];    // bi_bits.cpp
extern const builtin_impl bi_qss_builtins[];     // bi_qss.cpp
extern const builtin_impl bi_expr_builtins[];    // bi_expr.cpp
extern const builtin_impl bi_mb_builtins[];      // bi_mb.cpp
extern const builtin_impl bi_dir_builtins[];     // bi_dir.cpp

// ---- the expression language's access to 4GL variables ----
struct expr_value;
// Assign and read callbacks: the name cell holds the variable's name and up
// to four subscripts with their count, then a string length (-1: the whole
// string). Unknown names, wrong subscripts and missing storage are reported
// through the language's error routine and set its error state.
void expr_assign_var(expr_value* name, expr_value* value);
void expr_get_var(expr_value* result, expr_value* name);
// The minimum and maximum of a variable's domain.
void expr_min_var(expr_value* result, expr_value* name);
void expr_max_var(expr_value* result, expr_value* name);
// Debugger switches around one evaluation; scope off also ends raw strings.
void expr_debug_scope_on();
void expr_debug_scope_off();
void expr_raw_strings_on();
void expr_raw_strings_off();
// Installs the callbacks and the error hook (level-3 messages).
void expr_host_init();
