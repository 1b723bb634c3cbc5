// Fault switches of the Linux layer: each family's switch makes every one of
// its wrappers fail with the chosen error and leaves the other families
// alone; the countdown, the descriptor filter and the helpers made of
// several calls, failed at each of their calls in turn.
#include "general/lib/os/os_fault.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_lock.h"
#include "general/lib/os/os_path.h"
#include "general/lib/os/os_proc.h"
#include "general/lib/os/os_shm.h"
#include "general/lib/os/os_sock.h"
#include "general/lib/os/os_spawn.h"

namespace {

// The error every switch is armed with: no real call here gives it.
constexpr int FAULT = EDOM;

// Drives the os_ wrappers with fault switches armed and checks what they return, what errno says
// and what is left behind. The fixture builds a world of live descriptors and names, and cases()
// gives a table of small calls on it, which one test runs with the switches off, armed for one
// failure, spent, and armed in the other families. Further tests check the countdown, the
// descriptor filter, the scope object and a faulted close. The last one moves a single failure
// through the inner calls of the composed helpers and compares open descriptors before and after.
int open_fds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

// Uses lstat so that a dangling link or a socket file counts as present too.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Resources the calls of the table work on, made with the plain system
// calls so that no switch touches them.
struct world {
  std::string dir, file, ulisten, dgram;
  // Names of shared memory objects and semaphores, which are not files under dir; TearDown has to
  // remove them separately.
  std::string seg, sem, mtx;
  int fd = -1;           // a regular file, read-write
  int pair[2] = {-1, -1};  // a connected stream socket pair
  int unix_listener = -1, tcp_listener = -1;
  // The port the kernel chose for tcp_listener, filled in by SetUp.
  uint16_t tcp_port = 0;
  int dgram_fd = -1;     // bound at `dgram`
  int shm_fd = -1;
  sem_t* sem_h = nullptr;
  os_mutex mutex;
  int serial = 0;

