// Stopping the run time: the one orderly stop (stop_tolvex), the crash report
// (exit_tolvex) and the callbacks through which outside failures (signals,
// the display server, the character sets, the database server) end up in
// one of them or in an error of the current 4GL process.
//
// Signals: the SIGINT and SIGTERM handlers only note the signal. The stop
// itself runs from the run time's thread when it next polls (mr_stop_poll:
// the main loop and every scheduling pass), because the stop allocates,
// logs and talks to peers.
//
// The stop ends the processes and the message system itself; the services
// of the subsystems above (display link, database client, shell server,
// Java bridge, directory service, XML SQL service, file-server
// connections, the debugger's dumps) are reached through the upward hooks
// (mr_hooks.h), whose defaults do nothing.
#pragma once

#include <csignal>
#include <cstdint>

// What the stop needs to know of the run's peers.
struct stop_state {
  int32_t ds_timeout_detect_seconds;  // the display liveness period (the start-up sets it)
  int db_server_gone;                 // the database server is lost: no orderly log-off
  int keep_display;                   // leave the display server running at the stop
};
extern stop_state stop_st;

// The exit status of a run in which a 4GL process ended by a fatal error
// (and that nothing else made fail): the run time went on, but a script
// must not read the run as a success.
inline constexpr int MR_EXIT_PROCESS_FAILED = 3;

[[noreturn]] void stop_tolvex(int sig);
// The same stop after an error that ends the run time (a failed logon, a
// fatal run-time error, a lost server): it exits 1, so that a failure is
// never reported as success. Signals and a normal end stop with 0, or with
// MR_EXIT_PROCESS_FAILED when a 4GL process ended by a fatal error.
[[noreturn]] void stop_tolvex_failed();
[[noreturn]] void stop_keep_display();
// The crash report; runs once, returns.
void exit_tolvex(void* value);
[[noreturn]] void run_error_stop(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// SIGINT and SIGTERM note the signal; the message window carries the
// monitor commands. Called once by the start-up.
void install_signal_handlers();
// The signal noted by the handlers, 0 when none.
int mr_stop_pending();
// Runs the stop when a signal was noted; returns otherwise.
void mr_stop_poll();

// A floating-point fault found by the interpreter or a built-in: an error
// of the current process, or the stop when no 4GL process (or the initial
// one) is current.
void fpe_handler(int sig);
void ds_timeout_handler();
void ds_fatal_error_handler(const char* text);
void charset_error_handler(int level, const char* text);
void db_server_death_handler();

// The pause before a stop that follows a message to the user (5 seconds):
// mr_sys_pause. Tests replace it, and what runs before the stop's
// std::exit (mr_sys_stop_exit), through mr_hooks_install.
void mr_pause(int seconds);
