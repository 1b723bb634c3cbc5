// The socket built-ins between 4GL processes and loopback peers: blocking
// accept and receive that sleep while others run, a receive whose data
// comes in parts, event mode, owner checks, a closing peer and the limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builtins/tests/test_file_fixture.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/nw_1/ipc_sock.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "logic/mir/mir/mr_sched.h"

namespace vmtest {
namespace {

// Drives the socket built-ins over real loopback connections, with the test acting as the
// scheduler. A blocking call that does not complete leaves its process asleep; the test runs the
// multiplexer until the process is runnable and then makes the same call again to finish it.
// Events and event drops are caught by hooks in g_posted and g_dropped, which SetUp clears.
// Handles count from 1, so handle h is entry h - 1 of sio_table.
struct posted {
  int32_t pid, type, code, handle;
};
std::vector<posted> g_posted;
std::vector<std::pair<int32_t, int32_t>> g_dropped;  // pid, handle

int32_t cap_post_to_sock(int32_t pid, const int32_t* w) {
  g_posted.push_back({pid, w[0], w[1], w[2]});
  return pid;
}
// Notes the drop even when no event matches, which is what the inherit test relies on. Pid, type
// and handle must all agree for an event to go, so events of other handles stay in g_posted.
void cap_drop(process_record* p, int32_t type, int32_t handle) {
  g_dropped.emplace_back(p->pid, handle);
  std::erase_if(g_posted, [&](const posted& e) { return e.pid == p->pid && e.type == type && e.handle == handle; });
}
const mr_ds_hooks k_capture_ds_sock = {.drop_process_events = cap_drop, .post_event_to = cap_post_to_sock};

class Sockets : public FileTableTest {
 protected:
  void SetUp() override {
    ds_hooks_ = &k_capture_ds_sock;
    // Keeps the listeners on loopback; listen() checks this by reading the bound address back.
    setenv("ZRE_LISTEN_ADDRESS", "127.0.0.1", 1);
    al_env_reset();
    FileTableTest::SetUp();
    ipc_io_reset();
    g_posted.clear();
    g_dropped.clear();
  }
  void TearDown() override {
    for (int fd : peers_) ::close(fd);
    FileTableTest::TearDown();
    ipc_io_reset();
    ds_hooks_ = nullptr;
    unsetenv("ZRE_LISTEN_ADDRESS");
    al_env_reset();
  }
  // A listening handle of process p on a free loopback port.
  int32_t listen(process_record* p, uint16_t* port) {
    int32_t h = call("sock.listen", {c.str(std::to_string(free_port()))}, p);
    EXPECT_GT(h, 0) << e(p);
    if (h <= 0) return h;
    // The bound address can be read only from the descriptor, so this reaches into the handle
    // table. The cast holds only for a listener's entry.
    auto* rec = static_cast<sock_server*>(sio_table[h - 1].first);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(rec->listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK)) << "ZRE_LISTEN_ADDRESS";
    *port = ntohs(a.sin_port);
    return h;
  }
  // A port that nobody listens on just now.
  static uint16_t free_port() {
    // Binding with port 0 lets the system choose a port, and getsockname then tells which one it
    // was.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }
  int connect_peer(uint16_t port) {
    // The system completes the handshake for a listening socket, so this blocking connect returns
    // before any sock.accept has run. The single test thread depends on that. TearDown closes the
    // descriptor through peers_.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    peers_.push_back(fd);
    return fd;
  }
  // Runs the multiplexer until p is runnable (at most about two seconds).
  static bool wait_runnable(process_record* p) {
    // 40 rounds of 50000 microseconds make the two seconds. One round may handle input that leaves
    // p asleep, so the state is tested each time.
    for (int i = 0; i < 40 && p->state != P_RUN; i++) ipc_wait_input(50000);
    return p->state == P_RUN;
  }
  // Calls a built-in that may block: true when it completed.
  bool try_call(const char* name, const std::vector<symbol*>& args, process_record* p = nullptr) {
    // args must not be empty. The slot of the first argument also takes the result, so a result
    // written too early would replace the handle that the second run needs.
    bool done = c.call(p ? p : p_, name, args);
    // A call that runs again must find its arguments where they were.
    if (!done) { EXPECT_EQ(c.stack[0].sym, args[0]) << name << " wrote a result before its second run"; }
    return done;
  }
  // An accepted connection of process p from a raw loopback peer.
  int32_t accepted(process_record* p, int* peer) {
    // Calls accept before any peer exists, which forces the sleeping path; the connection then
    // wakes p and the second call returns the handle. The listener stays open.
    uint16_t port = 0;
    int32_t l = listen(p, &port);
    EXPECT_FALSE(try_call("sock.accept", {c.lng(l)}, p)) << "nothing pending: the caller sleeps";
    EXPECT_EQ(p->state, P_SLEEP);
    *peer = connect_peer(port);
    EXPECT_TRUE(wait_runnable(p));
    EXPECT_TRUE(try_call("sock.accept", {c.lng(l)}, p));
    int32_t h = c.lresult();
    EXPECT_GT(h, 0);
    // Holds for blocking mode only: in event mode the listener is watched again after an accept.
    EXPECT_EQ(sio_table[l - 1].extra & (SIO_PENDING | SIO_WATCHED | SIO_BLOCKED), 0u);
    return h;
  }
  std::vector<int> peers_;
};

TEST_F(Sockets, ReceiveAsleepWhileTheDataComesInParts) {
  process_record* other = new_process();
  int peer = -1;
  int32_t h = accepted(p_, &peer);
  symbol* buf = c.str("", 10);
  EXPECT_FALSE(try_call("sock.recv", {c.lng(h), buf, c.lng(10)}));
  EXPECT_EQ(p_->state, P_SLEEP);
  ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
  ASSERT_TRUE(wait_runnable(p_));
  EXPECT_FALSE(try_call("sock.recv", {c.lng(h), buf, c.lng(10)})) << "3 of 10 bytes: asleep again";
  EXPECT_EQ(p_->state, P_SLEEP);
  // Meanwhile another process runs and works.
  int32_t m = call("ims.openvba", {c.str("w+")}, other);
  EXPECT_EQ(call("ims.puts", {c.str("busy"), c.lng(m)}, other), 0);
  ASSERT_EQ(::send(peer, "defghij", 7, 0), 7);
  ASSERT_TRUE(wait_runnable(p_));
  ASSERT_TRUE(try_call("sock.recv", {c.lng(h), buf, c.lng(10)}));
  // The result covers the whole call and not just its last run: 3 bytes of the first part plus 7
  // of the second.
  EXPECT_EQ(c.lresult(), 10);
  EXPECT_EQ(text_of(buf), "abcdefghij");
  EXPECT_EQ(e(), 0);
  EXPECT_EQ(sio_table[h - 1].extra & SIO_WATCHED, 0u) << "blocking mode keeps no watch";
}

TEST_F(Sockets, PeerCloseEndsInErrorState) {
  process_record* b = new_process();
  int peer = -1;
  int32_t h = accepted(p_, &peer);
  ::shutdown(peer, SHUT_RDWR);
  symbol* buf = c.str("", 8);
  // The close may be seen by the first call or only after a sleep, so both ways are allowed;
  // either must end with 0.
  if (!try_call("sock.recv", {c.lng(h), buf, c.lng(8)})) {
    ASSERT_TRUE(wait_runnable(p_));
    ASSERT_TRUE(try_call("sock.recv", {c.lng(h), buf, c.lng(8)}));
  }
  EXPECT_EQ(c.lresult(), 0);
  // The end is reported as 0 once. After that the handle is in an error state: another receive
  // fails, and another process cannot inherit it.
  EXPECT_EQ(call("sock.recv", {c.lng(h), buf, c.lng(8)}), -1);
  EXPECT_EQ(e(), -1);
  EXPECT_EQ(call("sock.inherit", {c.lng(h)}, b), -1);
  EXPECT_EQ(e(b), 22);
}

TEST_F(Sockets, OwnerChecksAndInherit) {
  process_record* b = new_process();
  int peer = -1;
  int32_t h = accepted(p_, &peer);
  symbol* buf = c.str("", 4);
  EXPECT_EQ(call("sock.recv", {c.lng(h), buf, c.lng(4)}, b), -1);
  EXPECT_EQ(e(b), 22);
  EXPECT_TRUE(logged("sock.recv(" + std::to_string(h) + ") called by process " + std::to_string(b->pid) +
                     " while owner is process " + std::to_string(p_->pid)));
  // Puts the owner to sleep on the handle, so that the inherit is refused for this reason. Once
  // the owner has its data, the same inherit succeeds.
  EXPECT_FALSE(try_call("sock.recv", {c.lng(h), buf, c.lng(4)}));
  EXPECT_EQ(call("sock.inherit", {c.lng(h)}, b), -1) << "the owner waits on it";
  EXPECT_EQ(e(b), 22);
  ASSERT_EQ(::send(peer, "wxyz", 4, 0), 4);
  ASSERT_TRUE(wait_runnable(p_));
  ASSERT_TRUE(try_call("sock.recv", {c.lng(h), buf, c.lng(4)}));
  EXPECT_EQ(c.lresult(), 4);
  EXPECT_EQ(call("sock.inherit", {c.lng(h)}, b), 0);
  EXPECT_EQ(sio_table[h - 1].owner, b);
  EXPECT_FALSE(g_dropped.empty()) << "the old owner's queued events of the handle go";
  EXPECT_EQ(call("sock.inherit", {c.lng(h)}, b), 0) << "already the owner";
}

TEST_F(Sockets, EventModePostsAndAcceptsWithoutBlocking) {
  // Chosen before any handle is made, so that the listener and later the accepted connection both
  // carry SIO_EVENTS and are watched from the start.
  sio_select_io_events(p_, true);
  uint16_t port = 0;
  int32_t l = listen(p_, &port);
  EXPECT_EQ(sio_table[l - 1].extra, SIO_EVENTS | SIO_WATCHED);
  int peer = connect_peer(port);
  // No call has put p_ to sleep, so wait_runnable would return at once; the loop waits for the
  // event itself.
  for (int i = 0; i < 40 && g_posted.empty(); i++) ipc_wait_input(50000);
  ASSERT_EQ(g_posted.size(), 1u);
  EXPECT_EQ(g_posted[0].pid, p_->pid);
  EXPECT_EQ(g_posted[0].type, DsNioEvent);
  // The listener reports a waiting connection with code 1; the accepted handle reports arrived
  // data with code 2 further down.
  EXPECT_EQ(g_posted[0].code, 1);
  EXPECT_EQ(g_posted[0].handle, l);
  int32_t h = call("sock.accept", {c.lng(l)});
  ASSERT_GT(h, 0);
  EXPECT_EQ(sio_table[l - 1].extra & SIO_WATCHED, SIO_WATCHED) << "watched again in event mode";
  EXPECT_EQ(sio_table[h - 1].extra, SIO_EVENTS | SIO_WATCHED);
  ASSERT_EQ(::send(peer, "hi", 2, 0), 2);
  for (int i = 0; i < 40 && g_posted.size() < 2; i++) ipc_wait_input(50000);
  ASSERT_EQ(g_posted.size(), 2u);
  EXPECT_EQ(g_posted[1].code, 2);
  EXPECT_EQ(g_posted[1].handle, h);
  symbol* buf = c.str("", 2);
  EXPECT_EQ(call("sock.recv", {c.lng(h), buf, c.lng(2)}), 2);
  EXPECT_EQ(text_of(buf), "hi");
  EXPECT_EQ(call("sock.close", {c.lng(h), c.lng(0)}), 0);
  EXPECT_EQ(sio_table[h - 1].owner, nullptr);
}

TEST_F(Sockets, ConnectSendAndTheArgumentErrors) {
  process_record* b = new_process();
  uint16_t port = 0;
  int32_t l = listen(p_, &port);
  int32_t bh = call("sock.connect", {c.str("127.0.0.1"), c.str(std::to_string(port)), c.lng(5)}, b);
  ASSERT_GT(bh, 0) << e(b);
  // The symbol has room for 5 characters, so a send of 10 takes only 01234, which the receiver
  // checks at the end.
  symbol* five = c.str("0123456789", 5);
  EXPECT_EQ(call("sock.send", {c.lng(bh), five, c.lng(10)}, b), 5) << "bounded by the buffer";
  EXPECT_EQ(call("sock.flush", {c.lng(bh)}, b), 0);
  // The connection of b already waits at the listener, yet the first accept still sleeps; it
  // completes after the multiplexer has run.
  EXPECT_FALSE(try_call("sock.accept", {c.lng(l)}));
  ASSERT_TRUE(wait_runnable(p_));
  ASSERT_TRUE(try_call("sock.accept", {c.lng(l)}));
  int32_t ah = c.lresult();
  symbol* buf = c.str("", 5);
  if (!try_call("sock.recv", {c.lng(ah), buf, c.lng(5)})) {
    ASSERT_TRUE(wait_runnable(p_));
    ASSERT_TRUE(try_call("sock.recv", {c.lng(ah), buf, c.lng(5)}));
  }
  EXPECT_EQ(c.lresult(), 5);
  EXPECT_EQ(text_of(buf), "01234");

  struct err_case {
    const char* what;
    const char* fn;
    std::vector<symbol*> args;
    int32_t rc, e;
  };
  // A handle that is no socket, for the send row: it gives 9, where the other rows give 22.
  int32_t file = call("ims.openvba", {c.str("w+")});
  const err_case cases[] = {
      {"accept on a connected socket", "sock.accept", {c.lng(ah)}, -1, 22},
      {"receive size 0", "sock.recv", {c.lng(ah), buf, c.lng(0)}, -1, 22},
      {"receive larger than the buffer", "sock.recv", {c.lng(ah), buf, c.lng(6)}, -1, 22},
      {"receive on a listener", "sock.recv", {c.lng(l), buf, c.lng(1)}, -1, 22},
      {"send without a write stream", "sock.send", {c.lng(file), buf, c.lng(1)}, -1, 9},
      {"inherit of a listener", "sock.inherit", {c.lng(l)}, -1, 22},
  };
  for (const err_case& x : cases) {
    // Cleared for each row, so a code left by the row before cannot satisfy the check.
    set_e(0);
    EXPECT_EQ(call(x.fn, x.args), x.rc) << x.what;
    EXPECT_EQ(e(), x.e) << x.what;
  }
  set_e(0);
  EXPECT_EQ(call("sock.send", {c.lng(400), buf, c.lng(1)}), -1);
  EXPECT_EQ(call("sock.close", {c.lng(0)}), -1);
  EXPECT_EQ(e(), 0) << "out of range leaves e alone";

  // A port where nobody listens.
  uint16_t free_port = 0;
  // Opening and closing a listener yields a port that worked a moment ago and now has nobody
  // behind it.
  int32_t tmp = listen(p_, &free_port);
  call("sock.close", {c.lng(tmp)});
  EXPECT_EQ(call("sock.connect", {c.str("127.0.0.1"), c.str(std::to_string(free_port)), c.lng(2)}), -1);
  EXPECT_EQ(e(), 10061);
  EXPECT_EQ(call("sock.listen", {c.str(std::to_string(port))}), -1) << "the port is taken";
  EXPECT_EQ(e(), 10048);
}

TEST_F(Sockets, FullTableAtAPendingAcceptKeepsItPending) {
  uint16_t port = 0;
  int32_t l = listen(p_, &port);
  // Sleeps before the table is filled, so that the connection is already pending when the second
  // accept finds no handle for it.
  EXPECT_FALSE(try_call("sock.accept", {c.lng(l)}));
  connect_peer(port);
  ASSERT_TRUE(wait_runnable(p_));
  std::vector<int32_t> fill;
  // Takes handles until none is left. The last one is given back later, so the accept that follows
  // must return exactly that number.
  for (int32_t h; (h = sio_alloc_handle()) > 0;) fill.push_back(h);
  set_e(0);
  ASSERT_TRUE(try_call("sock.accept", {c.lng(l)}));
  EXPECT_EQ(c.lresult(), -1);
  EXPECT_EQ(e(), 11);
  // The failed accept must not lose the connection: the flag stays, and the next accept takes it
  // as soon as one entry is free.
  EXPECT_TRUE(sio_table[l - 1].extra & SIO_PENDING);
  sio_free_handle(fill.back());
  EXPECT_EQ(call("sock.accept", {c.lng(l)}), fill.back());
  // Stops one short, because the last number now belongs to the accepted connection.
  for (size_t i = 0; i + 1 < fill.size(); i++) sio_free_handle(fill[i]);
}

TEST_F(Sockets, TheMultiplexerLimitIsRefused) {
  // Fill the multiplexer's table of waited descriptors.
  std::vector<int> fds;
  // Descriptors with empty callbacks take the places up to IO_MAX_WAIT, so the accept below cannot
  // add its own watch.
  while (ipc_io_count() < IO_MAX_WAIT) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    fds.push_back(fd);
    IpcAddSimpleObject(fd, [](intptr_t, intptr_t) {}, 0);
  }
  uint16_t port = 0;
  int32_t l = listen(p_, &port);
  set_e(0);
  EXPECT_EQ(call("sock.accept", {c.lng(l)}), -1);
  EXPECT_EQ(e(), 10024);
  EXPECT_EQ(p_->state, P_RUN) << "the caller does not sleep on a watch it cannot have";
  // The table is emptied before the descriptors are closed, so it never holds a closed one.
  ipc_io_reset();
  for (int fd : fds) ::close(fd);
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

TEST_F(Sockets, ClosingASocketItsOwnerSleepsOnWakesTheOwner) {
  process_record* b = new_process();
  int peer = -1;
  int32_t h = accepted(p_, &peer);
  symbol* buf = c.str("", 4);
  // One symbol serves both runs, as the second is the same call made again after the wake-up.
  symbol* handle = c.lng(h);
  EXPECT_FALSE(try_call("sock.recv", {handle, buf, c.lng(4)}));
  // Here a process other than the owner closes the handle and succeeds, unlike sock.recv and
  // sock.inherit, which refuse b while p_ waits.
  EXPECT_EQ(call("seq.close", {c.lng(h)}, b), 0);
  EXPECT_EQ(p_->state, P_RUN) << "not left asleep for ever";
  set_e(0);
  // The woken call finds its handle gone and must fail at once instead of going back to sleep.
  ASSERT_TRUE(try_call("sock.recv", {handle, buf, c.lng(4)}));
  EXPECT_EQ(c.lresult(), -1);
  EXPECT_EQ(e(), 22);
  // The failing second run must also end the re-entry state, or the flag would still be set at the
  // next call of this process.
  EXPECT_EQ(p_->regs.flags & RE_ENTRY, 0u);

  // A connected socket has a status of its own.
  int32_t h2 = accepted(p_, &peer);
  // Kept in a variable because fstat.info writes the mode into this argument, where the test reads
  // it afterwards.
  symbol* mode = c.lng(0);
  EXPECT_EQ(call("fstat.info", {c.lng(h2), c.lng(0), mode}), 0);
  EXPECT_TRUE(S_ISSOCK(mode->value.l));
}

}  // namespace
}  // namespace vmtest
