// The display link's connection wrappers, through the VM's hooks as the
// start-up calls them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/al_1/al_msgwin.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_stop.h"
#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_conn.h"

namespace {

// Opens the display link over a socket pair or over named pipes while the test holds the far end,
// then checks the bytes that cross and the state left in ds_link and ds_rt. SetUp installs the
// hooks that the mr_ds_ calls go through and replaces the timer with this simulated clock, so a
// nap would show as a change in its value. hand_over() has to run before a socket link is opened,
// because it builds the arguments that carry the descriptor.
int64_t sim_now;

std::vector<std::string> fatal_texts;
void fatal(const char* text) { fatal_texts.emplace_back(text); }

struct DsLinkWrappers : testing::Test {
  int peer = -1;
  std::vector<std::string> args;
  std::vector<char*> argv;
  std::string root;

  void SetUp() override {
    ipc_io_reset();
    timer_init();
    sim_now = 50'000;
    al_test_tables().sys.timer_now_ms = [] { return sim_now; };
    al_test_tables().sys.timer_advance_ms = [](int32_t ms) { sim_now += ms; };
    al_test_install();
    ds_link = ds_link_settings{};
    fatal_texts.clear();
    mr_hooks hooks{};
    hooks.ds = &ds_link_proc_hooks;
    mr_hooks_install(hooks);
  }
  void TearDown() override {
    // The streams are closed while ds_rt still holds them; overwriting it first would lose them.
    DsCloseStreams(ds_rt);
    ds_rt = ds_state{};
    if (peer >= 0) close(peer);
    al_test_tables().sys.timer_now_ms = nullptr;
    al_test_tables().sys.timer_advance_ms = nullptr;
    al_test_install();
    mr_hooks_install(mr_hooks{});
    al_msgwin_set_dir(nullptr);
    ipc_io_reset();
    if (!root.empty()) std::filesystem::remove_all(root);
  }
  // A socket pair handed over as the connection arguments.
  void hand_over() {
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    peer = sp[1];
    // One socket serves both directions, so its number is given twice. The argv entries point into
    // args, which must stay unchanged while argv is in use.
    std::string fd = std::to_string(sp[0]);
    args = {"tolvex", "0", "32", fd, fd};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
  }
  std::string peer_read() {
    std::string s;
    char b[1024];
    ssize_t n;
    while ((n = recv(peer, b, sizeof b, MSG_DONTWAIT)) > 0) s.append(b, size_t(n));
    return s;
  }
};

TEST_F(DsLinkWrappers, ATypeBelowOneIsAHandedOverConnection) {
  EXPECT_EQ(mr_ds_server_type(), -1);  // before the link is opened
  hand_over();
  ASSERT_EQ(mr_ds_open_link(5, argv.data(), nullptr, -1, 0), 1);
  EXPECT_EQ(mr_ds_server_type(), 0);
  EXPECT_EQ(ds_link.mode, 2);
  EXPECT_EQ(ds_rt.error_callback, ds_fatal_error_handler);
  mr_ds_send_ack();
  // The closing null is part of the acknowledgement, which makes five bytes.
  EXPECT_EQ(peer_read(), std::string("O.K.\0", 5));
}

TEST_F(DsLinkWrappers, NegativeAcknowledgementsEndInOneNewline) {
  struct {
    std::string text, sent;
  } cases[] = {
      {"failed", std::string("failed\n\0", 8)},
      {"failed\n", std::string("failed\n\0", 8)},
      {"", std::string("ERROR (empty message)\n\0", 23)},
      {std::string(600, 'x'), std::string(542, 'x') + std::string("\n\0", 2)},
  };
  // A newline is added only where it is missing, an empty text is replaced, and 600 characters are
  // cut to 542, to which the newline and the null are added.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 10));
    DsCloseStreams(ds_rt);
    ds_rt = ds_state{};
    if (peer >= 0) close(peer);
    // hand_over() appends, so entries of the previous case would stay in front and point at
    // strings already replaced.
    argv.clear();
    hand_over();
    ASSERT_TRUE(ds_open_link(5, argv.data(), nullptr, 0, 2, fatal));
    mr_ds_send_nack(c.text.c_str());
    EXPECT_EQ(peer_read(), c.sent);
    mr_ds_send_nack("twice");  // refused
    EXPECT_EQ(peer_read(), "");
  }
}

TEST_F(DsLinkWrappers, TheLinksWaitReportsInputWithoutReadingIt) {
  hand_over();
  ASSERT_EQ(write(peer, "O.K.\0", 5), 5);
  ASSERT_EQ(mr_ds_open_link(5, argv.data(), nullptr, 0, 2), 1);
  // The scheduler's wait tells that display input is there, at once and
  // without a nap (the dispatcher reads it); it reads nothing itself.
  int64_t t0 = sim_now;
  // Asking three times shows that the wait consumes nothing; the unchanged clock shows that it did
  // not nap.
  for (int i = 0; i < 3; i++) EXPECT_EQ(mr_ds_wait_message(-1), 1);
  EXPECT_EQ(sim_now - t0, 0);
  // The acknowledgement is still there for the start request.
  EXPECT_EQ(mr_ds_read_ack(), 0);
}

TEST_F(DsLinkWrappers, ALostPipeSetsTheLinkStateAndEndsTheAcknowledgement) {
  char tmpl[] = "/tmp/ds_link_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root = tmpl;
  std::string dir = root + "/private";
  al_msgwin_set_dir(dir.c_str());
  mkdir(dir.c_str(), 0700);
  ASSERT_EQ(mkfifo((dir + "/tolvex.to.qz").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir + "/qz.to.tolvex").c_str(), 0600), 0);
  // A FIFO opened only for writing needs a reader, so the test holds this end before the link is
  // opened.
  int rd = open((dir + "/qz.to.tolvex").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(ds_open_link(0, nullptr, nullptr, 1, 0, fatal));
  EXPECT_EQ(ds_server_type(), 1);
  EXPECT_EQ(ds_link.mode, 0);
  // The server comes and goes without a word.
  int wr = open((dir + "/tolvex.to.qz").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(wr, 0);
  close(wr);
  EXPECT_EQ(ds_link_read_ack(), -1);
  EXPECT_EQ(ds_link.state, -1);
  close(rd);
}

}  // namespace
