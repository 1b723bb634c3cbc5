// The upward hooks of the system layer: every call that leaves it for a
// subsystem above (the time zones, the character sets, the connection
// library, the virtual machine, the built-in library, the database client)
// goes through one
// const table of that subsystem, grouped here, and so do the services of
// the system itself (clocks, adapters, credentials, syslog, ...), which
// tests replace.
//
// Installation: al_hooks_install takes one pointer per table; a null
// pointer keeps that table's defaults, and so does every null slot of a
// given table. The program's entry calls it once at start-up, and a test
// calls the same function with its fakes. The defaults are the layer on
// its own: UTC, single-byte texts, no file server, no run time above it,
// and the system's clocks and services.
//
// Use: callers call the inline wrappers below, never a table.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "general/lib/al_1/al_clock.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"

// ---- time zones (general/lib/tz) ----
struct al_tz_hooks {
  // Local time to seconds since the epoch (-1: none), UTC to seconds,
  // seconds to local and UTC broken-down time (false: none), and strftime
  // in the zone. Default: UTC for both.
  int64_t (*mktime)(struct tm* local);
  int64_t (*timegm)(struct tm* utc);
  bool (*localtime)(int64_t t, struct tm* out);
  bool (*gmtime)(int64_t t, struct tm* out);
  size_t (*strftime)(char* out, size_t size, const char* format, const struct tm* t);
  // The log's time stamp: local time of `now` and the zone's standard
  // offset in seconds west of UTC. Default: UTC, offset 0.
  void (*log_zone)(time_t now, struct tm* local, int32_t* std_west);
  // The memory report's ctime. Default: the C library's.
  const char* (*help_ctime)(const time_t* t);
  // The user's time zone setting, at the user set-up. Default: nothing.
  void (*set_time_zone)(const char* zone);
};

// ---- character sets ----
struct al_tss_hooks {
  // Columns of the first len bytes of an internal text. Default: one per
  // character (a four-byte character is one).
  int32_t (*width)(const char* text, size_t len);
  // Case in place, at most max bytes or to the NUL. Default: ASCII.
  void (*upper)(char* text, size_t max);
  void (*lower)(char* text, size_t max);
  // The built-in locale, at the layer's start (al_init). Default: none.
  void (*builtin_locale)();
};

// ---- the connection library ----
struct al_nw_hooks {
  // Starts the file server `name` (the connection library's server start):
  // 0 with the two streams in pair, else non-zero. Default: none, -1.
  int (*open_server)(const char* name, al_stream* pair[2], int mode, int argc, char** argv);
  // The socket or pipe descriptor of the connection record behind a
  // connection stream's handle (sfileno), or -1. Default: -1.
  intptr_t (*stream_fileno)(intptr_t handle);
};

// ---- the virtual machine ----
struct al_vm_hooks {
  // A message with LOG_HOOK (the log's hook). Default: nothing.
  void (*log_hook)(const char* text);
  // The database error number and its text (may be empty) for the log and
  // the error hook. Default: 0.
  int32_t (*db_error)(const char** text);
  // The database client's error number for the event texts. Default: 0.
  int32_t (*db_errno)();
  // The current character set and locale names for the event variables;
  // untouched (the default) when there is none.
  void (*locale_names)(const char** charset, const char** locale);
  // The roles' debug printer (default: fprintf) and whether their debug
  // output is on (default: off).
  int (*role_print)(FILE* out, const char* fmt, ...);
  bool (*roles_debug)();
  // The debug switches of the shared-library loader. Default: none.
  uint32_t (*sli_dbg)();
};

// ---- the built-in library ----
struct al_bi_hooks {
  // The edit mask of an amount format's code and currency. 0, or -1.
  // Default: the tables of lib/datecurr.
  int (*edit_mask)(const char* code, const char* currency, const void* table_arg, char* out, size_t size);
  // The date format of a code in a language. 0, or -1. Default: the tables.
  int (*date_format)(const char* code, char lang, const void* table_arg, char* out, size_t size);
};

// ---- the database client ----
struct al_db_hooks {
  // The texts of the client's error numbers for kdm_error_text, pairs
  // ended by number 0. Default: none.
  const kdm_error_pair* (*error_texts)();
};

