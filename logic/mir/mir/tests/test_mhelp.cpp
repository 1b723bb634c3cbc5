// The monitor commands: the debug switches, the kills and who may issue
// them (the sender's kernel identity, not the record's claim), the database
// resource, the reply and an old record version.
#include "general/lib/al_1/tests/al_seams.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_mhelp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_msgwin.h"
#include "general/lib/al_1/al_sockset.h"
#include "general/lib/os/os_sock.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_rtlog.h"

namespace {

// Drives the monitor commands in two ways: directly through m_help_command, and through the
// message window, where send encodes a record, posts it to this very process and run_delivered
// decodes and executes it. The command's text is gathered in printed and its answer is written
// back into the record, where last tells success from failure. Both paths change process-wide
// state such as dbg_flags, hooks, credentials and the install group, which the fixture puts back
// after each test.
std::string printed;
// Appends, so the text of several calls can be searched as one; a single call's text is cut at
// 1023 characters.
void capture(void*, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  printed += buf;
}

// result starts at 1 and last at 0, the opposites of what a successful command leaves, so a test
// can tell that the command really wrote them. Overlong arguments and user names are cut to the
// field.
m_help_request record(uint32_t code, const char* arg, const char* user = "") {
  m_help_request r{};
  r.version = M_HELP_VERSION;
  r.result = 1;
  r.code = code;
  std::snprintf(r.arg, sizeof r.arg, "%s", arg);
  std::snprintf(r.user, sizeof r.user, "%s", user);
  return r;
}

// The record as the message window delivers it; the answer comes back in it.
m_help_request delivered;
int run_delivered(int32_t, int32_t, const void* data, uint32_t length) {
  if (!mr_m_help_decode(data, length, &delivered)) return -1;
  m_help_command(&delivered, capture, nullptr);
  return 0;
}
// The answer is read from the global as soon as the send returns, so the handler must have run by
// then. Resetting it first keeps an earlier answer from being taken for this one.
m_help_request send(const m_help_request& r) {
  uint8_t wire[M_HELP_WIRE_SIZE];
  mr_m_help_encode(&r, wire);
  delivered = {};
  EXPECT_EQ(al_send_to_process(getpid(), 1, wire, M_HELP_WIRE_SIZE), 0);
  return delivered;
}

std::vector<std::string> resources;
int take_resource(const char* text) {
  resources.emplace_back(text);
  return 0;
}
int refuse_resource(const char*) { return -1; }

class MHelp : public ::testing::Test {
 protected:
  std::string dir;
  uint32_t saved_flags = 0;
  void SetUp() override {
    std::string t = os_tmp_dir() + "/mhelpXXXXXX";
    dir = mkdtemp(t.data());
    al_msgwin_set_dir((dir + "/w").c_str());
    al_test_tables().sys.msgwin_cred = nullptr;
    al_test_install();
    printed.clear();
    resources.clear();
    // Command 3 overwrites the global debug flags, so they are kept here and restored in TearDown.
    saved_flags = dbg_flags;
  }
  void TearDown() override {
    dbg_flags = saved_flags;
    mr_hooks_install({});
    al_test_tables().sys.msgwin_cred = nullptr;
    al_test_install();
    al_sec_set_install_group(static_cast<gid_t>(-1));
    // The window lives in the temporary directory, so it is closed before the directory is
    // removed.
    al_close_msg_window();
    std::system(("rm -rf '" + dir + "'").c_str());
  }
};

TEST_F(MHelp, DebugSwitchesAreReadInOctalAndTheReplyNamesTheLog) {
  m_help_request r = record(3, "20000");
  m_help_command(&r, capture, nullptr);
  // Read as octal, 20000 is 2 * 8^4 = 8192; a decimal reading would give 20000 and fail here.
  EXPECT_EQ(dbg_flags, 020000u);
  EXPECT_EQ(r.last, 1u);
  EXPECT_EQ(r.result, 0u);  // the reply flag
  const char* log = get_logfile_name();
  EXPECT_STREQ(r.arg, log ? log : "");
  EXPECT_EQ(printed, "\nCommand 3 (arg '20000') issued internally\n");
}

// An unfamiliar version is reported but does not stop the command: last still becomes 1.
TEST_F(MHelp, AnOldRecordVersionIsSaidAndCarriedOut) {
  m_help_request r = record(3, "7", "oper");
  r.version = 9;
  m_help_command(&r, capture, nullptr);
  EXPECT_NE(printed.find("Command 3 (arg '7') issued by user oper\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Incompatible command version: 9\n"), std::string::npos) << printed;
  EXPECT_EQ(r.last, 1u);
}

TEST_F(MHelp, KillsNeedTheRunTimesOwnUserWhateverTheRecordClaims) {
  ASSERT_GT(al_create_msg_window(run_delivered), 0);
  // Our own user: an unknown pid is said and refused.
  m_help_request back = send(record(4, "99999", "someone"));
  EXPECT_NE(printed.find("99999: No such process\n"), std::string::npos) << printed;
  EXPECT_EQ(back.last, 0u);
  // A member of the installation's group may send, but not kill, even with
  // the run time's user name in the record.
  al_test_tables().sys.msgwin_cred = [](ucred* c) {
    // The user id differs from the run time's while the group equals the install group set below.
    // The sender thus gets past the window and is stopped by the command's own check.
    c->uid = 4242;
    c->gid = 4711;
  };
  al_test_install();
  al_sec_set_install_group(4711);
  for (uint32_t code : {4u, 5u}) {
    printed.clear();
    back = send(record(code, "1", "root"));
    EXPECT_NE(printed.find("No permission\n"), std::string::npos) << code << printed;
    // The refusal must come before the process is looked up, so the text about a missing process
    // may not appear.
    EXPECT_EQ(printed.find("No such process"), std::string::npos) << code;
    EXPECT_EQ(back.last, 0u) << code;
  }
}

TEST_F(MHelp, DatabaseResourceGoesToTheClient) {
  m_help_request r = record(7, "kdm_debug=2");
  m_help_command(&r, capture, nullptr);
  EXPECT_EQ(r.last, 0u);  // no client installed
  static const mr_db_hooks taking = {.resource_command = take_resource};
  mr_hooks_install({.db = &taking});
  r = record(7, "kdm_debug=2");
  m_help_command(&r, capture, nullptr);
  EXPECT_EQ(r.last, 1u);
  EXPECT_EQ(resources, (std::vector<std::string>{"kdm_debug=2"}));
  static const mr_db_hooks refusing = {.resource_command = refuse_resource};
  // The client's return value decides the answer: 0 gives last 1, as above, and -1 gives last 0,
  // the same as with no client installed.
  mr_hooks_install({.db = &refusing});
  r = record(7, "kdm_debug+x");
  m_help_command(&r, capture, nullptr);
  EXPECT_EQ(r.last, 0u);
}

TEST_F(MHelp, MessageWithoutAMessageProgramFailsAndUnknownCommandsDoNothing) {
  m_help_request r = record(6, "hello");
  m_help_command(&r, capture, nullptr);
  EXPECT_EQ(r.last, 0u);
  r = record(42, "x");
  m_help_command(&r, capture, nullptr);
  // An unknown code counts as done, unlike the message command, which reports 0 when there is no
  // program to show its text.
  EXPECT_EQ(r.last, 1u);
}

}  // namespace
