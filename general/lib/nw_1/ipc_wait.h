// The I/O multiplexer: the run time's one wait. Every input source is one
// slot of a static table of 256: connection read streams (kind 1), plain
// descriptors (kind 2, never used: this system has no select mode) and
// waitable objects (kind 3: eventfds, listening sockets, pidfds), plus
// optionally the message window (al_msgwin.h), which is also the wake-up
// channel.
//
// ipc_wait_input serves input that is already buffered without any system
// call; otherwise it caps the time-out by the next timer, polls at most 64
// descriptors and the window, runs the callback of the first source ready
// (in table order) and then the expired timers.
//
// Slots: the high-water count never shrinks; a freed slot is kind 0 and is
// reused by the next registration. Callbacks and pre-checks may register and
// free slots; a pass reads the count again after each slot. A slot freed
// while a wait runs is only marked (and skipped) until that wait returns.
// The wait's arrays are sized once (256 + 1 entries), so a wait allocates
// nothing.
#pragma once

#include <cstdint>

#include "general/lib/al_1/al_stream.h"
#include "general/lib/nw_1/ipc_conn.h"

enum : uint32_t { IO_FREE = 0, IO_STREAM = 1, IO_FD = 2, IO_OBJECT = 3 };

constexpr int IO_TABLE_SIZE = 256;
constexpr int IO_MAX_WAIT = 64;

using ipc_io_fn = void (*)(intptr_t handle, intptr_t user);
using ipc_precheck_fn = int (*)(intptr_t handle, intptr_t user);  // low byte non-zero: ready

struct io_entry {
  uint32_t kind;
  ipc_io_fn callback;
  intptr_t handle;  // the al_stream* for kind 1, the descriptor otherwise
  ipc_precheck_fn precheck;
  intptr_t user;
};

// Registration. A table overflow logs, runs the exit handlers and exits 1.
void IpcAddInputStream(al_stream* s, ipc_io_fn cb, intptr_t user);
void IpcRemoveInputStream(al_stream* s);
int IpcAddObject(intptr_t handle, ipc_precheck_fn precheck, ipc_io_fn cb, intptr_t user);
int IpcAddSimpleObject(intptr_t handle, ipc_io_fn cb, intptr_t user);
int IpcAddSyncObject(intptr_t handle, ipc_io_fn cb, intptr_t user);
void IpcRemoveObject(intptr_t handle);
void IpcRemoveSyncObject(intptr_t handle);
// Closes the descriptor; the table is not touched.
void IpcCloseSyncObject(intptr_t handle);
void IpcAddInputFd(int fd, ipc_io_fn cb, intptr_t user);
void IpcRemoveInputFd(int fd);
void IpcSetMsgWindow(int on, intptr_t window);

// Waits: timeout in microseconds, -1 without limit, 0 polls. The number of
// entries served without waiting, 1 after serving a ready entry or the
// window, 0 when the time ran out or nothing could be waited on, -1 on a
// failure of the wait (also when more than 64 descriptors are registered).
int ipc_wait_input(int32_t timeout_us);
int ipc_input_ready(al_stream* s);
int ipc_select_mode();

// Connection I/O on this system: non-blocking reads into the connection's
// 4096-byte buffer, with readiness waited for by poll.
int32_t ipc_pipe_read_start(ipc_conn* c);
int32_t ipc_pipe_read(ipc_conn* c, void* buf, int32_t n);
int32_t ipc_pipe_write(ipc_conn* c, const void* buf, int32_t n);
// A read that never waits: buffered bytes first, else one read of what the
// descriptor has. The count; 0 when nothing is there now; -1 at the peer's
// end or on a failure, after which the connection is lost as for a read of
// its stream (ipc_connection_lost).
int32_t ipc_read_nowait(ipc_conn* c, void* buf, int32_t n);

// For tests: the table, its count, and a reset to empty.
const io_entry* ipc_io_table();
int ipc_io_count();
void ipc_io_reset();
