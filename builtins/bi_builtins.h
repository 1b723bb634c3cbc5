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
extern const builtin_impl bi_file_builtins[];    // bi_file.cpp
extern const builtin_impl bi_fileops_builtins[]; // bi_fileops.cpp
extern const builtin_impl bi_sock_builtins[];    // bi_sock.cpp
extern const builtin_impl bi_shell_builtins[];   // bi_shell.cpp
extern const builtin_impl bi_java_builtins[];    // bi_java.cpp
extern const builtin_impl bi_mem_builtins[];     // bi_mem.cpp
extern const builtin_impl bi_based_builtins[];   // bi_based.cpp
extern const builtin_impl bi_sysinfo_builtins[]; // bi_sysinfo.cpp
extern const builtin_impl bi_env_builtins[];     // bi_env.cpp
extern const builtin_impl bi_record_builtins[];  // bi_record.cpp
extern const builtin_impl bi_art_builtins[];     // bi_art.cpp
extern const builtin_impl bi_dll_builtins[];     // bi_dll.cpp
extern const builtin_impl bi_dir_builtins[];     // bi_dir.cpp

// The services table of the run time (bi_register.cpp): the stop's pty and
// shell-server hooks, a process's Java queues and session texts at its
// end, the Java VM's stop, the directory service's start, stop and process
// handles, the release-60 loader and the menu system's overrule. The
// program's entry installs it.
struct mr_svc_hooks;
extern const mr_svc_hooks bi_svc_hooks;

// The response-time state back to unbound (tests): traces go to sink (null:
// the run-time log).
void bi_art_reset(void (*sink)(const char*));
// The end handler's work (arm_end once), as at the run time's exit.
void bi_art_shutdown();

// ---- the company switch ----
// The current process's company becomes company when its session may work
// in it (bi_login_company_allowed): the previous company, or -1 (nothing
// changed).
int32_t set_process_company(int32_t company);

// ---- the expression language's access to 4GL variables ----
struct expr_value;
struct expr_host_hooks;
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
// The expression language's host table: the variables above and the
// level-3 messages; the start-up installs it (expr_hooks_install).
extern const expr_host_hooks bi_expr_host_hooks;
