// The I/O multiplexer and the connection reads and writes it serves.
#include "general/lib/nw_1/ipc_wait.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_msgwin.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_sock.h"

namespace {

io_entry io_table[IO_TABLE_SIZE];
int io_count;
// Slots removed while a wait is running: skipped at once, freed (and so
// reusable) only when the outermost wait returns, so that nothing the wait
// still holds can come to mean another source.
bool io_dead[IO_TABLE_SIZE];
int io_dead_count;
int wait_depth;
bool msg_window_on;
intptr_t msg_window;
al_stream* last_signalled_stream;

// The wait's arrays: sized once for every slot and the window.
pollfd wait_fds[IO_TABLE_SIZE + 1];
int wait_slot[IO_TABLE_SIZE + 1];

// The limit message is logged once, then at most every 10 seconds, so that a
// caller looping on -1 cannot flood the log.
int64_t limit_logged_at = -1;
uint32_t limit_suppressed;

[[noreturn]] void table_overflow(const char* who) {
  Log_mesg(LOG_HERE, "ipc", 0, "%s() - IO table overflow, abort", who);
  run_exit_handlers();
  std::exit(1);  // a failure, never reported as success to the parent
}

// The slot for (kind, handle): the same entry updated in place, else the
// first free one, else a new one at the count.
int slot_for(uint32_t kind, intptr_t handle, const char* who) {
  int free_slot = -1;
  for (int i = 0; i < io_count; i++) {
    if (io_dead[i]) continue;
    if (io_table[i].kind == kind && io_table[i].handle == handle) return i;
    if (io_table[i].kind == IO_FREE && free_slot < 0) free_slot = i;
  }
  if (free_slot >= 0) return free_slot;
  if (io_count >= IO_TABLE_SIZE) table_overflow(who);
  return io_count++;
}

int add_entry(uint32_t kind, intptr_t handle, ipc_precheck_fn pre, ipc_io_fn cb, intptr_t user, const char* who) {
  int i = slot_for(kind, handle, who);
  io_table[i] = io_entry{kind, cb, handle, pre, user};
  return i;
}

void remove_entry(uint32_t kind, intptr_t handle) {
  for (int i = 0; i < io_count; i++)
    if (!io_dead[i] && io_table[i].kind == kind && io_table[i].handle == handle) {
      if (wait_depth > 0) {
        io_dead[i] = true;
        io_dead_count++;
      } else {
        io_table[i] = io_entry{};
      }
      return;
    }
}

// Frees the slots removed during the wait that is ending.
void free_dead() {
  if (--wait_depth > 0 || io_dead_count == 0) return;
  for (int i = 0; i < io_count; i++)
    if (io_dead[i]) {
      io_table[i] = io_entry{};
      io_dead[i] = false;
    }
  io_dead_count = 0;
}


void log_limit(int handles) {
  int64_t now = os_monotonic_ms();
  if (limit_logged_at >= 0 && now - limit_logged_at < 10000) {
    limit_suppressed++;
    return;
  }
  if (limit_suppressed)
    Log_mesg(LOG_HERE, "ipc", 0, "(the following message was repeated %u times)", limit_suppressed);
  Log_mesg(LOG_HERE, "ipc", 0,
           "Wait4MultipleObjects() can only handle %d objects (MAXIMUM_WAIT_OBJECTS as defined at NT-level).\n"
           "Currently %d objects have been registered. Abort.",
           IO_MAX_WAIT, handles);
  limit_logged_at = now;
  limit_suppressed = 0;
}

void dispatch_window() {
  if (msg_window_on) al_msg_window_dispatch(msg_window);
}

int wait_for_multiple_objects(int32_t timeout_us) {
  // Pre-check pass: connection buffers, reads that complete at once, and the
  // objects' own checks. The count is read again after every slot.
  int ready = 0;
  for (int i = 0; i < io_count; i++) {
    if (io_dead[i]) continue;
    io_entry& e = io_table[i];
    bool is_ready = false;
    if (e.kind == IO_STREAM) {
      auto* s = reinterpret_cast<al_stream*>(e.handle);
      ipc_conn* c = ipc_stream_conn(s);
      // A driver library's connection has no descriptor: its data comes
      // only through the driver's main loop.
      if (!c || (c->flags & IPC_DRIVER)) continue;
      if (c->buffered > 0) {
        is_ready = true;
      } else if (!c->read_in_flight) {
        int32_t r = ipc_pipe_read_start(c);
        if (r < 0) {
          ipc_connection_lost(c);
          ready++;
          continue;
        }
        is_ready = r > 0;
      }
    } else if (e.kind == IO_OBJECT && e.precheck) {
      is_ready = (e.precheck(e.handle, e.user) & 0xff) != 0;
    }
    if (is_ready) {
      ready++;
      // Copy first: the callback may free or reuse the slot.
      io_entry copy = io_table[i];
      if (copy.callback) copy.callback(copy.handle, copy.user);
    }
  }
  if (ready > 0) return ready;

  int n = 0;
  for (int i = 0; i < io_count; i++) {
    if (io_dead[i]) continue;
    const io_entry& e = io_table[i];
    int fd;
    if (e.kind == IO_STREAM) {
      ipc_conn* c = ipc_stream_conn(reinterpret_cast<al_stream*>(e.handle));
      if (!c || (c->flags & IPC_DRIVER)) continue;
      fd = c->read_fd;
    } else if (e.kind == IO_OBJECT) {
      fd = static_cast<int>(e.handle);
    } else {
      continue;
    }
    wait_fds[n] = pollfd{fd, POLLIN, 0};
    wait_slot[n] = i;
    n++;
  }
  // A window inherited through fork belongs to the parent: not ours to serve.
  bool window = msg_window_on && msg_window > 0 && al_msg_window() == msg_window;
  if (n == 0 && !window) {
    if (timeout_us > 0) timer_sleep(timeout_us / 1000);
    return 0;
  }
  if (n > IO_MAX_WAIT) {
    log_limit(n);
    return -1;
  }
  int nfds = n;
  if (window) wait_fds[nfds++] = pollfd{static_cast<int>(msg_window), POLLIN, 0};
  int ms = timeout_us < 0 ? -1 : timeout_us / 1000;
  // Under a simulated clock nothing arrives while we would wait: look once,
  // then let the time pass.
  bool simulated = ms != 0 && timer_clock_simulated();
  int r = os_poll(wait_fds, static_cast<nfds_t>(nfds), simulated ? 0 : ms);
  if (simulated && r == 0) {
    timer_sleep(ms);
    return 0;
  }
  if (r < 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "WaitForMultipleObjects() failed: error %d", errno);
    return -1;
  }
  if (r == 0) return 0;
  // The first ready handle in table order, as the system wait reports it.
  for (int k = 0; k < n; k++) {
    if (!wait_fds[k].revents) continue;
    io_entry copy = io_table[wait_slot[k]];
    if (copy.kind == IO_STREAM) last_signalled_stream = reinterpret_cast<al_stream*>(copy.handle);
    if (copy.callback) copy.callback(copy.handle, copy.user);
    return 1;
  }
  dispatch_window();
  return 1;
}

}  // namespace

