/*
 * Tests how a server name becomes a running, connected peer: the lookup in lib/ipc_info, the start
 * of the program or driver, the data exchange and the clean-up. Each IpcOpen test gets its own
 * installation directory, named by ZRE, with a table of good and deliberately odd entries that the
 * tests refer to by tag. Opening a server fills a pair of streams: requests are written to pair[1]
 * and replies read from pair[0]. The remote case replaces the login step with a hook that forks a
 * child on a socket pair, so it needs no daemon.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_boot.h"
#include "general/lib/nw_1/ipc_dir.h"
#include "general/lib/nw_1/ipc_hooks.h"
#include "general/lib/nw_1/ipc_pipe.h"
#include "general/lib/nw_1/ipc_remote.h"
#include "general/lib/nw_1/ipc_start.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "general/lib/os/os_sock.h"

namespace {

// A temporary installation whose lib/ipc_info lists the echo peer under
// every protocol letter, and a private temporary directory for the pipes.
class IpcOpen : public ::testing::Test {
 protected:
  std::string zre;
  void SetUp() override {
    char t[] = "/tmp/ipcopenXXXXXX";
    zre = mkdtemp(t);
    mkdir((zre + "/lib").c_str(), 0755);
    mkdir((zre + "/tmp").c_str(), 0700);
    std::string bin = TOLVEX_BIN_DIR;
    std::ofstream f(zre + "/lib/ipc_info");
    f << "# test servers\n"
         "echo_s S "
      << bin << "/tolvex_echo\n"
      << "echo_p\tw2 w3 w4 P " << bin << "/tolvex_echo\n"
      << "echo_d D " << bin << "/libtlxecho.so\n"
      << "\n"
         "quick P /bin/true\n"
         "quick_s S /bin/true\n"
         "bad x y z\n"
         "bad S ${ZRE}/bin/srv\n"
         "drvfirst d /some/lib.so\n"
         "drvfirst w w w p ${ZRE_BIN}/pipeprog\n"
         "xfirst X prog\n"
         "xfirst S prog\n"
         "eight 1 2 3 4 5 6 7\n"
         "eight S last\n"
         "noexec S "
      << zre << "/lib/ipc_info\n";
    f.close();
    // The variables are set before the resets, so that lookups made afterwards work with this
    // installation and not with one from an earlier test.
    setenv("ZRE", zre.c_str(), 1);
    setenv("TMPDIR", (zre + "/tmp").c_str(), 1);
    setenv("ZRE_BIN", "/opt/bin", 1);
    al_env_reset();
    ipc_info_reset();
    ipc_io_reset();
    log_set_mask(LOG_STDERR);
  }
  void TearDown() override {
    unsetenv("ZRE");
    unsetenv("TMPDIR");
    unsetenv("ZRE_BIN");
    al_env_reset();
    ipc_info_reset();
    std::system(("rm -rf '" + zre + "'").c_str());
  }
};

TEST_F(IpcOpen, ServerTableLookups) {
  // An entry with three or six words is usable, as "bad" and "drvfirst" show, while lines of four
  // or eight words are passed over in favour of the next one with the same tag. An unknown
  // protocol letter instead ends the lookup with -1, although "xfirst" has a good second line.
  // Tags match case-sensitively, and accept_drivers 0 skips the 'd' entry.
  struct {
    const char* name;
    int accept_drivers;
    int result;
    uint32_t flags;
    std::string program;
  } cases[] = {
      {"bad", 1, 0, IPC_LOCAL | IPC_SOCKET, zre + "/bin/srv"},
      {"drvfirst", 0, 0, IPC_LOCAL | IPC_PIPE, "/opt/bin/pipeprog"},
      {"drvfirst", 1, 0, IPC_LOCAL | IPC_DRIVER, "/some/lib.so"},
      {"xfirst", 1, -1, 0, ""},
      {"eight", 1, 0, IPC_LOCAL | IPC_SOCKET, "last"},
      {"ECHO_S", 1, -1, 0, ""},
      {"missing", 1, -1, 0, ""},
  };
  for (auto& c : cases) {
    ipc_server_info info;
    testing::internal::CaptureStderr();
    int r = read_ipc_info(c.name, &info, c.accept_drivers);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result) << c.name << " " << log;
    if (r == 0) {
      EXPECT_EQ(info.flags, c.flags) << c.name;
      EXPECT_EQ(info.program, c.program) << c.name;
    }
    std::string n = c.name;
    if (n == "bad") {
      // The count of 4 includes the tag itself: "bad x y z".
      EXPECT_NE(log.find("line 8, tag \"bad\" - Unexpected number of entries (4)."), std::string::npos) << log;
    } else if (n == "xfirst") {
      EXPECT_NE(log.find("Unknown protocol 'X'."), std::string::npos) << log;
    } else if (n == "missing") {
      EXPECT_NE(log.find("Server 'missing' not listed in ipc_info file."), std::string::npos) << log;
    }
  }
}

TEST_F(IpcOpen, RemoteNameFormsNeverReadTheTable) {
  // With no installation set there is no table to find, so the successes below come from the name
  // alone.
  unsetenv("ZRE");
  al_env_reset();
  ipc_server_info info;
  ASSERT_EQ(read_ipc_info("hostb!srv", &info, 1), 0);
  EXPECT_EQ(info.flags, IPC_SOCKET | IPC_BOOTED);
  EXPECT_STREQ(info.host, "hostb");
  EXPECT_STREQ(info.name, "srv");
  // The password may hold '@' and '!' itself.
  std::string pw = "abc@def!ghijklmnopqrstuvwxyz0123";
  ASSERT_EQ(pw.size(), 32u);
  ASSERT_EQ(read_ipc_info((":joe:" + pw + ":/zre/root@hostc!db").c_str(), &info, 1), 0);
  EXPECT_STREQ(info.ruser, "joe");
  EXPECT_EQ(info.password, pw);
  EXPECT_STREQ(info.rroot, "/zre/root");
  EXPECT_STREQ(info.host, "hostc");
  EXPECT_STREQ(info.name, "db");
  // The password field has to be exactly 32 characters, which is what allows separators inside it;
  // a shorter one is refused.
  EXPECT_EQ(read_ipc_info(":joe:short:/r@h!s", &info, 1), -1);
}

TEST_F(IpcOpen, ChildArgumentsAndNextLine) {
  const char* a1[] = {"desc", "123", "34", "host", "port", "extra", nullptr};
  int n, removed;
  char** r = ipc_child_args(6, const_cast<char**>(a1), &n, &removed);
  // The four leading arguments "desc", "123", "34" and "host" are taken away, so of six two remain
  // and the list now starts at "port".
  EXPECT_EQ(removed, 4);
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(r[0], "port");
  const char* a2[] = {"prog", "1", "4098", nullptr};
  r = ipc_child_args(3, const_cast<char**>(a2), &n, &removed);
  // These arguments do not have the expected form, so nothing is removed and the very same array
  // comes back.
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(r, const_cast<char**>(a2));

  char line[8];
  const char* text = "  abc\r\nlonger line\n";
  // Leading blanks and the CR before the newline are dropped. The next call keeps only seven
  // characters and a NUL, but still moves past the whole line, so p ends at the text's end.
  const char* p = ipc_next_line(text, line, sizeof line);
  EXPECT_STREQ(line, "abc");
  p = ipc_next_line(p, line, sizeof line);
  EXPECT_STREQ(line, "longer ");  // bounded by the buffer
  EXPECT_EQ(*p, 0);
}

// Sends `total` bytes in requests of `chunk` and checks every reply.
void exchange(al_stream* pair[2], size_t total, size_t chunk, bool driver) {
  std::vector<uint8_t> out(chunk), in(chunk);
  for (size_t done = 0, k = 0; done < total; done += chunk, k++) {
    // The pattern shifts with the request number, so a reply left over from the request before
    // would not match.
    for (size_t i = 0; i < chunk; i++) out[i] = static_cast<uint8_t>(i * 7 + k);
    sput_long(pair[1], static_cast<uint32_t>(chunk));
    ASSERT_EQ(swrite(out.data(), static_cast<int32_t>(chunk), pair[1]), static_cast<int32_t>(chunk));
    // The request may still sit in the stream's buffer; without the flush the peer would wait for
    // it while the read below waits for the peer.
    ASSERT_EQ(sflush(pair[1]), 0);
    if (driver) {
      // A driver has no process of its own, so the caller has to run one round of its loop before
      // there is a reply to read.
      ASSERT_EQ(ipc_dir_main_loop(pair[0]), 1);
    }
    ASSERT_EQ(sget_long(pair[0]), chunk);
    ASSERT_EQ(sread(in.data(), static_cast<int32_t>(chunk), pair[0]), static_cast<int32_t>(chunk));
    ASSERT_EQ(in, out) << "request " << k;
  }
}

TEST_F(IpcOpen, EchoPeerUnderEveryProtocol) {
  struct {
    const char* name;
    uint32_t kind;
  } cases[] = {{"echo_s", IPC_SOCKET}, {"echo_p", IPC_PIPE}, {"echo_d", IPC_DRIVER}};
  for (auto& c : cases) {
    al_stream* pair[2] = {nullptr, nullptr};
    ASSERT_EQ(ipc_open_server(c.name, pair, 1, 0, nullptr), 0) << c.name;
    ipc_conn* conn = ipc_stream_conn(pair[0]);
    ASSERT_NE(conn, nullptr);
    // Only the kind and the client bit are compared; other flags may be set as well.
    EXPECT_EQ(conn->flags & (IPC_SOCKET | IPC_PIPE | IPC_DRIVER | IPC_CLIENT), c.kind | IPC_CLIENT) << c.name;
    if (c.kind == IPC_PIPE) {
      // A started program's data goes through a pipe each way, and the
      // record knows the program.
      struct stat r, w;
      ASSERT_EQ(fstat(conn->read_fd, &r), 0);
      ASSERT_EQ(fstat(conn->write_fd, &w), 0);
      EXPECT_TRUE(S_ISFIFO(r.st_mode) && S_ISFIFO(w.st_mode));
      int32_t pid = 0;
      uint32_t uid = 0;
      ASSERT_EQ(ipc_pipe_peer(conn, &pid, &uid), 0);
      EXPECT_GT(pid, 0);
      EXPECT_NE(pid, getpid());
      EXPECT_EQ(uid, geteuid());
    }
    exchange(pair, 1 << 20, 65536, c.kind == IPC_DRIVER);
    if (c.kind != IPC_DRIVER) {
      // An all-ones length tells the echo server to end; the driver lives in this process and is
      // only closed.
      sput_long(pair[1], 0xFFFFFFFFu);  // the server ends
      sflush(pair[1]);
    }
    EXPECT_EQ(sclose(pair[0]), 0);
    EXPECT_EQ(sclose(pair[1]), 0);
  }
  // Closing both streams must have taken every client record off the list.
  EXPECT_EQ(ipc_client_list(), nullptr);
  // The servers end and are collected: nothing, not even a zombie, stays.
  auto children = [] {
    // Children of ours named tolvex_echo, zombies included, from /proc.
    int n = 0;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::ifstream st(std::string("/proc/") + e->d_name + "/stat");
      std::string line;
      std::getline(st, line);
      // A stat line reads "pid (name) state ppid ...", and the name may itself hold a ')', so the
      // fields are parsed from the last one.
      size_t close = line.rfind(')');
      // A process may vanish between the directory read and the open; its line is then empty and
      // it is skipped here.
      if (close == std::string::npos || line.find("(tolvex_echo)") == std::string::npos) continue;
      int ppid = 0;
      char state;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid()) n++;
    }
    if (d) closedir(d);
    return n;
  };
  int left = -1;
  // Servers end in their own time, so this polls every 20 ms for up to about a minute, reaping on
  // each round, and stops as soon as no child is left.
  for (int i = 0; i < 3000 && (left = children()) != 0; i++) {
    usleep(20000);
    ipc_reap_servers();
  }
  EXPECT_EQ(left, 0);
}

TEST_F(IpcOpen, ChildThatEndsAtOnceFailsWithoutHanging) {
  // /bin/true exits at once and never connects back, once as a pipe server and once as a socket
  // server. The starter has to notice the exit rather than wait for a connection.
  for (const char* name : {"quick", "quick_s"}) {
    al_stream* pair[2] = {nullptr, nullptr};
    testing::internal::CaptureStderr();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ipc_open_server(name, pair, 1, 0, nullptr), -1) << name;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_NE(log.find("stopped without connecting"), std::string::npos) << log;
    EXPECT_EQ(pair[0], nullptr);
  }
  // No pipe socket is left behind.
  std::string cmd = "find '" + zre + "/tmp' -name 'VeskX*' | grep -q .";
  // grep -q . succeeds only if find printed something, so a non-zero result means that no such
  // file is left.
  EXPECT_NE(std::system(cmd.c_str()), 0);
}

// A login that runs the boot program in a child on the far end of a socket
// pair, as a login daemon would on the server's host.
int child_login(const ipc_server_info*, const remote_info* ri, const char* command) {
  // The command is the root from the user's remote file with /bin/ipc_boot added, so this check
  // also proves that the "LocalHost /rz NP" line was the one chosen.
  if (!ri || ri->proto != 3 || std::string(command) != "/rz/bin/ipc_boot") return -1;
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return -1;
  pid_t p = fork();
  if (p == 0) {
    close(sp[0]);
    // The child leaves with _exit so that it neither runs the test program's exit handlers nor
    // flushes its copy of buffered output.
    _exit(ipc_boot_program(sp[1]) == 0 ? 0 : 1);
  }
  // The parent drops its copy of the child's end, otherwise it would never see the connection end.
  // The end returned belongs to the caller.
  close(sp[1]);
  return sp[0];
}

TEST_F(IpcOpen, RemoteBootThroughTheBootProgram) {
  mkdir((zre + "/lib/user").c_str(), 0755);
  std::strcpy(al_user_name, "tester");
  // The file name is 'r' followed by the user name set above.
  std::string rfile = zre + "/lib/user/rtester";
  // The first line names another host and must be passed over; the second matches "localhost"
  // although its case differs. /rz need not exist, since the hook runs the boot code directly
  // instead of the command.
  std::ofstream(rfile) << "otherhost /x NP\nLocalHost /rz NP\n";
  chmod(rfile.c_str(), 0600);
  read_remote_info_reset();
  // Installed by address, so it is static and outlives the calls that use it; the empty install at
  // the end takes it out again for later tests.
  static const ipc_login_hooks logins = {child_login};
  ipc_hooks_install({.login = &logins});
  ipc_set_boot_path("");
  al_stream* pair[2] = {nullptr, nullptr};
  ASSERT_EQ(ipc_open_server("localhost!echo_s", pair, 1, 0, nullptr), 0);
  ipc_conn* c = ipc_stream_conn(pair[0]);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flags & (IPC_SOCKET | IPC_BOOTED | IPC_CLIENT), IPC_SOCKET | IPC_BOOTED | IPC_CLIENT);
  exchange(pair, 256 * 1024, 4096, false);
  sput_long(pair[1], 0xFFFFFFFFu);
  sflush(pair[1]);
  sclose(pair[0]);
  sclose(pair[1]);
  ipc_hooks_install({});
  al_user_name[0] = 0;
  // Collects the children that have ended by now without waiting for those still running.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST(IpcPeer, OnlyTheStartedProcessCounts) {
  uint16_t port;
  int l = os_tcp_listen("127.0.0.1", 0, 4, &port);
  ASSERT_GE(l, 0);
  // The connect completes against the listen backlog, so one thread can connect first and accept
  // afterwards.
  int c = os_tcp_connect("127.0.0.1", port);
  ASSERT_GE(c, 0);
  int a = accept(l, nullptr, nullptr);
  ASSERT_GE(a, 0);
  // Both ends of the connection belong to this process, so its own pid is the only right answer;
  // the socket pair below checks the same for a Unix socket.
  EXPECT_TRUE(ipc_peer_is(a, getpid()));
  EXPECT_FALSE(ipc_peer_is(a, 1));
  for (int fd : {a, c, l}) close(fd);
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
  EXPECT_TRUE(ipc_peer_is(sp[0], getpid()));
  EXPECT_FALSE(ipc_peer_is(sp[0], getppid()));
  close(sp[0]);
  close(sp[1]);
}

TEST_F(IpcOpen, ProgramMustBeExecutable) {
  al_stream* pair[2] = {nullptr, nullptr};
  testing::internal::CaptureStderr();
  // The entry's program is the table file itself, which exists but has no execute permission.
  EXPECT_EQ(ipc_open_server("noexec", pair, 1, 0, nullptr), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("noexec path '" + zre + "/lib/ipc_info' not executable"), std::string::npos) << log;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ipc_open_server("missing", pair, 1, 0, nullptr), -1);
  // Captured only to keep the expected message out of the test output; what counts here is class 1
  // for an unlisted server.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_server_start_error(), 1);
}

}  // namespace
