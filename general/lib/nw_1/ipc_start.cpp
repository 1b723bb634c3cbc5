// Starting server programs and taking their connection.
#include "general/lib/nw_1/ipc_start.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_winsta.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_sock.h"
#include "general/lib/os/os_spawn.h"

extern char** environ;

// Servers started and not yet seen to end. Nobody else waits for them, so
// each start collects those that have ended, and no zombies pile up.
static std::vector<pid_t> started;

// Never blocks, because of WNOHANG. ECHILD means that the child was already collected elsewhere,
// so its entry is dropped too.
void ipc_reap_servers() {
  for (size_t i = 0; i < started.size();) {
    int st;
    pid_t w = os_waitpid(started[i], &st, WNOHANG);
    if (w == started[i] || (w < 0 && errno == ECHILD)) {
      // The last entry fills the gap, so i stays put and the moved entry is checked next.
      started[i] = started.back();
      started.pop_back();
    } else {
      i++;
    }
  }
}

// The pointer arrays refer to strings in args and envs, which must stay unchanged until os_spawn
// returns.
pid_t ipc_spawn_server(const char* program, const std::vector<std::string>& args, int mode, int* pidfd) {
  ipc_reap_servers();
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The environment, with the station the child starts on.
  std::vector<std::string> envs;
  // The "=" is part of the key, so variables whose names merely begin the same way are kept.
  std::string key = std::string(AL_WINSTATION_ENV) + "=";
  for (char** e = environ; *e; e++)
    if (std::strncmp(*e, key.c_str(), key.size()) != 0) envs.emplace_back(*e);
  if (mode == 2)
    envs.push_back(key + AL_OWN_WINSTATION);
  else if (const char* cur = std::getenv(AL_WINSTATION_ENV))
    envs.push_back(key + cur);
  // Built only once envs is complete, since a later push_back could move the strings and leave
  // these pointers dangling.
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = os_spawn(program, argv.data(), envp.data(), nullptr, 0, OS_SPAWN_SETSID | OS_SPAWN_PIDFD, pidfd);
  if (pid > 0) started.push_back(pid);
  return pid;
}

// Inode of the TCP socket whose local port is `port` and remote port `rport`
// on loopback, from /proc/net/tcp; 0 when none.
static unsigned long tcp_inode(uint16_t port, uint16_t rport) {
  FILE* f = std::fopen("/proc/net/tcp", "re");
  if (!f) return 0;
  char line[512];
  unsigned long inode = 0;
  std::fgets(line, sizeof line, f);  // header
  while (std::fgets(line, sizeof line, f)) {
    unsigned la, lp, ra, rp, st, uid;
    unsigned long ino;
    // Seven values are stored and the starred fields skipped. Ports are printed in hex in host
    // order: 5000 appears as 1388.
    if (std::sscanf(line, " %*d: %x:%x %x:%x %x %*x:%*x %*x:%*x %*x %u %*d %lu", &la, &lp, &ra, &rp, &st, &uid,
                    &ino) != 7)
      continue;
    if (lp == port && rp == rport) {
      inode = ino;
      break;
    }
  }
  std::fclose(f);
  return inode;
}

bool ipc_peer_is(int fd, pid_t pid) {
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  if (ss.ss_family == AF_UNIX) {
    ucred c;
    return os_peer_cred(fd, &c) == 0 && c.pid == pid;
  }
  if (ss.ss_family != AF_INET) return false;
  uint16_t ours = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  sockaddr_in peer;
  len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
  // The peer's row has the ports the other way round. If the child connects from 40000 to our
  // 5000, its row has local port 9C40 and remote port 1388.
  unsigned long inode = tcp_inode(ntohs(peer.sin_port), ours);
  if (!inode) return false;
  char want[64], path[64], got[64];
  // Links in /proc/<pid>/fd name a socket by its inode, so a match shows that the process holds
  // this socket.
  std::snprintf(want, sizeof want, "socket:[%lu]", inode);
  std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
  DIR* d = opendir(path);
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char link[320];
    std::snprintf(link, sizeof link, "%s/%s", path, e->d_name);
    ssize_t n = readlink(link, got, sizeof got - 1);
    if (n <= 0) continue;
    // readlink does not terminate its result, hence the byte kept free above.
    got[n] = 0;
    if (std::strcmp(got, want) == 0) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

int ipc_accept_child(int listen_fd, pid_t pid, int pidfd) {
  for (;;) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
    // Without a pidfd the child is looked at every 100 ms.
    int r = os_poll(p, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 100);
    if (r < 0) return -1;
    // The listener is looked at before the pidfd, so a connection already waiting is taken up
    // before the child's end is considered.
    if (p[0].revents) {
      int a = os_accept(listen_fd, 0);
      if (a < 0) {
        // These errors concern one attempt only, such as a client that gave up before the accept,
        // so the wait goes on.
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        return -1;
      }
      if (ipc_peer_is(a, pid)) return a;
      Log_mesg(LOG_HERE, "ipc", 0, "connection from a process other than the started server %d refused", pid);
      os_close(a);
      continue;
    }
    bool ended = pidfd >= 0 ? p[1].revents != 0 : false;
    int st;
    if (ended || pidfd < 0) {
      pid_t w = os_waitpid(pid, &st, WNOHANG);
      if (w == pid) {
        // The waitpid above has already collected the child, so this call gets ECHILD for it and
        // removes the entry.
        ipc_reap_servers();  // drops it from the list
        return -2;
      }
      if (ended) return -2;  // reaped by someone else
    }
  }
}
