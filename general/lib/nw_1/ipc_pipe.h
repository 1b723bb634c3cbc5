// Names of the local pipes between a starter and the servers it starts.
#pragma once

#include <cstdint>
#include <string>

struct ipc_conn;

// The socket path of pipe `number` of the run time `starter_pid`:
// "<private socket directory>/VeskX%x.%03d".
std::string ipc_pipe_name(int32_t starter_pid, int number);

// The data path of a connected local pipe. A Unix-domain socket costs about
// twice a kernel pipe a round trip (a socket buffer is made and freed for
// every write), so once the two sides have met at the named socket and
// checked each other, the starter makes one pipe of each direction and
// sends the program its two ends over the socket, which both then close.
// One byte tells the program which: 'P' with the two descriptors, or 'S'
// without any when no pipe could be made, and the socket stays the
// connection. The record keeps the peer's pid and uid from the socket.
//
// ipc_pipe_offer is the starter's side: a client record over the pipes (or
// the socket), or null (errno) with the socket closed. ipc_pipe_take is the
// started program's side, the same; a byte that is neither form, or a
// starter that closed first, gives null.
ipc_conn* ipc_pipe_offer(int sock, uint32_t flags);
ipc_conn* ipc_pipe_take(int sock, uint32_t flags);

// The pid and uid of the process at the other end of a local pipe
// connection, as the kernel named it when it connected: 0, or -1 when the
// connection is no local pipe or is closed.
int ipc_pipe_peer(const ipc_conn* c, int32_t* pid, uint32_t* uid);
