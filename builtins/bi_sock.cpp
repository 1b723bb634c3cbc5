// TCP sockets for 4GL programs through file-table handles: kind 8 listens,
// kind 16 is connected (a read and a write stream of the connection
// library).
//
// Waiting never stops the run time. In blocking mode sock.accept and
// sock.recv with nothing pending register a watch with the multiplexer and
// put the caller to sleep; the watch's callback wakes it and the call runs
// again. In event mode (the owner selected I/O events) the sockets stay
// watched and each signal becomes a DsNioEvent of the owner.
//
// A receive that finds fewer bytes than asked takes what has come, keeps
// the count and sleeps again until the rest is there or the connection
// ends, so that a slow peer stops only its own reader.
//
// Error numbers in `e` are the Windows Sockets numbers (os_wsa_error).
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/bi_builtins.h"
#include "builtins/bi_file_int.h"
#include "builtins/bi_proc_int.h"
#include "builtins/bi_sio.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "general/lib/nw_1/ipc_sock.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_wsaerr.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"

namespace {

// Linger 5 seconds and no send delay.
constexpr uint32_t k_sock_options = SOCK_OPT_LINGER | SOCK_OPT_NODELAY;

// Bytes of an unfinished receive, per entry.
int32_t recv_got[SIO_TABLE_SIZE];

#define SOCK_TRACE(...)                              \
  do {                                               \
    if (dbg_flags & DBG_dbgsock) log_printf(__VA_ARGS__); \
  } while (0)

int result(int32_t v) { return bi_result(v); }

int fail_e(int32_t err) {
  put_predef_lval(0, err);
  return result(-1);
}

int32_t wsa_errno() { return os_wsa_error(errno ? errno : EIO); }

int32_t handle_of(const sio_slot* e) { return sio_handle_of(e); }

int32_t owner_pid(const sio_slot* e) { return e->owner ? e->owner->pid : -1; }

// The multiplexer polls 64 descriptors at most: a further watch would make
// every wait fail, so it is refused.
bool watch_room() {
  int live = 0;
  const io_entry* t = ipc_io_table();
  for (int i = 0; i < ipc_io_count(); i++) live += t[i].kind != IO_FREE;
  return live < IO_MAX_WAIT;
}

void callback_common(sio_slot* e, int code);

void listen_cb(sock_server*, intptr_t user) { callback_common(reinterpret_cast<sio_slot*>(user), 1); }
void data_cb(intptr_t, intptr_t user) { callback_common(reinterpret_cast<sio_slot*>(user), 2); }
void lost_cb(al_stream*, void* arg) {
  auto* e = static_cast<sio_slot*>(arg);
  if (e->kind == SIO_SOCKET) callback_common(e, 3);
}

// Registers the entry's watch; false when the multiplexer has no room.
bool watch(sio_slot* e) {
  if (e->extra & SIO_WATCHED) return true;
  if (!watch_room()) return false;
  if (e->kind == SIO_LISTEN)
    IpcSockServerAddInput(static_cast<sock_server*>(e->first), listen_cb, reinterpret_cast<intptr_t>(e));
  else
    IpcAddInputStream(static_cast<al_stream*>(e->first), data_cb, reinterpret_cast<intptr_t>(e));
  e->extra |= SIO_WATCHED;
  return true;
}

void unwatch(sio_slot* e) {
  if (e->kind == SIO_LISTEN)
    IpcSockServerRemoveInput(static_cast<sock_server*>(e->first));
  else
    IpcRemoveInputStream(static_cast<al_stream*>(e->first));
  e->extra &= ~SIO_WATCHED;
}

void post_io_event(sio_slot* e, int code) {
  int32_t words[12] = {DsNioEvent, code, handle_of(e)};
  mr_ds_post_event_to(owner_pid(e), words);
}

void callback_common(sio_slot* e, int code) {
  int32_t h = handle_of(e);
  if (e->extra & SIO_BLOCKED) {
    SOCK_TRACE(code == 1 ? "sock.listen( %d ): awaking process %d\n" : "sock.recv( %d ): awaking process %d\n", h,
               owner_pid(e));
    e->extra &= ~SIO_BLOCKED;
    if (e->owner) make_running(e->owner);
  } else if (e->extra & SIO_EVENTS) {
    if (code == 1)
      SOCK_TRACE("Send ConnectionRequest event for socket %d\n", h);
    else
      SOCK_TRACE("Send %s event for socket %d\n", code == 2 ? "data" : "IoError", h);
    post_io_event(e, code);
  } else if (code == 1) {
    Log_mesg(LOG_HERE, "sio_sock", 0, "Listen callback for proc %d, lsocket %d called without need.", owner_pid(e), h);
  } else if (code == 2) {
    Log_mesg(LOG_HERE, "sio_sock", 0, "Data callback for proc %d, socket %d called without need.", owner_pid(e), h);
  }
  unwatch(e);
  e->extra |= SIO_PENDING;
}

// Blocks the calling process on the entry: the call runs again when the
// watch's callback wakes it. The caller writes no result, so that the
// arguments stay in place for the second run.
void block_on(sio_slot* e) {
  e->extra |= SIO_BLOCKED;
  sleep_current(0, true);
}

// Makes handle h a connected socket over descriptor fd; false (fd closed)
// when the connection record cannot be made or watched.
bool enter_socket(int32_t h, int fd) {
  ipc_conn* c = ipc_fd_connection(fd, IPC_SOCKET, IPC_READ_BUFFER);
  if (!c) {
    os_close(fd);
    return false;
  }
  sio_slot* e = sio_set_handle(h, c->rd, c->wr, SIO_SOCKET, 0);
  recv_got[h - 1] = 0;
  ipc_set_lost_callback(c->rd, lost_cb, e);
  if (sio_io_events_selected(proces_header)) {
    e->extra = SIO_EVENTS;
    if (!watch(e)) {
      sio_close_entry(e);
      errno = EMFILE;
      return false;
    }
  }
  return true;
}

bool owner_check(sio_slot* e, const char* fn) {
  if (e->owner == proces_header) return true;
  Log_mesg(LOG_HERE, "sio_sock", 0, "%s(%d) called by process %d while owner is process %d", fn, handle_of(e),
           bi_current_pid(), owner_pid(e));
  return false;
}

// sock.connect(host, service, timeout)
int bi_sock_connect(int argc) {
  if (!bi_need(argc, 3, "sock.connect")) return 0;
  std::string host = bi_sarg(argc, 0, 512, true);
  std::string service = bi_sarg(argc, 1, 128, true);
  int32_t timeout = get_ival(arg(2));
  int32_t h = sio_alloc_handle();
  if (h < 0) return fail_e(11);
  SOCK_TRACE("sock.connect( host = '%s', service = '%s', timeout = %d)\n", host.c_str(), service.c_str(), timeout);
  char hbuf[512];
  std::snprintf(hbuf, sizeof hbuf, "%s", host.c_str());
  int timed_out = 0;
  errno = 0;
  int fd = sock_connect(hbuf, sizeof hbuf, service.c_str(), std::atoi(service.c_str()), k_sock_options, timeout,
                        &timed_out);
  int32_t rc = h;
  if (fd < 0 || !enter_socket(h, fd)) {
    int32_t err = timed_out ? 10060 : wsa_errno();
    sio_free_handle(h);
    put_predef_lval(0, err);
    rc = -1;
  }
  SOCK_TRACE("sock.connect( '%s', '%s', %d) returns %d\n", host.c_str(), service.c_str(), timeout, rc);
  return result(rc);
}

// sock.listen(service)
int bi_sock_listen(int argc) {
  if (!bi_need(argc, 1, "sock.listen")) return 0;
  std::string service = bi_sarg(argc, 0, 128, true);
  int32_t h = sio_alloc_handle();
  if (h < 0) return fail_e(11);
  errno = 0;
  sock_server* rec = IpcSockServerCreate(service.c_str(), std::atoi(service.c_str()), k_sock_options);
  if (!rec) {
    int32_t err = wsa_errno();
    sio_free_handle(h);
    SOCK_TRACE("sock.listen( '%s' ) returns %d\n", service.c_str(), -1);
    return fail_e(err);
  }
  sio_slot* e = sio_set_handle(h, rec, nullptr, SIO_LISTEN, 0);
  if (sio_io_events_selected(proces_header)) {
    e->extra = SIO_EVENTS;
    if (!watch(e)) {
      sio_close_entry(e);
      return fail_e(10024);
    }
  }
  SOCK_TRACE("sock.listen( '%s' ) returns %d\n", service.c_str(), h);
  return result(h);
}

// sock.accept(fd)
int bi_sock_accept(int argc) {
  if (!bi_need(argc, 1, "sock.accept")) return 0;
  // A second run is known by the pending flag; one after a close of the
  // handle must leave no repeat mark behind.
  cpu.flags &= ~uint32_t(RE_ENTRY);
  sio_slot* e = sio_entry(arg(0));
  if (!e) return result(-1);
  if (e->kind != SIO_LISTEN) return fail_e(22);
  int32_t h = handle_of(e);
  if (e->extra & SIO_PENDING) {
    int32_t nh = sio_alloc_handle();
    int32_t rc = -1;
    if (nh < 0) {
      put_predef_lval(0, 11);
    } else {
      SOCK_TRACE("sock.accept( %d )\n", h);
      errno = 0;
      int fd = IpcSockAccept(static_cast<sock_server*>(e->first), k_sock_options);
      if (fd < 0 || !enter_socket(nh, fd)) {
        put_predef_lval(0, wsa_errno());
        sio_free_handle(nh);
      } else {
        rc = nh;
      }
      e->extra &= ~SIO_PENDING;
      SOCK_TRACE("sock.accept( %d ) returns %d\n", h, rc);
    }
    cpu.flags &= ~uint32_t(RE_ENTRY);
    if ((e->extra & SIO_EVENTS) && !(e->extra & SIO_WATCHED)) watch(e);
    return result(rc);
  }
  if (!owner_check(e, "sock.accept")) return fail_e(22);
  if (!watch(e)) return fail_e(10024);
  SOCK_TRACE("sock.accept( %d ) blocks process\n", h);
  block_on(e);
  return 0;
}

// Reads what has come, at most n bytes: the stream's buffer first, then one
// read of the connection (which returns what is there). 0 at the end, -1 on
// a failure.
int32_t read_some(al_stream* s, uint8_t* to, int32_t n) {
  if (s->rcnt > 0) {
    int32_t k = s->rcnt < n ? s->rcnt : n;
    std::memcpy(to, s->ptr, size_t(k));
    s->ptr += k;
    s->rcnt -= k;
    return k;
  }
  errno = 0;
  int32_t r = s->read(s->handle, to, n);
  // The connection layer reports an orderly end as -1 without an error.
  if (r < 0 && errno == 0) r = 0;
  if (r <= 0) s->flags |= r == 0 ? SF_EOF : SF_ERR;
  return r;
}

// sock.recv(fd, buffer, size)
int bi_sock_recv(int argc) {
  if (!bi_need(argc, 3, "sock.recv")) return 0;
  cpu.flags &= ~uint32_t(RE_ENTRY);
  sio_slot* e = sio_entry(arg(0));
  if (!e) return result(-1);
  int32_t h = handle_of(e);
  if (e->kind != SIO_SOCKET) {
    SOCK_TRACE("sock.recv( %d ): Wrong SIO type\n", h);
    return fail_e(22);
  }
  bi_buffer b;
  int32_t size = get_ival(arg(2));
  if (!bi_buffer_arg(1, &b) || size < 1 || size > b.declared) {
    SOCK_TRACE("sock.recv( %d ): Invalid read size %d specified\n", h, size);
    return fail_e(22);
  }
  if (e->extra & SIO_ERROR) {
    SOCK_TRACE("sock.recv( %d ): Socket in error state\n", h);
    return fail_e(-1);
  }
  if (e->extra & SIO_PENDING) {
    int32_t& got = recv_got[h - 1];
    if (got > size) got = 0;  // a different call than the one that waited
    SOCK_TRACE("sock.recv( %d ): reading %d bytes\n", h, size - got);
    if (got == 0) bi_buffer_prepare(&b);
    errno = 0;
    int32_t n = read_some(static_cast<al_stream*>(e->first), b.data + got, size - got);
    int32_t err = n > 0 ? 0 : wsa_errno();
    if (n > 0) got += n;
    e->extra &= ~SIO_PENDING;
    if (n > 0 && got < size && e->owner == proces_header && e->kind == SIO_SOCKET) {
      // The rest has not come yet: wait for it asleep.
      if (watch(e)) {
        block_on(e);
        return 0;
      }
    }
    int32_t count = got > 0 ? got : n;
    got = 0;
    if (count >= 1) {
      bi_buffer_pad(&b, count);
    } else {
      e->extra &= ~SIO_EVENTS;
      e->extra |= SIO_ERROR;
    }
    SOCK_TRACE("sock.recv( %d ): returned %d bytes\n", h, count);
    cpu.flags &= ~uint32_t(RE_ENTRY);
    if (e->kind == SIO_SOCKET && (e->extra & SIO_EVENTS) && !(e->extra & SIO_WATCHED)) watch(e);
    put_predef_lval(0, count >= 1 ? 0 : err);
    return result(count);
  }
  if (!owner_check(e, "sock.recv")) return fail_e(22);
  if (!watch(e)) return fail_e(10024);
  SOCK_TRACE("sock.recv( %d ) blocks process\n", h);
  block_on(e);
  return 0;
}

// sock.send(fd, buffer, size)
int bi_sock_send(int argc) {
  if (!bi_need(argc, 3, "sock.send")) return 0;
  sio_slot* e = sio_entry(arg(0));
  if (!e) return result(-1);
  int32_t h = handle_of(e);
  auto* w = static_cast<al_stream*>(sio_get_handle(arg(0), 1, SIO_SOCKET | SIO_PIPE, nullptr));
  if (!w) return fail_e(9);
  bi_buffer b;
  if (!bi_buffer_arg(1, &b)) return fail_e(22);
  int32_t size = get_ival(arg(2));
  SOCK_TRACE("sock.send( %d ): sending %d bytes\n", h, size);
  int32_t n = bi_clamp_size(size, b.declared);
  if (size > b.declared) SOCK_TRACE("sock.send( %d ): buffer only %d bytes, truncate!\n", h, b.declared);
  errno = 0;
  int32_t sent = swrite(b.data, n, w);
  SOCK_TRACE("sock.send( %d ): transmitted %d bytes\n", h, sent);
  if (sent < 0) return fail_e(wsa_errno());
  if (sent != size && errno) put_predef_lval(0, wsa_errno());
  return result(sent);
}

// sock.close(fd [, linger])
int bi_sock_close(int argc) {
  if (!bi_need(argc, 1, "sock.close")) return 0;
  sio_slot* e = sio_entry(arg(0));
  if (!e) return result(-1);
  int32_t h = handle_of(e);
  if (argc > 1 && e->kind == SIO_SOCKET && e->owner) {
    int32_t secs = get_ival(arg(1));
    SOCK_TRACE("sock.close( %d ): Set linger timeout of %d\n", h, secs);
    ipc_conn* c = ipc_stream_conn(static_cast<al_stream*>(e->first));
    if (c) sock_linger(ipc_conn_handle(c), secs);
  }
  SOCK_TRACE("sock.close( %d )\n", h);
  recv_got[h - 1] = 0;
  return result(sio_close_entry(e));
}

// sock.inherit(fd)
int bi_sock_inherit(int argc) {
  if (!bi_need(argc, 1, "sock.inherit")) return 0;
  sio_slot* e = sio_entry(arg(0));
  if (!e) return result(-1);
  if (e->kind != SIO_SOCKET) return fail_e(22);
  int32_t h = handle_of(e);
  SOCK_TRACE("sock.inherit( %d ) called by process %d\n", h, bi_current_pid());
  if (e->owner == proces_header) return result(0);
  if (e->extra & SIO_BLOCKED) {
    SOCK_TRACE("sock.inherit( %d ): Current owner ( pid %d ) is blocking on this socket, error!\n", h, owner_pid(e));
    return fail_e(22);
  }
  if (e->extra & SIO_ERROR) {
    SOCK_TRACE("sock.inherit( %d ): Socket is in error state, inherit not allowed!\n", h);
    return fail_e(22);
  }
  sio_drop_io_events(e);
  e->owner = proces_header;
  if (!sio_io_events_selected(proces_header)) {
    e->extra &= ~SIO_EVENTS;
    if (e->extra & SIO_WATCHED) unwatch(e);
  } else {
    e->extra |= SIO_EVENTS;
    if (!(e->extra & SIO_WATCHED) && !watch(e)) return fail_e(10024);
  }
  return result(0);
}

}  // namespace

const builtin_impl bi_sock_builtins[] = {
    {"sock.connect", bi_sock_connect},
    {"sock.listen", bi_sock_listen},
    {"sock.accept", bi_sock_accept},
    {"sock.recv", bi_sock_recv},
    {"sock.send", bi_sock_send},
    {"sock.close", bi_sock_close},
    {"sock.inherit", bi_sock_inherit},
    {nullptr, nullptr},
};
