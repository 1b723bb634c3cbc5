// The 4GL file table: allocation, the kind-checked look-up of the
// built-ins, the close by kind and the teardown of a process's entries.
#include "builtins/bi_sio.h"

#include <unordered_set>

#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/nw_1/ipc_sock.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_sched.h"

// Static storage starts zeroed, so each entry begins with a null owner and is free without any
// set-up call.
sio_slot sio_table[SIO_TABLE_SIZE];

namespace {
// Pids of the processes that selected I/O events.
std::unordered_set<int32_t>& io_selected() {
  static std::unordered_set<int32_t> s;
  return s;
}
}  // namespace

// Setting the owner claims the entry at once, but kind and pointers keep their old values until
// sio_set_handle fills them. Index 0 gives handle 1, so handle 0 is never valid.
int32_t sio_alloc_handle() {
  for (int i = 0; i < SIO_TABLE_SIZE; i++) {
    if (sio_table[i].owner) continue;
    sio_table[i].owner = proces_header;
    return i + 1;
  }
  Log_mesg(LOG_HERE, "sio", 0, "Internal file table is full (%d)", SIO_TABLE_SIZE);
  return -11;
}

void sio_free_handle(int32_t handle) {
  if (handle >= 1 && handle <= SIO_TABLE_SIZE) sio_table[handle - 1].owner = nullptr;
}

// Leaves the owner alone: the handle must already be claimed through sio_alloc_handle, or the
// entry would still count as free.
sio_slot* sio_set_handle(int32_t handle, void* first, void* second, uint32_t kind, uint32_t extra) {
  sio_slot* e = sio_entry_of(handle);
  if (!e) return nullptr;
  e->first = first;
  e->second = second;
  e->kind = kind;
  e->extra = extra;
  return e;
}

sio_slot* sio_entry_of(int32_t handle) {
  return handle >= 1 && handle <= SIO_TABLE_SIZE ? &sio_table[handle - 1] : nullptr;
}

sio_slot* sio_entry(const symbol* s) { return s ? sio_entry_of(get_ival(s)) : nullptr; }

// The inverse of sio_entry_of; e must point into sio_table, since the index comes from pointer
// subtraction: &sio_table[4] gives 5.
int32_t sio_handle_of(const sio_slot* e) { return int32_t(e - sio_table) + 1; }

uint32_t sio_kind(const symbol* s) {
  sio_slot* e = sio_entry(s);
  return e ? e->kind : 0;
}

// A closed entry has kind 0 and so fails every mask. For a file, directory or memory stream side
// is ignored. *err is written only on failure, so a caller's earlier value survives a success.
void* sio_get_handle(const symbol* s, int side, uint32_t mask, int* err) {
  sio_slot* e = sio_entry(s);
  void* p = nullptr;
  if (e && (e->kind & mask)) {
    switch (e->kind) {
      case SIO_FILE: case SIO_DIR: case SIO_MEMORY: p = e->first; break;
      case SIO_PIPE: case SIO_SOCKET: p = side ? e->second : e->first; break;
      default: break;  // a listening socket is never handed out
    }
  }
  if (!p && err) *err = 9;
  return p;
}

void sio_drop_io_events(sio_slot* e) {
  if (e->owner) mr_ds_drop_process_events(e->owner, DsNioEvent, sio_handle_of(e));
}

int sio_close_entry(sio_slot* e) {
  int rc = -1;
  // A freed entry may keep the kind and pointers of a failed open: never
  // read through them.
  if (!e->owner) return -1;
  // An owner asleep on the socket would wait for ever: its second run
  // finds the handle closed.
  if ((e->kind == SIO_LISTEN || e->kind == SIO_SOCKET) && (e->extra & SIO_BLOCKED) && e->owner->state == P_SLEEP)
    make_running(e->owner);
  // rc stays -1 when the entry holds no object to close.
  switch (e->kind) {
    case SIO_FILE:
    case SIO_MEMORY:
      if (e->first) rc = sclose(static_cast<al_stream*>(e->first));
      break;
    case SIO_DIR:
      if (e->first) rc = r_closedir(static_cast<r_dir*>(e->first));
      break;
    case SIO_PIPE:
      if (e->first) rc = sclose(static_cast<al_stream*>(e->first));
      if (e->second) rc = sclose(static_cast<al_stream*>(e->second));
      e->extra = 0;
      break;
    case SIO_LISTEN:
      if (e->first) rc = IpcSockServerClose(static_cast<sock_server*>(e->first));
      sio_drop_io_events(e);
      break;
    case SIO_SOCKET:
      if (e->first) {
        // The watch goes first, while the stream it refers to still exists.
        IpcRemoveInputStream(static_cast<al_stream*>(e->first));
        rc = sclose(static_cast<al_stream*>(e->first));
      }
      if (e->second) rc = sclose(static_cast<al_stream*>(e->second));
      // Must run before the owner is cleared below, because the drop looks up the queue by owner.
      // Allocation reuses the lowest free handle, so a leftover event could seem to belong to the
      // next socket.
      sio_drop_io_events(e);
      break;
    default:
      break;
  }
  e->first = e->second = nullptr;
  e->owner = nullptr;
  e->kind = 0;
  return rc;
}

void sio_close_process_files(process_record* p) {
  if (!p) return;
  for (sio_slot& e : sio_table)
    if (e.owner == p) sio_close_entry(&e);
  // Otherwise a later process with the same pid would start with I/O events selected.
  io_selected().erase(p->pid);
}

bool sio_io_events_selected(const process_record* p) { return p && io_selected().count(p->pid) != 0; }

// Changes only the selection; open sockets keep their SIO_EVENTS flag. The socket built-ins read
// the selection when they open, accept or inherit a socket.
void sio_select_io_events(const process_record* p, bool on) {
  if (!p) return;
  if (on)
    io_selected().insert(p->pid);
  else
    io_selected().erase(p->pid);
}

// Zero leaves `e` untouched, so an earlier error number stays readable after a success.
void sio_set_e(int32_t err) {
  if (err != 0) put_predef_lval(0, err);
}

const mr_file_hooks bi_file_hooks = {.process_ended = sio_close_process_files};