void IpcAddInputStream(al_stream* s, ipc_io_fn cb, intptr_t user) {
  if (!s || !(s->flags & SF_IPC)) {
    Log_mesg(LOG_HERE, "ipc", 0, "IpcAddInputStream() called for non-ipc stream");
    return;
  }
  add_entry(IO_STREAM, reinterpret_cast<intptr_t>(s), nullptr, cb, user, "IpcAddInputStream");
}

void IpcRemoveInputStream(al_stream* s) { remove_entry(IO_STREAM, reinterpret_cast<intptr_t>(s)); }

int IpcAddObject(intptr_t handle, ipc_precheck_fn pre, ipc_io_fn cb, intptr_t user) {
  return add_entry(IO_OBJECT, handle, pre, cb, user, "IpcAddObject");
}
int IpcAddSimpleObject(intptr_t handle, ipc_io_fn cb, intptr_t user) { return IpcAddObject(handle, nullptr, cb, user); }
int IpcAddSyncObject(intptr_t handle, ipc_io_fn cb, intptr_t user) { return IpcAddObject(handle, nullptr, cb, user); }
void IpcRemoveObject(intptr_t handle) { remove_entry(IO_OBJECT, handle); }
void IpcRemoveSyncObject(intptr_t handle) { remove_entry(IO_OBJECT, handle); }
void IpcCloseSyncObject(intptr_t handle) {
  if (handle >= 0) os_close(static_cast<int>(handle));
}

