// Socket helpers of the Linux layer: private socket directories, Unix-domain
// datagram and stream sockets with kernel-checked peer credentials, loopback
// TCP, and the one counted poll that every wait of the run time goes through.
//
// All descriptors are made close-on-exec. Functions return a descriptor or 0,
// and -1 with errno set on failure; none of them logs. Every call can be made
// to fail by the "socket" fault switch (os_fault.h), os_poll by "poll"; the
// helpers built of several calls count each call they make.
#pragma once

#include <csignal>

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The temporary directory: $TMPDIR when it is an absolute path, else "/tmp".
std::string os_tmp_dir();

// Makes sure `path` is a directory owned by the effective user with exactly
// `mode` (created when missing). A symbolic link, a foreign owner or a file
// that is not a directory gives -1 with EPERM/ENOTDIR: nobody else may place
// sockets where ours are looked for.
int os_private_dir(const char* path, mode_t mode);

// Fills a Unix-domain address; -1 with ENAMETOOLONG when the path does not fit.
int os_unix_addr(sockaddr_un* addr, socklen_t* len, const char* path);

// A non-blocking datagram socket bound at `path` (a stale file there is
// removed first), receiving its senders' credentials (SO_PASSCRED).
int os_unix_dgram_bind(const char* path);

// Sends one datagram to the socket at `path` from `fd` (an unbound datagram
// socket), passing descriptor `pass_fd` along when it is >= 0. The kernel
// attaches the sender's credentials. Returns the bytes sent or -1.
ssize_t os_unix_dgram_send(int fd, const char* path, const void* data, size_t n, int pass_fd);

// Result of os_unix_dgram_recv.
struct os_dgram {
  ssize_t len;      // bytes received, -1 on failure (EAGAIN when none)
  bool truncated;   // the datagram was larger than the buffer
  bool has_cred;    // cred is valid
  ucred cred;       // sender's pid, uid and gid as the kernel saw them
  int fd;           // a descriptor passed along, or -1 (owned by the caller)
};

// Receives one datagram without blocking. Descriptors beyond the first that
// arrive are closed, so none leaks.
os_dgram os_unix_dgram_recv(int fd, void* buf, size_t n);

// Stream sockets: listen at `path` (stale file removed), connect to it.
int os_unix_listen(const char* path, int backlog);
int os_unix_connect(const char* path);

// Descriptors over a connected Unix-domain stream socket: one byte `tag`
// with up to four descriptors (n may be 0). The receive blocks for its byte
// and gives the descriptors that came with it (close-on-exec); it returns
// the count of descriptors, or -1 (errno; 0 when the peer closed first).
int os_unix_send_fds(int fd, char tag, const int* fds, int n);
int os_unix_recv_fds(int fd, char* tag, int* fds, int max);

// The credentials of a connected Unix-domain peer (SO_PEERCRED).
int os_peer_cred(int fd, ucred* cred);

// Loopback and named-host TCP: a listener on `port` (0: any; the chosen port
// is stored in *bound_port), and a blocking connect to host:port.
int os_tcp_listen(const char* host, uint16_t port, int backlog, uint16_t* bound_port);
int os_tcp_connect(const char* host, uint16_t port);

// The plain socket calls. os_socket adds SOCK_CLOEXEC to `type`; os_accept
// adds it to `flags` (accept4). connect, accept, send and recv retry EINTR.
int os_socket(int domain, int type, int protocol = 0);
int os_socketpair(int domain, int type, int sv[2]);
int os_bind(int fd, const sockaddr* addr, socklen_t len);
int os_listen(int fd, int backlog);
int os_accept(int fd, int flags);
int os_connect(int fd, const sockaddr* addr, socklen_t len);
ssize_t os_send(int fd, const void* buf, size_t n, int flags);
ssize_t os_recv(int fd, void* buf, size_t n, int flags);
int os_shutdown(int fd, int how);
int os_getsockname(int fd, sockaddr* addr, socklen_t* len);
int os_setsockopt(int fd, int level, int name, const void* value, socklen_t len);
int os_getsockopt(int fd, int level, int name, void* value, socklen_t* len);

// O_NONBLOCK on or off (a descriptor flag: the "fd" switch).
int os_set_nonblock(int fd, bool on);

// poll() with EINTR retried against the remaining time. Every call counts in
// os_poll_calls, so tests can prove that a path made no system wait.
int os_poll(pollfd* fds, nfds_t n, int timeout_ms);
extern uint64_t os_poll_calls;
// Set from a signal handler when the process is to stop: a poll that the
// signal interrupts then returns 0 at once instead of waiting on, so that
// the stop is seen within the wait.
extern volatile sig_atomic_t os_stop_requested;

// Milliseconds of the monotonic clock.
int64_t os_monotonic_ms();
// Sleeps `ms` milliseconds; a signal does not cut the sleep short.
void os_sleep_ms(int ms);
