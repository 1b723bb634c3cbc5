// TCP sockets and the socket server.
#include "general/lib/nw_1/ipc_sock.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_sock.h"
#include "general/lib/os/os_wsaerr.h"

// Opens, connects, accepts and closes TCP sockets over IPv4, and moves whole blocks of data with
// time-outs. Both connecting functions resolve the host and go through connect_new to
// sock_connect_timeout, which does the retries and the timed wait. Listeners either take a free
// loopback port or a port from port_choice, which asks the service cache. A sock_server holds at
// most one accepted connection: IpcSockAcceptStart puts it into the record, the dispatch function
// tells the owner, and IpcSockAccept hands it over. The service cache is shared by all callers and
// has no lock.
int sock_retry_ms = 1000;
// Counts cache misses only; an answer from service_cache leaves it unchanged.
uint32_t sock_service_lookups;

namespace {

// One remembered answer. ent points at the name, proto and aliases of the same entry, so an entry
// must not be copied or moved once filled.
struct service_entry {
  char* name;
  char* proto;
  // False keeps a failed look-up too, so an unknown service is not asked for again.
  bool found;
  servent ent;
  char* aliases[1];
};
// get_service hands out pointers into this array, so entries are neither removed nor reused.
service_entry service_cache[64];
int service_used;

// Gives the port in host order, or -1. A port of -512 means 512 and skips the service; otherwise a
// known service wins over the port, and port 0 counts as not given.
int port_choice(const char* service, int port) {
  if (port < 0) return -port;
  if (service) {
    if (const servent* se = get_service(service, "tcp")) return ntohs(static_cast<uint16_t>(se->s_port));
  }
  if (port != 0) return port;
  Log_mesg(LOG_HERE, "ipc", 0, "Unknown service \"%s\" and port not specified", service ? service : "<NULL>");
  return -1;
}

// Waits up to timeout_s seconds (-1: no limit) for `events` on s: 1 ready,
// 0 timed out, -1 failed.
int wait_fd(int s, short events, int timeout_s, short* revents) {
  pollfd p{s, events, 0};
  int r = os_poll(&p, 1, timeout_s < 0 ? -1 : timeout_s * 1000);
  if (revents) *revents = p.revents;
  return r;
}

// Replaces socket s by a fresh one under the same number, after a refused
// connect left it unusable.
int renew_socket(int s) {
  // The new socket takes the address family of the old one, or IPv4 when that cannot be read.
  int domain = AF_INET;
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (os_getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) == 0) domain = ss.ss_family;
  int n = os_socket(domain, SOCK_STREAM);
  if (n < 0) return -1;
  // Carries over the close-on-exec setting but not the blocking mode, which the caller must set
  // again.
  int r = os_dup_to(n, s, os_get_cloexec(s) == 1);
  // The close may change errno, and the caller should see the result of the duplication.
  int e = errno;
  os_close(n);
  errno = e;
  return r < 0 ? -1 : 0;
}

// A new socket connected to addr; `socket_fail` is the message when no
// socket can be had. The socket or -1 (errno of the failure).
int connect_new(sockaddr_in* addr, uint32_t options, int timeout_s, int* timed_out, const char* socket_fail) {
  int s = os_socket(AF_INET, SOCK_STREAM);
  if (s < 0) {
    Log_mesg(LOG_HERE, "ipc", 0, socket_fail, errno);
    return -1;
  }
  if (sock_connect_timeout(s, reinterpret_cast<sockaddr*>(addr), sizeof *addr, options, timeout_s, timed_out) != 0) {
    int e = errno;
    os_close(s);
    errno = e;
    return -1;
  }
  return s;
}

}  // namespace

