// The clock built-ins, local time to UTC and back, the time zone of a 4GL
// process, exit with its exit text (and the profiler print of a profiled
// process), and the blank-strip mode of string variables.
//
// 4GL programs see UTC seconds as 32-bit longs: utc.num wraps in January
// 2038, as the programs expect.
#include <cstdio>
#include <cstring>
#include <string>

#include "builtins/bi_builtins.h"
#include "builtins/bi_proc_int.h"
#include "builtins/bi_time.h"
#include "builtins/bi_time_int.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_clock.h"
#include "general/lib/al_1/al_dte.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/tz/tz.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_teardown.h"

bool bi_time_need(int argc, int n, const char* name) {
  if (argc >= n) return true;
  process_fatal_error("%s(): %d argument%s expected, %d given", name, n, n == 1 ? "" : "s", argc);
  if (argc > 0) ret_lval(-1);
  return false;
}

bool bi_plain_long(const symbol* s) {
  return s && (s->flags & (SYMF_LONG | SYMF_DOUBLE | SYMF_STRING | SYMF_ARRAY)) == SYMF_LONG;
}

namespace {

// ---- the clock ----

int32_t seconds_of_day(const struct tm& t) { return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec; }

int bi_date_num(int) {
  ret_lval(today_daynum());
  return 0;
}

int bi_time_num(int) {
  ret_lval(seconds_of_day(al_getdate()));
  return 0;
}

int bi_dte(int) {
  struct tm t = al_getdate();
  auto two = [](int v) { return static_cast<unsigned>(v % 100 + 100) % 100; };
  char out[16];
  std::snprintf(out, sizeof out, "%02u%02u%02u%02u%02u%02u", two(t.tm_year), two(t.tm_mon), two(t.tm_mday),
                two(t.tm_hour), two(t.tm_min), two(t.tm_sec));
  return ret_sval(out, 12), 0;
}

int bi_utc_num(int) {
  al_timeval tv{};
  al_gettimeofday(&tv);
  ret_lval(static_cast<int32_t>(tv.sec));
  return 0;
}

int bi_date_time_utc(int argc) {
  if (!bi_time_need(argc, 2, "date.time.utc")) return 0;
  struct tm t = al_getdate_utc();
  put_lval(arg(0), date_to_daynum(t.tm_year + 1900, t.tm_mon, t.tm_mday));
  put_lval(arg(1), seconds_of_day(t));
  ret_lval(0);
  return 0;
}

int bi_mtime(int) {
  ret_lval(static_cast<int32_t>(al_ms_clock()));
  return 0;
}

// ---- local time and UTC ----

bool all_plain_longs(int argc) {
  for (int i = 0; i < argc; i++)
    if (!bi_plain_long(arg(i))) return false;
  return true;
}

// (date out, time out, date, time): the calendar's move; 1 with both
// outputs 0 when it fails.
int move_four(int32_t (*move)(int32_t*, int32_t*, int32_t, int32_t)) {
  int32_t day = 0, secs = 0;
  int32_t rc = move(&day, &secs, get_lval_arg(arg(2)), get_lval_arg(arg(3)));
  if (rc != 0) day = secs = 0;
  put_lval(arg(0), day);
  put_lval(arg(1), secs);
  ret_lval(rc != 0 ? 1 : 0);
  return 0;
}

int bi_local_to_utc(int argc) {
  if ((argc != 3 && argc != 4) || !all_plain_longs(argc)) return ret_lval(-1), 0;
  if (argc == 4) return move_four(local_to_utc);
  // (date, time, seconds out) through the zone's rules.
  struct tm t;
  if (!daynum_time_to_tm(get_lval_arg(arg(0)), get_lval_arg(arg(1)), &t)) return ret_lval(-1), 0;
  int64_t v = tz_mktime(&t);
  if (v == -1) return ret_lval(-1), 0;
  put_lval(arg(2), static_cast<int32_t>(v));
  ret_lval(0);
  return 0;
}

int bi_utc_to_local(int argc) {
  if ((argc != 3 && argc != 4) || !all_plain_longs(argc)) return ret_lval(-1), 0;
  if (argc == 4) return move_four(utc_to_local);
  // (seconds, date out, time out).
  int64_t v = get_lval_arg(arg(0));
  struct tm* t = v >= 0 ? tz_localtime(&v) : nullptr;
  if (!t) return ret_lval(-1), 0;
  int32_t day = date_to_daynum(t->tm_year + 1900, t->tm_mon + 1, t->tm_mday);
  int32_t secs = seconds_of_day(*t);
  put_lval(arg(1), day);
  put_lval(arg(2), secs);
  ret_lval(0);
  return 0;
}

// ---- the zone of a process ----

int bi_set_time_zone(int argc) {
  process_record* p = proces_header;
  std::string name = bi_sarg(argc, 0, 50, true);  // 49 characters at most
  std::snprintf(p->time_zone, sizeof p->time_zone, "%s", name.c_str());
  set_time_zone_name(p->time_zone);
  ret_lval(0);
  return 0;
}

int bi_get_time_zone(int argc) {
  if (!bi_time_need(argc, 1, "get.time.zone")) return 0;
  put_sval(arg(0), proces_header->time_zone, -1);
  ret_lval(0);
  return 0;
}

// ---- exit ----

int bi_exit(int argc) {
  process_record* p = proces_header;
  if ((cpu.flags & CPUF_PROFILE) && !(cpu.flags & RE_ENTRY)) {
    // Sleep until the print of the closed profile has ended, then end as
    // any exit does.
    make_sleeping(p);
    cpu_give_up();
    cpu.flags |= CPU_ENTRY | RE_ENTRY;
    profile_close(p);
    if (!create_process(profile_print_object(), 1)) {
      cpu.flags &= ~uint32_t(CPU_ENTRY | RE_ENTRY);
      make_running(p);
      process_fatal_error("Cannot find 3GL profiler '%s'\n", profile_print_object());
    }
    return 0;
  }
  cpu.flags &= ~uint32_t(RE_ENTRY);
  std::string text = bi_sarg(argc, 0, 512, true);
  free_exit_text(p);
  if (!text.empty()) {
    char* t = static_cast<char*>(proc_malloc_freeable(static_cast<int32_t>(text.size() + 1)));
    if (t) std::memcpy(t, text.c_str(), text.size() + 1);
    p->exit_text = t;
  }
  terminate_process(p, 1);
  return 0;
}

// ---- blank-strip modes ----

// Table bindings are the database layer's; without one there is nothing to set.
int bi_set_strip_mode(int argc) {
  if (!bi_time_need(argc, 2, "set.strip.mode")) return 0;
  ret_lval(-1);
  return 0;
}

int bi_set_symbol_strip_mode(int argc) {
  if (!bi_time_need(argc, 2, "set.symbol.strip.mode")) return 0;
  symbol* s = arg(0);
  bool on = get_lval_arg(arg(1)) != 0;
  if (!s || !(s->flags & SYMF_STRING)) return ret_lval(-1), 0;
  if (on)
    s->flags |= SYMF_STRIP;
  else
    s->flags &= ~uint32_t(SYMF_STRIP);
  ret_lval(0);
  return 0;
}

}  // namespace

const builtin_impl bi_clock_builtins[] = {
    {"date.num", bi_date_num},
    {"time.num", bi_time_num},
    {"dte$", bi_dte},
    {"utc.num", bi_utc_num},
    {"date.time.utc", bi_date_time_utc},
    {"mtime", bi_mtime},
    {"local.to.utc", bi_local_to_utc},
    {"utc.to.local", bi_utc_to_local},
    {"set.time.zone", bi_set_time_zone},
    {"get.time.zone", bi_get_time_zone},
    {"exit", bi_exit},
    {"set.strip.mode", bi_set_strip_mode},
    {"set.symbol.strip.mode", bi_set_symbol_strip_mode},
    {nullptr, nullptr},
};

// The profiler's and the zones' slots of the machine's hooks: a process
// switch changes the zone and the profile, and calls and returns are timed.
const mr_prof_hooks bi_prof_hooks = {.times_enter = times_enter,
                                     .times_leave = times_leave,
                                     .profile_enter = profile_switch_in,
                                     .profile_leave = profile_switch_out,
                                     .set_time_zone = set_time_zone_name};
