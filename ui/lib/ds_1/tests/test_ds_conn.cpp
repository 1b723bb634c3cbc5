// The connect of the three link modes, the checks of the named pipes, the
// acknowledgements and synchronising.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/al_1/al_msgwin.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "ui/lib/ds_1/ds_conn.h"
#include "ui/lib/ds_1/tests/ds_test.h"

namespace {

// A simulated clock; `at_ms`, when set, runs once the clock passes it.
int64_t sim_now;
// An absolute simulated time in milliseconds; -1 means that no hook is armed.
int64_t sim_hook_at = -1;
void (*sim_hook)();
// Installed as the timer's advance function, so a wait that goes through it moves sim_now at once
// and the test does not sleep.
void sim_advance(int32_t ms) {
  sim_now += ms;
  if (sim_hook && sim_hook_at >= 0 && sim_now >= sim_hook_at) {
    // Disarmed before the call, so the hook runs once even if it advances the clock itself.
    sim_hook_at = -1;
    sim_hook();
  }
}

int lost_calls;
void count_lost() { lost_calls++; }

// Reads until the end or an error. server_rd is non-blocking, so an empty pipe whose writer is
// still open ends the loop with EAGAIN instead of hanging.
std::string read_all(int fd) {
  std::string s;
  char b[256];
  ssize_t n;
  while ((n = read(fd, b, sizeof b)) > 0) s.append(b, size_t(n));
  return s;
}

// A private pipe directory with the run time's state and a simulated clock.
struct DsLink : testing::Test {
  std::string root, dir;
  ds_state st;
  int server_rd = -1, server_wr = -1;
  // The hooks are plain function pointers and their lambdas can't capture, so they reach the
  // running fixture through this pointer.
  static inline DsLink* self;