  // Gives a fresh path on each call, such as dir/b7 and then dir/b8. A case runs four times in the
  // switch test, so a fixed name could meet a leftover of its own earlier run.
  std::string name(const char* tag) { return dir + "/" + tag + std::to_string(serial++); }
};

using call = std::function<bool(world&)>;

struct fault_case {
  os_fault_family family;
  const char* name;
  call run;       // true when the call did its work; cleans up either way
  // The switch lets this many calls of the family through, so that the failure lands on the call
  // under test and not on its preparation.
  int skip = 0;   // calls of the family the preparation makes first
  // A bit mask with 1u << family for each; the test leaves these families unarmed when it arms the
  // others.
  unsigned also = 0;  // other families the call goes through
};

// Keeps the call's errno over the clean-up after it.
bool done(bool ok, const std::function<void()>& cleanup = {}) {
  // The clean-up makes system calls of its own, some of which are expected to fail, and the test
  // compares errno after the case has returned.
  int e = errno;
  if (cleanup) cleanup();
  errno = e;
  return ok;
}

// _exit ends the child without running the exit handlers or flushing the buffers it inherited from
// the test program. The caller has to reap it.
pid_t child_that_exits() {
  pid_t pid = ::fork();
  if (pid == 0) _exit(0);
  return pid;
}

// Builds one row per wrapper. Preparation and clean-up mostly use plain system calls, which the
// switches do not reach, so the armed failure meets the wrapper itself. Each row must leave the
// world fit for its next run, whether its call worked or not.
std::vector<fault_case> cases() {
  std::vector<fault_case> t;
  // ---- descriptors ----
  t.push_back({OS_FAULT_FD, "open", [](world& w) {
                 int fd = os_open(w.file.c_str(), O_RDONLY | O_CLOEXEC);
                 return done(fd >= 0, [&] { if (fd >= 0) ::close(fd); });
               }});
  t.push_back({OS_FAULT_FD, "read", [](world& w) {
                 char c;
                 // 0 counts as success, because the file may be empty or its offset at the end.
                 return os_read(w.fd, &c, 1) >= 0;
               }});
  t.push_back({OS_FAULT_FD, "write", [](world& w) { return os_write(w.fd, "x", 1) == 1; }});
  t.push_back({OS_FAULT_FD, "write_all", [](world& w) { return os_write_all(w.fd, "xy", 2) == 2; }});
  // Works on a duplicate so that w.fd survives. No clean-up is needed, since a faulted os_close
  // releases the number as well.
  t.push_back({OS_FAULT_FD, "close", [](world& w) { return os_close(::dup(w.fd)) == 0; }});
  // Expects 1 because SetUp opened w.fd with O_CLOEXEC.
  t.push_back({OS_FAULT_FD, "get_cloexec", [](world& w) { return os_get_cloexec(w.fd) == 1; }});
  t.push_back({OS_FAULT_FD, "set_cloexec", [](world& w) { return os_set_cloexec(w.fd, true) == 0; }});
  t.push_back({OS_FAULT_FD, "dup_to", [](world& w) {
                 // The duplicate supplies a target number known to belong to this case, so dup_to
                 // replaces no descriptor that is in use elsewhere.
                 int spare = ::dup(w.fd);
                 return done(os_dup_to(w.fd, spare, true) == spare, [&] { ::close(spare); });
               }});
  t.push_back({OS_FAULT_FD, "set_nonblock", [](world& w) { return os_set_nonblock(w.pair[0], false) == 0; }});
  // ---- names in the file system ----
  t.push_back({OS_FAULT_PATH, "stat", [](world& w) {
                 struct stat st;
                 return os_stat(w.file.c_str(), &st) == 0;
               }});
  t.push_back({OS_FAULT_PATH, "lstat", [](world& w) {
                 struct stat st;
                 return os_lstat(w.file.c_str(), &st) == 0;
               }});
  t.push_back({OS_FAULT_PATH, "fstat", [](world& w) {
                 struct stat st;
                 return os_fstat(w.fd, &st) == 0;
               }});
  t.push_back({OS_FAULT_PATH, "access", [](world& w) { return os_access(w.file.c_str(), R_OK) == 0; }});
  t.push_back({OS_FAULT_PATH, "rename", [](world& w) {
                 std::string to = w.name("moved");
                 // Moves the file back, since other rows open it by name. After a failed rename
                 // there is nothing at the new name and the call back does nothing.
                 return done(os_rename(w.file.c_str(), to.c_str()) == 0, [&] { ::rename(to.c_str(), w.file.c_str()); });
               }});
  t.push_back({OS_FAULT_PATH, "unlink", [](world& w) {
                 std::string p = w.name("gone");
                 ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0600));
                 // Needed for the failed run, where the file is still there; after a success this
                 // unlink finds nothing, which is harmless.
                 return done(os_unlink(p.c_str()) == 0, [&] { ::unlink(p.c_str()); });
               }});
  t.push_back({OS_FAULT_PATH, "mkdir", [](world& w) {
                 std::string p = w.name("sub");
                 return done(os_mkdir(p.c_str(), 0700) == 0, [&] { ::rmdir(p.c_str()); });
               }});
  t.push_back({OS_FAULT_PATH, "rmdir", [](world& w) {
                 std::string p = w.name("sub");
                 ::mkdir(p.c_str(), 0700);
                 return done(os_rmdir(p.c_str()) == 0, [&] { ::rmdir(p.c_str()); });
               }});
  t.push_back({OS_FAULT_PATH, "chmod", [](world& w) { return os_chmod(w.file.c_str(), 0600) == 0; }});
  t.push_back({OS_FAULT_PATH, "private_dir", [](world& w) {
                 std::string p = w.name("priv");
                 return done(os_private_dir(p.c_str(), 0700) == 0, [&] { ::rmdir(p.c_str()); });
               }});
  // ---- sockets ----
  t.push_back({OS_FAULT_SOCK, "socket", [](world&) {
                 int s = os_socket(AF_UNIX, SOCK_STREAM);
                 return done(s >= 0, [&] { if (s >= 0) ::close(s); });
               }});
  t.push_back({OS_FAULT_SOCK, "bind", [](world& w) {
                 std::string p = w.name("b");
                 sockaddr_un a;
                 socklen_t len;
                 // os_unix_addr asks no fault switch, so the preparation does not use up the
                 // failure meant for os_bind.
                 os_unix_addr(&a, &len, p.c_str());
                 int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
                 return done(os_bind(s, reinterpret_cast<sockaddr*>(&a), len) == 0, [&] {
                   ::close(s);
                   ::unlink(p.c_str());
                 });
               }});
  t.push_back({OS_FAULT_SOCK, "listen", [](world& w) {
                 std::string p = w.name("l");
                 sockaddr_un a;
                 socklen_t len;
                 os_unix_addr(&a, &len, p.c_str());
                 int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
                 ::bind(s, reinterpret_cast<sockaddr*>(&a), len);
                 return done(os_listen(s, 1) == 0, [&] {
                   ::close(s);
                   ::unlink(p.c_str());
                 });
               }});
  t.push_back({OS_FAULT_SOCK, "accept", [](world& w) {
                 sockaddr_un a;
                 socklen_t len;
                 os_unix_addr(&a, &len, w.ulisten.c_str());
                 // The client connects first, so that a connection is already queued and os_accept
                 // does not block. When os_accept is made to fail, that connection stays queued
                 // and a later accept may take it; the row asks just for some descriptor.
                 int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
                 ::connect(c, reinterpret_cast<sockaddr*>(&a), len);
                 int s = os_accept(w.unix_listener, 0);
                 return done(s >= 0, [&] {
                   ::close(c);
                   if (s >= 0) ::close(s);
                 });
               }});
  t.push_back({OS_FAULT_SOCK, "connect", [](world& w) {
                 sockaddr_un a;
                 socklen_t len;
                 os_unix_addr(&a, &len, w.ulisten.c_str());
                 int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
                 bool ok = os_connect(c, reinterpret_cast<sockaddr*>(&a), len) == 0;
                 return done(ok, [&] {
                   ::close(c);
                   // Takes the connection off the listener's queue so that successful runs do not
                   // fill the backlog.
                   if (ok) ::close(::accept(w.unix_listener, nullptr, nullptr));
                 });
               }});
  t.push_back({OS_FAULT_SOCK, "send", [](world& w) { return os_send(w.pair[0], "s", 1, MSG_NOSIGNAL) == 1; }});
  t.push_back({OS_FAULT_SOCK, "recv", [](world& w) {
                 ::send(w.pair[1], "r", 1, 0);
                 char buf[64];
                 // The run that fails leaves its byte unread, so the next one finds two. Hence a
                 // buffer with room to spare and a test for at least one byte.
                 return os_recv(w.pair[0], buf, sizeof buf, MSG_DONTWAIT) >= 1;
               }});
  // A shutdown cannot be undone, so this row uses its own pair; on w.pair it would break the send
  // row.
  t.push_back({OS_FAULT_SOCK, "shutdown", [](world&) {
                 int p[2];
                 ::socketpair(AF_UNIX, SOCK_STREAM, 0, p);
                 return done(os_shutdown(p[0], SHUT_WR) == 0, [&] {
                   ::close(p[0]);
                   ::close(p[1]);
                 });
               }});
  t.push_back({OS_FAULT_SOCK, "getsockname", [](world& w) {
                 sockaddr_storage ss;
                 socklen_t len = sizeof ss;
                 return os_getsockname(w.tcp_listener, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
               }});
  t.push_back({OS_FAULT_SOCK, "setsockopt", [](world& w) {
                 int on = 1;
                 return os_setsockopt(w.pair[0], SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
               }});
  t.push_back({OS_FAULT_SOCK, "getsockopt", [](world& w) {
                 int v = 0;
                 socklen_t len = sizeof v;
                 return os_getsockopt(w.pair[0], SOL_SOCKET, SO_TYPE, &v, &len) == 0;
               }});
  t.push_back({OS_FAULT_SOCK, "peer_cred", [](world& w) {
                 ucred c;
                 return os_peer_cred(w.pair[0], &c) == 0;
               }});
  t.push_back({OS_FAULT_SOCK, "unix_listen", [](world& w) {
                 std::string p = w.name("ul");
                 int s = os_unix_listen(p.c_str(), 1);
                 return done(s >= 0, [&] {
                   if (s >= 0) ::close(s);
                   ::unlink(p.c_str());
                 });
               }});
  t.push_back({OS_FAULT_SOCK, "unix_connect", [](world& w) {
                 int s = os_unix_connect(w.ulisten.c_str());
                 return done(s >= 0, [&] {
                   if (s < 0) return;
                   ::close(s);
                   ::close(::accept(w.unix_listener, nullptr, nullptr));
                 });
               }});
  t.push_back({OS_FAULT_SOCK, "dgram_bind", [](world& w) {
                 std::string p = w.name("d");
                 int s = os_unix_dgram_bind(p.c_str());
                 return done(s >= 0, [&] {
                   if (s >= 0) ::close(s);
                   ::unlink(p.c_str());
                 });
               }});
  t.push_back({OS_FAULT_SOCK, "dgram_send", [](world& w) {
                 int s = ::socket(AF_UNIX, SOCK_DGRAM, 0);
                 bool ok = os_unix_dgram_send(s, w.dgram.c_str(), "d", 1, -1) == 1;
                 return done(ok, [&] {
                   ::close(s);
                   // Empties the receiving socket, so that the dgram_recv row does not find
                   // datagrams left by this one.
                   char b[8];
                   while (::recv(w.dgram_fd, b, sizeof b, MSG_DONTWAIT) > 0) {
                   }
                 });
               }});
  t.push_back({OS_FAULT_SOCK, "dgram_recv", [](world& w) {
                 sockaddr_un a;
                 socklen_t len;
                 os_unix_addr(&a, &len, w.dgram.c_str());
                 int s = ::socket(AF_UNIX, SOCK_DGRAM, 0);
                 ::sendto(s, "d", 1, 0, reinterpret_cast<sockaddr*>(&a), len);
                 char b[8];
                 os_dgram d = os_unix_dgram_recv(w.dgram_fd, b, sizeof b);
                 return done(d.len == 1, [&] {
                   ::close(s);
                   // When the receive was made to fail, its datagram is still queued. Draining it
                   // keeps the following run down to one.
                   while (::recv(w.dgram_fd, b, sizeof b, MSG_DONTWAIT) > 0) {
                   }
                 });
               }});
  t.push_back({OS_FAULT_SOCK, "tcp_listen", [](world&) {
                 uint16_t port = 0;
                 int s = os_tcp_listen("127.0.0.1", 0, 1, &port);
                 // A nonzero port shows that the kernel's choice was read back, which takes an
                 // os_getsockname after the listen.
                 return done(s >= 0 && port != 0, [&] { if (s >= 0) ::close(s); });
               }});
  t.push_back({OS_FAULT_SOCK, "tcp_connect", [](world& w) {
                 int s = os_tcp_connect("127.0.0.1", w.tcp_port);
                 return done(s >= 0, [&] {
                   if (s < 0) return;
                   ::close(s);
                   ::close(::accept(w.tcp_listener, nullptr, nullptr));
                 });
               }});
  // ---- poll ----
  t.push_back({OS_FAULT_POLL, "poll", [](world& w) {
                 // An idle stream socket has room to send, so POLLOUT is ready at once and the
                 // poll needs no wait.
                 pollfd p{w.pair[0], POLLOUT, 0};
                 return os_poll(&p, 1, 0) == 1;
               }});
  // ---- processes ----
  t.push_back({OS_FAULT_PROC, "spawn", [](world&) {
                 char* argv[] = {const_cast<char*>("true"), nullptr};
                 pid_t pid = os_spawn("/bin/true", argv, nullptr, nullptr, 0, 0, nullptr);
                 return done(pid > 0, [&] { if (pid > 0) ::waitpid(pid, nullptr, 0); });
               }});
  t.push_back({OS_FAULT_PROC, "waitpid", [](world&) {
                 pid_t pid = child_that_exits();
                 int st;
                 bool ok = os_waitpid(pid, &st, 0) == pid;
                 // When os_waitpid is made to fail, the child has not been reaped; the plain call
                 // does it so that no zombie stays.
                 return done(ok, [&] { if (!ok) ::waitpid(pid, nullptr, 0); });
               }});
  t.push_back({OS_FAULT_PROC, "wait_child", [](world&) {
                 pid_t pid = child_that_exits();
                 bool ok = os_wait_child(pid) == 0;
                 return done(ok, [&] { if (!ok) ::waitpid(pid, nullptr, 0); });
               }});
  t.push_back({OS_FAULT_PROC, "pidfd_open", [](world&) {
                 // The test's own process is certain to be running, so no child is needed for
                 // this.
                 int fd = os_pidfd_open(getpid());
                 return done(fd >= 0, [&] { if (fd >= 0) ::close(fd); });
               }});
  // This call also uses descriptor wrappers, so the descriptor family is named in the last field;
  // arming it would rightly make the call fail.
  t.push_back({OS_FAULT_PROC, "run_wait",
               [](world&) {
                 const char* argv[] = {"/bin/true", nullptr};
                 return os_run_wait(argv) == 0;
               },
               0, 1u << OS_FAULT_FD});
  // ---- shared memory ----
  t.push_back({OS_FAULT_SHM, "shm_open", [](world& w) {
                 std::string n = w.seg + "_o";
                 int fd = os_shm_open(n.c_str(), true, 4096, nullptr);
                 return done(fd >= 0, [&] {
                   if (fd >= 0) ::close(fd);
                   ::shm_unlink(n.c_str());
                 });
               }});
  // 4096 is the size SetUp gave the segment.
  t.push_back({OS_FAULT_SHM, "shm_size", [](world& w) { return os_shm_size(w.shm_fd) == 4096; }});
  t.push_back({OS_FAULT_SHM, "shm_map", [](world& w) {
                 void* p = os_shm_map(w.shm_fd, 4096, nullptr);
                 return done(p != nullptr, [&] { if (p) ::munmap(p, 4096); });
               }});
  t.push_back({OS_FAULT_SHM, "shm_unmap", [](world& w) {
                 void* p = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, w.shm_fd, 0);
                 bool ok = os_shm_unmap(p, 4096) == 0;
                 // After a failed unmap the mapping still exists and has to be released by the
                 // plain call.
                 return done(ok, [&] { if (!ok) ::munmap(p, 4096); });
               }});
  t.push_back({OS_FAULT_SHM, "shm_discard", [](world& w) { return os_shm_discard(w.shm_fd, 0, 4096) == 0; }});
  t.push_back({OS_FAULT_SHM, "shm_remove", [](world& w) {
                 std::string n = w.seg + "_r";
                 ::close(::shm_open(n.c_str(), O_CREAT | O_RDWR, 0600));
                 return done(os_shm_remove(n.c_str()) == 0, [&] { ::shm_unlink(n.c_str()); });
               }});
  t.push_back({OS_FAULT_SHM, "sem_open", [](world& w) {
                 sem_t* s = os_sem_open(w.sem.c_str(), false, 0);
                 return done(s != nullptr, [&] { if (s) ::sem_close(s); });
               }});
  t.push_back({OS_FAULT_SHM, "sem_post", [](world& w) { return os_sem_post(w.sem_h, 1000) == 0; }});
  t.push_back({OS_FAULT_SHM, "sem_wait", [](world& w) {
                 ::sem_post(w.sem_h);
                 return os_sem_wait(w.sem_h, 0) == 0;
               }});
  t.push_back({OS_FAULT_SHM, "sem_value", [](world& w) { return os_sem_value(w.sem_h) >= 0; }});
  t.push_back({OS_FAULT_SHM, "sem_remove", [](world& w) {
                 std::string n = w.sem + "_r";
                 ::sem_close(::sem_open(n.c_str(), O_CREAT, 0600, 0));
                 return done(os_sem_remove(n.c_str()) == 0, [&] { ::sem_unlink(n.c_str()); });
               }});
  t.push_back({OS_FAULT_SHM, "mutex_open", [](world& w) {
                 os_mutex m;
                 bool ok = os_mutex_open(&m, w.mtx.c_str(), false) == 0;
                 return done(ok, [&] { os_mutex_close(&m); });
               }});
  t.push_back({OS_FAULT_SHM, "mutex_lock", [](world& w) {
                 // The lock calls return the error number itself; it is copied to errno so that
                 // the test can check this row like the others.
                 int r = os_mutex_lock(&w.mutex, 0, nullptr);
                 if (r == 0) os_mutex_unlock(&w.mutex);
                 errno = r;
                 return r == 0;
               }});
  t.push_back({OS_FAULT_SHM, "mutex_unlock",
               [](world& w) {
                 // The lock is a call of the same family and is the one skipped by the 1 at the
                 // end of this row, so the failure falls on the unlock.
                 os_mutex_lock(&w.mutex, 0, nullptr);
                 int r = os_mutex_unlock(&w.mutex);
                 // A failed unlock leaves the mutex held, and the next run would then find it
                 // locked. The single failure is spent by now, so this second try goes through.
                 if (r != 0) os_mutex_unlock(&w.mutex);
                 errno = r;
                 return r == 0;
               },
               1});
  // ---- range locks ----
  t.push_back({OS_FAULT_LOCK, "lock", [](world& w) {
                 bool ok = os_lock(w.fd, OS_LOCK_EXCLUSIVE, 0, 1, false) == 0;
                 // Releasing the range is harmless when the lock was not obtained, so the clean-up
                 // need not look at the result.
                 return done(ok, [&] { os_lock(w.fd, OS_LOCK_UNLOCK, 0, 1, false); });
               }});
  t.push_back({OS_FAULT_LOCK, "lock_test", [](world& w) { return os_lock_test(w.fd, OS_LOCK_SHARED, 0, 1, nullptr) == 0; }});
  return t;
}

