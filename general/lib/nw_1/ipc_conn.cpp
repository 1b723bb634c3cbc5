// Connection records, their two lists, the stream functions over a
// descriptor and the lost-connection rule.
#include "general/lib/nw_1/ipc_conn.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/nw_1/ipc_start.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_sock.h"

namespace {
ipc_conn* client_list;
ipc_conn* server_list;
char local_host[128];

// The list is chosen from the flags as they stand now, so IPC_SERVER must not change while a
// record is linked. A record found on neither list, such as one with no role flag, leaves both
// untouched.
void unlink_conn(ipc_conn* c) {
  ipc_conn** head = (c->flags & IPC_SERVER) ? &server_list : &client_list;
  for (ipc_conn** p = head; *p; p = &(*p)->next)
    if (*p == c) {
      *p = c->next;
      return;
    }
}

// A write to a peer that has gone must give -1, not end the process.
void ignore_sigpipe() {
  struct sigaction old;
  // Only the default action is replaced; a SIGPIPE handler that the program has installed stays in
  // force.
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    struct sigaction sa{};
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
  }
}
}  // namespace

ipc_conn* ipc_new_connection(uint32_t flags, int32_t bufsize, al_read_fn rd, al_write_fn wr, al_close_fn cl) {
  auto* c = static_cast<ipc_conn*>(mal_alloc(sizeof(ipc_conn), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!c) return nullptr;
  c->flags = flags;
  c->creator_pid = getpid();
  // The allocation is zeroed, and 0 is a valid descriptor. With -1, ipc_close_handles skips a side
  // that was never set.
  c->read_fd = c->write_fd = -1;
  c->read_ptr = c->read_buffer;
  uint16_t extra = SF_IPC | ((flags & IPC_SOCKET) ? SF_SOCK : 0) | ((flags & (IPC_PIPE | IPC_DRIVER)) ? SF_PIPE : 0);
  // Both streams carry the same record as their handle, so its close function is called once for
  // each stream. ipc_close_connection relies on this pairing.
  c->rd = screate(reinterpret_cast<intptr_t>(c), "r+", extra, bufsize, rd, wr, nullptr, cl, nullptr);
  c->wr = c->rd ? screate(reinterpret_cast<intptr_t>(c), "r+", extra, bufsize, rd, wr, nullptr, cl, nullptr) : nullptr;
  if (!c->wr) {
    if (c->rd) {
      c->rd->close = nullptr;  // the record is not linked yet
      sclose(c->rd);
    }
    mal_free(c);
    return nullptr;
  }
  // Appending relies on the zeroed next to end the list. A record with both role flags counts as a
  // server here, as in unlink_conn; one with neither is not linked.
  if (flags & IPC_SERVER) {
    ipc_conn** p = &server_list;
    while (*p) p = &(*p)->next;
    *p = c;
  } else if (flags & IPC_CLIENT) {
    c->next = client_list;
    client_list = c;
  }
  ignore_sigpipe();
  return c;
}

ipc_conn* ipc_fd_connection(int fd, uint32_t flags, int32_t bufsize, int write_fd) {
  al_read_fn rd;
  al_write_fn wr;
  al_close_fn cl;
  ipc_fdio_functions(&rd, &wr, &cl);
  ipc_conn* c = ipc_new_connection(flags, bufsize, rd, wr, cl);
  if (!c) return nullptr;
  c->read_fd = fd;
  c->write_fd = write_fd >= 0 ? write_fd : fd;
  os_set_nonblock(fd, true);
  if (c->write_fd != fd) os_set_nonblock(c->write_fd, true);
  return c;
}

void ipc_fdio_functions(al_read_fn* rd, al_write_fn* wr, al_close_fn* cl) {
  *rd = ipc_fd_read;
  *wr = ipc_fd_write;
  *cl = ipc_fd_close;
}

int32_t ipc_fd_read(intptr_t h, void* buf, int32_t n) {
  auto* c = reinterpret_cast<ipc_conn*>(h);
  if (n == 0) return 0;
  int32_t r;
  do {
    // End of input gives 0 and may leave errno alone, so an old EINTR would make the loop repeat
    // on a finished connection.
    errno = 0;
    r = ipc_pipe_read(c, buf, n);
  } while (r <= 0 && errno == EINTR && !os_stop_requested);
  if (r > 0) return r;
  // A stop signal ended the wait: the caller sees a failed read and the
  // run time stops as the signal asks, not as for a lost peer.
  if (r < 0 && errno == EINTR) return -1;
  // A result of 0 is the peer's orderly end and takes the lost rule without a log line; only -1 is
  // logged.
  ipc_io_failed(c, "fd_read", c->read_fd, r == -1);
  return -1;
}

int32_t ipc_fd_write(intptr_t h, const void* buf, int32_t n) {
  auto* c = reinterpret_cast<ipc_conn*>(h);
  if (n == 0) return 0;
  int32_t r;
  // Unlike the read, an interrupted write is retried even when a stop is requested. A count short
  // of n is treated as a lost connection.
  do r = ipc_pipe_write(c, buf, n);
  while (r == -1 && errno == EINTR);
  if (r == n) return r;
  ipc_io_failed(c, "fd_write", c->write_fd, r == -1);
  return -1;
}

int ipc_fd_close(intptr_t h) { return ipc_close_connection(reinterpret_cast<ipc_conn*>(h), ipc_close_handles); }

int ipc_close_connection(ipc_conn* c, int (*close)(ipc_conn*)) {
  if (!c) return 0;
  // The first stream's close only sets the flag, because the other stream still uses the record.
  // After the second, the pointer is dead.
  if (!(c->flags & IPC_CLOSING)) {
    c->flags |= IPC_CLOSING;
    return 0;
  }
  unlink_conn(c);
  if (close) close(c);
  mal_free(c->host);
  mal_free(c);
  ipc_reap_servers();
  return 0;
}

int ipc_close_handles(ipc_conn* c) {
  if (c->read_fd >= 0) os_close(c->read_fd);
  // A socket has one number in both fields. Closing it twice could hit a descriptor opened in
  // between.
  if (c->write_fd >= 0 && c->write_fd != c->read_fd) os_close(c->write_fd);
  c->read_fd = c->write_fd = -1;
  errno = 0;
  return 0;
}

void ipc_io_failed(ipc_conn* c, const char* what, int fd, bool log_it) {
  if ((c->flags & IPC_CLIENT) && log_it)
    Log_mesg(LOG_HERE, "IPC", 0, "Connection to server lost: %s %d: num_bytes %d errno %d\n", what, fd, -1, errno);
  ipc_connection_lost(c);
}

void ipc_connection_lost(ipc_conn* c) {
  if (c->lost_cb) c->lost_cb(c->rd, c->lost_arg);
  // ipc_server_exit does not return, so a record with both role flags exits with 0, not 1.
  if (c->flags & IPC_SERVER) ipc_server_exit(c);
  if (c->flags & IPC_CLIENT) {
    run_exit_handlers();
    std::exit(1);
  }
}

void ipc_server_exit(ipc_conn* c) {
  // Both pointers are copied first because the second sclose frees the record.
  al_stream* rd = c->rd;
  al_stream* wr = c->wr;
  // Nothing more can be delivered to a peer that is gone.
  if (wr) {
    // Emptying the buffer leaves sclose nothing to flush. A flush would write to the dead peer,
    // fail and could enter the lost rule again.
    wr->wroom = 0;
    wr->ptr = wr->base;
    wr->flags &= static_cast<uint16_t>(~SF_WMODE);
  }
  if (rd) sclose(rd);
  if (wr) sclose(wr);
  run_exit_handlers();
  std::exit(0);
}

ipc_conn* ipc_stream_conn(al_stream* s) {
  if (!s || !(s->flags & SF_IPC) || !s->handle) return nullptr;
  return reinterpret_cast<ipc_conn*>(s->handle);
}

int ipc_set_lost_callback(al_stream* s, ipc_lost_fn cb, void* arg) {
  ipc_conn* c = ipc_stream_conn(s);
  if (!c) return -1;
  c->lost_cb = cb;
  c->lost_arg = arg;
  return 0;
}

int ipc_stream_ioctl(al_stream* s, int request, intptr_t arg) {
  ipc_conn* c = ipc_stream_conn(s);
  if (!c) return -1;
  if (request == 1) {
    // Only the callback changes; the argument from an earlier ipc_set_lost_callback is kept and
    // passed to the new one.
    c->lost_cb = reinterpret_cast<ipc_lost_fn>(arg);
  } else if (request == 128 && arg) {
    // strncpy adds no end mark when the name fills the buffer, hence the explicit 0. The name is
    // then cut at its first dot: "db1.site.org" is kept as "db1".
    std::strncpy(local_host, reinterpret_cast<const char*>(arg), sizeof local_host - 1);
    local_host[sizeof local_host - 1] = 0;
    if (char* dot = std::strchr(local_host, '.')) *dot = 0;
  }
  return 0;
}

int ipc_conn_handle(ipc_conn* c) {
  if (!c || !(c->flags & (IPC_SOCKET | IPC_PIPE))) return -1;
  return c->read_fd;
}

intptr_t ipc_stream_fileno(intptr_t handle) { return handle ? ipc_conn_handle(reinterpret_cast<ipc_conn*>(handle)) : -1; }

// A caller that closes records while walking the list must fetch next beforehand, since the second
// close frees the record.
ipc_conn* ipc_client_list() { return client_list; }
ipc_conn* ipc_server_list() { return server_list; }
const char* ipc_local_host() { return local_host; }
