// The shell server: started by the run time over the pipe protocol, it
// starts programs for 4GL processes and reports how they ended.
//
// It runs as the user who runs the run time and never changes user; a
// set-uid or set-gid start is refused. Programs are started from an
// argument vector (posix_spawnp), never through a shell unless the program
// named is one; ":name" is $ZRE_BIN/name. Each program gets /dev/null as
// its input and none of the server's connection descriptors, and is reaped
// through a pidfd. Except in mode 0 its end is reported as SH_EXITSTATUS
// with the pid the request gave and the exit code (128 + signal).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_opt.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "peers/sh_server/sh_proto.h"

extern char** environ;

namespace {

struct child {
  pid_t pid;
  int pidfd;
  int32_t report_pid;
  uint32_t mode;
  int status;  // the wait status when there is no pidfd
};

void answer(al_stream* wr, uint32_t code, int err = 0, const std::string& msg = {}) {
  sput_long(wr, code);
  if (code == SH_REFUSED) {
    sput_long(wr, uint32_t(err));
    sput_string(wr, msg.c_str());
  }
  sflush(wr);
}

std::string program_path(const std::string& name) {
  if (name.empty() || name[0] != ':') return name;
  const char* bin = std::getenv("ZRE_BIN");
  return std::string(bin ? bin : ".") + "/" + name.substr(1);
}

// Starts the request's program: 0 and the child, or an errno.
int start(const sh_request& r, child* out) {
  std::string prog = program_path(r.program);
  if (prog.empty()) return ENOENT;
  std::vector<std::string> words = sh_split_words(r.args);
  std::vector<char*> argv;
  argv.push_back(prog.data());
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return rc;
  int fd = int(syscall(SYS_pidfd_open, pid, 0));
  *out = child{pid, fd, r.pid, r.mode, 0};
  if (fd < 0) {
    // Without a pidfd the end is waited for at once, and still reported.
    int st = 0;
    if (waitpid(pid, &st, 0) < 0) st = 255 << 8;
    out->status = st;
  }
  return 0;
}

int32_t exit_code(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return 255;
}

void report(al_stream* wr, const child& c, int st) {
  sput_long(wr, SH_EXITSTATUS);
  sput_long(wr, uint32_t(c.report_pid));
  sput_long(wr, uint32_t(exit_code(st)));
  sflush(wr);
}

}  // namespace

int main(int argc, char** argv) {
  if (al_usage_requested(argc, argv,
                         "usage: sh_server\n"
                         "  The shell server: the run time starts it through lib/ipc_info for run.prog and the\n"
                         "  shell built-ins and hands it its connection; it takes no options.\n"))
    return 0;
  if (getuid() != geteuid() || getgid() != getegid()) return 1;
  al_stream* pair[2] = {nullptr, nullptr};
  if (ipc_attach(argc, argv, 0, pair) != 0) return 1;
  al_stream *rd = pair[0], *wr = pair[1];
  ipc_conn* conn = ipc_stream_conn(rd);
  int conn_fd = conn ? ipc_conn_handle(conn) : -1;
  // No program inherits the connection.
  for (al_stream* s : {rd, wr})
    if (ipc_conn* c = ipc_stream_conn(s)) {
      if (c->read_fd >= 0) fcntl(c->read_fd, F_SETFD, FD_CLOEXEC);
      if (c->write_fd >= 0) fcntl(c->write_fd, F_SETFD, FD_CLOEXEC);
    }
  sput_string(wr, SH_GREETING);
  sflush(wr);
  std::vector<child> children;
  for (;;) {
    bool buffered = rd->rcnt > 0 || (conn && conn->buffered > 0);
    std::vector<pollfd> fds;
    fds.push_back({conn_fd, POLLIN, 0});
    for (const child& c : children) fds.push_back({c.pidfd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), buffered ? 0 : -1) < 0 && errno != EINTR) return 1;
    for (size_t i = fds.size(); i-- > 1;) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      child c = children[i - 1];
      int st = 0;
      if (waitpid(c.pid, &st, 0) < 0) st = 255 << 8;
      close(c.pidfd);
      children.erase(children.begin() + long(i - 1));
      if (c.mode != 0) report(wr, c, st);
    }
    if (!buffered && !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    sh_request r;
    if (!sh_read_request(rd, &r)) {
      if (rd->flags & SF_EOF) return 0;
      answer(wr, SH_REFUSED, E2BIG, "cannot start '" + r.program + "': request text too long");
      continue;
    }
    if (r.program == "QUIT") {
      answer(wr, SH_ACCEPTED);
      return 0;  // started programs keep running
    }
    child c{};
    int err = start(r, &c);
    if (err != 0) {
      answer(wr, SH_REFUSED, err, "cannot start '" + r.program + "': " + std::strerror(err));
      continue;
    }
    answer(wr, SH_ACCEPTED);
    if (c.pidfd >= 0)
      children.push_back(c);
    else if (c.mode != 0)
      report(wr, c, c.status);
  }
}