// Gives each test a fresh world. SetUp makes its objects while the switches are off, and TearDown
// disarms whatever a test left armed before it cleans up.
class OsFault : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tolvex-fault-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    w.dir = tmpl;
    w.file = w.dir + "/file";
    w.fd = ::open(w.file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(w.fd, 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, w.pair), 0);
    w.ulisten = w.dir + "/listen";
    // A backlog of 16 leaves room for connections that a failed accept leaves in the queue.
    w.unix_listener = os_unix_listen(w.ulisten.c_str(), 16);
    ASSERT_GE(w.unix_listener, 0);
    w.tcp_listener = os_tcp_listen("127.0.0.1", 0, 16, &w.tcp_port);
    ASSERT_GE(w.tcp_listener, 0);
    w.dgram = w.dir + "/dgram";
    w.dgram_fd = os_unix_dgram_bind(w.dgram.c_str());
    ASSERT_GE(w.dgram_fd, 0);
    // The process id keeps the names apart when several test programs run at once, as these
    // objects are visible to the whole system. POSIX names of this kind begin with a slash.
    std::string tag = "/tlx_fault_" + std::to_string(getpid());
    w.seg = tag + "_seg";
    w.sem = tag + "_sem";
    w.mtx = tag + "_mtx";
    w.shm_fd = os_shm_open(w.seg.c_str(), true, 4096, nullptr);
    ASSERT_GE(w.shm_fd, 0);
    w.sem_h = os_sem_open(w.sem.c_str(), true, 0);
    ASSERT_NE(w.sem_h, nullptr);
    ASSERT_EQ(os_mutex_open(&w.mutex, w.mtx.c_str(), true), 0);
  }
  void TearDown() override {
    // Must come first: the clean-up below uses os_mutex_close, and an armed switch would also
    // carry over to the next test.
    os_fault_clear_all();
    // If an ASSERT ended SetUp early, the members not reached are still -1 and are skipped.
    for (int fd : {w.fd, w.pair[0], w.pair[1], w.unix_listener, w.tcp_listener, w.dgram_fd, w.shm_fd})
      if (fd >= 0) ::close(fd);
    os_mutex_close(&w.mutex);
    if (w.sem_h) ::sem_close(w.sem_h);
    ::shm_unlink(w.seg.c_str());
    ::shm_unlink(w.mtx.c_str());
    ::shm_unlink((w.mtx + "_sweep").c_str());
    ::sem_unlink(w.sem.c_str());
    std::system(("rm -rf " + w.dir).c_str());
  }
  world w;
};

