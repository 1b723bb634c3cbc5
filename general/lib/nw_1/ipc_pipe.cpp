// Pipe servers: a program started here that talks to its starter over one
// duplex local connection. The "pipe" is a Unix-domain stream socket named
// "VeskX<starter pid in hex>.<number>" in the run time's private socket
// directory; the started program rebuilds the name from its arguments and
// connects, and the starter takes only that program's connection (by
// SO_PEERCRED), or fails when the program ends first.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_msgwin.h"
#include "general/lib/al_1/al_sockset.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_pipe.h"
#include "general/lib/nw_1/ipc_start.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_path.h"
#include "general/lib/os/os_sock.h"

namespace {
int pipe_number;
}

std::string ipc_pipe_name(int32_t starter_pid, int number) {
  char name[64];
  std::snprintf(name, sizeof name, "VeskX%x.%03d", static_cast<unsigned>(starter_pid), number);
  return std::string(al_msgwin_dir()) + "/" + name;
}

int ipc_pipe_start(ipc_server_info* info, al_stream* pair[2], int mode, int argc, char** argv) {
  errno = 0;
  pair[0] = pair[1] = nullptr;
  al_sec_attr sa;
  al_sec_desc sd;
  if (!WinSecurityPrivate(&sa, &sd)) return -1;  // our own child: this user only
  if (os_private_dir(al_msgwin_dir(), 0700) != 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "Error %d: cannot create a WIN32 pipe connection", errno);
    return -1;
  }
  ++pipe_number;
  std::string path = ipc_pipe_name(getpid(), pipe_number);
  int l = os_unix_listen(path.c_str(), 1);
  if (l < 0 || al_sec_apply_path(path.c_str(), &sa) != 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "Error %d: cannot create a WIN32 pipe connection", errno);
    if (l >= 0) os_close(l);
    os_unlink(path.c_str());
    return -1;
  }
  const char* ps = al_process_set();
  std::vector<std::string> vec{std::string(info->name) + "+(" + al_user_name + ":" + std::to_string(getpid()) +
                                   "/PIPE" + (ps && *ps ? std::string("<") + ps + ">" : std::string()) + ")",
                               std::to_string(getpid()), std::to_string(info->flags), std::to_string(pipe_number),
                               "0"};
  for (int i = 0; i < argc; i++) vec.push_back(argv[i]);
  int pidfd = -1;
  pid_t pid = ipc_spawn_server(info->program, vec, mode, &pidfd);
  if (pid < 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "Error %d: cannot start Windows Executable '%s'", errno, info->program);
    os_close(l);
    os_unlink(path.c_str());
    return -1;
  }
  int a = ipc_accept_child(l, pid, pidfd);
  int e = errno;
  // Connected or not, nobody else may connect to this name later.
  os_close(l);
  os_unlink(path.c_str());
  if (pidfd >= 0) os_close(pidfd);
  if (a == -2) {
    Log_mesg(LOG_HERE, "ipc", 0, "Started process (%s) stopped without connecting to Named Pipe", vec[0].c_str());
    return -1;
  }
  if (a < 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "ConnectNamedPipe() failed: error %d", e);
    return -1;
  }
  ipc_conn* c = ipc_fd_connection(a, info->flags, -1);
  if (!c) {
    os_close(a);
    return -1;
  }
  pair[0] = c->rd;
  pair[1] = c->wr;
  return 0;
}

int ipc_pipe_attach(int argc, char** argv, uint32_t flags, al_stream* pair[2]) {
  pair[0] = pair[1] = nullptr;
  int32_t starter = argc > 1 ? std::atoi(argv[1]) : 0;
  int number = argc > 3 ? std::atoi(argv[3]) : 0;
  std::string path = ipc_pipe_name(starter, number);
  int fd = os_unix_connect(path.c_str());
  if (fd < 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "%s: CreateFile( \"%s\" ) failed (error %d)", "", path.c_str(), errno);
  } else {
    // Only the run time that started us may be at the other end.
    ucred c;
    if (os_peer_cred(fd, &c) != 0 || c.pid != starter) {
      Log_mesg(LOG_HERE, "ipc", 0, "%s: pipe \"%s\" is not served by process %d", "", path.c_str(), starter);
      os_close(fd);
      fd = -1;
    }
  }
  ipc_conn* c = fd >= 0 ? ipc_fd_connection(fd, flags, -1) : nullptr;
  if (!c) {
    // A record without a handle: the first read or write ends the process
    // as a lost connection.
    al_read_fn rd;
    al_write_fn wr;
    al_close_fn cl;
    ipc_fdio_functions(&rd, &wr, &cl);
    c = ipc_new_connection(flags, -1, rd, wr, cl);
    if (!c) return -1;
  }
  c->start_number = starter;
  pair[0] = c->rd;
  pair[1] = c->wr;
  return 0;
}
