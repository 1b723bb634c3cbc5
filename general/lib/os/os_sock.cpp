// Socket helpers of the Linux layer.
#include "general/lib/os/os_sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "general/lib/os/os_fault.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_path.h"

// Wraps the Linux socket, poll and clock calls so that a caller gets a result or -1 with errno,
// and tests can make the calls fail. Each thin wrapper asks os_fault first and then enters the
// kernel. The helpers for Unix-domain and TCP sockets are built from these wrappers, so a switch
// can hit them at an inner step, after which they close what they opened and restore the errno of
// the step that failed. Descriptors travel as SCM_RIGHTS control messages beside the data. os_poll
// shares two globals with the rest of the process: the call counter and the stop flag.
uint64_t os_poll_calls = 0;

int os_socket(int domain, int type, int protocol) {
  if (os_fault(OS_FAULT_SOCK)) return -1;
  return ::socket(domain, type | SOCK_CLOEXEC, protocol);
}

int os_socketpair(int domain, int type, int sv[2]) {
  if (os_fault(OS_FAULT_SOCK)) return -1;
  return ::socketpair(domain, type | SOCK_CLOEXEC, 0, sv);
}

int os_bind(int fd, const sockaddr* addr, socklen_t len) {
  return os_fault(OS_FAULT_SOCK, fd) ? -1 : ::bind(fd, addr, len);
}

int os_listen(int fd, int backlog) { return os_fault(OS_FAULT_SOCK, fd) ? -1 : ::listen(fd, backlog); }

// The peer's address is not asked for; on a Unix-domain connection os_peer_cred tells who
// connected. Besides the added close-on-exec flag, SOCK_NONBLOCK may be passed in flags for the
// new descriptor.
int os_accept(int fd, int flags) {
  if (os_fault(OS_FAULT_SOCK, fd)) return -1;
  int a;
  do a = ::accept4(fd, nullptr, nullptr, flags | SOCK_CLOEXEC);
  while (a < 0 && errno == EINTR);
  return a;
}

int os_connect(int fd, const sockaddr* addr, socklen_t len) {
  if (os_fault(OS_FAULT_SOCK, fd)) return -1;
  int r;
  do r = ::connect(fd, addr, len);
  while (r < 0 && errno == EINTR);
  return r;
}

// May send fewer than n bytes on a stream, and the caller must send the rest. The flags go through
// unchanged, so a caller that wants EPIPE without a SIGPIPE passes MSG_NOSIGNAL itself.
ssize_t os_send(int fd, const void* buf, size_t n, int flags) {
  if (os_fault(OS_FAULT_SOCK, fd)) return -1;
  ssize_t r;
  do r = ::send(fd, buf, n, flags);
  while (r < 0 && errno == EINTR);
  return r;
}

// On a stream, 0 for a nonzero n means that the peer has ended its side; it is not an error and
// errno is not set for it.
ssize_t os_recv(int fd, void* buf, size_t n, int flags) {
  if (os_fault(OS_FAULT_SOCK, fd)) return -1;
  ssize_t r;
  do r = ::recv(fd, buf, n, flags);
  while (r < 0 && errno == EINTR);
  return r;
}

int os_shutdown(int fd, int how) { return os_fault(OS_FAULT_SOCK, fd) ? -1 : ::shutdown(fd, how); }

int os_getsockname(int fd, sockaddr* addr, socklen_t* len) {
  return os_fault(OS_FAULT_SOCK, fd) ? -1 : ::getsockname(fd, addr, len);
}

int os_setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
  return os_fault(OS_FAULT_SOCK, fd) ? -1 : ::setsockopt(fd, level, name, value, len);
}

int os_getsockopt(int fd, int level, int name, void* value, socklen_t* len) {
  return os_fault(OS_FAULT_SOCK, fd) ? -1 : ::getsockopt(fd, level, name, value, len);
}

// Closes fd after a failure, keeping the failure's errno; -1.
static int close_fail(int fd) {
  // os_close may change errno, so the cause is saved before it and put back after it.
  int e = errno;
  os_close(fd);
  errno = e;
  return -1;
}