TEST_F(OsFault, EachSwitchFailsItsWrappersAndNoOthers) {
  std::vector<fault_case> table = cases();
  unsigned covered = 0;
  for (const fault_case& c : table) {
    SCOPED_TRACE(std::string(os_fault_name(c.family)) + " " + c.name);
    covered |= 1u << c.family;
    // A first run with the switches off shows that the row works at all; otherwise the failure
    // expected below would prove nothing.
    ASSERT_TRUE(c.run(w)) << "off: " << std::strerror(errno);
    // Armed for one failure: the call fails with the chosen error, once.
    os_fault_set(c.family, FAULT, c.skip, 1);
    // Cleared so that an FAULT seen afterwards must come from this run.
    errno = 0;
    EXPECT_FALSE(c.run(w));
    EXPECT_EQ(errno, FAULT) << std::strerror(errno);
    // Hits count the failures delivered and not the calls made, so calls let through by skip do
    // not add to it.
    EXPECT_EQ(os_fault_hits(c.family), 1u);
    EXPECT_EQ(os_fault_armed.load() & (1u << c.family), 0u) << "the one failure disarms";
    // Shows two things: the spent switch lets calls through, and the failed run left the world
    // usable.
    EXPECT_TRUE(c.run(w)) << "after: " << std::strerror(errno);
    // Every other family failing at every call changes nothing here.
    for (int f = 0; f < OS_FAULT_COUNT; f++)
      if (f != c.family && !(c.also & (1u << f))) os_fault_set(static_cast<os_fault_family>(f), FAULT);
    // Proves that the call belongs to its own family alone, apart from those listed in also.
    EXPECT_TRUE(c.run(w)) << "others armed: " << std::strerror(errno);
    os_fault_clear_all();
  }
  // With N families the full mask is 2^N - 1, so a family added without a row in the table leaves
  // its bit unset and fails here.
  EXPECT_EQ(covered, (1u << OS_FAULT_COUNT) - 1) << "a family without a case";
}