void IpcAddInputFd(int, ipc_io_fn, intptr_t) {
  Log_mesg(LOG_HERE, "ipc", 0, "Invalid to use IpcAddInputFd() without calling EnableSelect()");
}
void IpcRemoveInputFd(int fd) { remove_entry(IO_FD, fd); }

void IpcSetMsgWindow(int on, intptr_t window) {
  msg_window_on = on != 0;
  msg_window = window;
}

static int wait_input(int32_t timeout_us);

int ipc_wait_input(int32_t timeout_us) {
  wait_depth++;
  int r = wait_input(timeout_us);
  free_dead();
  return r;
}

static int wait_input(int32_t timeout_us) {
  last_signalled_stream = nullptr;
  // Buffered input first: no system call, no timers.
  int served = 0;
  for (int i = 0; i < io_count; i++) {
    if (io_dead[i] || io_table[i].kind != IO_STREAM) continue;
    auto* s = reinterpret_cast<al_stream*>(io_table[i].handle);
    if (s->rcnt > 0) {
      served++;
      io_entry copy = io_table[i];
      if (copy.callback) copy.callback(copy.handle, copy.user);
    }
  }
  if (served) return served;

  bool timers = timer_pending() != 0;
  if (timers) {
    int64_t t = static_cast<int64_t>(timer_ms_to_next()) * 1000;
    if (t > INT32_MAX) t = INT32_MAX;
    if (timeout_us == -1 || (timeout_us > 0 && t < timeout_us)) timeout_us = static_cast<int32_t>(t);
  }
  int r = wait_for_multiple_objects(timeout_us);
  if (timers) timer_handle_expired();
  return r;
}

int ipc_input_ready(al_stream* s) {
  if (!s) return 0;
  if (s->rcnt > 0) return 1;
  ipc_conn* c = ipc_stream_conn(s);
  if (c && c->buffered > 0) return 1;
  return s == last_signalled_stream;
}

int ipc_select_mode() { return 0; }

// One read of at most n bytes into dst: the count, 0 when nothing is there
// yet (the read is then in flight), -1 at the peer's end (errno 0) or on a
// failure, which is logged.
static int32_t read_some(ipc_conn* c, void* dst, int32_t n) {
  if (c->read_fd < 0) {
    c->buffered = -1;
    c->read_in_flight = false;
    return -1;
  }
  ssize_t r = os_read(c->read_fd, dst, static_cast<size_t>(n));
  if (r > 0) {
    c->read_in_flight = false;
    return static_cast<int32_t>(r);
  }
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    c->read_in_flight = true;
    return 0;
  }
  c->read_in_flight = false;
  c->buffered = -1;
  if (r == 0 || errno == EPIPE || errno == ECONNRESET) {
    errno = 0;  // the normal end of a peer
    return -1;
  }
  Log_mesg(LOG_HERE, "ipc", 0, "ReadFile() failed, error %d\n", errno);
  return -1;
}

// A server answers a request within microseconds, and its next request
// may come as soon: either side of a pipe or socket connection reads again
// for a short while before it sleeps on its input, which spares the wake
// of a sleeping processor (about ten microseconds on a quiet machine) on
// each side of a round trip.
constexpr std::chrono::microseconds k_spin{20};

// Waits until the read in flight can complete; false (logged) on a failure.
// A stop signal ends the wait within a slice, unlogged (errno EINTR): the
// run time then ends without waiting for a peer that may answer only much
// later, such as a driver that waits for another run time's lock.
static bool wait_readable(ipc_conn* c) {
  constexpr int k_stop_slice_ms = 100;
  pollfd p{c->read_fd, POLLIN, 0};
  int r = 0;
  while (!os_stop_requested && (r = os_poll(&p, 1, k_stop_slice_ms)) == 0) {
  }
  c->read_in_flight = false;
  if (r == 0) {
    errno = EINTR;
    return false;
  }
  if (r > 0) return true;
  int e = errno;
  Log_mesg(LOG_HERE, "ipc", 0, "GetOverlappedResult() failed, error %d\n", e);
  errno = e;
  return false;
}

