// The defaults of the system layer's hook tables (al_hooks.h), each
// defined in the file of its subject.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

struct al_timeval;
struct al_shared_clock;
struct al_remote_ops;
struct kdm_error_pair;

// al_cal.cpp: UTC as the time zone.
int64_t al_utc_mktime(struct tm* local);
bool al_utc_localtime(int64_t t, struct tm* out);
size_t al_utc_strftime(char* out, size_t size, const char* format, const struct tm* t);
// al_log.cpp: the log's UTC time stamp.
void al_log_utc_zone(time_t now, struct tm* local, int32_t* std_west);
// al_mask.cpp and al_dte.cpp: the edit masks and date formats of the tables.
int al_table_edit_mask(const char* code, const char* currency, const void* table_arg, char* out, size_t size);
int al_table_date_format(const char* code, char lang, const void* table_arg, char* out, size_t size);
// al_clock.cpp, al_dte.cpp, al_user.cpp: the system's clocks, terminal and login.
int64_t al_system_mono_ms();
int al_system_tod(al_timeval* tv);
int al_system_now(int64_t* secs);
int32_t al_setting_tty();
int al_user_clock_hhmm();
int al_system_login_name(char* out, size_t size);
// al_mach.cpp: the adapters and credentials of the system.
int al_system_adapters(uint8_t (*macs)[6], int max);
int al_system_creds(uid_t* euid, gid_t* groups, int max);
// Forgets the machine identifier computed so far (new adapters).
void al_mach_forget_id();
// al_shm.cpp: the segment's shared clock block.
const al_shared_clock* shm_shared_clock();
// al_log_drops.cpp: syslog(3) at LOG_ERR.
void al_default_syslog(const char* text);
// al_event.cpp: no database error texts.
const kdm_error_pair* al_no_db_texts();
// al_timer.cpp: the default step of the timer clock (a sleep), and the
// timer clock's new base after its clock changed (timer_clock at `at`
// before the change), with whether the new one is simulated.
void al_timer_sleep(int32_t ms);
void timer_clock_changed(int64_t at, bool simulated);
// al_stream_open.cpp: the file server's stream operations.
const al_remote_ops* al_file_server_ops();
// al_perf.cpp and al_crash.cpp: the counters at the exit once perf_startup
// ran, the crash printer once al_crash_install ran.
void perf_exit_counters_if_started();
void al_crash_report_if_installed(int sig, siginfo_t* info, void* ucontext);