// Checks the two counters of a switch by writing five times per row. For skip 2 and times 2 the
// writes 1 and 2 work, 3 and 4 fail and 5 works: "ooxxo". A times of -1 fails without end, 0 never
// fails, and a negative skip acts like 0.
TEST_F(OsFault, CountdownSkipsThenFailsThenLetsThrough) {
  struct Case {
    int skip, times;
    const char* want;  // one letter per call: o works, x fails
  } table[] = {
      {0, 1, "xoooo"}, {2, 2, "ooxxo"}, {1, -1, "oxxxx"}, {0, 0, "ooooo"}, {-3, 1, "xoooo"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::to_string(c.skip) + "/" + std::to_string(c.times));
    os_fault_set(OS_FAULT_FD, EIO, c.skip, c.times);
    std::string got;
    for (int k = 0; k < 5; k++) {
      errno = 0;
      bool ok = os_write(w.fd, "x", 1) == 1;
      if (!ok) {
        EXPECT_EQ(errno, EIO);
      }
      got += ok ? 'o' : 'x';
    }
    EXPECT_EQ(got, c.want);
    // The number of hits has to equal the number of x letters, so passed calls are not counted.
    EXPECT_EQ(os_fault_hits(OS_FAULT_FD), static_cast<uint64_t>(std::count(got.begin(), got.end(), 'x')));
    // Rows such as 1/-1 never use up their failures, so the switch is cleared by hand before the
    // next row.
    os_fault_clear(OS_FAULT_FD);
    EXPECT_EQ(os_fault_armed.load(), 0u);
  }
}

