/*
 * Exercises the socket and poll wrappers against the real kernel. Both ends of each connection
 * live in this one process, so the credentials received can be compared with getpid() and
 * geteuid(). Descriptors are held by os_fd owners, and sockets that get bound to a path live in a
 * scratch directory removed with its test. Failures show as -1 with the reason in errno.
 */
#include "general/lib/os/os_sock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "general/lib/os/os_fault.h"
#include "general/lib/os/os_fd.h"

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp rewrites the six X's in place, so the template must be a writable string.
    std::string t = os_tmp_dir() + "/sockXXXXXX";
    path = mkdtemp(t.data());
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

TEST(OsSock, PrivateDirIsExactAndRefusesLinks) {
  TempDir t;
  std::string d = t.path + "/wnd";
  mode_t old = umask(077);
  ASSERT_EQ(os_private_dir(d.c_str(), 0700), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(lstat(d.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A loose mode left by someone is corrected.
  chmod(d.c_str(), 0777);
  ASSERT_EQ(os_private_dir(d.c_str(), 0700), 0);
  lstat(d.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A symbolic link in its place is refused, not followed.
  std::string l = t.path + "/link";
  ASSERT_EQ(symlink(d.c_str(), l.c_str()), 0);
  EXPECT_EQ(os_private_dir(l.c_str(), 0700), -1);
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(OsSock, DatagramCarriesKernelCredentialsAndDescriptor) {
  TempDir t;
  std::string p = t.path + "/s";
  os_fd rx(os_unix_dgram_bind(p.c_str()));
  ASSERT_TRUE(rx);
  os_fd tx(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  int pr[2];
  ASSERT_EQ(pipe(pr), 0);
  os_fd r(pr[0]), w(pr[1]);
  ASSERT_EQ(os_unix_dgram_send(tx.get(), p.c_str(), "hello", 5, w.get()), 5);
  // Smaller than the five bytes sent: three arrive with the truncated flag, and the rest of the
  // datagram is dropped, so the later receive finds nothing.
  char buf[3];
  os_dgram d = os_unix_dgram_recv(rx.get(), buf, sizeof buf);
  EXPECT_EQ(d.len, 3);
  EXPECT_TRUE(d.truncated);
  ASSERT_TRUE(d.has_cred);
  EXPECT_EQ(d.cred.pid, getpid());
  EXPECT_EQ(d.cred.uid, geteuid());
  ASSERT_GE(d.fd, 0);
  os_fd passed(d.fd);
  // A byte written through the received descriptor comes out of r, which proves that it refers to
  // the same pipe.
  ASSERT_EQ(write(passed.get(), "x", 1), 1);
  char c;
  EXPECT_EQ(read(r.get(), &c, 1), 1);
  // Nothing pending: EAGAIN, not a block.
  d = os_unix_dgram_recv(rx.get(), buf, sizeof buf);
  EXPECT_EQ(d.len, -1);
  EXPECT_EQ(errno, EAGAIN);
}

TEST(OsSock, AddressTooLongIsAnError) {
  // With "/tmp/" the path is 205 characters, more than the 108 bytes of sun_path on Linux.
  std::string p(200, 'a');
  EXPECT_EQ(os_unix_dgram_bind(("/tmp/" + p).c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(OsSock, StreamPeerCredAndTcpLoopback) {
  TempDir t;
  std::string p = t.path + "/l";
  os_fd l(os_unix_listen(p.c_str(), 4));
  ASSERT_TRUE(l);
  os_fd c(os_unix_connect(p.c_str()));
  ASSERT_TRUE(c);
  os_fd a(accept4(l.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ucred cr;
  ASSERT_EQ(os_peer_cred(a.get(), &cr), 0);
  EXPECT_EQ(cr.pid, getpid());

  // Port 0 lets the kernel pick a free port, reported back through the pointer.
  uint16_t port = 0;
  os_fd tl(os_tcp_listen("127.0.0.1", 0, 4, &port));
  ASSERT_TRUE(tl);
  ASSERT_NE(port, 0);
  os_fd tc(os_tcp_connect("127.0.0.1", port));
  ASSERT_TRUE(tc);
  tl.reset();
  // With the listener gone a new connect is refused.
  EXPECT_EQ(os_tcp_connect("127.0.0.1", port), -1);
}

TEST(OsSock, PollCountsEveryCallFailedOrNot) {
  // Compared as a difference, since earlier polls in this process may already be counted.
  uint64_t before = os_poll_calls;
  EXPECT_EQ(os_poll(nullptr, 0, 0), 0);
  EXPECT_EQ(os_poll_calls, before + 1);
  {
    os_fault_scope f(OS_FAULT_POLL, EIO);
    EXPECT_EQ(os_poll(nullptr, 0, 0), -1);
    EXPECT_EQ(errno, EIO);
  }
  EXPECT_EQ(os_poll_calls, before + 2);
  EXPECT_EQ(os_poll(nullptr, 0, 0), 0);
}

}  // namespace
