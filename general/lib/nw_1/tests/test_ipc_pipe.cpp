#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "general/lib/nw_1/ipc_pipe.h"
#include "general/lib/os/os_fault.h"
#include "general/lib/os/os_sock.h"

namespace {

bool is_fifo(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

void close_record(ipc_conn* c) {
  al_stream* w = c->wr;
  sclose(c->rd);
  sclose(w);
}

// Bytes through one record and out of the other, in pieces that pass a
// pipe's buffer, both ways.
void both_ways(ipc_conn* a, ipc_conn* b) {
  std::vector<uint8_t> out(300000), in(out.size());
  for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint8_t>(i * 13 + 1);
  for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    // The writer fills the pipe while the reader drains it, piece by piece.
    size_t sent = 0, got = 0;
    while (got < in.size()) {
      if (sent < out.size()) {
        int32_t n = static_cast<int32_t>(std::min<size_t>(40000, out.size() - sent));
        ASSERT_EQ(ipc_fd_write(reinterpret_cast<intptr_t>(from), out.data() + sent, n), n);
        sent += static_cast<size_t>(n);
      }
      while (got < sent) {
        int32_t r = ipc_fd_read(reinterpret_cast<intptr_t>(to), in.data() + got, static_cast<int32_t>(sent - got));
        ASSERT_GT(r, 0);
        got += static_cast<size_t>(r);
      }
    }
    EXPECT_EQ(in, out);
  }
}

// The hand-over between a starter and its program over a connected socket:
// the pipes when they can be made, else the socket itself; either way data
// flows both ways and each record knows its peer.
TEST(IpcPipe, TheStarterHandsOverPipesOrKeepsTheSocket) {
  for (bool pipes : {true, false}) {
    SCOPED_TRACE(pipes ? "pipes" : "socket");
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    ipc_conn* starter;
    {
      // The first descriptor call of the offer is the pipe's.
      os_fault_scope no_pipes(OS_FAULT_FD, pipes ? 0 : EMFILE, 0, pipes ? 0 : 1);
      starter = ipc_pipe_offer(sp[0], IPC_CLIENT | IPC_PIPE);
    }
    ASSERT_NE(starter, nullptr);
    ipc_conn* program = ipc_pipe_take(sp[1], IPC_SERVER | IPC_PIPE);
    ASSERT_NE(program, nullptr);
    for (ipc_conn* c : {starter, program}) {
      if (pipes) {
        EXPECT_NE(c->read_fd, c->write_fd);
        EXPECT_TRUE(is_fifo(c->read_fd));
        EXPECT_TRUE(is_fifo(c->write_fd));
      } else {
        EXPECT_EQ(c->read_fd, c->write_fd);
        EXPECT_FALSE(is_fifo(c->read_fd));
      }
      int32_t pid = 0;
      uint32_t uid = 1;
      ASSERT_EQ(ipc_pipe_peer(c, &pid, &uid), 0);
      EXPECT_EQ(pid, getpid());
      EXPECT_EQ(uid, geteuid());
    }
    both_ways(starter, program);
    // The program's end is the only writer to the starter: once it closes,
    // the starter sees the hang-up (a stray copy of an end would hide it).
    close_record(program);
    pollfd q{starter->read_fd, POLLIN, 0};
    ASSERT_EQ(poll(&q, 1, 0), 1);
    EXPECT_TRUE(q.revents & POLLHUP);
    close_record(starter);
  }
  EXPECT_EQ(ipc_client_list(), nullptr);
  EXPECT_EQ(ipc_server_list(), nullptr);
}

// A program takes only what a starter sends: a byte of neither form, one
// form with the other's descriptors, or a starter that closed first give
// no record, and every descriptor that came is closed.
TEST(IpcPipe, TheProgramRefusesWhatNoStarterSends) {
  struct Case {
    const char* what;
    char tag;
    int fds;  // pipes sent along
    bool send;
    int err;
  } cases[] = {
      {"an unknown byte", 'X', 0, true, EPROTO},
      {"pipes under the socket's byte", 'S', 2, true, EPROTO},
      {"the pipes' byte without pipes", 'P', 0, true, EPROTO},
      {"one pipe end only", 'P', 1, true, EPROTO},
      {"a starter that closed first", 0, 0, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    if (k.send) {
      ASSERT_EQ(os_unix_send_fds(sp[0], k.tag, p, k.fds), 0);
    }
    close(sp[0]);
    close(p[0]);
    int fds_before = 0;
    for (int f = 0; f < 1024; f++) fds_before += fcntl(f, F_GETFD) >= 0;
    errno = 0;
    EXPECT_EQ(ipc_pipe_take(sp[1], IPC_SERVER | IPC_PIPE), nullptr);
    EXPECT_EQ(errno, k.err);
    int fds_after = 0;
    for (int f = 0; f < 1024; f++) fds_after += fcntl(f, F_GETFD) >= 0;
    EXPECT_EQ(fds_after, fds_before - 1);  // the socket, and nothing that came with it
    // The write end we kept sees no reader left: the copy that came was closed.
    pollfd q{p[1], POLLOUT, 0};
    ASSERT_EQ(poll(&q, 1, 0), 1);
    EXPECT_TRUE(q.revents & POLLERR);
    close(p[1]);
  }
  EXPECT_EQ(ipc_server_list(), nullptr);
}

}  // namespace
