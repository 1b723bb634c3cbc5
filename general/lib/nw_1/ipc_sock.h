// TCP sockets of the connection library: connects with a time-out and
// retries, the unique socket a starter listens on for the program it starts,
// options, a per-run service cache, send and receive with time-outs, and the
// socket server whose accepts are collected by the I/O multiplexer so that
// accepting never blocks the run time.
//
// A socket is a descriptor, made close-on-exec (not inheritable) unless
// sock_inherit says otherwise. A send time-out does not close the socket,
// whose number the caller still holds: it is shut down and reads and writes
// on it fail from then on.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  SOCK_OPT_HOSTNAME = 0x1,   // replace the host by its official name
  SOCK_OPT_RETRY = 0x2,      // retry a refused connect
  SOCK_OPT_LINGER = 0x4,     // linger 5 seconds
  SOCK_OPT_NODELAY = 0x8,
  SOCK_OPT_BLOCKING = 0x10,
  SOCK_OPT_NONBLOCK = 0x20,
  SOCK_OPT_REUSEADDR = 0x40,
};

// host is in/out (SOCK_OPT_HOSTNAME writes the official name, cut at its
// first '.', back into it; it must hold hostsize bytes). A negative port is
// taken literally; else the service's port, else the port. time-out in
// seconds, -1 none. The connected socket or -1.
int sock_connect(char* host, size_t hostsize, const char* service, int port, uint32_t options, int timeout_s,
                 int* timed_out);
int sock_connect_timeout(int s, const sockaddr* addr, socklen_t len, uint32_t options, int timeout_s,
                         int* timed_out);
// A listener on a free loopback port for a program started here. host gets
// the address the program connects back to, port the port field as it
// stands in the address (network order).
int ListenUnique(int ignored, char* host, size_t hostsize, uint16_t* port);
int ConnectUniqueSocket(const char* host, uint16_t port_value, uint32_t options, int timeout_s);
int SockAccept(int s, uint32_t options);
int sock_set_options(int s, uint32_t bits);
int sock_reuseaddr(int s);
int sock_linger(int s, int seconds);
void sock_inherit(int s, int on);
int sock_close(int s);
// The cached service record (port in network order), or null.
const servent* get_service(const char* name, const char* proto);
// For tests: how many times the system was asked for a service.
extern uint32_t sock_service_lookups;

int32_t SockSend(int s, const void* buf, int32_t n, int timeout_s, int* timed_out);
int32_t SockRecv(int s, void* buf, int32_t n, int timeout_s, int* timed_out);

int IpcSockListen(const char* service, int port, uint32_t options);

struct sock_server {
  int listen_fd;
  intptr_t user;
  void (*callback)(sock_server* rec, intptr_t user);
  int accept_fd;  // the connection accepted and not yet taken, or -1
  int state;      // 0 idle, 1 accept pending, 2 accepted and not yet taken
};

sock_server* IpcSockServerCreate(const char* service, int port, uint32_t options);
void IpcSockServerAddInput(sock_server* rec, void (*cb)(sock_server*, intptr_t), intptr_t user);
void IpcSockServerRemoveInput(sock_server* rec);
int IpcSockServerClose(sock_server* rec);
int IpcSockAcceptStart(intptr_t handle, intptr_t rec);
int IpcSockAccept(sock_server* rec, uint32_t options);
void IpcSockServerDispatch(intptr_t handle, intptr_t rec);

// Milliseconds between refused connects (1000; tests shorten it).
extern int sock_retry_ms;
