// The message window over a Unix-domain datagram socket.
#include "general/lib/al_1/al_msgwin.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_sockset.h"
#include "general/lib/al_1/al_winsta.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_path.h"
#include "general/lib/os/os_sock.h"

namespace {

constexpr uint32_t HDR = 8;
// Nested dispatches (a callback that sends, whose wait serves us again) each
// get their own receive buffer; deeper ones leave messages queued.
constexpr int MAX_DEPTH = 4;

int win_fd = -1;
pid_t win_pid;  // the process that made the window; a forked child does not own it
al_msg_callback win_cb;
std::string win_path;
std::string win_dir;      // set explicitly, or empty
std::string default_dir;  // the last default handed out
int send_timeout = -1;
int depth;
int64_t sender_uid = -1;  // of the message whose callback runs
bool exit_handler_set;
unsigned char rx_buf[MAX_DEPTH][HDR + AL_MSG_MAX_DATA + 1];


// The default follows the run time's temporary directory, which tests and
// the start-up may change.
const std::string& dir() {
  if (!win_dir.empty()) return win_dir;
  default_dir = std::string(al_tmpdir()) + "/tolvex-" + std::to_string(geteuid());
  return default_dir;
}

std::string window_path(int32_t pid) { return dir() + "/VeskWnd" + std::to_string(pid); }

// A child made by fork inherits the descriptor but is not the window's
// owner: it must neither read the owner's messages nor remove its socket.
bool own_window() { return win_fd >= 0 && win_pid == getpid(); }

void remove_window(void*) { al_close_msg_window(); }

// The same user, root, or a member of the installation's group.
bool sender_allowed(const ucred& c) {
  if (c.uid == geteuid() || c.uid == 0) return true;
  gid_t inst_group = al_sec_install_group();
  if (inst_group == static_cast<gid_t>(-1)) return false;
  if (c.gid == inst_group) return true;
  passwd pw, *res = nullptr;
  char buf[1024];
  if (getpwuid_r(c.uid, &pw, buf, sizeof buf, &res) != 0 || !res) return false;
  gid_t groups[64];
  int n = 64;
  if (getgrouplist(pw.pw_name, pw.pw_gid, groups, &n) < 0) return false;
  for (int i = 0; i < n; i++)
    if (groups[i] == inst_group) return true;
  return false;
}

void answer(int fd, int32_t result) {
  if (fd < 0) return;
  unsigned char r[4];
  al_put_be32(r, static_cast<uint32_t>(result));
  os_send(fd, r, 4, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Sends one datagram to pid's window, with reply_fd passed along when >= 0.
int post(int32_t pid, int32_t code, const void* data, uint32_t length, int reply_fd, bool wake_only) {
  if (length > AL_MSG_MAX_DATA) {
    Log_mesg(LOG_HERE, "wutil", 0, "message of %u bytes for process %d is too large (at most %u)", length, pid,
             AL_MSG_MAX_DATA);
    errno = EMSGSIZE;
    return -1;
  }
  if (length && !data) {
    errno = EINVAL;
    return -1;
  }
  static unsigned char tx[HDR + AL_MSG_MAX_DATA];
  uint32_t n = 0;
  if (!wake_only) {
    al_put_be32(tx, static_cast<uint32_t>(code));
    al_put_be32(tx + 4, length);
    if (length) std::memcpy(tx + HDR, data, length);
    n = HDR + length;
  }
  int s = os_socket(AF_UNIX, SOCK_DGRAM);
  if (s < 0) return -1;
  std::string path = window_path(pid);
  ssize_t r = os_unix_dgram_send(s, path.c_str(), tx, n, reply_fd);
  int e = errno;
  os_close(s);
  if (r < 0) {
    if (e == ENOENT || e == ECONNREFUSED || e == ENOTSOCK)
      Log_mesg(LOG_HERE, "wutil", 0, "FindWindow() for process %d failed\n", pid);
    else
      Log_mesg(LOG_HERE, "wutil", 0, "message to process %d failed: error %d", pid, e);
    errno = e;
    return -1;
  }
  return 0;
}

// Waits for the 4-byte answer on fd, serving our own window meanwhile.
int wait_answer(int fd) {
  unsigned char r[4];
  size_t got = 0;
  int64_t end = send_timeout >= 0 ? os_monotonic_ms() + send_timeout : 0;
  while (got < 4) {
    pollfd p[2] = {{fd, POLLIN, 0}, {win_fd, POLLIN, 0}};
    nfds_t n = own_window() && depth < MAX_DEPTH ? 2 : 1;
    int ms = -1;
    if (send_timeout >= 0) {
      int64_t left = end - os_monotonic_ms();
      if (left <= 0) {
        Log_mesg(LOG_HERE, "wutil", 0, "no answer to a message within %d ms", send_timeout);
        return -1;
      }
      ms = static_cast<int>(left);
    }
    int k = os_poll(p, n, ms);
    if (k < 0) return -1;
    if (n == 2 && p[1].revents) al_msg_window_dispatch(win_fd);
    if (p[0].revents) {
      ssize_t m = os_recv(fd, r + got, 4 - got, MSG_DONTWAIT);
      if (m > 0)
        got += static_cast<size_t>(m);
      else if (m == 0 || (errno != EAGAIN && errno != EINTR))
        return -1;  // refused, or the receiver went away
    }
  }
  return static_cast<int32_t>(al_get_be32(r));
}

// Removes the windows of processes that no longer run: a run time killed
// with SIGKILL, or one whose start failed, leaves its socket behind. A pid
// that runs (even as another user's process) keeps its window.
void sweep_dead_windows() {
  DIR* d = ::opendir(dir().c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, "VeskWnd", 7) != 0) continue;
    char* end;
    long pid = std::strtol(e->d_name + 7, &end, 10);
    if (*end || pid <= 0 || pid > INT32_MAX || pid == getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

intptr_t al_create_msg_window(al_msg_callback cb) {
  win_cb = cb;
  if (own_window()) return win_fd;
  if (win_fd >= 0) {  // inherited from the parent: ours is made anew
    os_close(win_fd);
    win_fd = -1;
  }
  if (os_private_dir(dir().c_str(), 0700) != 0) {
    Log_mesg(LOG_HERE, "wutil", 0, "cannot use the message window directory '%s': error %d", dir().c_str(), errno);
    return 0;
  }
  sweep_dead_windows();
  win_path = window_path(getpid());
  int fd = os_unix_dgram_bind(win_path.c_str());
  if (fd < 0) {
    Log_mesg(LOG_HERE, "wutil", 0, "cannot create the message window '%s': error %d", win_path.c_str(), errno);
    return 0;
  }
  if (fd == 0) {  // 0 means "no window" to the callers
    int f = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    os_close(fd);
    fd = f;
    if (fd < 0) return 0;
  }
  win_fd = fd;
  win_pid = getpid();
  if (!exit_handler_set) {
    add_exit_handler(remove_window, nullptr);
    exit_handler_set = true;
  }
  return win_fd;
}

void al_close_msg_window() {
  if (win_fd < 0) return;
  bool owner = own_window();
  os_close(win_fd);
  win_fd = -1;
  if (owner) os_unlink(win_path.c_str());
  win_path.clear();
}

intptr_t al_msg_window() { return own_window() ? win_fd : 0; }

int al_msg_window_dispatch(intptr_t window) {
  if (window <= 0 || window != win_fd || !own_window() || depth >= MAX_DEPTH) return 0;
  unsigned char* buf = rx_buf[depth];
  int taken = 0;
  for (;;) {
    os_dgram d = os_unix_dgram_recv(win_fd, buf, HDR + AL_MSG_MAX_DATA + 1);
    if (d.len < 0) break;
    taken++;
    if (d.len == 0) {  // a wake-up only
      if (d.fd >= 0) os_close(d.fd);
      continue;
    }
    const char* why = nullptr;
    uint32_t length = d.len >= static_cast<ssize_t>(HDR) ? al_get_be32(buf + 4) : 0;
    if (d.has_cred) al_sys_msgwin_cred(&d.cred);
    if (!d.has_cred)
      why = "without credentials";
    else if (!sender_allowed(d.cred))
      why = "from a user who may not send";
    else if (d.truncated || d.len > static_cast<ssize_t>(HDR + AL_MSG_MAX_DATA))
      why = "too large";
    else if (d.len < static_cast<ssize_t>(HDR) || length > static_cast<uint32_t>(d.len) - HDR)
      why = "malformed";
    if (why) {
      Log_mesg(LOG_HERE, "wutil", 0, "message %s refused (process %d, user %d)", why, d.has_cred ? d.cred.pid : 0,
               d.has_cred ? static_cast<int>(d.cred.uid) : -1);
      if (d.fd >= 0) os_close(d.fd);  // the sender sees the refusal
      continue;
    }
    int32_t result = 0;
    if (win_cb) {
      depth++;
      int64_t outer = sender_uid;
      sender_uid = static_cast<int64_t>(d.cred.uid);
      result = win_cb(d.cred.pid, static_cast<int32_t>(al_get_be32(buf)), buf + HDR, length);
      sender_uid = outer;
      depth--;
    }
    answer(d.fd, result);
    if (d.fd >= 0) os_close(d.fd);
  }
  return taken;
}

int al_send_to_process(int32_t pid, int32_t code, const void* data, uint32_t length) {
  int prev = al_switch_winstation(1);
  if (prev == 0) return -1;
  int sp[2];
  int result = -1;
  if (os_socketpair(AF_UNIX, SOCK_STREAM, sp) == 0) {
    if (post(pid, code, data, length, sp[1], false) == 0) {
      os_close(sp[1]);
      sp[1] = -1;
      result = wait_answer(sp[0]);
    }
    os_close(sp[0]);
    if (sp[1] >= 0) os_close(sp[1]);
  }
  al_switch_winstation(prev);
  return result;
}

int al_post_to_process(int32_t pid, int32_t code, const void* data, uint32_t length) {
  return post(pid, code, data, length, -1, false);
}

int al_wake_process(int32_t pid) { return post(pid, 0, nullptr, 0, -1, true); }

void al_msgwin_set_dir(const char* d) { win_dir = d ? d : ""; }
const char* al_msgwin_dir() { return dir().c_str(); }
void al_msgwin_set_timeout(int ms) { send_timeout = ms; }

int64_t al_msg_sender_uid() { return sender_uid; }