// The comparison is exact, so the same service in other letter case takes an entry of its own.
const servent* get_service(const char* name, const char* proto) {
  if (!name || !proto) return nullptr;
  for (int i = 0; i < service_used; i++) {
    service_entry& e = service_cache[i];
    if (std::strcmp(e.name, name) == 0 && std::strcmp(e.proto, proto) == 0) return e.found ? &e.ent : nullptr;
  }
  sock_service_lookups++;
  servent buf, *res = nullptr;
  char tmp[1024];
  // Not found gives 0 with res null, and a failure gives nonzero; both count as no such service.
  if (getservbyname_r(name, proto, &buf, tmp, sizeof tmp, &res) != 0) res = nullptr;
  if (service_used >= 64) {
    // Not kept: answer from a per-call copy of the last such look-up.
    static servent last;
    if (!res) return nullptr;
    last = *res;
    // These strings lie in tmp, which ends with this call, so only the port may outlive it. The
    // next look-up that finds the cache full overwrites the record.
    last.s_name = nullptr;
    last.s_aliases = nullptr;
    last.s_proto = nullptr;
    return &last;
  }
  service_entry& e = service_cache[service_used++];
  e.name = mal_strsave(name, MAL_STATIC, 0);
  e.proto = mal_strsave(proto, MAL_STATIC, 0);
  e.found = res != nullptr;
  if (res) {
    e.aliases[0] = nullptr;
    // Name and protocol point to the saved copies instead of tmp, and the alias list is empty.
    e.ent.s_name = e.name;
    e.ent.s_aliases = e.aliases;
    e.ent.s_port = res->s_port;
    e.ent.s_proto = e.proto;
  }
  return e.found ? &e.ent : nullptr;
}

// Changes only what a bit asks for and stops at the first failure. With both mode bits set,
// SOCK_OPT_NONBLOCK wins. The host name, retry and address reuse bits have no effect here.
int sock_set_options(int s, uint32_t bits) {
  if (bits & (SOCK_OPT_NONBLOCK | SOCK_OPT_BLOCKING)) {
    if (os_set_nonblock(s, (bits & SOCK_OPT_NONBLOCK) != 0) != 0) {
      Log_mesg(LOG_HERE, "ipc", 0, "ioctlsocket: error %d", errno);
      return -1;
    }
  }
  if (bits & SOCK_OPT_LINGER) {
    if (sock_linger(s, 5) != 0) return -1;
  }
  if (bits & SOCK_OPT_NODELAY) {
    int on = 1;
    if (os_setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return -1;
  }
  return 0;
}

// Must be called before bind to have an effect on it, as IpcSockListen does.
int sock_reuseaddr(int s) {
  int on = 1;
  if (os_setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "setsockopt SO_REUSEADDR: error %d", errno);
    return -1;
  }
  return 0;
}

// A negative value turns lingering off, and the 0xFFFF then has no meaning. With 0, a close drops
// unsent data and resets the connection.
int sock_linger(int s, int seconds) {
  linger l{};
  l.l_onoff = seconds >= 0 ? 1 : 0;
  l.l_linger = seconds >= 0 ? seconds : 0xFFFF;
  if (os_setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "setsockopt SO_LINGER: error %d", errno);
    return -1;
  }
  return 0;
}

void sock_inherit(int s, int on) { os_set_cloexec(s, !on); }

int sock_close(int s) { return os_close(s); }

// Works on the caller's socket and leaves it open on failure. With a time-out the socket is
// non-blocking during the connect, so that the wait can be limited; with -1 the connect itself
// blocks.
int sock_connect_timeout(int s, const sockaddr* addr, socklen_t len, uint32_t options, int timeout_s,
                         int* timed_out) {
  if (timeout_s != -1) os_set_nonblock(s, true);
  if (timed_out) *timed_out = 0;
  int tries = 0;
  int r, e;
  for (;;) {
    r = os_connect(s, addr, len);
    e = errno;
    if (r == 0 || e == EISCONN) break;
    // At most 11 retries, so 12 connects in all; at 1000 ms each the pauses add up to 11 seconds.
    if (e == ECONNREFUSED && (options & SOCK_OPT_RETRY) && tries < 11) {
      tries++;
      os_sleep_ms(sock_retry_ms);
      // A refused socket cannot connect again on Linux: a new one takes its number.
      if (renew_socket(s) != 0) return -1;
      // The replacement does not have the non-blocking mode set before the loop.
      if (timeout_s != -1) os_set_nonblock(s, true);
      continue;
    }
    break;
  }
  if (r != 0 && e != EISCONN) {
    // With a time-out, EINPROGRESS is the normal answer and leads to the wait below; without one,
    // any error is final.
    if (timeout_s == -1 || (e != EINPROGRESS && e != EAGAIN)) {
      errno = e;
      return -1;
    }
    short rev = 0;
    int k = wait_fd(s, POLLOUT, timeout_s, &rev);
    if (k == 0) {
      if (timed_out) *timed_out = 1;
      errno = ETIMEDOUT;
      return -1;
    }
    // A socket also becomes writable when its connect fails, so SO_ERROR has to tell success from
    // failure.
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    os_getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &sl);
    if (k < 0 || soerr != 0) {
      errno = soerr ? soerr : ECONNREFUSED;
      return -1;
    }
  }
  sock_set_options(s, options);
  // Ends the non-blocking mode used for the wait, unless the caller asked for it.
  if (timeout_s != -1 && !(options & SOCK_OPT_NONBLOCK)) os_set_nonblock(s, false);
  return 0;
}