TEST_F(OsFault, SwitchNarrowedToOneDescriptor) {
  // The last argument ties the switch to w.fd; the -1 before it means no limit on the failures.
  os_fault_set(OS_FAULT_FD, ENOSPC, 0, -1, w.fd);
  EXPECT_EQ(os_write(w.pair[0], "a", 1), 1) << "another descriptor";
  int fd = os_open(w.file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << "a call on no descriptor";
  ::close(fd);
  EXPECT_EQ(os_write_all(w.fd, "a", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  // Just the write to w.fd counts; the write to the other descriptor and the open did not match
  // the filter.
  EXPECT_EQ(os_fault_hits(OS_FAULT_FD), 1u);
}

TEST_F(OsFault, ScopeDisarmsAndRearmingStartsAfresh) {
  {
    os_fault_scope f(OS_FAULT_PATH, EACCES);
    struct stat st;
    EXPECT_EQ(os_stat(w.file.c_str(), &st), -1);
    EXPECT_EQ(os_stat(w.file.c_str(), &st), -1);
    EXPECT_EQ(os_fault_hits(OS_FAULT_PATH), 2u);
    // Arming again replaces error and countdown and sets the hits back to 0. With a skip of 1 the
    // next stat works and the one after it fails with the new error.
    os_fault_set(OS_FAULT_PATH, EIO, 1);
    EXPECT_EQ(os_fault_hits(OS_FAULT_PATH), 0u);
    EXPECT_EQ(os_stat(w.file.c_str(), &st), 0);
    EXPECT_EQ(os_stat(w.file.c_str(), &st), -1);
    EXPECT_EQ(errno, EIO);
  }
  // The scope's end disarms the family although the switch was set again inside it by a direct
  // call.
  EXPECT_EQ(os_fault_armed.load(), 0u);
  std::vector<std::string> names;
  for (int f = 0; f < OS_FAULT_COUNT; f++) names.push_back(os_fault_name(static_cast<os_fault_family>(f)));
  std::sort(names.begin(), names.end());
  // Equal names are neighbours after the sort, so unique returns the end only if there are no
  // duplicates.
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  // The count is one past the last family, so the name function must answer for it without a
  // family to name.
  EXPECT_STREQ(os_fault_name(OS_FAULT_COUNT), "?");
}

// A faulted close still releases the number, as the kernel's own failures
// do: a caller that retried would close someone else's descriptor.
TEST_F(OsFault, FailedCloseReleasesTheDescriptor) {
  // A duplicate is closed here, so w.fd stays open for TearDown.
  int fd = ::dup(w.fd);
  os_fault_scope f(OS_FAULT_FD, EIO);
  EXPECT_EQ(os_close(fd), -1);
  EXPECT_EQ(errno, EIO);
  // The plain fcntl is not reached by the switch, so EBADF is the kernel's word that the number is
  // free.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

// The helpers made of several calls, failed at each call in turn: each
// failure gives the chosen error, keeps no descriptor and leaves no socket
// file or segment behind.
TEST_F(OsFault, HelpersFailCleanlyAtEveryCall) {
  struct Case {
    const char* name;
    os_fault_family family;
    std::function<bool()> run;
    // Empty when there is no name to check; the test then compares just errno and the open
    // descriptors.
    std::string leaves;  // a name that must not outlive a failure
  };
  std::string sock = w.dir + "/sweep";
  std::string mtx = w.mtx + "_sweep";
  std::vector<Case> table = {
      {"unix_listen", OS_FAULT_SOCK,
       [&] {
         int s = os_unix_listen(sock.c_str(), 1);
         // Only what worked is undone: a failure must leave nothing itself.
         return done(s >= 0, [&] {
           if (s < 0) return;
           ::close(s);
           ::unlink(sock.c_str());
         });
       },
       sock},
      {"dgram_bind", OS_FAULT_SOCK,
       [&] {
         int s = os_unix_dgram_bind(sock.c_str());
         // Only what worked is undone: a failure must leave nothing itself.
         return done(s >= 0, [&] {
           if (s < 0) return;
           ::close(s);
           ::unlink(sock.c_str());
         });
       },
       sock},
      {"tcp_listen", OS_FAULT_SOCK,
       [&] {
         uint16_t port = 0;
         // A null host takes the loopback branch of the resolver. The listener goes through five
         // socket calls: socket, setsockopt, bind, listen and getsockname.
         int s = os_tcp_listen(nullptr, 0, 1, &port);
         return done(s >= 0, [&] { if (s >= 0) ::close(s); });
       },
       ""},
      {"tcp_connect", OS_FAULT_SOCK,
       [&] {
         int s = os_tcp_connect(nullptr, w.tcp_port);
         return done(s >= 0, [&] {
           if (s < 0) return;
           ::close(s);
           ::close(::accept(w.tcp_listener, nullptr, nullptr));
         });
       },
       ""},
      {"private_dir", OS_FAULT_PATH,
       [&] {
         // The directory is removed before the run instead of after it, so each run starts with
         // creating it. One left behind by a failure is no fault of the helper, hence the empty
         // name below.
         std::string d = w.dir + "/pd";
         ::rmdir(d.c_str());
         return os_private_dir(d.c_str(), 0700) == 0;
       },
       ""},
      {"mutex_open", OS_FAULT_SHM,
       [&] {
         os_mutex m;
         bool ok = os_mutex_open(&m, mtx.c_str(), true) == 0;
         return done(ok, [&] {
           if (!ok) return;
           os_mutex_close(&m);
           ::shm_unlink(mtx.c_str());
         });
       },
       "/dev/shm" + mtx},
      {"shm_open", OS_FAULT_SHM,
       [&] {
         int fd = os_shm_open(mtx.c_str(), true, 8192, nullptr);
         // The size query is one more call of the family, so the sweep can fail it too. The
         // descriptor is open in that case, and the clean-up therefore goes by fd and not by ok.
         bool ok = fd >= 0 && os_shm_size(fd) == 8192;
         return done(ok, [&] {
           if (fd < 0) return;
           ::close(fd);
           ::shm_unlink(mtx.c_str());
         });
       },
       "/dev/shm" + mtx},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // Taken before the sweep; an equal count after a failure shows that the helper closed what it
    // had opened.
    int fds = open_fds();
    int failures = 0;
    // The value k is the number of calls let through before the one that fails, so the failure
    // moves on by one call each round. The limit of 20 is just a stop; the loop normally ends at
    // the first k that is not reached.
    for (int k = 0; k < 20; k++) {
      os_fault_set(c.family, FAULT, k, 1);
      errno = 0;
      bool ok = c.run();
      int e = errno;
      // Read before the clear, while the count still belongs to this round.
      bool hit = os_fault_hits(c.family) > 0;
      os_fault_clear(c.family);
      // The helper made k calls or fewer, so the armed failure was never delivered and the run
      // must have worked. There are no further calls to fail.
      if (!hit) {
        EXPECT_TRUE(ok) << "no call failed, yet: " << std::strerror(e);
        break;
      }
      // In os_tcp_listen the result of setting SO_REUSEADDR is ignored, so k = 1 succeeds although
      // a call failed. The rounds 0, 2, 3 and 4 fail, and k = 5 hits nothing and ends the sweep.
      if (ok) continue;  // a call whose failure the helper may ignore
      failures++;
      SCOPED_TRACE("call " + std::to_string(k));
      // The error must survive the helper's own clean-up, which closes descriptors and may remove
      // files before it returns.
      EXPECT_EQ(e, FAULT) << std::strerror(e);
      EXPECT_EQ(open_fds(), fds);
      if (!c.leaves.empty()) {
        EXPECT_FALSE(exists(c.leaves)) << c.leaves;
      }
    }
    // Guards against an empty pass: without it, a helper that never reached its switch would
    // satisfy the checks above.
    EXPECT_GE(failures, 1);
  }
}

}  // namespace
