#include "general/lib/nw_1/ipc_sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "general/lib/os/os_fault.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_sock.h"

namespace {

// A loopback listener on a free port.
struct Listener {
  os_fd fd;
  uint16_t port = 0;
  Listener() { fd.reset(os_tcp_listen("127.0.0.1", 0, 8, &port)); }
};

class IpcSock : public ::testing::Test {
 protected:
  void SetUp() override {
    log_set_mask(LOG_STDERR);
    ipc_io_reset();
  }
};

TEST_F(IpcSock, NegativePortSkipsTheServiceAndUnknownServicesAreCached) {
  Listener l;
  char host[64] = "127.0.0.1";
  uint32_t before = sock_service_lookups;
  os_fd s(sock_connect(host, sizeof host, "x", -l.port, 0, -1, nullptr));
  EXPECT_TRUE(s);
  EXPECT_EQ(sock_service_lookups, before);

  testing::internal::CaptureStderr();
  EXPECT_EQ(sock_connect(host, sizeof host, "no-such-service-here", 0, 0, -1, nullptr), -1);
  EXPECT_EQ(sock_connect(host, sizeof host, "no-such-service-here", 0, 0, -1, nullptr), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Unknown service \"no-such-service-here\" and port not specified"), std::string::npos) << log;
  EXPECT_EQ(sock_service_lookups, before + 1);  // the second answer came from the cache
}

TEST_F(IpcSock, RefusedConnectIsRetriedOnAFreshSocket) {
  uint16_t port;
  {
    Listener probe;  // a port that is free once closed
    port = probe.port;
  }
  sock_retry_ms = 500;  // 11 retries: over five seconds for the child to listen
  pid_t child = fork();
  if (child == 0) {
    usleep(60000);
    int s = os_tcp_listen("127.0.0.1", port, 4, nullptr);
    if (s < 0) _exit(2);
    int a = accept(s, nullptr, nullptr);
    (void)!write(a, "k", 1);
    usleep(100000);
    _exit(0);
  }
  char host[64] = "127.0.0.1";
  os_fd s(sock_connect(host, sizeof host, nullptr, port, SOCK_OPT_RETRY, -1, nullptr));
  ASSERT_TRUE(s);
  char c = 0;
  EXPECT_EQ(SockRecv(s.get(), &c, 1, 5, nullptr), 1);
  EXPECT_EQ(c, 'k');
  waitpid(child, nullptr, 0);
  // Without the retry bit a refusal fails at once.
  EXPECT_EQ(sock_connect(host, sizeof host, nullptr, port, 0, -1, nullptr), -1);
  sock_retry_ms = 1000;
}

