// The upward hooks of the built-in library: every call that leaves it for
// a subsystem above (the session's log-in and company checks, the data
// dictionary, the forms and the display link) goes through one const table
// of that subsystem, grouped here, and so do the system's clocks of the
// profiler and the run-time sides of the directory client and the Java
// queues, which tests replace.
//
// Installation: bi_hooks_install takes one pointer per table; a null
// pointer keeps that table's defaults, and so does every null slot of a
// given table. The program's entry calls it once at start-up, and a test
// calls the same function with its fakes. The defaults (bi_hooks.cpp) are
// the library without a dictionary, forms or a session layer above it.
//
// Use: callers call the inline wrappers below, never a table.
#pragma once

#include <cstddef>
#include <cstdint>

struct process_record;
struct symbol;

// ---- the session's log-in and company checks ----
struct bi_login_hooks {
  // The check of an operating-system user's password (the local login
  // daemon, empty command): 0 when it is the user's, else a non-zero code.
  // Default: the local login daemon; -1 when there is none.
  int (*check_password)(const char* user, const char* password);
  // Whether p's session may work in the company. Default: user type 'S'.
  bool (*company_allowed)(const process_record* p, int32_t company);
  // p's current company changed: its table bindings follow. Default: none.
  void (*company_changed)(process_record* p, int32_t company);
};

// ---- the data dictionary ----
// A double column of a table binding: its variable and its domain's
// decimals and rounding mode.
struct bi_double_column {
  symbol* var;
  int32_t decimals;
  int32_t mode;
};
struct bi_dict_hooks {
  // The double columns of p's binding of the table (found or created): the
  // number put into out (at most max). Default: none.
  int (*double_columns)(process_record* p, const char* table, bi_double_column* out, int max);
  // The text of value n (1, 2, ...) of an enum domain ("ttaad.moab",
  // "ttaad.monm", "ttaad.daab", "ttaad.danm") in a language: 0 with the
  // text in out, -1 when the domain or the value is missing (the default:
  // the English month and day names hold).
  int (*enum_text)(const char* domain, char language, int32_t n, char* out, size_t size);
};

// ---- the forms and the display link ----
// One field of a form, in field order.
struct bi_form_field {
  symbol* var;
  const char* name;
  int32_t occurrence;  // the element an array variable shows, from 1
  int32_t segment;     // of a string array: the segment, from 1
  // The field's default expression as a long, double or text (by kind 1, 2
  // or 4) into the outs; null when the field has none. 0, or -1 on error.
  int (*eval_default)(const bi_form_field* f, int kind, int32_t* l, double* d, char* text, int32_t size);
  void* ctx;
};
struct bi_frm_hooks {
  // The fields of p's current form into out (at most max): their number,
  // or -1 when p has no current form with fields (the default).
  int (*form_fields)(process_record* p, bi_form_field* out, int max);
};
struct bi_ds_hooks {
  // The library-call server's "RecvDLL" message (DsNstring, DsNreturnString,
  // DsNmode), flushed. Default: a trace line under dbgfun only.
  void (*recv_dll)(const char* args, const char* ret, int32_t mode);
};

// ---- the system and the library's own run-time sides (test seams) ----
struct bi_sys_hooks {
  // The profiler's samples: user and system milliseconds of the whole run
  // time, and the wall clock in milliseconds; 0, or -1. Default: the
  // system's (al_process_times and the time of day).
  int (*process_times)(int32_t* user_ms, int32_t* system_ms);
  int (*wall_ms)(int64_t* ms);
  // The notification of a Java listener: (queue id, data length or 0 when
  // the queue is gone). Default: the Java VM's dispatch while it has been
  // started and not stopped; nothing otherwise.
  int (*java_event)(int32_t queue, int32_t value);
  // The directory client's run-time side: the pid of the current 4GL
  // process (0 without one), the result code of every call (into the
  // predefined error variable) and its reading back.
  int32_t (*dir_owner)();
  void (*dir_set_error)(int32_t code);
  int32_t (*dir_get_error)();
};

struct bi_hooks {
  const bi_login_hooks* login;
  const bi_dict_hooks* dict;
  const bi_frm_hooks* frm;
  const bi_ds_hooks* ds;
  const bi_sys_hooks* sys;
};

// Installs every table at once (null: the defaults); a second call replaces
// all of them. The loaded month and day names and the verified-users cache
// are forgotten. Cost: a copy of each table.
void bi_hooks_install(const bi_hooks& h);

// The live tables: read only through the wrappers below.
struct bi_hook_tables {
  bi_login_hooks login;
  bi_dict_hooks dict;
  bi_frm_hooks frm;
  bi_ds_hooks ds;
  bi_sys_hooks sys;
};
extern bi_hook_tables bi_hook_live;

// ---- wrappers ----
inline int bi_login_check_password(const char* user, const char* password) {
  return bi_hook_live.login.check_password(user, password);
}
inline bool bi_login_company_allowed(const process_record* p, int32_t company) {
  return bi_hook_live.login.company_allowed(p, company);
}
inline void bi_login_company_changed(process_record* p, int32_t company) {
  bi_hook_live.login.company_changed(p, company);
}
inline int bi_dict_double_columns(process_record* p, const char* table, bi_double_column* out, int max) {
  return bi_hook_live.dict.double_columns(p, table, out, max);
}
inline int bi_dict_enum_text(const char* domain, char language, int32_t n, char* out, size_t size) {
  return bi_hook_live.dict.enum_text(domain, language, n, out, size);
}
inline int bi_frm_form_fields(process_record* p, bi_form_field* out, int max) {
  return bi_hook_live.frm.form_fields(p, out, max);
}
inline void bi_ds_recv_dll(const char* args, const char* ret, int32_t mode) { bi_hook_live.ds.recv_dll(args, ret, mode); }
inline int bi_sys_process_times(int32_t* user_ms, int32_t* system_ms) {
  return bi_hook_live.sys.process_times(user_ms, system_ms);
}
inline int bi_sys_wall_ms(int64_t* ms) { return bi_hook_live.sys.wall_ms(ms); }
inline int bi_sys_java_event(int32_t queue, int32_t value) { return bi_hook_live.sys.java_event(queue, value); }
inline int32_t bi_sys_dir_owner() { return bi_hook_live.sys.dir_owner(); }
inline void bi_sys_dir_set_error(int32_t code) { bi_hook_live.sys.dir_set_error(code); }
inline int32_t bi_sys_dir_get_error() { return bi_hook_live.sys.dir_get_error(); }
