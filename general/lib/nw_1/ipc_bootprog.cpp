// The boot program's side of a remote boot: run by a login protocol on the
// server's host with the login connection as its socket, it reads the
// argument vector, acknowledges, and starts the server with that socket
// inherited, given as its third and fourth arguments. The server then sends
// its own acknowledgement and receives the boot path on the same socket.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_boot.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_spawn.h"

namespace {

// One NUL-ended text from the socket, at most 4095 bytes; false at the end.
bool read_text(int fd, std::string* out) {
  out->clear();
  char c;
  for (;;) {
    ssize_t n = os_read(fd, &c, 1);
    if (n != 1) return false;
    if (c == 0) return true;
    if (out->size() >= 4095) return false;
    *out += c;
  }
}

}  // namespace

int ipc_boot_program(int fd, bool zre_from_vector) {
  std::string t;
  if (!read_text(fd, &t)) return -1;
  if (t == "debug" && !read_text(fd, &t)) return -1;
  char* end = nullptr;
  unsigned long n = std::strtoul(t.c_str(), &end, 10);
  if (t.empty() || *end || n < 9 || n > 256) {
    Log_mesg(LOG_HERE, "ipc", 0, "boot: bad argument count '%s'", t.c_str());
    return -1;
  }
  std::vector<std::string> vec(n);
  for (unsigned long i = n; i-- > 0;)
    if (!read_text(fd, &vec[i])) return -1;
  // vec: server, starter pid, flags, remote root, user, remote user, the
  // two switches, the caller's identity, then the caller's arguments.
  if (zre_from_vector) {
    const std::string& root = vec[3];
    if (root.empty() || root[0] != '/' || root.find("/../") != std::string::npos) {
      Log_mesg(LOG_HERE, "ipc", 0, "boot: remote root '%s' is not an absolute path", root.c_str());
      return -1;
    }
    setenv("ZRE", root.c_str(), 1);
    al_env_reset();
    ipc_info_reset();
  }
  // A program of this installation's server table, whatever protocol local
  // callers reach it by (the shell server's is a pipe): booted, it attaches
  // over the inherited socket, as the flags in the vector say. Driver
  // libraries are loaded by their callers, never booted.
  ipc_server_info info;
  if (read_ipc_info(vec[0].c_str(), &info, 0) != 0 || !(info.flags & (IPC_SOCKET | IPC_PIPE))) {
    Log_mesg(LOG_HERE, "ipc", 0, "boot: no server program '%s' here", vec[0].c_str());
    return -1;
  }
  if (os_write(fd, IPC_BOOT_ACK, std::strlen(IPC_BOOT_ACK) + 1) < 0) return -1;
  std::vector<std::string> args{vec[0] + "+(" + vec[8] + ")", vec[1], vec[2], "3", "3"};
  for (size_t i = 9; i < vec.size(); i++) args.push_back(vec[i]);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  os_fd_map map{fd, 3};
  pid_t pid = os_spawn(info.program, argv.data(), nullptr, &map, 1, OS_SPAWN_SETSID, nullptr);
  if (pid < 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "boot: cannot start '%s' (error %d)", info.program, errno);
    return -1;
  }
  return 0;
}
