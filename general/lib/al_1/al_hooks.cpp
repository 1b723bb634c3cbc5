// The defaults of the system layer's upward hooks and their installation
// (al_hooks.h).
#include "general/lib/al_1/al_hooks.h"

#include <cstdarg>
#include <cstring>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_clock.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_hook.h"
#include "general/lib/al_1/al_hooks_int.h"
#include "general/lib/al_1/al_timer.h"

namespace {

const char* no_ctime(const time_t*) { return nullptr; }
void no_zone(const char*) {}
// The slots are filled by position, so the entries of this table and of those below must stay in
// the field order of their structs in al_hooks.h.
constexpr al_tz_hooks k_tz = {al_utc_mktime,   al_utc_timegm,   al_utc_localtime, al_utc_gmtime,
                              al_utc_strftime, al_log_utc_zone, no_ctime,         no_zone};

void no_locale() {}
constexpr al_tss_hooks k_tss = {al_byte_width, al_ascii_upper, al_ascii_lower, no_locale};

int no_server(const char*, al_stream**, int, int, char**) { return -1; }
intptr_t no_fileno(intptr_t) { return -1; }
constexpr al_nw_hooks k_nw = {no_server, no_fileno};

void no_log_hook(const char*) {}
// Leaves *text as it was, so a caller must preset it before asking.
int32_t no_db_error(const char**) { return 0; }
int32_t no_db_errno() { return 0; }
void no_locale_names(const char**, const char**) {}
int print_to(FILE* out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vfprintf(out, fmt, ap);
  va_end(ap);
  return n;
}
bool no_roles_debug() { return false; }
uint32_t no_sli_dbg() { return 0; }
constexpr al_vm_hooks k_vm = {no_log_hook, no_db_error,    no_db_errno,   no_locale_names,
                              print_to,    no_roles_debug, no_sli_dbg};

constexpr al_bi_hooks k_bi = {al_table_edit_mask, al_table_date_format};

constexpr al_db_hooks k_db = {al_no_db_texts};

void no_cred(ucred*) {}
void no_log_user(log_user_info*) {}
// Cuts to fit and terminates: with size 5, "abcdefg" becomes "abcd". Size 0 writes nothing, but
// `in` is measured first and must be a terminated text even then.
void plain_copy(char* out, size_t size, const char* in) {
  size_t n = std::strlen(in);
  if (size == 0) return;
  if (n >= size) n = size - 1;
  std::memcpy(out, in, n);
  out[n] = '\0';
}
constexpr al_sys_hooks k_sys = {al_system_mono_ms,  al_system_tod,     al_system_now,   al_user_clock_hhmm,
                                al_system_login_name, al_setting_tty,  al_system_adapters, al_system_creds,
                                no_cred,            shm_shared_clock,  no_log_user,
                                plain_copy,         al_default_syslog, no_log_hook,     al_file_server_ops, perf_exit_counters_if_started, al_crash_report_if_installed,
                                al_mono_ms,         al_timer_sleep};

}  // namespace

// Initialized from constants, so the wrappers already reach the defaults before any install, even
// from static constructors.
al_hook_tables al_hook_live = {k_tz, k_tss, k_nw, k_vm, k_bi, k_db, k_sys};

// The live tables are overwritten in place, and null slots are patched only after the copy, so no
// other thread may call through a wrapper meanwhile.
void al_hooks_install(const al_hooks& h) {
  int64_t (*timer_clock_was)() = al_hook_live.sys.timer_now_ms;
  // Read while the old clock is still installed; after the fills this moment could no longer be
  // had in the old clock's terms.
  int64_t timer_at = timer_clock();
  al_hook_fill(&al_hook_live.tz, h.tz, k_tz);
  al_hook_fill(&al_hook_live.tss, h.tss, k_tss);
  al_hook_fill(&al_hook_live.nw, h.nw, k_nw);
  al_hook_fill(&al_hook_live.vm, h.vm, k_vm);
  al_hook_fill(&al_hook_live.bi, h.bi, k_bi);
  al_hook_fill(&al_hook_live.db, h.db, k_db);
  al_hook_fill(&al_hook_live.sys, h.sys, k_sys);
  // Reinstalling the same clock leaves the timer base alone. The clock counts as simulated only
  // when the given table fills that slot: going back from a fake to a null table changes the
  // pointer but passes false.
  if (al_hook_live.sys.timer_now_ms != timer_clock_was) timer_clock_changed(timer_at, h.sys && h.sys->timer_now_ms);
  al_mach_forget_id();
}