TEST_F(IpcSock, UniqueSocketRoundTrip) {
  char host[64];
  uint16_t port;
  os_fd l(ListenUnique(0, host, sizeof host, &port));
  ASSERT_TRUE(l);
  EXPECT_STREQ(host, "127.0.0.1");
  os_fd c(ConnectUniqueSocket(host, port, SOCK_OPT_NODELAY, 5));
  ASSERT_TRUE(c);
  os_fd a(SockAccept(l.get(), 0));
  ASSERT_TRUE(a);
  EXPECT_EQ(SockSend(c.get(), "ping", 4, -1, nullptr), 4);
  char buf[4];
  EXPECT_EQ(SockRecv(a.get(), buf, 4, -1, nullptr), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  // Not inheritable unless asked.
  EXPECT_TRUE(fcntl(a.get(), F_GETFD) & FD_CLOEXEC);
  sock_inherit(a.get(), 1);
  EXPECT_FALSE(fcntl(a.get(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(IpcSock, ReceiveOfMoreThanThePeerSendsFails) {
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
  std::string sixty(60, 'a');
  ASSERT_EQ(write(sp[1], sixty.data(), 60), 60);
  close(sp[1]);
  char buf[100];
  testing::internal::CaptureStderr();
  EXPECT_EQ(SockRecv(sp[0], buf, 100, 2, nullptr), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("SockRecv: recv failed"), std::string::npos);
  int flag = 0;
  EXPECT_EQ(SockRecv(sp[0], buf, 0, 2, &flag), 0);
  close(sp[0]);

  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
  EXPECT_EQ(SockRecv(sp[0], buf, 10, 1, &flag), -1);
  EXPECT_EQ(flag, 1);
  close(sp[0]);
  close(sp[1]);
}

TEST_F(IpcSock, SendTimeOutShutsDownButKeepsTheNumber) {
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
  int small = 4096;
  setsockopt(sp[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string big(1 << 20, 'z');
  int flag = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(SockSend(sp[0], big.data(), static_cast<int32_t>(big.size()), 1, &flag), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(flag, 1);
  EXPECT_NE(log.find("SockSend: timeout after 1 seconds."), std::string::npos) << log;
  // The caller's number still names this socket, which no longer works.
  EXPECT_NE(fcntl(sp[0], F_GETFD), -1);
  EXPECT_EQ(send(sp[0], "x", 1, MSG_NOSIGNAL), -1);
  close(sp[0]);
  close(sp[1]);
}

int open_fds() {
  int n = 0;
  for (int fd = 0; fd < 1024; fd++) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

// The listener for a started program, failed at each of its calls: each
// failure is logged with the call and the error, and keeps no socket.
TEST_F(IpcSock, UniqueListenerFailsCleanlyAtEachStep) {
  const char* steps[] = {"socket() failed: error 24", "bind() failed: error 24", "getsockname() failed: error 24",
                         "listen() failed: error 24"};
  int fds = open_fds();
  for (int k = 0; k < 4; k++) {
    SCOPED_TRACE(steps[k]);
    char host[64] = "";
    uint16_t port = 0;
    testing::internal::CaptureStderr();
    int s;
    {
      os_fault_scope f(OS_FAULT_SOCK, EMFILE, k, 1);
      s = ListenUnique(0, host, sizeof host, &port);
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, -1);
    EXPECT_NE(log.find(steps[k]), std::string::npos) << log;
    EXPECT_EQ(open_fds(), fds);
    EXPECT_STREQ(host, "");
  }
  os_fd l(ListenUnique(0, nullptr, 0, nullptr));
  EXPECT_TRUE(l);
}

// Accept, send and receive that fail with a real error are logged with it
// and fail; a send to a peer that went away (EPIPE) fails without a line.
TEST_F(IpcSock, FailedAcceptSendAndReceiveAreLogged) {
  char host[64];
  uint16_t port;
  os_fd l(ListenUnique(0, host, sizeof host, &port));
  ASSERT_TRUE(l);
  os_fd c(ConnectUniqueSocket(host, port, 0, 5));
  ASSERT_TRUE(c);
  struct Case {
    const char* what;
    int err;
    std::function<int()> call;
    const char* logged;  // null: nothing
  } cases[] = {
      {"accept", ENFILE, [&] { return SockAccept(l.get(), 0); }, "accept() failed: error 23"},
      {"send", EIO, [&] { return SockSend(c.get(), "ping", 4, 1, nullptr); }, "WriteFile() failed, error 5"},
      {"send to a gone peer", EPIPE, [&] { return SockSend(c.get(), "ping", 4, 1, nullptr); }, nullptr},
      {"receive", ECONNRESET, [&] {
         char buf[4];
         return SockRecv(c.get(), buf, 4, -1, nullptr);
       },
       "SockRecv: recv failed (error 104)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    testing::internal::CaptureStderr();
    int r;
    {
      os_fault_scope f(OS_FAULT_SOCK, k.err);
      r = k.call();
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1);
    if (k.logged)
      EXPECT_NE(log.find(k.logged), std::string::npos) << log;
    else
      EXPECT_EQ(log, "");
  }
  // Nothing was lost on the way: the pending connection is still accepted
  // and carries data both ways.
  os_fd a(SockAccept(l.get(), 0));
  ASSERT_TRUE(a);
  EXPECT_EQ(SockSend(c.get(), "ping", 4, 1, nullptr), 4);
  char buf[4];
  EXPECT_EQ(SockRecv(a.get(), buf, 4, 1, nullptr), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
}

// A wait for data that fails is logged as such, not as a time-out.
TEST_F(IpcSock, FailedWaitForDataIsNotATimeOut) {
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
  int flag = 0;
  char buf[4];
  testing::internal::CaptureStderr();
  {
    os_fault_scope f(OS_FAULT_POLL, ENOMEM);
    EXPECT_EQ(SockRecv(sp[0], buf, 4, 1, &flag), -1);
  }
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(flag, 0);
  EXPECT_NE(log.find("SockRecv: select failed (error 12)"), std::string::npos) << log;
  close(sp[0]);
  close(sp[1]);
}

// A failed accept of the socket server is logged and fails that call; the
// client waiting in the queue is taken by the next one.
TEST_F(IpcSock, FailedServerAcceptKeepsTheWaitingClient) {
  Listener probe;
  uint16_t port = probe.port;
  probe.fd.reset();
  sock_server* srv = IpcSockServerCreate(nullptr, port, SOCK_OPT_REUSEADDR);
  ASSERT_NE(srv, nullptr);
  char host[64] = "127.0.0.1";
  os_fd c(sock_connect(host, sizeof host, nullptr, port, 0, 5, nullptr));
  ASSERT_TRUE(c);
  testing::internal::CaptureStderr();
  {
    os_fault_scope f(OS_FAULT_SOCK, EMFILE, 0, 1, srv->listen_fd);
    EXPECT_EQ(IpcSockAccept(srv, 0), -1);
  }
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("IpcSockAcceptStart: AcceptEx() failed, error 24"), std::string::npos) << log;
  os_fd a(IpcSockAccept(srv, 0));
  ASSERT_TRUE(a);
  EXPECT_EQ(SockSend(c.get(), "hi", 2, 1, nullptr), 2);
  char buf[2];
  EXPECT_EQ(SockRecv(a.get(), buf, 2, 1, nullptr), 2);
  EXPECT_EQ(IpcSockServerClose(srv), 0);
}

int accepted = -1;
void on_accept(sock_server* rec, intptr_t) { accepted = IpcSockAccept(rec, 0); }

TEST_F(IpcSock, SocketServerAcceptsThroughTheMultiplexer) {
  sock_server* srv = IpcSockServerCreate(nullptr, -0, 0);
  EXPECT_EQ(srv, nullptr);  // no service and no port
  Listener probe;
  uint16_t port = probe.port;
  probe.fd.reset();
  srv = IpcSockServerCreate(nullptr, port, SOCK_OPT_REUSEADDR);
  ASSERT_NE(srv, nullptr);
  IpcSockServerAddInput(srv, on_accept, 0);

  // A client that connected before the first wait is served by the pre-check.
  char host[64] = "127.0.0.1";
  os_fd c1(sock_connect(host, sizeof host, nullptr, port, 0, 5, nullptr));
  ASSERT_TRUE(c1);
  accepted = -1;
  uint64_t polls = os_poll_calls;
  EXPECT_EQ(ipc_wait_input(2000000), 1);
  EXPECT_EQ(os_poll_calls, polls);
  ASSERT_GE(accepted, 0);
  close(accepted);

  // A later client wakes the wait.
  EXPECT_EQ(ipc_wait_input(0), 0);  // the accept is now pending
  pid_t child = fork();
  if (child == 0) {
    usleep(20000);
    char h[64] = "127.0.0.1";
    int s = sock_connect(h, sizeof h, nullptr, port, 0, 5, nullptr);
    usleep(50000);
    _exit(s >= 0 ? 0 : 1);
  }
  accepted = -1;
  EXPECT_EQ(ipc_wait_input(5000000), 1);
  EXPECT_GE(accepted, 0);
  if (accepted >= 0) close(accepted);
  int st;
  waitpid(child, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(IpcSockServerClose(srv), 0);
  EXPECT_EQ(ipc_io_table()[0].kind, IO_FREE);
}

}  // namespace
