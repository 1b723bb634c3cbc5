#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <algorithm>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "general/lib/nw_1/ipc_dir.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "general/lib/os/os_fault.h"

namespace {

TEST(IpcConn, ShortReadsAndTwoPhaseClose) {
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
  ipc_conn* c = ipc_fd_connection(sp[0], IPC_CLIENT | IPC_SOCKET, -1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ipc_client_list(), c);
  EXPECT_EQ(ipc_conn_handle(c), sp[0]);
  // The stream layer's descriptor of a connection stream, once installed.
  al_test_tables().nw = ipc_al_hooks;
  al_test_install();
  EXPECT_EQ(sfileno(c->rd), sp[0]);
  EXPECT_EQ(ipc_stream_fileno(0), -1);
  al_test_tables().nw = {};
  al_test_install();
  EXPECT_EQ(sfileno(c->rd), -1);
  EXPECT_TRUE(c->rd->flags & SF_IPC);
  EXPECT_TRUE(c->rd->flags & SF_SOCK);
  ASSERT_EQ(write(sp[1], "abcd", 4), 4);
  char buf[10];
  EXPECT_EQ(ipc_fd_read(reinterpret_cast<intptr_t>(c), buf, 10), 4);  // what is there, not 10
  EXPECT_EQ(ipc_fd_write(reinterpret_cast<intptr_t>(c), "xy", 2), 2);
  EXPECT_EQ(read(sp[1], buf, 2), 2);
  // Closing one stream keeps the record; the second frees it.
  al_stream* wr = c->wr;
  EXPECT_EQ(sclose(c->rd), 0);
  EXPECT_EQ(ipc_client_list(), c);
  EXPECT_TRUE(c->flags & IPC_CLOSING);
  EXPECT_EQ(sclose(wr), 0);
  EXPECT_EQ(ipc_client_list(), nullptr);
  // The descriptor went with the record.
  char b;
  EXPECT_EQ(read(sp[1], &b, 1), 0);
  close(sp[1]);
}

TEST(IpcConn, ServerSideListOrderAndStreamChecks) {
  ipc_conn* a = ipc_fd_connection(open("/dev/null", O_RDWR | O_CLOEXEC), IPC_SERVER | IPC_PIPE, -1);
  ipc_conn* b = ipc_fd_connection(open("/dev/null", O_RDWR | O_CLOEXEC), IPC_SERVER | IPC_PIPE, -1);
  EXPECT_EQ(ipc_server_list(), a);  // new server-side records go to the tail
  EXPECT_EQ(a->next, b);
  EXPECT_TRUE(a->rd->flags & SF_PIPE);
  EXPECT_EQ(ipc_set_lost_callback(nullptr, nullptr, nullptr), -1);
  al_stream* plain = sfdopen(open("/dev/null", O_RDWR | O_CLOEXEC), "r", 0, -1, nullptr);
  EXPECT_EQ(ipc_set_lost_callback(plain, nullptr, nullptr), -1);
  EXPECT_EQ(ipc_stream_ioctl(plain, 1, 0), -1);
  sclose(plain);
  ASSERT_EQ(ipc_stream_ioctl(a->rd, 128, reinterpret_cast<intptr_t>("myhost.example.com")), 0);
  EXPECT_STREQ(ipc_local_host(), "myhost");
  for (ipc_conn* c : {a, b}) {
    al_stream* w = c->wr;
    sclose(c->rd);
    sclose(w);
  }
  EXPECT_EQ(ipc_server_list(), nullptr);
}

TEST(IpcConn, WriteToAGonePeerLosesTheConnection) {
  EXPECT_EXIT(
      {
        int sp[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp);
        ipc_conn* c = ipc_fd_connection(sp[0], IPC_CLIENT | IPC_SOCKET, -1);
        ipc_set_lost_callback(c->rd, [](al_stream*, void* arg) { (void)!write(2, arg, 4); },
                              const_cast<char*>("lost"));
        close(sp[1]);
        log_set_mask(LOG_STDERR);
        swrite("data", 4, c->wr);
        sflush(c->wr);  // no SIGPIPE: a failure, then the lost rule
      },
      testing::ExitedWithCode(1), "lost");
}

// Reads and writes of a connection that fail: a real error is logged with
// its number, a reset or a gone peer is the normal end and is not; either
// way the call fails and the caller gets the error.
TEST(IpcConn, FailedReadOrWriteIsLoggedUnlessThePeerEnded) {
  struct Case {
    const char* what;
    os_fault_family family;  // reads go through read(2), socket writes through send(2)
    int err;
    bool write;
    const char* logged;  // null: nothing may be logged
    int errno_after;
    int32_t size = 8;  // of a read: 8192 goes straight into the caller's buffer
  } cases[] = {
      {"send fails", OS_FAULT_SOCK, EIO, true, "WriteFile() failed, error 5", EIO},
      {"send to a gone peer", OS_FAULT_SOCK, EPIPE, true, nullptr, EPIPE},
      {"read fails", OS_FAULT_FD, EIO, false, "ReadFile() failed, error 5", EIO},
      {"peer resets", OS_FAULT_FD, ECONNRESET, false, nullptr, 0},
      {"large read fails", OS_FAULT_FD, EIO, false, "ReadFile() failed, error 5", EIO, 8192},
      {"peer resets a large read", OS_FAULT_FD, ECONNRESET, false, nullptr, 0, 8192},
  };
  log_set_mask(LOG_STDERR);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    ipc_conn* conn = ipc_fd_connection(sp[0], IPC_SERVER | IPC_SOCKET, -1);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(write(sp[1], "data", 4), 4);  // a read has something to find
    char buf[8192];
    testing::internal::CaptureStderr();
    int32_t r;
    {
      os_fault_scope f(c.family, c.err, 0, -1, sp[0]);
      r = c.write ? ipc_pipe_write(conn, "data", 4) : ipc_pipe_read(conn, buf, c.size);
    }
    int e = errno;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(e, c.errno_after);
    if (c.logged)
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    else
      EXPECT_EQ(log, "");
    // The failure passed, the connection works as before.
    EXPECT_EQ(ipc_pipe_write(conn, "ok", 2), 2);
    EXPECT_EQ(read(sp[1], buf, 2), 2);
    al_stream* wr = conn->wr;
    sclose(conn->rd);
    sclose(wr);
    close(sp[1]);
  }
  EXPECT_EQ(ipc_server_list(), nullptr);
}

