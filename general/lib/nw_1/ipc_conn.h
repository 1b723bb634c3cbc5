// Connection records: every connection to another program of the system is
// one ipc_conn that owns a pair of byte streams (read side, write side) over
// it. The caller only ever sees the streams.
//
// Lists: new client connections (this process opened the server) go to the
// head of the client list, server-side ones (this process was started by
// its peer) to the tail of the server list. A record lives from
// ipc_new_connection until the second of its two stream closes, or until a
// lost connection ends the process.
//
// Lost rule: any read or write failure is final. The lost callback runs, then
// the process exits after the exit handlers: code 1 on the client side, 0 on
// the server side.
#pragma once

#include <cstdint>

#include "general/lib/al_1/al_stream.h"

enum : uint32_t {
  IPC_CLIENT = 0x1,
  IPC_SERVER = 0x2,
  IPC_SOCKET = 0x20,
  IPC_PIPE = 0x40,
  IPC_CLOSING = 0x80,
  IPC_LOCAL = 0x100,
  IPC_BOOTED = 0x200,
  IPC_DRIVER = 0x1000,
};

constexpr int32_t IPC_READ_BUFFER = 4096;

using ipc_lost_fn = void (*)(al_stream* rd, void* arg);

struct ipc_conn {
  ipc_conn* next;
  uint32_t flags;
  int32_t creator_pid;
  int32_t start_number;
  al_stream* rd;
  al_stream* wr;
  int read_fd;   // socket or pipe; the same but for a pair of pipes
  int write_fd;
  ipc_lost_fn lost_cb;
  void* lost_arg;
  char* host;    // owned copy or null
  // The pending read of the multiplexer: on this system a read "in flight"
  // means the descriptor had nothing and is waited on for readiness.
  bool read_in_flight;
  uint8_t* read_ptr;
  int32_t buffered;  // bytes not yet taken at read_ptr; -1 after end or failure
  uint8_t read_buffer[IPC_READ_BUFFER];
  intptr_t driver[3];
  // The process at the other end of a local pipe, as the kernel named it
  // when it connected (0: not known).
  int32_t peer_pid;
  uint32_t peer_uid;
};

// Creates and links a record with its two streams ("r+", `bufsize`, the
// given functions, no seek). Null when memory fails.
ipc_conn* ipc_new_connection(uint32_t flags, int32_t bufsize, al_read_fn rd, al_write_fn wr, al_close_fn cl);
void ipc_fdio_functions(al_read_fn* rd, al_write_fn* wr, al_close_fn* cl);
// The stream functions of socket and pipe connections (handle: the record).
int32_t ipc_fd_read(intptr_t conn, void* buf, int32_t n);
int32_t ipc_fd_write(intptr_t conn, const void* buf, int32_t n);
int ipc_fd_close(intptr_t conn);
// The first call marks the record closing; the second unlinks it, calls
// close(conn) and frees it. 0.
int ipc_close_connection(ipc_conn* c, int (*close)(ipc_conn*));
int ipc_close_handles(ipc_conn* c);
// Runs the lost callback, then ends the process by the lost rule; a record
// that is neither client nor server returns.
void ipc_connection_lost(ipc_conn* c);
// A failed read or write of a connection: a client logs "Connection to
// server lost" with the descriptor and errno when log_it, then the record
// takes the lost rule (ipc_connection_lost).
void ipc_io_failed(ipc_conn* c, const char* what, int fd, bool log_it);
[[noreturn]] void ipc_server_exit(ipc_conn* c);
// 0, or -1 when the stream is null, not a connection stream or has no record.
int ipc_set_lost_callback(al_stream* s, ipc_lost_fn cb, void* arg);
int ipc_stream_ioctl(al_stream* s, int request, intptr_t arg);
// The read descriptor of a socket or pipe connection, else -1.
int ipc_conn_handle(ipc_conn* c);
// The same for a connection stream's handle (its record): the stream
// layer's sfileno of connection streams (ipc_al_hooks.stream_fileno).
intptr_t ipc_stream_fileno(intptr_t handle);
// The record behind a connection stream, or null.
ipc_conn* ipc_stream_conn(al_stream* s);
// The lists, for the tests and the close-down.
ipc_conn* ipc_client_list();
ipc_conn* ipc_server_list();
// The local host name set through ioctl 128 (empty when none).
const char* ipc_local_host();
// Makes a connection record over a connected descriptor (socket or pipe),
// or over two (write_fd >= 0: a pipe of each direction). Both become
// non-blocking.
ipc_conn* ipc_fd_connection(int fd, uint32_t flags, int32_t bufsize, int write_fd = -1);