// Uses the first IPv4 address only. The host buffer is rewritten before the connect, so it may
// have changed even when -1 comes back.
int sock_connect(char* host, size_t hostsize, const char* service, int port, uint32_t options, int timeout_s,
                 int* timed_out) {
  if (timed_out) *timed_out = 0;
  if (!host) return -1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = (options & SOCK_OPT_HOSTNAME) ? AI_CANONNAME : 0;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &res);
  if (rc != 0 || !res) {
    Log_mesg(LOG_HERE, "ipc", 0, "gethostbyname( %s ) failed: error %d\n", host, rc);
    errno = OS_EHOSTNOTFOUND;
    return -1;
  }
  sockaddr_in addr;
  std::memcpy(&addr, res->ai_addr, sizeof addr);
  if ((options & SOCK_OPT_HOSTNAME) && res->ai_canonname && hostsize > 0) {
    std::snprintf(host, hostsize, "%s", res->ai_canonname);
    // Leaves the short name: "node7.lab" becomes "node7".
    if (char* dot = std::strchr(host, '.')) *dot = 0;
  }
  freeaddrinfo(res);
  int p = port_choice(service, port);
  if (p < 0) return -1;
  addr.sin_port = htons(static_cast<uint16_t>(p));
  return connect_new(&addr, options, timeout_s, timed_out, "Create Tcp socket( ) failed: error %d");
}

int ListenUnique(int, char* host, size_t hostsize, uint16_t* port) {
  int s = os_socket(AF_INET, SOCK_STREAM);
  if (s < 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "socket() failed: error %d", errno);
    return -1;
  }
  // Only programs of this machine connect back: loopback is enough, and no
  // other host can take the place of the started program.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const char* what = nullptr;
  socklen_t len = sizeof a;
  // The port is still 0, so bind picks a free one. Only after that can getsockname tell which, and
  // it must do so before the port is handed out.
  if (os_bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    what = "bind() failed: error %d";
  else if (os_getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    what = "getsockname() failed: error %d";
  else if (os_listen(s, 1) != 0)
    what = "listen() failed: error %d";
  // The chain stops at the first failing call, so errno still belongs to the message chosen.
  if (what) {
    Log_mesg(LOG_HERE, "ipc", 0, what, errno);
    os_close(s);
    return -1;
  }
  if (host && hostsize) std::snprintf(host, hostsize, "127.0.0.1");
  if (port) *port = a.sin_port;
  return s;
}

// The counterpart of ListenUnique: port_value must be the port as that function gave it. A
// time-out shows only as errno ETIMEDOUT.
int ConnectUniqueSocket(const char* host, uint16_t port_value, uint32_t options, int timeout_s) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &res);
  if (rc != 0 || !res) {
    Log_mesg(LOG_HERE, "ipc", 0, "gethostbyname for address '%s': error %d", host ? host : "", rc);
    return -1;
  }
  sockaddr_in addr;
  std::memcpy(&addr, res->ai_addr, sizeof addr);
  freeaddrinfo(res);
  addr.sin_port = port_value;  // travels in network order, unchanged
  return connect_new(&addr, options, timeout_s, nullptr, "socket() for ConnectUniqueSocket failed, error %d");
}

int SockAccept(int s, uint32_t options) {
  int a = os_accept(s, 0);
  if (a < 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "accept() failed: error %d", errno);
    return -1;
  }
  sock_set_options(a, options);
  return a;
}

