// The run-time log: one line per event on standard error, which the start-up
// points at the run-time log file; the file's creation and removal, the
// -norefs gate, the message sender used while no display link is installed,
// and the control built-ins tlx.mesg$ and toggle.cpu.
//
// Line format: "%s:%07d:%s%s:%s:(%05d):%s" with the tag ("B" general, "S"
// tlx.mesg$, "A" roles, "J" Java bridge), a sequence number counting from 0,
// the time text (-logtime), the log tag, the OS pid (only with a log tag),
// the current 4GL pid (-1 without one) and the caller's text, which carries
// its own line end. errno is kept across a line. Each line is written under
// an exclusive lock on the whole file when standard error is a regular file.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "general/lib/al_1/al_log.h"

// The run-time log's state. The two toggles are written by toggle.cpu (and
// the sender clears ds_echo_messages around a mirrored line); the rest by the
// writer: logfile_open, log_line, the cleanups and mr_rtlog_reset.
struct rtlog_state {
  int log_mirror;        // mirror every line (but "J" lines) to the display as a message (toggle.cpu 9)
  int ds_echo_messages;  // the message sender also writes what it sends into the log (toggle.cpu 10)
  uint32_t line_seq;     // the sequence number of the next line
  dev_t dev;             // the log file as opened (device), so that cleanup removes only that file
  ino_t ino;             // ... and its inode
  bool opened;           // standard error is the log file that logfile_open made
  int saved_out;         // standard output before the redirection (the user's terminal); -1 none
  int saved_err;         // standard error before the redirection; -1 none
  log_drops drops;       // lines lost on a log that cannot be written (a full disk), reported later
};
extern rtlog_state rtlog_st;

void log_line(const char* tag, const char* logtag, const char* text);
// 1 takes, 0 releases the lock on standard error's file.
void lock_logfile(int on);
void log_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_printf_ctx(void* ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int roles_log_printf(FILE* ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int roles_log_vprintf(FILE* ctx, const char* fmt, va_list ap);
void log_text(const char* text);

// Points standard error and standard output at mr_opt.logfile_name. The file is
// made 0600 without following a symbolic link; a file of another user is
// never truncated or written (-1, logged, the streams stay). With
// -appendlog it is appended to, else emptied. 0 or -1.
int redirect_output_to_logfile();
// Unless -keeplog: closes both streams and removes the log file when it is
// still the file we opened and it is empty.
void cleanup_logfile();
// The end of the run-time log for a start that fails, whose reason goes to
// the user: standard output and error go back to where they pointed before
// redirect_output_to_logfile (the terminal), not to the null device. With
// `drop` (and without -keeplog) the log file is removed even though it holds
// lines, as long as it is still the file we opened and nothing was added to
// it meanwhile. True when a log file with lines is left (mr_opt.logfile_name).
bool cleanup_logfile_to_terminal(bool drop);
// The lines written to the run-time log so far.
uint32_t rtlog_lines();
void set_keeplog();
const char* get_logfile_name();

// The -norefs gate: lib/defaults/migrations must begin with the marker, be
// a regular file of the installation's owner, not writable by group or
// others, and be removable; it is used up. 1 allowed, 0 refused.
int norefs_allowed();

// A message to the display (level 1 message .. 4 fatal) through the display
// link's sender (mr_ds_send_message; without a link a "DS MESSAGE:" line on
// standard error); with rtlog_st.ds_echo_messages also into the log.
void mr_send_message(int32_t pid, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Sends a ready text (never used as a format).
void mr_send_text(int32_t pid, int level, const char* text);
// The line head of a level: "DS MESSAGE:     " .. "DS FATAL ERROR: ".
const char* mr_message_head(int level);

// The monitor-command record (in memory; the message window carries it in
// the byte layout of mr_m_help_encode).
struct m_help_request {
  uint32_t version;  // 10
  uint32_t result;
  char user[68];     // empty: issued inside the run time
  uint32_t code;     // 1 .. 7
  char arg[256];
  uint32_t last;
};
constexpr uint32_t M_HELP_VERSION = 10;
constexpr uint32_t M_HELP_WIRE_SIZE = 340;
using m_help_printer = void (*)(void* ctx, const char* fmt, ...);
// The monitor commands (m_help_command, mr_mhelp.h) for the run-time log's
// message window.
void mr_m_help_command(m_help_request* req, m_help_printer print, void* ctx);
// Little-endian wire form of the record (340 bytes) and back; decode
// answers false for a short block and terminates the texts.
void mr_m_help_encode(const m_help_request* req, uint8_t out[M_HELP_WIRE_SIZE]);
bool mr_m_help_decode(const void* data, uint32_t length, m_help_request* req);
// The message-window callback: code 1 runs the command and answers the
// sender with its output (code 2) and the record (code 1).
int msg_window_command(int32_t sender, int32_t code, const void* data, uint32_t length);

// The control built-ins (argument count; they answer 5).
int bi_tlx_mesg(int argc);
int bi_toggle_cpu(int argc);  // both in the list rtlog_builtins (mr_builtin.h)

// Back to the state at program start (tests).
void mr_rtlog_reset();