// Reads small and large, through the connection's buffer and straight into
// the caller's, get every byte in order; a client's read after its request
// waits for the answer; the peer's end is the normal end.
TEST(IpcConn, ReadsOfEverySizeKeepTheBytesInOrder) {
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
  ipc_conn* c = ipc_fd_connection(sp[0], IPC_CLIENT | IPC_SOCKET, -1);
  ASSERT_NE(c, nullptr);
  std::string sent;
  for (int i = 0; i < 200000; i++) sent += char('a' + i % 23);
  pid_t peer = fork();
  if (peer == 0) {
    char q[4];
    // answers each request of 4 bytes with the next piece
    for (size_t at = 0; at < sent.size();) {
      if (read(sp[1], q, 4) != 4) _exit(1);
      size_t n = std::min<size_t>(sent.size() - at, 30000);
      if (write(sp[1], sent.data() + at, n) != ssize_t(n)) _exit(1);
      at += n;
    }
    _exit(0);
  }
  close(sp[1]);
  std::string got;
  std::vector<char> buf(70000);
  const int32_t sizes[] = {1, 4095, 4096, 70000, 7, 8192, 30000};
  size_t asked = 0, k = 0;
  while (got.size() < sent.size()) {
    if (asked <= got.size()) {
      ASSERT_EQ(ipc_pipe_write(c, "more", 4), 4);
      asked = got.size() + std::min<size_t>(sent.size() - got.size(), 30000);
    }
    int32_t want = std::min<int32_t>(sizes[k++ % std::size(sizes)], int32_t(asked - got.size()));
    int32_t n = ipc_pipe_read(c, buf.data(), want);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, want);
    got.append(buf.data(), size_t(n));
  }
  EXPECT_EQ(got, sent);
  errno = EINVAL;
  EXPECT_EQ(ipc_pipe_read(c, buf.data(), 8192), -1);
  EXPECT_EQ(errno, 0);  // the peer ended
  int status = 0;
  ASSERT_EQ(waitpid(peer, &status, 0), peer);
  EXPECT_EQ(status, 0);
  al_stream* wr = c->wr;
  sclose(c->rd);
  sclose(wr);
}

// On a client a failed send is logged, then the lost rule ends the process.
TEST(IpcConn, ClientEndsWhenASendFails) {
  EXPECT_EXIT(
      {
        int sp[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp);
        ipc_conn* conn = ipc_fd_connection(sp[0], IPC_CLIENT | IPC_SOCKET, -1);
        log_set_mask(LOG_STDERR);
        os_fault_set(OS_FAULT_SOCK, EIO, 0, -1, sp[0]);
        ipc_fd_write(reinterpret_cast<intptr_t>(conn), "data", 4);
        std::exit(7);  // not reached
      },
      testing::ExitedWithCode(1), "WriteFile\\(\\) failed, error 5.*Connection to server lost: fd_write [0-9]+: num_bytes -1 errno 5");
}