// Sends all n bytes or returns -1. The time-out limits each wait for room, not the whole call: of
// 10 bytes, 6 may go at once and 4 after a wait. *timed_out is written only on a time-out, so the
// caller must clear it first.
int32_t SockSend(int s, const void* buf, int32_t n, int timeout_s, int* timed_out) {
  const char* p = static_cast<const char*>(buf);
  int32_t done = 0;
  while (done < n) {
    // MSG_DONTWAIT keeps the send from blocking even on a blocking socket, so that the wait below
    // applies the time-out. MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal.
    ssize_t w = os_send(s, p + done, static_cast<size_t>(n - done), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w >= 0) {
      done += static_cast<int32_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // A peer that has gone away is reported to the caller but not logged.
      if (errno != EPIPE) Log_mesg(LOG_HERE, "IPC", 0, "WriteFile() failed, error %d\n", errno);
      return -1;
    }
    int k = wait_fd(s, POLLOUT, timeout_s, nullptr);
    if (k == 0) {
      Log_mesg(LOG_HERE, "ipc", 0, "SockSend: timeout after %d seconds.", timeout_s);
      // The caller still holds this number: shut the socket down rather
      // than close it, so the number cannot name another file meanwhile.
      os_shutdown(s, SHUT_RDWR);
      if (timed_out) *timed_out = 1;
      errno = ETIMEDOUT;
      return -1;
    }
    if (k < 0) {
      Log_mesg(LOG_HERE, "IPC", 0, "GetOverlappedResult() for write failed, error %d\n", errno);
      return -1;
    }
  }
  return done;
}

// Returns n once the buffer is full, else -1; bytes read before a failure are not reported, so the
// stream cannot be resumed at a known place. Each arriving piece starts the time-out afresh.
int32_t SockRecv(int s, void* buf, int32_t n, int timeout_s, int* timed_out) {
  if (timed_out) *timed_out = 0;
  if (n < 1) return 0;
  char* p = static_cast<char*>(buf);
  int32_t got = 0;
  while (got < n) {
    if (timeout_s != -1) {
      int k = wait_fd(s, POLLIN, timeout_s, nullptr);
      if (k == 0) {
        if (timed_out) *timed_out = 1;
        return -1;
      }
      if (k < 0) {
        Log_mesg(LOG_HERE, "ipc", 0, "SockRecv: select failed (error %d)", errno);
        return -1;
      }
    }
    ssize_t r = os_recv(s, p + got, static_cast<size_t>(n - got), 0);
    if (r < 1) {
      // An end of stream returns 0 and sets no errno, so it is logged as error 0; it counts as a
      // failure because bytes are still due.
      Log_mesg(LOG_HERE, "ipc", 0, "SockRecv: recv failed (error %d)", r == 0 ? 0 : errno);
      return -1;
    }
    got += static_cast<int32_t>(r);
  }
  return n;
}

int IpcSockListen(const char* service, int port, uint32_t options) {
  int s = os_socket(AF_INET, SOCK_STREAM);
  if (s < 0) return -1;
  int p = port_choice(service, port);
  // Address reuse has to be set before the bind below.
  if (p < 0 || ((options & SOCK_OPT_REUSEADDR) && sock_reuseaddr(s) != 0)) {
    os_close(s);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(p));
  // Every address, unless the installation names the one to listen on.
  const char* only = al_getenv("ZRE_LISTEN_ADDRESS");
  // A valid address replaces INADDR_ANY in a; an unset or empty variable leaves it.
  if (only && *only && inet_pton(AF_INET, only, &a.sin_addr) != 1) {
    Log_mesg(LOG_HERE, "ipc", 0, "ZRE_LISTEN_ADDRESS '%s' is not an IPv4 address", only);
    os_close(s);
    errno = EINVAL;
    return -1;
  }
  if (os_bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // Logging and closing may change errno, which the caller needs to learn why the bind failed.
    int e = errno;
    Log_mesg(LOG_HERE, "ipc", 0, "TCP bind() to port %d failed, error %d", p, e);
    os_close(s);
    errno = e;
    return -1;
  }
  if (os_listen(s, 10) != 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "TCP listen() failed, error %d", errno);
    os_close(s);
    return -1;
  }
  sock_set_options(s, options & ~SOCK_OPT_REUSEADDR);
  return s;
}

