// The remote boot: a login protocol (the own login daemon, SSPI or rexec)
// runs the boot program on the other host and gives a connected socket;
// over it the argument vector goes out last entry first and both sides
// answer with fixed acknowledgements. The login protocols install
// themselves here.
#pragma once

#include <string>
#include <vector>

#include "general/lib/nw_1/ipc.h"

struct remote_info;

// The remote boot starts a server on another host through the login of
// ipc_hooks.h.

// The boot path of this process ("host!server,..."), empty unless booted.
const char* ipc_boot_path();
void ipc_set_boot_path(const char* path);
// True when `key` is a whole entry of `path`.
bool ipc_boot_loop(const char* path, const char* key);
// The starting side's handshake over a connection already made. On a wrong
// acknowledgement both streams are closed, the class is 4 and -1 returned.
int ipc_boot_handshake(ipc_server_info* info, const std::vector<std::string>& vec, al_stream* pair[2]);

// The boot program on the server's host: serves one boot over the login
// socket `fd` (reads the vector, acknowledges, starts the server from this
// host's server table with the socket as its descriptor 3). 0 or -1.
// With zre_from_vector (the installed boot program: a login passes no
// environment), the remote root of the vector is this host's $ZRE, for the
// server table and for the server.
int ipc_boot_program(int fd, bool zre_from_vector = false);
