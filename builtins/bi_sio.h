// The 4GL file table: one global table of 352 entries that every file,
// pipe, in-memory, socket and directory built-in finds its stream through.
// A 4GL program sees only the handle, the entry's index + 1.
//
// Invariants:
// - An entry is free exactly when its owner is null; allocation tests only
//   the owner, and always takes the lowest free handle.
// - kind holds exactly one SIO_* bit while the entry is open, 0 when it is
//   closed. first/second hold what the kind says (see sio_slot).
// - Handles are global: any 4GL process may pass any handle number. Only
//   the blocking socket built-ins and sock.inherit compare the owner.
// - The owner's teardown closes every entry it owns (sio_close_process_files
//   through the file layer's process_ended hook).
//
// One thread; the socket callbacks that change `extra` run inside the
// multiplexer's wait, between instructions, never in the middle of a
// built-in.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_hooks.h"

struct process_record;
struct symbol;

inline constexpr int SIO_TABLE_SIZE = 352;

// Entry kinds.
enum : uint32_t {
  SIO_FILE = 1,
  SIO_DIR = 2,
  SIO_PIPE = 4,
  SIO_LISTEN = 8,
  SIO_SOCKET = 16,
  SIO_MEMORY = 32,
};

// Kind masks of the shared operations.
enum : uint32_t {
  SIO_M_STREAM = SIO_FILE | SIO_PIPE | SIO_MEMORY,                 // 37: read, write, gets, puts ...
  SIO_M_STATUS = SIO_FILE | SIO_PIPE | SIO_SOCKET | SIO_MEMORY,    // 53: eof, error, flush
  SIO_M_SEEK = SIO_FILE | SIO_MEMORY,                              // 33: rewind, tell, skip, seek
  SIO_M_UNGET = SIO_FILE | SIO_PIPE,                               // 5
  SIO_M_LOCK = SIO_FILE,                                           // 1
  SIO_M_IMS = SIO_MEMORY,                                          // 32
  SIO_M_FSTAT = SIO_FILE | SIO_PIPE | SIO_SOCKET,                  // 21
  SIO_M_DUPLEX = SIO_PIPE | SIO_SOCKET,                            // 20: error of the second side
};

// Socket flag word (extra of kinds 8 and 16).
enum : uint32_t {
  SIO_EVENTS = 1,
  SIO_WATCHED = 2,
  SIO_BLOCKED = 4,
  SIO_PENDING = 8,
  SIO_ERROR = 16,
};

// Display event types of this library.
inline constexpr int32_t DsNioEvent = 34;
inline constexpr int32_t DsNprocess = 19;

struct sio_slot {
  // Kinds 1 and 32: the al_stream; 2: the r_dir; 4 and 16: the read stream;
  // 8: the sock_server record.
  void* first;
  void* second;  // the write stream of kinds 4 and 16
  process_record* owner;
  uint32_t kind;
  uint32_t extra;  // -1 for kinds 1, 2, 32; the flag word of kinds 8, 16
};

extern sio_slot sio_table[SIO_TABLE_SIZE];

// A handle 1..352 owned by the current process, or -11 after the log line
// "Internal file table is full (352)" (keyword "sio").
int32_t sio_alloc_handle();
// Frees an allocated entry whose open failed.
void sio_free_handle(int32_t handle);
sio_slot* sio_set_handle(int32_t handle, void* first, void* second, uint32_t kind, uint32_t extra);
// The entry of a handle argument (read as a long), or null outside 1..352.
sio_slot* sio_entry(const symbol* s);
sio_slot* sio_entry_of(int32_t handle);
int32_t sio_handle_of(const sio_slot* e);
uint32_t sio_kind(const symbol* s);
// The object an operation works on: side 0 the first field, side 1 the
// second (kinds 4 and 16). Null with *err 9 for a bad handle, a kind
// outside mask, a listening socket or a null field.
void* sio_get_handle(const symbol* s, int side, uint32_t mask, int* err);
// Closes by kind; the close's result, or -1 for a free entry.
int sio_close_entry(sio_slot* e);
// Closes every entry owned by p, in index order.
void sio_close_process_files(process_record* p);
// Drops the owner's queued DsNioEvent items of this entry's handle.
void sio_drop_io_events(sio_slot* e);

// The I/O-event selection of a process (select.event.input with window 0
// and the I/O mask). Kept here until the user-interface built-ins own it.
bool sio_io_events_selected(const process_record* p);
void sio_select_io_events(const process_record* p, bool on);

// `e` (predefined slot 0) gets err when it is non-zero.
void sio_set_e(int32_t err);

// The file layer's hooks of the virtual machine: the teardown's close.
extern const mr_file_hooks bi_file_hooks;
