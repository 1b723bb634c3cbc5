// The login of the file server's tests and benchmark: what a login daemon
// does on the server's host. It runs the boot program in a child, as the
// user, in that host's installation; the boot program starts the server
// from that installation's lib/ipc_info.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_boot.h"
#include "general/lib/nw_1/ipc_remote.h"

// The server's installation ($ZRE of the boot program).
inline std::string g_server_zre;
// The explicit user of each login ("" for one through lib/user/r<user>).
inline std::vector<std::string> g_logins;

// Accepts the boot command "/rz/bin/ipc_boot": an explicit user, or a
// remote-information line of protocol 3.
inline int child_login(const ipc_server_info* info, const remote_info* ri, const char* command) {
  if (std::string(command) != "/rz/bin/ipc_boot") return -1;
  if (!info->ruser[0] && (!ri || ri->proto != 3)) return -1;
  g_logins.push_back(info->ruser[0] && !ri ? info->ruser : "");
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return -1;
  pid_t p = fork();
  if (p == 0) {
    close(sp[0]);
    setenv("ZRE", g_server_zre.c_str(), 1);
    al_env_reset();
    ipc_info_reset();
    _exit(ipc_boot_program(sp[1]) == 0 ? 0 : 1);
  }
  close(sp[1]);
  return sp[0];
}