TEST(DriverChain, BlocksFillAndEmpty) {
  std::vector<uint8_t> data(3 * DIR_BLOCK_SIZE);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i % 251);
  int blk;
  int32_t off;
  // 4095 bytes stay in the first block; one more moves to the second.
  ASSERT_EQ(dir_fd_write(0, data.data(), DIR_BLOCK_SIZE - 1), DIR_BLOCK_SIZE - 1);
  dir_write_position(&blk, &off);
  EXPECT_EQ(blk, 0);
  EXPECT_EQ(off, DIR_BLOCK_SIZE - 1);
  ASSERT_EQ(dir_fd_write(0, data.data() + DIR_BLOCK_SIZE - 1, 1), 1);
  dir_write_position(&blk, &off);
  EXPECT_EQ(blk, 1);
  EXPECT_EQ(off, 0);
  ASSERT_EQ(dir_fd_write(0, data.data() + DIR_BLOCK_SIZE, 2 * DIR_BLOCK_SIZE), 2 * DIR_BLOCK_SIZE);
  EXPECT_EQ(dir_pending(), 3 * DIR_BLOCK_SIZE);
  // Reads in odd pieces give the bytes back in order.
  std::vector<uint8_t> back;
  uint8_t buf[1000];
  int32_t n;
  while ((n = dir_fd_read(0, buf, static_cast<int32_t>(sizeof buf))) > 0) back.insert(back.end(), buf, buf + n);
  EXPECT_EQ(back, data);
  // Emptied: the next request starts at block 0 again.
  dir_write_position(&blk, &off);
  EXPECT_EQ(blk, 0);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(dir_fd_read(0, buf, 10), 0);
  // Reading more than is pending gives what is pending.
  ASSERT_EQ(dir_fd_write(0, "abc", 3), 3);
  EXPECT_EQ(dir_fd_read(0, buf, 100), 3);
  EXPECT_EQ(dir_pending(), 0);
}

// More than the old fixed chain of 1024 blocks went through whole; the
// blocks go back as they are read, so an emptied chain keeps only a few.
TEST(DriverChain, AnswerOfAnySizeGoesThroughAndIsGivenBack) {
  std::vector<uint8_t> data(1025 * size_t(DIR_BLOCK_SIZE) + 7);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 % 253);
  for (size_t at = 0; at < data.size();) {
    int32_t k = static_cast<int32_t>(std::min<size_t>(data.size() - at, 100000));
    ASSERT_EQ(dir_fd_write(0, data.data() + at, k), k);
    at += size_t(k);
  }
  EXPECT_EQ(dir_pending(), static_cast<int32_t>(data.size()));
  std::vector<uint8_t> back;
  uint8_t buf[3000];
  int32_t n;
  while ((n = dir_fd_read(0, buf, static_cast<int32_t>(sizeof buf))) > 0) back.insert(back.end(), buf, buf + n);
  EXPECT_EQ(back, data);
  EXPECT_LE(dir_blocks_held(), DIR_SPARE_BLOCKS);
  EXPECT_EQ(dir_pending(), 0);
}

// An answer handed over whole follows what was written before it and
// passes a window at a time: the chain never holds much more than one.
TEST(DriverChain, LaterAnswerPassesAWindowAtATime) {
  ASSERT_EQ(dir_fd_write(0, "head", 4), 4);
  std::vector<uint8_t> rest(5 * size_t(DIR_WINDOW) + 123);
  for (size_t i = 0; i < rest.size(); i++) rest[i] = static_cast<uint8_t>(i % 241);
  std::vector<uint8_t> want(rest);
  dir_write_later(std::move(rest));
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(dir_pending(), static_cast<int32_t>(4 + want.size()));
  std::vector<uint8_t> back;
  uint8_t buf[4096];
  int32_t n;
  int most = 0;
  while ((n = dir_fd_read(0, buf, static_cast<int32_t>(sizeof buf))) > 0) {
    back.insert(back.end(), buf, buf + n);
    most = std::max(most, dir_blocks_held());
  }
  ASSERT_EQ(back.size(), 4 + want.size());
  EXPECT_EQ(std::string(back.begin(), back.begin() + 4), "head");
  EXPECT_TRUE(std::equal(want.begin(), want.end(), back.begin() + 4));
  EXPECT_LE(most, DIR_WINDOW / DIR_BLOCK_SIZE + DIR_SPARE_BLOCKS + 1);
  EXPECT_EQ(dir_pending(), 0);
  // the next request starts from an empty chain
  ASSERT_EQ(dir_fd_write(0, "abc", 3), 3);
  EXPECT_EQ(dir_fd_read(0, buf, 100), 3);
  // an answer given up half way: the next request is read alone
  ASSERT_EQ(dir_fd_write(0, "head", 4), 4);
  dir_write_later(std::vector<uint8_t>(3 * size_t(DIR_WINDOW), 'x'));
  ASSERT_EQ(dir_fd_read(0, buf, 100), 100);
  ASSERT_EQ(dir_fd_write(0, "next", 4), 4);
  EXPECT_EQ(dir_pending(), 4);
  ASSERT_EQ(dir_fd_read(0, buf, 100), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "next");
}

TEST(DriverChain, MissingEntryPointIsNamed) {
  // libm has none of the entry points: the first one is reported.
  ipc_server_info info{};
  info.flags = IPC_LOCAL | IPC_DRIVER | IPC_CLIENT;
  std::strcpy(info.program, "libm.so.6");
  al_stream* pair[2];
  log_set_mask(LOG_STDERR);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ipc_dir_start(&info, pair, 1, 0, nullptr), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cannot find 'driver_init' in 'libm.so.6'"), std::string::npos) << log;
  testing::internal::CaptureStderr();
  std::strcpy(info.program, "/no/such/driver.so");
  EXPECT_EQ(ipc_dir_start(&info, pair, 1, 0, nullptr), -1);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cannot link library '/no/such/driver.so'"), std::string::npos) << log;
}

}  // namespace