std::string os_tmp_dir() {
  const char* t = std::getenv("TMPDIR");
  // A relative TMPDIR would name a different place after a change of directory, so it counts as
  // unset, as does an empty one.
  if (t && t[0] == '/') return t;
  return "/tmp";
}

int os_private_dir(const char* path, mode_t mode) {
  // EEXIST is no failure here: whatever already has the name is judged by the checks below, just
  // like a fresh directory.
  if (os_mkdir(path, mode) != 0 && errno != EEXIST) return -1;
  struct stat st;
  // lstat does not follow a symbolic link, so a link to a directory shows up as a link and is
  // refused as ENOTDIR.
  if (os_lstat(path, &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  // The owner is compared before the mode is touched, so a foreign directory is refused with EPERM
  // and not changed.
  if (st.st_uid != ::geteuid()) {
    errno = EPERM;
    return -1;
  }
  // mkdir is subject to the umask; the mode must be exact either way.
  if ((st.st_mode & 07777) != mode && os_chmod(path, mode) != 0) return -1;
  return 0;
}

// The bound n >= sizeof sun_path keeps room for the closing NUL: with Linux's 108 bytes the
// longest path is 107 characters. An empty path gets the same ENAMETOOLONG. The length covers the
// family field, the path and the NUL, so "/tmp/a" gives 2 + 6 + 1 = 9. On failure neither *addr
// nor *len is written.
int os_unix_addr(sockaddr_un* addr, socklen_t* len, const char* path) {
  size_t n = std::strlen(path);
  if (n == 0 || n >= sizeof addr->sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path, n + 1);
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
  return 0;
}

// Common first half of os_unix_dgram_bind and os_unix_listen. The type may carry SOCK_NONBLOCK,
// which os_socket passes on. The address is built first, so a path that does not fit opens no
// socket and removes no file.
static int unix_bound(int type, const char* path) {
  sockaddr_un addr;
  socklen_t len;
  if (os_unix_addr(&addr, &len, path) != 0) return -1;
  int fd = os_socket(AF_UNIX, type);
  if (fd < 0) return -1;
  // bind fails with EADDRINUSE when the name exists, even if its former owner is gone. The result
  // is ignored because a missing file is the normal case, and a file that could not be removed
  // makes the bind fail.
  os_unlink(path);
  // This call has made no file yet, so closing is enough here; failures after the bind go through
  // unbind_fail.
  if (os_bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return close_fail(fd);
  return fd;
}

// Gives up a bound socket: closes it and removes its file, keeping errno.
static int unbind_fail(int fd, const char* path) {
  int e = errno;
  os_close(fd);
  os_unlink(path);
  errno = e;
  return -1;
}

int os_unix_dgram_bind(const char* path) {
  int fd = unix_bound(SOCK_DGRAM | SOCK_NONBLOCK, path);
  if (fd < 0) return -1;
  int on = 1;
  if (os_setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return unbind_fail(fd, path);
  return fd;
}

// Returns through sendmsg so that data and descriptor leave as one datagram. The caller keeps
// pass_fd and still has to close it, since the receiver gets a duplicate.
ssize_t os_unix_dgram_send(int fd, const char* path, const void* data, size_t n, int pass_fd) {
  if (os_fault(OS_FAULT_SOCK, fd)) return -1;
  sockaddr_un addr;
  socklen_t len;
  if (os_unix_addr(&addr, &len, path) != 0) return -1;
  iovec iov{const_cast<void*>(data), n};
  // CMSG_FIRSTHDR treats the start of this buffer as a cmsghdr, hence the alignment. CMSG_SPACE
  // includes the header and padding.
  alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_name = &addr;
  msg.msg_namelen = len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Without a descriptor the control pointer stays null and its length 0, so a plain datagram goes
  // out. With one, cmsg_len holds the exact size and msg_controllen the padded one: 20 and 24
  // bytes on a 64-bit system.
  if (pass_fd >= 0) {
    std::memset(ctl, 0, sizeof ctl);
    msg.msg_control = ctl;
    msg.msg_controllen = sizeof ctl;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
  }
  ssize_t r;
  do r = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
  while (r < 0 && errno == EINTR);
  return r;
}

os_dgram os_unix_dgram_recv(int fd, void* buf, size_t n) {
  os_dgram d{};
  // The zeroed struct would name descriptor 0, which is a valid one, so "none" has to be set by
  // hand before the first return.
  d.fd = -1;
  if (os_fault(OS_FAULT_SOCK, fd)) {
    d.len = -1;
    return d;
  }
  iovec iov{buf, n};
  // Room for our credentials and a few descriptors, which we then close.
  alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(4 * sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = ctl;
  msg.msg_controllen = sizeof ctl;
  do d.len = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  while (d.len < 0 && errno == EINTR);
  // Only a negative length is a failure; 0 is an empty datagram, which may still carry credentials
  // or a descriptor.
  if (d.len < 0) return d;
  d.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      std::memcpy(&d.cred, CMSG_DATA(c), sizeof(ucred));
      d.has_cred = true;
    } else if (c->cmsg_type == SCM_RIGHTS) {
      // The payload size gives the count: two descriptors on a 64-bit system make cmsg_len 16 + 8
      // = 24, and (24 - 16) / 4 = 2.
      size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < k; i++) {
        int f;
        std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        // The kernel has already installed the received descriptors in this process, so those not
        // handed to the caller must be closed here or they would stay open.
        if (d.fd < 0)
          d.fd = f;
        else
          os_close(f);
      }
    }
  }
  if (msg.msg_flags & MSG_CTRUNC) {
    // Descriptors may have been dropped by the kernel; what we hold is valid.
  }
  return d;
}

// Sends the tag and the descriptors in one sendmsg, so they arrive together. The bound of four
// matches the control buffers here and in os_unix_recv_fds. The caller keeps its own descriptors.
int os_unix_send_fds(int fd, char tag, const int* fds, int n) {
  if (os_fault(OS_FAULT_SOCK, fd)) return -1;
  if (n < 0 || n > 4) {
    errno = EINVAL;
    return -1;
  }
  iovec iov{&tag, 1};
  alignas(cmsghdr) char ctl[CMSG_SPACE(4 * sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (n > 0) {
    std::memset(ctl, 0, sizeof ctl);
    msg.msg_control = ctl;
    // Sized for n descriptors, not for the whole buffer, so that the control data ends with the
    // one message built here.
    msg.msg_controllen = CMSG_SPACE(static_cast<size_t>(n) * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(static_cast<size_t>(n) * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds, static_cast<size_t>(n) * sizeof(int));
  }
  ssize_t r;
  do r = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
  while (r < 0 && errno == EINTR);
  return r == 1 ? 0 : -1;
}

// Reads exactly one byte, so a later tag on the stream stays queued for the next call. Descriptors
// beyond max are closed, and a return of 0 is a success: a tag came with no descriptor.
int os_unix_recv_fds(int fd, char* tag, int* fds, int max) {
  if (os_fault(OS_FAULT_SOCK, fd)) return -1;
  iovec iov{tag, 1};
  alignas(cmsghdr) char ctl[CMSG_SPACE(4 * sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = ctl;
  msg.msg_controllen = sizeof ctl;
  ssize_t r;
  do r = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
  while (r < 0 && errno == EINTR);
  if (r <= 0) {
    // End of stream leaves errno as it was, so it is cleared to let the caller tell a closed peer
    // from an error.
    if (r == 0) errno = 0;
    return -1;
  }
  int got = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < k; i++) {
      int f;
      std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (got < max)
        fds[got++] = f;
      else
        os_close(f);
    }
  }
  return got;
}

int os_unix_listen(const char* path, int backlog) {
  int fd = unix_bound(SOCK_STREAM, path);
  if (fd < 0) return -1;
  // The socket file exists by now, so a failure must remove it as well as close the descriptor.
  if (os_listen(fd, backlog) != 0) return unbind_fail(fd, path);
  return fd;
}

int os_unix_connect(const char* path) {
  sockaddr_un addr;
  socklen_t len;
  if (os_unix_addr(&addr, &len, path) != 0) return -1;
  int fd = os_socket(AF_UNIX, SOCK_STREAM);
  if (fd < 0) return -1;
  if (os_connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return close_fail(fd);
  return fd;
}

int os_peer_cred(int fd, ucred* cred) {
  socklen_t len = sizeof *cred;
  return os_getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len);
}

// Resolves host (null: loopback) to its first IPv4 or IPv6 address.
static addrinfo* resolve(const char* host, uint16_t port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  char svc[8];
  std::snprintf(svc, sizeof svc, "%u", port);
  addrinfo* res = nullptr;
  // A null host is replaced before the lookup, so a listener without a host binds to loopback and
  // not to the wildcard address.
  int rc = ::getaddrinfo(host ? host : "127.0.0.1", svc, &hints, &res);
  if (rc != 0) {
    // getaddrinfo reports its own codes, and errno is meaningful just for EAI_SYSTEM; the others
    // become EHOSTUNREACH.
    errno = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
    return nullptr;
  }
  return res;
}

// Tries just the first address that resolve gives, unlike os_tcp_connect. The cause of a failure
// is held in e across the close and freeaddrinfo, either of which may change errno.
int os_tcp_listen(const char* host, uint16_t port, int backlog, uint16_t* bound_port) {
  addrinfo* res = resolve(host, port, true);
  if (!res) return -1;
  int fd = os_socket(res->ai_family, SOCK_STREAM);
  int e = errno;
  if (fd >= 0) {
    int on = 1;
    // Must precede the bind to have effect: it lets a restarted server take its port while old
    // connections linger. The result is ignored, as a listener without the option still works.
    os_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (os_bind(fd, res->ai_addr, res->ai_addrlen) != 0 || os_listen(fd, backlog) != 0) {
      e = errno;
      os_close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  if (fd < 0) {
    errno = e;
    return -1;
  }
  // With port 0 the kernel picks the port at the bind, so it can be read back only now. If that
  // fails, the listener is closed, because the caller could not learn where it listens.
  if (bound_port) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (os_getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return close_fail(fd);
    *bound_port = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                           : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  return fd;
}

// Tries the resolved addresses in order and keeps the first that connects. If none does, errno is
// that of the last attempt, not the first.
int os_tcp_connect(const char* host, uint16_t port) {
  addrinfo* res = resolve(host, port, false);
  if (!res) return -1;
  int fd = -1, e = ECONNREFUSED;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = os_socket(a->ai_family, SOCK_STREAM);
    if (fd < 0) {
      e = errno;
      continue;
    }
    if (os_connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    e = errno;
    os_close(fd);
    // Marks the attempt as failed; after the loop a descriptor of 0 or more therefore means a live
    // connection.
    fd = -1;
  }
  ::freeaddrinfo(res);
  if (fd < 0) errno = e;
  return fd;
}

int os_set_nonblock(int fd, bool on) {
  if (os_fault(OS_FAULT_FD, fd)) return -1;
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and one bit
  // is changed in them.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) return -1;
  fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, fl);
}

int64_t os_monotonic_ms() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Fractions of a millisecond are cut off: 5 s and 250,999,999 ns give 5250.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void os_sleep_ms(int ms) {
  if (ms <= 0) return;
  // 1500 ms becomes 1 s and 500,000,000 ns; the nanosecond part has to stay below one second.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep writes the unslept time back into ts, so a retry after a signal sleeps just the
  // rest.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

volatile sig_atomic_t os_stop_requested;

int os_poll(pollfd* fds, nfds_t n, int timeout_ms) {
  // Counted before the fault check and outside the loop: a faulted call counts as one, and retries
  // after signals add nothing.
  os_poll_calls++;
  if (os_fault(OS_FAULT_POLL)) return -1;
  // A deadline is needed only for a positive timeout; 0 returns at once and a negative one waits
  // without limit.
  int64_t end = timeout_ms > 0 ? os_monotonic_ms() + timeout_ms : 0;
  for (;;) {
    int r = ::poll(fds, n, timeout_ms);
    if (r >= 0 || errno != EINTR) return r;
    // Looks like a timeout to the caller, which has to read os_stop_requested to tell the two
    // apart.
    if (os_stop_requested) return 0;
    if (timeout_ms > 0) {
      // With a 1000 ms timeout begun at 5000, a signal at 5300 leaves 6000 - 5300 = 700. Once the
      // deadline has passed, the timeout becomes 0, for one last look without a wait.
      int64_t left = end - os_monotonic_ms();
      timeout_ms = left > 0 ? static_cast<int>(left) : 0;
    }
  }
}