int32_t ipc_pipe_read_start(ipc_conn* c) {
  c->read_ptr = c->read_buffer;
  int32_t r = read_some(c, c->read_buffer, IPC_READ_BUFFER);
  if (r >= 0) c->buffered = r;
  return r;
}

static int32_t take_buffered(ipc_conn* c, void* buf, int32_t n) {
  int32_t k = n < c->buffered ? n : c->buffered;
  std::memcpy(buf, c->read_ptr, static_cast<size_t>(k));
  c->read_ptr += k;
  c->buffered -= k;
  return k;
}

int32_t ipc_pipe_read(ipc_conn* c, void* buf, int32_t n) {
  if (c->buffered > 0) return take_buffered(c, buf, n);
  // A read of at least a buffer's size with nothing buffered goes straight
  // into the caller's buffer, without the copy through ours.
  bool direct = c->buffered == 0 && n >= IPC_READ_BUFFER;
  // A wake-up that finds nothing (another reader of a shared descriptor)
  // waits again.
  using spin_clock = std::chrono::steady_clock;
  spin_clock::time_point spin_end{};  // the epoch until the first look again
  for (;;) {
    if (c->read_in_flight) {
      // The peer is looked at again for a short while before the wait.
      if (!(c->flags & (IPC_PIPE | IPC_SOCKET))) {
        if (!wait_readable(c)) return -1;
      } else if (spin_end == spin_clock::time_point{}) {
        spin_end = spin_clock::now() + k_spin;
      } else if (spin_clock::now() >= spin_end && !wait_readable(c)) {
        return -1;
      }
    }
    int32_t r = direct ? read_some(c, buf, n) : ipc_pipe_read_start(c);
    if (r < 0) return -1;
    if (r > 0) return direct ? r : take_buffered(c, buf, n);
  }
}

int32_t ipc_read_nowait(ipc_conn* c, void* buf, int32_t n) {
  if (n <= 0) return 0;
  if (c->buffered > 0) return take_buffered(c, buf, n);
  int32_t r;
  do {
    errno = 0;
    r = c->buffered < 0 ? -1 : read_some(c, buf, n);
  } while (r < 0 && errno == EINTR);
  if (r >= 0) return r;
  ipc_io_failed(c, "fd_read", c->read_fd, errno != 0);
  return -1;
}

int32_t ipc_pipe_write(ipc_conn* c, const void* buf, int32_t n) {
  if (c->write_fd < 0) {
    errno = EPIPE;
    return -1;
  }
  const char* p = static_cast<const char*>(buf);
  int32_t done = 0;
  bool sock = (c->flags & IPC_SOCKET) != 0;
  while (done < n) {
    ssize_t w = sock ? os_send(c->write_fd, p + done, static_cast<size_t>(n - done), MSG_NOSIGNAL)
                     : os_write(c->write_fd, p + done, static_cast<size_t>(n - done));
    if (w >= 0) {
      done += static_cast<int32_t>(w);
      // A client's request is out: its answer cannot be there yet, so the
      // next read waits for readiness first instead of a read that fails.
      // (A server's next request may well be there already.)
      if (done == n && (c->flags & IPC_CLIENT) && c->buffered == 0) c->read_in_flight = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd q{c->write_fd, POLLOUT, 0};
      if (os_poll(&q, 1, -1) >= 0) continue;
    }
    int e = errno;
    if (e != EPIPE && e != ECONNRESET) Log_mesg(LOG_HERE, "ipc", 0, "WriteFile() failed, error %d\n", e);
    errno = e;
    return -1;
  }
  return done;
}

const io_entry* ipc_io_table() { return io_table; }
int ipc_io_count() { return io_count; }
void ipc_io_reset() {
  std::memset(io_table, 0, sizeof io_table);
  std::memset(io_dead, 0, sizeof io_dead);
  io_dead_count = 0;
  wait_depth = 0;
  io_count = 0;
  msg_window_on = false;
  msg_window = 0;
  last_signalled_stream = nullptr;
  limit_logged_at = -1;
  limit_suppressed = 0;
}