// ---- the system's own services (tests replace them) ----
struct al_sys_hooks {
  // The monotonic clock in milliseconds and the time of day.
  int64_t (*mono_ms)();
  int (*tod)(al_timeval* tv);
  // The time of day in seconds for the date texts: 0, or an errno value.
  int (*time_now)(int64_t* secs);
  // The hour and minute (hhmm) of the user's working-hours check.
  int (*user_hhmm)();
  // The operating-system login name into out: 0, or an errno value.
  int (*user_login)(char* out, size_t size);
  // The terminal number of a temporary file name.
  int32_t (*tty)();
  // The MAC addresses of the adapters (at most max): their number, or -1.
  int (*adapters)(uint8_t (*macs)[6], int max);
  // The effective user and groups (at most max): the number of groups, -1.
  int (*creds)(uid_t* euid, gid_t* groups, int max);
  // The credentials of a message window's datagram. Default: nothing.
  void (*msgwin_cred)(ucred* cred);
  // The shared clock block of the segment (al_time), null without one.
  // Asked once, at the first al_time.
  const al_shared_clock* (*shared_clock)();
  // The log's user, its conversion to the external encoding (default: a
  // plain copy) and the syslog of its alerts (default: syslog(3)).
  void (*log_user)(log_user_info* out);
  void (*log_encoder)(char* out, size_t size, const char* in);
  void (*syslog)(const char* text);
  // Where every text of the allocator's dumps also goes (besides the
  // output an m_help call names). Default: nowhere.
  void (*help_output)(const char* text);
  // The file server's stream operations. Default: the file server's
  // protocol over the connection library's server start.
  const al_remote_ops* (*file_server)();
  // What the exit handlers and the crash filter run first and last: the
  // performance counters once perf_startup ran, and the crash printer
  // once al_crash_install ran (defaults); nothing before.
  void (*exit_counters)();
  void (*crash_report)(int sig, siginfo_t* info, void* ucontext);
  // The clock of the timer list (al_timer.h), in monotonic milliseconds,
  // and what lets ms pass. Default: the monotonic clock and a sleep. A test
  // puts a simulated clock in both (timer_clock_simulated is true then);
  // the timers keep their distances across the change.
  int64_t (*timer_now_ms)();
  void (*timer_advance_ms)(int32_t ms);
};

struct al_hooks {
  const al_tz_hooks* tz;
  const al_tss_hooks* tss;
  const al_nw_hooks* nw;
  const al_vm_hooks* vm;
  const al_bi_hooks* bi;
  const al_db_hooks* db;
  const al_sys_hooks* sys;
};

// Installs every table at once (null: the defaults); a second call replaces
// all of them, and the machine identifier derived from the adapters is
// computed afresh. Cost: a copy of each table.
void al_hooks_install(const al_hooks& h);

// The live tables: read only through the wrappers below.
struct al_hook_tables {
  al_tz_hooks tz;
  al_tss_hooks tss;
  al_nw_hooks nw;
  al_vm_hooks vm;
  al_bi_hooks bi;
  al_db_hooks db;
  al_sys_hooks sys;
};
extern al_hook_tables al_hook_live;

