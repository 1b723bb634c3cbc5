// dsrv, the display server of the tests: starts the run time on a handed-over
// socket pair (--exec) or serves one on the named pipes (--fifo), runs a
// script against it and writes a transcript. See README.md.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_msgwin.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_sock.h"
#include "general/lib/os/os_spawn.h"
#include "peers/dsrv/dsrv.h"
#include "peers/dsrv/dsrv_tty.h"
#include "ui/lib/ds_1/ds_conn.h"

namespace {

const char* usage =
    "Usage: dsrv [--script FILE] [--transcript FILE] [--unicode] [--locale NAME] [--timeout SECONDS] [--answer]\n"
    "            [--aux FILE] [--type N] (--exec TOLVEX [ARG...] | --fifo qz|qo)\n"
    "       dsrv [--unicode] [--locale NAME] [--aux FILE] [--stderr FILE] [--type N] --tty PROGRAM [ARG...]\n";

struct server {
  dsrv_session session;
  int in_fd = -1;   // from the run time
  int out_fd = -1;  // to the run time
  pid_t child = -1;
  int pidfd = -1;
  int timeout_s = 30;
  std::string pipes[2];  // the named pipes we made
};
server srv;

[[noreturn]] void die(const std::string& text, int code = 2) {
  std::fprintf(stderr, "dsrv: %s\n", text.c_str());
  std::exit(code);
}

void on_input(intptr_t fd, intptr_t) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(static_cast<int>(fd), buf, sizeof buf);
    if (n > 0) {
      dsrv_feed(srv.session, buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    IpcRemoveObject(fd);
    dsrv_end(srv.session);
    return;
  }
}

void reap(bool wait) {
  if (srv.child <= 0 || srv.session.exited) return;
  int st;
  if (os_waitpid(srv.child, &st, wait ? 0 : WNOHANG) == srv.child) dsrv_exit_status(srv.session, st);
}

void on_child(intptr_t fd, intptr_t) {
  IpcRemoveObject(fd);
  reap(true);
}

void on_timeout(al_timer*) {
  dsrv_fail(srv.session, "timed out after " + std::to_string(srv.timeout_s) + " seconds");
}

// Stops a run time that is still there: SIGTERM, and SIGKILL when it has
// not ended 5 seconds later.
void stop_child() {
  if (srv.child <= 0 || srv.session.exited) return;
  ::kill(srv.child, SIGTERM);
  for (int i = 0; i < 100 && !srv.session.exited; i++) {
    reap(false);
    if (!srv.session.exited) timer_sleep(50);
  }
  if (!srv.session.exited) {
    ::kill(srv.child, SIGKILL);
    reap(true);
  }
}

void start_exec(const std::vector<std::string>& argv_in) {
  int sp[2];
  if (os_socketpair(AF_UNIX, SOCK_STREAM, sp) != 0) die(std::string("socketpair: ") + std::strerror(errno), 1);
  // The run time's end becomes its descriptor 3, named by the connection
  // arguments: start number, socket flags, read and write descriptor.
  std::vector<std::string> args = {argv_in[0], "0", "32", "3", "3"};
  args.insert(args.end(), argv_in.begin() + 1, argv_in.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  os_fd_map map{sp[1], 3};
  srv.child = os_spawn(argv_in[0].c_str(), argv.data(), nullptr, &map, 1, OS_SPAWN_PIDFD, &srv.pidfd);
  ::close(sp[1]);
  if (srv.child < 0) die("cannot start " + argv_in[0] + ": " + std::strerror(errno), 1);
  srv.in_fd = srv.out_fd = sp[0];
}

// The named pipes of a kind in the run time's private directory: made anew
// (0600), our reading side opened first, then our writing side once the run
// time reads.
void start_fifo(const std::string& kind_name) {
  int kind = kind_name == "qo" ? DS_DISPLAY_QO : kind_name == "qz" ? DS_DISPLAY_QZ : -1;
  if (kind < 0) die("--fifo takes qz or qo");
  const char* dir = al_msgwin_dir();
  if (os_private_dir(dir, 0700) != 0) die(std::string("cannot use the directory ") + dir + ": " + std::strerror(errno), 1);
  srv.pipes[0] = ds_pipe_path(dir, kind, false);  // the run time writes, we read
  srv.pipes[1] = ds_pipe_path(dir, kind, true);
  for (const std::string& p : srv.pipes) {
    ::unlink(p.c_str());
    if (::mkfifo(p.c_str(), 0600) != 0) die("cannot make " + p + ": " + std::strerror(errno), 1);
  }
  srv.in_fd = os_open(srv.pipes[0].c_str(), O_RDONLY | O_NONBLOCK);
  if (srv.in_fd < 0) die("cannot open " + srv.pipes[0] + ": " + std::strerror(errno), 1);
  int64_t deadline = timer_clock() + int64_t(srv.timeout_s) * 1000;
  for (;;) {
    srv.out_fd = os_open(srv.pipes[1].c_str(), O_WRONLY | O_NONBLOCK);
    if (srv.out_fd >= 0) break;
    if (errno != ENXIO) die("cannot open " + srv.pipes[1] + ": " + std::strerror(errno), 1);
    if (timer_clock() >= deadline) die("no run time opened " + srv.pipes[1], 1);
    timer_sleep(20);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) die("cannot read " + path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (dsrv_tty_wanted(argc, argv)) return dsrv_tty_main(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  dsrv_options options;
  std::string script_path, transcript_path, fifo, locale = "ISO-8859-15";
  bool locale_given = false;
  std::vector<std::string> exec;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " needs a value\n" + usage);
      return argv[++i];
    };
    if (a == "--help") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (a == "--script") script_path = value();
    else if (a == "--transcript") transcript_path = value();
    else if (a == "--unicode") options.unicode = true;
    else if (a == "--answer") options.answer = true;
    else if (a == "--locale") locale = value(), locale_given = true;
    else if (a == "--aux") srv.session.model.screen.aux_path = value();
    else if (a == "--timeout") srv.timeout_s = std::atoi(value().c_str());
    else if (a == "--type") options.server_type = dsrv_type_option(value());
    else if (a == "--fifo") fifo = value();
    else if (a == "--exec") {
      exec.assign(argv + i + 1, argv + argc);
      break;
    } else {
      die("unknown option " + a + "\n" + usage);
    }
  }
  if (exec.empty() == fifo.empty()) die(std::string("give --exec or --fifo\n") + usage);
  if (srv.timeout_s <= 0) die("--timeout needs seconds above 0");
  if (options.server_type < 0) die("--type needs a server type from 1 to 255");
  options.exec = !exec.empty();
  if (!script_path.empty()) options.script = read_file(script_path);
  // Without a script nothing else would answer.
  if (script_path.empty()) options.answer = true;
  if (!transcript_path.empty()) {
    options.transcript = std::fopen(transcript_path.c_str(), "w");
    if (!options.transcript) die("cannot write " + transcript_path);
  }
  // The texts of a UTF-8 link, and those an SVG shows, are converted with
  // the run time's sets; without a UTF-8 link the built-in ISO set serves,
  // unless --locale names the set whose characters (and their widths) the
  // grids show.
  if (!(options.unicode || locale_given) || TSSsetlocale(locale.c_str(), nullptr) != 0) TSSset_iso_locale();
  timer_init();

  if (options.exec)
    start_exec(exec);
  else
    start_fifo(fifo);
  std::string why;
  if (!dsrv_start(srv.session, options, srv.out_fd, &why)) {
    stop_child();
    die(why);
  }
  os_set_nonblock(srv.in_fd, true);
  IpcAddObject(srv.in_fd, nullptr, on_input, 0);
  if (srv.pidfd >= 0) IpcAddObject(srv.pidfd, nullptr, on_child, 0);
  timer_create(0, static_cast<uint32_t>(srv.timeout_s) * 1000, TIMER_WAKE_ONESHOT, on_timeout);

  while (!dsrv_finished(srv.session)) {
    ipc_wait_input(srv.pidfd >= 0 ? -1 : 1000000);
    reap(false);
  }
  stop_child();
  int result = dsrv_result(srv.session);
  if (result) std::fprintf(stderr, "dsrv: %s\n", srv.session.failure.c_str());
  dsrv_stop(srv.session);
  for (const std::string& p : srv.pipes)
    if (!p.empty()) ::unlink(p.c_str());
  if (options.transcript) std::fclose(options.transcript);
  return result;
}
