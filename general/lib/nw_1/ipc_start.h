// Starting a server program and waiting for it to connect back: shared by
// the socket start and the pipe start. The child is watched through a pidfd
// in the same poll as the listener, so one that ends before it connects
// fails the start instead of hanging it, and only the started child itself
// is taken as the connection.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts `program` with `args` (args[0] is the descriptive name). Start
// mode 2 puts the child on the system's own window station. The child runs
// detached (new session, standard input and output on /dev/null). Returns the
// pid, -1 on failure (errno); *pidfd gets a pidfd or -1.
pid_t ipc_spawn_server(const char* program, const std::vector<std::string>& args, int mode, int* pidfd);

// Collects the servers started here that have ended (called by every start
// and by the connection close).
void ipc_reap_servers();

// Waits on `listen_fd` until the child `pid` connects; other peers are
// refused and closed. Returns the accepted descriptor, -1 on a failure,
// -2 when the child ended first (it is reaped).
int ipc_accept_child(int listen_fd, pid_t pid, int pidfd);

// The process that owns the local end of a connected loopback TCP socket's
// peer is `pid` (looked up through /proc). Unix-domain sockets are checked
// with SO_PEERCRED.
bool ipc_peer_is(int fd, pid_t pid);
