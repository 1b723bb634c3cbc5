// Pipe servers: a program started here that talks to its starter over one
// duplex local connection. The program finds its starter at a Unix-domain
// stream socket named "VeskX<starter pid in hex>.<number>" in the run
// time's private socket directory: it rebuilds the name from its arguments
// and connects, each side checks the other's process (SO_PEERCRED), and the
// starter fails when the program ends first. The data then goes through a
// pair of kernel pipes that the starter hands over that socket (see
// ipc_pipe_offer).
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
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

namespace {

// The credentials of a socket's peer into a new record of the connection.
ipc_conn* connection_with_peer(int rfd, int wfd, uint32_t flags, const ucred& peer) {
  ipc_conn* c = ipc_fd_connection(rfd, flags, -1, wfd);
  if (c) {
    c->peer_pid = peer.pid;
    c->peer_uid = peer.uid;
  }
  return c;
}

void close_all(std::initializer_list<int> fds) {
  for (int f : fds)
    if (f >= 0) os_close(f);
}

}  // namespace

ipc_conn* ipc_pipe_offer(int sock, uint32_t flags) {
  ucred peer;
  if (os_peer_cred(sock, &peer) != 0) {
    close_all({sock});
    return nullptr;
  }
  int down[2] = {-1, -1}, up[2] = {-1, -1};  // down: to the program; up: from it
  bool piped = os_pipe(down) == 0 && os_pipe(up) == 0;
  if (!piped) {
    close_all({down[0], down[1], up[0], up[1]});
    down[0] = down[1] = up[0] = up[1] = -1;
  }
  int theirs[2] = {down[0], up[1]};
  int e = os_unix_send_fds(sock, piped ? 'P' : 'S', theirs, piped ? 2 : 0) == 0 ? 0 : errno;
  close_all({down[0], up[1]});
  ipc_conn* c = nullptr;
  if (e == 0 && piped) {
    close_all({sock});
    sock = -1;
    c = connection_with_peer(up[0], down[1], flags, peer);
  } else if (e == 0) {
    c = connection_with_peer(sock, -1, flags, peer);
  }
  if (!c) {
    close_all({sock, up[0], down[1]});
    if (e) errno = e;
  }
  return c;
}

ipc_conn* ipc_pipe_take(int sock, uint32_t flags) {
  ucred peer;
  char tag = 0;
  int fds[2] = {-1, -1};
  int n = os_peer_cred(sock, &peer) == 0 ? os_unix_recv_fds(sock, &tag, fds, 2) : -1;
  int e = errno;
  ipc_conn* c = nullptr;
  if (n == 2 && tag == 'P') {
    close_all({sock});
    sock = -1;
    if ((c = connection_with_peer(fds[0], fds[1], flags, peer))) fds[0] = fds[1] = -1;
  } else if (n == 0 && tag == 'S') {
    if ((c = connection_with_peer(sock, -1, flags, peer))) sock = -1;
  } else if (n >= 0) {
    e = EPROTO;  // not what a starter sends
  }
  if (!c && n >= 0 && e != EPROTO) e = ENOMEM;
  if (!c) {
    close_all({sock, fds[0], fds[1]});
    errno = e;  // 0: the starter closed first
  }
  return c;
}

int ipc_pipe_peer(const ipc_conn* c, int32_t* pid, uint32_t* uid) {
  if (!c || !(c->flags & IPC_PIPE) || c->read_fd < 0 || !c->peer_pid) return -1;
  *pid = c->peer_pid;
  *uid = c->peer_uid;
  return 0;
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
  ipc_conn* c = ipc_pipe_offer(a, info->flags);
  if (!c) {
    Log_mesg(LOG_HERE, "ipc", 0, "ConnectNamedPipe() failed: error %d", errno);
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
  ipc_conn* c = nullptr;
  if (fd < 0) {
    Log_mesg(LOG_HERE, "ipc", 0, "%s: CreateFile( \"%s\" ) failed (error %d)", "", path.c_str(), errno);
  } else {
    // Only the run time that started us may be at the other end.
    ucred cred;
    if (os_peer_cred(fd, &cred) != 0 || cred.pid != starter) {
      Log_mesg(LOG_HERE, "ipc", 0, "%s: pipe \"%s\" is not served by process %d", "", path.c_str(), starter);
      os_close(fd);
    } else if (!(c = ipc_pipe_take(fd, flags))) {
      Log_mesg(LOG_HERE, "ipc", 0, "%s: CreateFile( \"%s\" ) failed (error %d)", "", path.c_str(), errno);
    }
  }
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