  void SetUp() override {
    char tmpl[] = "/tmp/ds_link_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    // Only the name is set here. The directory itself is made by make_pipes(), so a test that
    // doesn't call it starts with nothing there.
    dir = root + "/tolvex-" + std::to_string(geteuid());
    al_msgwin_set_dir(dir.c_str());
    ipc_io_reset();
    timer_init();
    // waited() subtracts this same start value; a test that measures a second wait has to set the
    // clock back to it first.
    sim_now = 1'000'000;
    sim_hook = nullptr;
    sim_hook_at = -1;
    al_test_tables().sys.timer_now_ms = [] { return sim_now; };
    al_test_tables().sys.timer_advance_ms = sim_advance;
    al_test_install();
    // A value inherited from the caller's environment would change which pair of pipes the tests
    // connect to.
    unsetenv("DS_SERVER");
    st.output = &ds_capture_output;
    st.max_wait_s = 5;
    ds_cap().clear();
    lost_calls = 0;
    self = this;
  }
  void TearDown() override {
    DsCloseStreams(st);
    if (server_rd >= 0) close(server_rd);
    if (server_wr >= 0) close(server_wr);
    al_test_tables().sys.timer_now_ms = nullptr;
    al_test_tables().sys.timer_advance_ms = nullptr;
    al_test_install();
    al_msgwin_set_dir(nullptr);
    ipc_io_reset();
    std::filesystem::remove_all(root);
  }
  // The display server's side: the directory, both pipes, its read side.
  void make_pipes(const char* kind = "qz", bool open_read_side = true) {
    // The result is not checked because the directory may already exist, as when a test adds the
    // pipes of a second kind.
    mkdir(dir.c_str(), 0700);
    std::string to_rt = dir + "/tolvex.to." + kind, from_rt = dir + "/" + kind + ".to.tolvex";
    // mkfifo fails on an existing name, so a test that makes the same kind again must remove the
    // directory first.
    ASSERT_EQ(mkfifo(to_rt.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(from_rt.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would block until somebody opened the pipe for writing, and the
    // connect that does so comes later in the same thread.
    if (open_read_side) server_rd = open(from_rt.c_str(), O_RDONLY | O_NONBLOCK);
  }
  int connect_pipes(int kind = DS_DISPLAY_QZ) {
    return DsConnect(st, 0, nullptr, nullptr, kind, DS_MODE_PIPES, ds_capture_callback, 0, count_lost);
  }
  int64_t waited() const { return sim_now - 1'000'000; }
};

// The argument stays DS_DISPLAY_QZ throughout, so a 2 can only come from the variable.
// "qoanything" still gives 2, while the unknown "xq" and the too short "q" give 1.
TEST_F(DsLink, DsServerPicksTheKindByItsFirstTwoLetters) {
  struct {
    const char* value;
    int kind;
  } cases[] = {{nullptr, 1}, {"qo", 2}, {"qoanything", 2}, {"qz", 1}, {"xq", 1}, {"q", 1}};
  for (const auto& c : cases) {
    if (c.value) setenv("DS_SERVER", c.value, 1);
    else unsetenv("DS_SERVER");
    EXPECT_EQ(ds_pipe_kind(DS_DISPLAY_QZ), c.kind) << (c.value ? c.value : "(unset)");
  }
  unsetenv("DS_SERVER");
  EXPECT_EQ(ds_pipe_kind(DS_DISPLAY_CLIENT), DS_DISPLAY_CLIENT);
  // Named pipes need a kind of 1 or 2: nothing is tried.
  EXPECT_EQ(connect_pipes(DS_DISPLAY_CLIENT), 0);
  // An unmoved clock shows that the refusal came before any retry.
  EXPECT_EQ(waited(), 0);
}

TEST_F(DsLink, APairOfPipesConnectsAndItsFirstReadWaitsForTheWriter) {
  make_pipes();
  ASSERT_EQ(connect_pipes(), 1);
  EXPECT_EQ(ipc_io_count(), 1);  // the input is registered
  // The server has not opened its writing side yet: that is no end.
  EXPECT_EQ(ipc_wait_input(0), 0);
  EXPECT_EQ(lost_calls, 0);
  // A non-blocking open for writing fails with ENXIO while nobody reads the pipe, so its success
  // also shows that the connect holds the reading end open.
  server_wr = open((dir + "/tolvex.to.qz").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(server_wr, 0);
  ASSERT_EQ(write(server_wr, "O.K.\0", 5), 5);
  EXPECT_EQ(DsReadAck(st, nullptr, 0), 0);
  EXPECT_EQ(DsSendAck(st), 0);
  EXPECT_EQ(read_all(server_rd), std::string("O.K.\0", 5));
  // DS_SERVER moves the run time to the other kind's pipes.
  DsCloseStreams(st);
  // make_pipes() overwrites server_rd, so the old descriptor has to be closed first or it would
  // leak.
  close(server_rd);
  make_pipes("qo");
  setenv("DS_SERVER", "qo", 1);
  ASSERT_EQ(connect_pipes(), 1);
  unsetenv("DS_SERVER");
}

TEST_F(DsLink, WrongFilesInThePipesPlaceAreRefusedAtOnce) {
  struct {
    const char* what;
    void (*spoil)(DsLink&);
  } cases[] = {
      {"a regular file as input",
       [](DsLink& t) {
         // The pipe must be unlinked first: O_CREAT would otherwise open the existing FIFO, and
         // opening it for writing blocks while it has no reader.
         unlink((t.dir + "/tolvex.to.qz").c_str());
         close(open((t.dir + "/tolvex.to.qz").c_str(), O_CREAT | O_WRONLY, 0600));
       }},
      {"a regular file as output",
       [](DsLink& t) {
         unlink((t.dir + "/qz.to.tolvex").c_str());
         close(open((t.dir + "/qz.to.tolvex").c_str(), O_CREAT | O_WRONLY, 0600));
       }},
      {"a symbolic link to a good pipe",
       [](DsLink& t) {
         std::string p = t.dir + "/tolvex.to.qz";
         // The link's target is still a FIFO with the right owner and mode, so the link itself is
         // the only thing left to refuse.
         rename(p.c_str(), (t.dir + "/elsewhere").c_str());
         ASSERT_EQ(symlink((t.dir + "/elsewhere").c_str(), p.c_str()), 0);
       }},
      {"a pipe anybody may open", [](DsLink& t) { chmod((t.dir + "/tolvex.to.qz").c_str(), 0666); }},
      {"a pipe of the group", [](DsLink& t) { chmod((t.dir + "/qz.to.tolvex").c_str(), 0620); }},
      {"a directory others may enter", [](DsLink& t) { chmod(t.dir.c_str(), 0755); }},
      {"a file in the directory's place",
       [](DsLink& t) {
         std::filesystem::remove_all(t.dir);
         close(open(t.dir.c_str(), O_CREAT | O_WRONLY, 0600));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh directory with good pipes, so one case's damage can't cause
    // the next one's refusal.
    std::filesystem::remove_all(dir);
    if (server_rd >= 0) close(server_rd);
    server_rd = -1;
    make_pipes();
    c.spoil(*this);
    // The clock is not reset between the cases, so each compares with its own start.
    int64_t t0 = sim_now;
    EXPECT_EQ(connect_pipes(), 0);
    EXPECT_EQ(sim_now, t0);  // no retry
    EXPECT_EQ(st.in, nullptr);
    EXPECT_EQ(ipc_io_count(), 0);
  }
}

TEST_F(DsLink, AsRootAnotherOwnersDirectoryOrPipeIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  for (const char* which : {"dir", "input", "output"}) {
    SCOPED_TRACE(which);
    std::filesystem::remove_all(dir);
    if (server_rd >= 0) close(server_rd);
    server_rd = -1;
    make_pipes();
    // One of the three is given away per round while the other two keep the right owner, so each
    // check is tested by itself.
    std::string p = std::string(which) == "dir" ? dir : dir + (std::string(which) == "input" ? "/tolvex.to.qz" : "/qz.to.tolvex");
    ASSERT_EQ(chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    int64_t t0 = sim_now;
    EXPECT_EQ(connect_pipes(), 0);
    EXPECT_EQ(sim_now, t0);
  }
}

TEST_F(DsLink, MissingOrUnreadPipesAreRetriedForTheMaximumWait) {
  // Nothing there at all.
  EXPECT_EQ(connect_pipes(), 0);
  EXPECT_GE(waited(), 5000);
  // The 200 ms above the five seconds of max_wait_s leave room for the last pause to overshoot the
  // limit.
  EXPECT_LT(waited(), 5200);
  // The pipes exist but the server has not opened its reading side.
  sim_now = 1'000'000;
  make_pipes("qz", false);
  EXPECT_EQ(connect_pipes(), 0);
  EXPECT_GE(waited(), 5000);
  // A server that comes after two seconds is found.
  std::filesystem::remove_all(dir);
  sim_now = 1'000'000;
  sim_hook_at = 1'000'000 + 2000;
  // Runs inside sim_advance() while the connect is waiting, so the directory and pipes appear
  // between two of its tries, at 1'002'000 on the simulated clock.
  sim_hook = [] { self->make_pipes(); };
  EXPECT_EQ(connect_pipes(), 1);
  EXPECT_GE(waited(), 2000);
  EXPECT_LT(waited(), 2200);
}

// ---- the handed-over connection ----

struct DsHandedOver : DsLink {
  int peer = -1;
  void SetUp() override {
    DsLink::SetUp();
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    peer = sp[1];
    // A socket carries both directions, so the same descriptor is passed twice, as the last two of
    // the five arguments.
    std::string fd = std::to_string(sp[0]);
    args = {"tolvex", "0", "32", fd, fd};
    // argv points into the strings of args, so args must be complete before this loop and stay
    // unchanged while argv is in use.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(DsConnect(st, 5, argv.data(), nullptr, DS_DISPLAY_CLIENT, DS_MODE_HANDED_OVER, ds_capture_callback, 0,
                        count_lost),
              1);
  }
  // The stream goes before the peer: the server side of a connection ends
  // the process when it sees its peer go.
  void TearDown() override {
    // DsLink::TearDown() closes the streams again, so DsCloseStreams must accept a state that is
    // already closed.
    DsCloseStreams(st);
    if (peer >= 0) close(peer);
    DsLink::TearDown();
  }
  void peer_send(const std::string& bytes) { ASSERT_EQ(write(peer, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  std::string peer_read(size_t n) {
    std::string s(n, '\0');
    size_t got = 0;
    // A stream socket may return fewer bytes than asked for. An end or error leaves the string
    // short, and the caller's comparison then fails.
    while (got < n) {
      ssize_t r = read(peer, s.data() + got, n - got);
      if (r <= 0) break;
      got += size_t(r);
    }
    s.resize(got);
    return s;
  }
  std::vector<std::string> args;
  std::vector<char*> argv;
};

TEST_F(DsHandedOver, AcknowledgementsBothWays) {
  peer_send(std::string("O.K. and more\0", 14));
  EXPECT_EQ(DsReadAck(st, nullptr, 0), 0);  // four bytes are compared
  EXPECT_STREQ(st.ack_area, "O.K. and more");
  EXPECT_EQ(DsSendAck(st), 0);
  EXPECT_EQ(peer_read(5), std::string("O.K.\0", 5));
  // A negative acknowledgement is sent once.
  EXPECT_EQ(DsSendNAck(st, "failed\n"), 0);
  EXPECT_EQ(peer_read(8), std::string("failed\n\0", 8));
  EXPECT_EQ(DsSendNAck(st, "again\n"), -1);
  peer_send(std::string("Not you\n\0", 9));
  // Room for three characters and the NUL, so "Not you\n" arrives cut to "Not".
  char buf[4];
  EXPECT_EQ(DsReadAck(st, buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "Not");
}

TEST_F(DsHandedOver, ASilentPeerGivesMinusOneAfterTheMaximumWait) {
  EXPECT_EQ(DsReadAck(st, nullptr, 0), -1);
  EXPECT_GE(waited(), 5000);
  EXPECT_LT(waited(), 6100);
  EXPECT_TRUE(ds_cap().reported("No response of display server\n"));
  // Bytes that come in pieces make one acknowledgement.
  peer_send("O.");
  sim_now = 1'000'000;
  // The remaining three bytes come after one simulated second, well inside the five allowed;
  // together with "O." they make "O.K." and its NUL.
  sim_hook_at = 1'000'000 + 1000;
  sim_hook = [] {
    // Valid only in tests of this fixture, where the self set by DsLink::SetUp() points to a
    // DsHandedOver.
    auto* t = static_cast<DsHandedOver*>(self);
    t->peer_send(std::string("K.\0", 3));
  };
  EXPECT_EQ(DsReadAck(st, nullptr, 0), 0);
}

// A global because the upcall is a lambda without captures and has no other way to hand the
// process number to the test.
int32_t ended_pid;
TEST_F(DsHandedOver, SyncIsFourBytesAndEndsWithThePeersAnswer) {
  static const ds_upcalls calls = {nullptr, [](int32_t pid, const char* text) {
                                     ended_pid = pid;
                                     ds_cap().callbacks.emplace_back(text);
                                   }};
  DsInstallUpcalls(st, &calls);
  // A fatal error for process 5, then the answer.
  peer_send(ds_unhex("9AEA0008 00000005 00000000 9AEA0007"));
  EXPECT_EQ(DsSendSync(st, -1), 1);
  EXPECT_EQ(ds_hex(peer_read(4)), "9AEA0007");
  EXPECT_EQ(ended_pid, 5);
  ASSERT_EQ(ds_cap().callbacks.size(), 1u);
  EXPECT_EQ(ds_cap().callbacks[0], "process terminated by display server");
  // With a time-out a silent peer ends the loop.
  EXPECT_EQ(DsSendSync(st, 200000), 0);
  EXPECT_EQ(ds_hex(peer_read(4)), "9AEA0007");
}

// ---- the null device ----

TEST_F(DsLink, TheNullDeviceSwallowsRequestsAndNeverHasInput) {
  ASSERT_EQ(DsConnect(st, 0, nullptr, nullptr, DS_DISPLAY_NONE, DS_MODE_NULL_DEVICE, ds_capture_callback, 1, nullptr),
            1);
  EXPECT_FALSE(st.input_present);
  // The call passes 1 as its last but one argument, and still the state's flag stays false.
  EXPECT_FALSE(st.utf8);  // the mode is left as it was
  EXPECT_EQ(ipc_io_count(), 0);
  EXPECT_EQ(DsWaitMessage(st, 0), 0);
  DsStartRequest(st, DS_CreateProcess, 5, 0);
  DsSetAttribute(st, DsNname, "abc");
  EXPECT_EQ(DsSendMessage(st), 0);
  EXPECT_EQ(DsSendSync(st, -1), 0);  // nothing could answer: no wait
  EXPECT_EQ(ds_cap().all(), "");
  // Another kind on the null device, and modes 1, 3 and above 4, fail.
  ds_state other;
  EXPECT_EQ(DsConnect(other, 0, nullptr, nullptr, DS_DISPLAY_QZ, DS_MODE_NULL_DEVICE, nullptr, 0, nullptr), 0);
  for (int mode : {1, 3, 5}) EXPECT_EQ(DsConnect(other, 0, nullptr, nullptr, DS_DISPLAY_NONE, mode, nullptr, 0, nullptr), 0);
}

TEST_F(DsLink, AcknowledgementsReadFromAFile) {
  struct {
    std::string bytes;
    int result;
    // Null where only the length of the kept text is checked.
    const char* kept;
  } cases[] = {
      {std::string("O.K.\0", 5), 0, "O.K."},
      {std::string("O.K.x\0", 6), 0, "O.K.x"},
      {std::string("O.K", 3), -1, "O.K"},  // the end before the NUL
      {std::string("ERROR here\n\0", 12), -1, "ERROR here\n"},
      {std::string(), -1, ""},
      {std::string(300, 'y') + '\0', -1, nullptr},
  };
  for (const auto& c : cases) {
    ds_mem_state rt(DS_RUN_TIME);
    rt.feed(c.bytes);
    EXPECT_EQ(DsReadAck(rt.st, nullptr, 0), c.result);
    if (c.kept) {
      EXPECT_STREQ(rt.st.ack_area, c.kept);
    } else {
      // Of the 300 characters sent, 255 are kept, followed by the NUL.
      EXPECT_EQ(std::strlen(rt.st.ack_area), 255u);
    }
  }
  ds_mem_state rt(DS_RUN_TIME);
  EXPECT_EQ(DsSendNAck(rt.st, ""), 0);
  // An empty text is replaced by a default one: 22 characters and the NUL.
  EXPECT_EQ(rt.written(), std::string("ERROR (empty message)\n\0", 23));
}

}  // namespace