// ---- wrappers ----
// time zones
inline int64_t al_tz_mktime(struct tm* local) { return al_hook_live.tz.mktime(local); }
inline int64_t al_tz_timegm(struct tm* utc) { return al_hook_live.tz.timegm(utc); }
inline bool al_tz_localtime(int64_t t, struct tm* out) { return al_hook_live.tz.localtime(t, out); }
inline bool al_tz_gmtime(int64_t t, struct tm* out) { return al_hook_live.tz.gmtime(t, out); }
inline size_t al_tz_strftime(char* out, size_t size, const char* format, const struct tm* t) {
  return al_hook_live.tz.strftime(out, size, format, t);
}
inline void al_tz_log_zone(time_t now, struct tm* local, int32_t* std_west) {
  al_hook_live.tz.log_zone(now, local, std_west);
}
inline const char* al_tz_help_ctime(const time_t* t) { return al_hook_live.tz.help_ctime(t); }
inline void al_tz_set_time_zone(const char* zone) { al_hook_live.tz.set_time_zone(zone); }
// character sets
inline int32_t al_tss_width(const char* text, size_t len) { return al_hook_live.tss.width(text, len); }
inline void al_tss_upper(char* text, size_t max) { al_hook_live.tss.upper(text, max); }
inline void al_tss_lower(char* text, size_t max) { al_hook_live.tss.lower(text, max); }
inline void al_tss_builtin_locale() { al_hook_live.tss.builtin_locale(); }
// connection library
inline int al_nw_open_server(const char* name, al_stream* pair[2], int mode, int argc, char** argv) {
  return al_hook_live.nw.open_server(name, pair, mode, argc, argv);
}
inline intptr_t al_nw_stream_fileno(intptr_t handle) { return al_hook_live.nw.stream_fileno(handle); }
// virtual machine
inline void al_vm_log_hook(const char* text) { al_hook_live.vm.log_hook(text); }
inline int32_t al_vm_db_error(const char** text) { return al_hook_live.vm.db_error(text); }
inline int32_t al_vm_db_errno() { return al_hook_live.vm.db_errno(); }
inline void al_vm_locale_names(const char** charset, const char** locale) {
  al_hook_live.vm.locale_names(charset, locale);
}
template <class... A>
int al_vm_role_print(FILE* out, const char* fmt, A... args) {
  return al_hook_live.vm.role_print(out, fmt, args...);
}
inline bool al_vm_roles_debug() { return al_hook_live.vm.roles_debug(); }
inline uint32_t al_vm_sli_dbg() { return al_hook_live.vm.sli_dbg(); }
// built-in library
inline int al_bi_edit_mask(const char* code, const char* currency, const void* table_arg, char* out, size_t size) {
  return al_hook_live.bi.edit_mask(code, currency, table_arg, out, size);
}
inline int al_bi_date_format(const char* code, char lang, const void* table_arg, char* out, size_t size) {
  return al_hook_live.bi.date_format(code, lang, table_arg, out, size);
}
// database client
inline const kdm_error_pair* al_db_error_texts() { return al_hook_live.db.error_texts(); }
// system
inline int64_t al_sys_mono_ms() { return al_hook_live.sys.mono_ms(); }
inline int al_sys_tod(al_timeval* tv) { return al_hook_live.sys.tod(tv); }
inline int al_sys_time_now(int64_t* secs) { return al_hook_live.sys.time_now(secs); }
inline int al_sys_user_hhmm() { return al_hook_live.sys.user_hhmm(); }
inline int al_sys_user_login(char* out, size_t size) { return al_hook_live.sys.user_login(out, size); }
inline int32_t al_sys_tty() { return al_hook_live.sys.tty(); }
inline int al_sys_adapters(uint8_t (*macs)[6], int max) { return al_hook_live.sys.adapters(macs, max); }
inline int al_sys_creds(uid_t* euid, gid_t* groups, int max) { return al_hook_live.sys.creds(euid, groups, max); }
inline void al_sys_msgwin_cred(ucred* cred) { al_hook_live.sys.msgwin_cred(cred); }
inline const al_shared_clock* al_sys_shared_clock() { return al_hook_live.sys.shared_clock(); }
inline void al_sys_log_user(log_user_info* out) { al_hook_live.sys.log_user(out); }
inline void al_sys_log_encoder(char* out, size_t size, const char* in) { al_hook_live.sys.log_encoder(out, size, in); }
inline void al_sys_syslog(const char* text) { al_hook_live.sys.syslog(text); }
inline void al_sys_help_output(const char* text) { al_hook_live.sys.help_output(text); }
inline const al_remote_ops* al_sys_file_server() { return al_hook_live.sys.file_server(); }
inline void al_sys_exit_counters() { al_hook_live.sys.exit_counters(); }
inline void al_sys_crash_report(int sig, siginfo_t* info, void* ucontext) {
  al_hook_live.sys.crash_report(sig, info, ucontext);
}
inline int64_t al_sys_timer_now_ms() { return al_hook_live.sys.timer_now_ms(); }
inline void al_sys_timer_advance_ms(int32_t ms) { al_hook_live.sys.timer_advance_ms(ms); }
