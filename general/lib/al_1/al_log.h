// The central log: every module reports through Log_mesg. Messages go to the
// log file (in START/END blocks under a file lock), standard error, standard
// output and an installed hook, chosen by flags and a process-wide mask.
// The same module keeps the table of 8 exit handlers and the crash filter.
//
// State: the destination mask (0 until open_log_file, so only the hook gets
// messages), the effective flags of the block in progress (back to the mask
// when a block ends), the suppression word (1 silences, -1 forbids silencing,
// anything else is normal), and a busy flag that drops a Log_mesg made from
// inside Log_mesg. The log file "<dir>/<program>.log" is opened once, in
// append mode, created 0660; every line of it begins with the prefix
// "YYYY-MM-DD[hh:mm:ss(UTC+hh:mm)]:K:user: ". Several processes append to
// one file: a block holds an exclusive lock on the whole file from its start
// title to its end title. One thread only.
#pragma once

#include <signal.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

// Message flags.
enum : uint32_t {
  LOG_FILE = 0x1,
  LOG_STDERR = 0x2,
  LOG_STDOUT = 0x4,
  LOG_UNUSED8 = 0x8,  // cleared from the mask by open_log_file
  LOG_ERRNO = 0x20,   // append the text of the current error number
  LOG_HOOK = 0x40,    // the hook of the run time (al_vm_log_hook); never masked
  LOG_WARN = 0x80,
  LOG_INFO = 0x100,
  LOG_KIND_MASK = LOG_ERRNO | LOG_HOOK | LOG_WARN | LOG_INFO,
};

// Reports one message. `src` is the reporting source file, `keyword` the
// module or function; the format is printf-style in the internal text form.
// Texts longer than 16,383 bytes are cut at a whole character.
void Log_mesg(const char* src, int line, const char* keyword, uint32_t flags, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
void Log_vmesg(const char* src, int line, const char* keyword, uint32_t flags, const char* fmt, va_list ap);

// Starts the system layer with the program path (argv[0]), stores the mask
// and, when it holds LOG_FILE, opens the log file; a file that cannot be
// opened removes LOG_FILE from the mask without a message.
void open_log_file(const char* program_path, uint32_t mask);
// Closes the log file (the next open_log_file computes its path again).
void log_close_file();
// The log file's path; empty before open_log_file.
const char* log_file_path();

// Writes formatted text to the destinations of the block in progress
// (outside a block: those of the mask), without a block of its own.
void trace_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_block_start(const char* src, int line, const char* keyword, uint32_t flags);
void log_block_end();

uint32_t log_set_mask(uint32_t mask);  // returns the previous mask
void log_suspend();  // suppression word to 1, unless it is -1
void log_resume();   // suppression word to 0, unless it is -1
const char* program_name();

// Exit handlers: 8 slots, filled in order and never emptied. add returns 0,
// or 1 when all slots are taken.
int add_exit_handler(void (*fn)(void*), void* arg);
void run_exit_handlers();
// Installs the fatal-signal handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGSYS). The first fatal signal runs the exit handlers, then the
// crash printer, and ends the process with exit code 255; a fatal signal
// while that runs gets the system's default action.
void set_crash_filter();

// Settings that reach the log from the modules above it; each may be set
// at any time. The services of the modules above (the hook, the user, the
// database error, the time zone, the encoding, syslog) are the tables of
// al_hooks.h.

// The error-hook command is the setting log_errorhook; a command set here
// takes its place (blank: none; null: the setting again). The text is split
// at blanks (double quotes group a word) when it changes; for every
// message the program runs, without a shell, with 11 more arguments: program
// tag, source file, line, keyword, user name, 0, process id, process-set
// identity, error number, database error number and the message text.
void log_set_errorhook(const char* command);
// The suppression word: the setting enable_all_logs itself.
void log_set_suppression(int32_t word);
int32_t* log_suppression_word();

// Who is working: the current user name, user type, language and terminal.
// Default: the user module's current user, settings and terminal name,
// which al_sys_hooks.log_user may change.
struct log_user_info {
  const char* name;
  char type;
  char language;
  const char* tty;
};

// Write failures of a log file (the central log here, the run-time log in
// the virtual machine). The first failed write of an episode is reported
// once, to standard error and through syslog, with the path and the error
// (a log other than the central one also to the central log). Lines lost
// while writing fails are counted; the count goes into the log ahead of the
// next write that succeeds, or, when the log never recovers, to standard
// error and syslog at the stop. The exit status is not touched.
struct log_drops {
  const char* what;  // "central log", "run-time log"
  bool to_central;   // report through Log_mesg as well
  uint64_t lines;    // lines lost in this episode
  int error;         // errno of its first failure, 0 when writing works
  bool at_exit;      // the stop handler is registered
};
// A write of `lines` lines to `path` failed with `err`.
void log_drops_failed(log_drops* d, const char* path, int err, uint64_t lines);
// Before a write: when lines were lost, formats the count line into out
// ("" when there is none) for the caller to write first. When that write
// succeeds the caller calls log_drops_written.
bool log_drops_pending(const log_drops* d, char* out, size_t size);
void log_drops_written(log_drops* d);
// At the stop: a count that is still pending goes to standard error and
// syslog. Called by the log's own stop paths (and at exit).
void log_drops_finish(log_drops* d, const char* path);
// Reports a failure of a log itself (it cannot be opened or written) to
// standard error and through syslog.
void log_alert(const char* text);
// Syslog reports go through al_sys_syslog (al_hooks.h); default syslog(3)
// at LOG_ERR.

// Shorthand for the reporting position.
#define LOG_HERE __FILE__, __LINE__

// Writes the line prefix for `now` into out (at least 96 bytes); returns its
// length.
int log_format_prefix(char* out, size_t size, time_t now);
// The database error number with its text (never null), as log blocks and
// the event layer show it.
int32_t log_db_error(const char** text);
// Back to the state of program start: mask 0, no file, every hook table
// of al_hooks.h at its defaults, no exit handlers, suppression 0, tag
// "UNKNOWN". For tests only.
void log_reset_for_tests();
