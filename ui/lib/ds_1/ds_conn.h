// Opening the two streams of a display link, and the one-time
// acknowledgement each side sends the other before any frame.
//
// Link modes:
//   0 named pipes: the run time reads "tolvex.to.<kind>" and writes
//     "<kind>.to.tolvex" (kind "qz" 1 or "qo" 2; DS_SERVER's first two
//     letters pick it) in the run time's private directory (al_msgwin_dir,
//     mode 0700). The display server makes them (0600) and opens its read
//     side first. The run time opens its input side without blocking, then
//     its output side, and retries every 100 ms for max_wait_s seconds while
//     a pipe is missing or has no reader yet. A directory or pipe that is
//     not the effective user's alone (another owner, group or other bits, a
//     symbolic link, not a directory or FIFO) is refused at once with the
//     reason logged: a pipe anyone could open would let another user stand
//     in for the display server.
//   2 a connection handed over on the command line: the connection
//     arguments (ipc_attach; a socket pair: "N 32 RFD WFD").
//   4 the null device, for kind 5 (no display): /dev/null both ways, opened
//     here, not by name lookup; the input never has data.
//
// Acknowledgement (not framed): "O.K." and a NUL, or an error text ending in
// a newline and its NUL (sent at most once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/lib/ds_1/ds.h"

enum ds_link_mode : int {
  DS_MODE_PIPES = 0,
  DS_MODE_HANDED_OVER = 2,
  DS_MODE_NULL_DEVICE = 4,
};

enum ds_display_kind : int {
  DS_DISPLAY_CLIENT = 0,
  DS_DISPLAY_QZ = 1,
  DS_DISPLAY_QO = 2,
  DS_DISPLAY_NONE = 5,
};

// Opens both streams (see above) and returns 1, or 0 with nothing left
// registered. First the four table self-checks; then, when the streams are
// open, the input is registered with the I/O multiplexer (no callback: the
// dispatcher reads it when a wait reports it), both streams get the
// lost-connection callback, the error callback is installed and the UTF-8
// mode set. The null device registers and installs nothing.
int DsConnect(ds_state& st, int argc, char** argv, char** envp, int kind, int mode,
              void (*error_callback)(const char* text), int unicode, void (*lost)());
// Writes "O.K." and its NUL and flushes: 0, or -1 without an output stream.
int DsSendAck(ds_state& st);
// Sends an error text with its NUL ("ERROR (empty message)\n" for none):
// 0, or -1 for a second call ("DsSendNAck called twice" in the log).
int DsSendNAck(ds_state& st, const char* text);
// Reads the other side's acknowledgement (a NUL-terminated string) into the
// buffer, or into the state's 256-byte area when buffer is null: 0 when it
// begins with "O.K.", else -1 (also at the end of the input, and when
// nothing complete came within max_wait_s seconds: "No response of display
// server\n"). At most size - 1 characters are kept.
int DsReadAck(ds_state& st, char* buffer, size_t size);

// The names of the pipes of a kind (1 or 2) in a directory: the run time's
// input ("tolvex.to.qz") or its output ("qz.to.tolvex").
std::string ds_pipe_path(const char* dir, int kind, bool runtime_input);
// The kind that DS_SERVER picks, or `kind` when it picks none.
int ds_pipe_kind(int kind);