// The zeroed record starts idle and without a callback. The caller ends it with
// IpcSockServerClose.
sock_server* IpcSockServerCreate(const char* service, int port, uint32_t options) {
  int s = IpcSockListen(service, port, options);
  if (s < 0) return nullptr;
  auto* r = static_cast<sock_server*>(mal_alloc(sizeof(sock_server), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!r) {
    os_close(s);
    return nullptr;
  }
  // Accepts are tried without blocking; readiness of the listener is the event.
  os_set_nonblock(s, true);
  r->listen_fd = s;
  // 0 is a valid descriptor, so the zeroed field cannot stand for no connection.
  r->accept_fd = -1;
  return r;
}

// The callback is stored before the listener is registered, so a dispatch finds it in place. The
// record travels as an integer and must outlive the registration.
void IpcSockServerAddInput(sock_server* rec, void (*cb)(sock_server*, intptr_t), intptr_t user) {
  rec->callback = cb;
  rec->user = user;
  IpcAddObject(rec->listen_fd, IpcSockAcceptStart, IpcSockServerDispatch, reinterpret_cast<intptr_t>(rec));
}

// The listener and a connection not yet taken stay open.
void IpcSockServerRemoveInput(sock_server* rec) { IpcRemoveObject(rec->listen_fd); }

int IpcSockServerClose(sock_server* rec) {
  if (!rec) return -1;
  // The listener leaves the multiplexer before its number is closed, as the number may soon name
  // another file.
  IpcRemoveObject(rec->listen_fd);
  if (rec->accept_fd >= 0) os_close(rec->accept_fd);
  int r = os_close(rec->listen_fd);
  mal_free(rec);
  return r;
}

// Makes one accept attempt and returns 1 when a connection is waiting in the record. In state 2 it
// accepts nothing, so a connection not yet taken is not overwritten.
int IpcSockAcceptStart(intptr_t, intptr_t h) {
  auto* rec = reinterpret_cast<sock_server*>(h);
  if (rec->state == 0 || rec->state == 1) {
    int a = os_accept(rec->listen_fd, 0);
    if (a >= 0) {
      rec->accept_fd = a;
      rec->state = 2;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      // These errors only mean that there is no connection now; the state stays pending and the
      // next call tries again.
      rec->state = 1;
    } else {
      Log_mesg(LOG_HERE, "ipc", 0, "IpcSockAcceptStart: AcceptEx() failed, error %d\n", errno);
      rec->state = 0;
    }
  }
  return rec->state == 2;
}

// Takes the waiting connection, or blocks without limit until one comes. The caller then owns the
// socket.
int IpcSockAccept(sock_server* rec, uint32_t options) {
  IpcSockAcceptStart(rec->listen_fd, reinterpret_cast<intptr_t>(rec));
  if (rec->state == 1) {
    // Wait for the pending accept, as the overlapped result would.
    while (rec->state == 1) {
      if (wait_fd(rec->listen_fd, POLLIN, -1, nullptr) < 0) {
        Log_mesg(LOG_HERE, "ipc", 0, "IpcSockAccept: GetOverlappedResult() failed, error %d\n", errno);
        rec->state = 0;
        return -1;
      }
      // The client may have gone between the wait and this accept, which leaves state 1 and waits
      // again.
      IpcSockAcceptStart(rec->listen_fd, reinterpret_cast<intptr_t>(rec));
    }
  }
  if (rec->state != 2) return -1;
  int a = rec->accept_fd;
  // Emptying the record before returning keeps IpcSockServerClose from closing the caller's socket
  // and lets the next accept start.
  rec->accept_fd = -1;
  rec->state = 0;
  os_set_nonblock(a, false);  // accepted sockets may inherit the listener's mode
  sock_set_options(a, options);
  return a;
}

// Passes on the news but not the socket: the connection stays in the record, and no other is
// accepted, until IpcSockAccept takes it.
void IpcSockServerDispatch(intptr_t, intptr_t h) {
  auto* rec = reinterpret_cast<sock_server*>(h);
  if (rec->callback) rec->callback(rec, rec->user);
}
