// The central log in event mode: each block becomes one syslog record sent
// by the message library (the real libveskmsg.so) to a socket of this test.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_event_int.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/al_1/tests/test_log_util.h"

namespace {

// Test fixture that plays the syslog daemon: SetUp binds a datagram socket in the test's directory
// and names it in VESKMSG_SOCKET, so what the message library sends arrives here. The environment
// must be complete before a test calls open_log_file, and TearDown unsets it again so that later
// tests do not inherit it.
class EventLog : public LogDirTest {
 protected:
  void SetUp() override {
    LogDirTest::SetUp();
    ev_reset_for_tests();
    sock_path_ = dir_ + "/syslog.sock";
    sock_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock_path_.c_str());
    ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    setenv("VESKMSG_SOCKET", sock_path_.c_str(), 1);
    setenv("ZRE_LIB_PATH", TOLVEX_BINARY_DIR "/bin", 1);
    // "0" selects event mode; TheModeFollowsUseLogfile covers the other values.
    setenv("USE_LOGFILE", "0", 1);
  }
  void TearDown() override {
    close(sock_);
    unsetenv("VESKMSG_SOCKET");
    unsetenv("ZRE_LIB_PATH");
    unsetenv("USE_LOGFILE");
    ev_reset_for_tests();
    LogDirTest::TearDown();
  }
  // The next record, or "" after a second.
  std::string record() {
    // A datagram socket keeps record boundaries, so one recv takes exactly one record, and two
    // records are never joined. A timeout, an error and an empty datagram all give "".
    pollfd p = {sock_, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) return "";
    char buf[16384];
    ssize_t n = recv(sock_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, size_t(n)) : "";
  }
  bool nothing_more() {
    pollfd p = {sock_, POLLIN, 0};
    // Only a timeout (0) counts as silence; a waiting record (1) or a failed poll (-1) gives
    // false. The record is not read, so it stays queued for record().
    return poll(&p, 1, 100) == 0;
  }
  std::string sock_path_;
  int sock_ = -1;
};

TEST_F(EventLog, AMessageIsOneRecordWithTheProgramsTagAndItsSeverity) {
  open_log_file("/opt/bin/evprog", LOG_FILE);
  // A fixed user name makes the Username line predictable; the table is filled before
  // al_test_install is called.
  al_test_tables().sys.log_user = LogDirTest::tester;
  al_test_install();
  struct {
    uint32_t flags;
    // A syslog priority is facility * 8 + severity. With the user facility (1), error is 8 + 3 =
    // 11, warning 8 + 4 = 12 and info 8 + 6 = 14. The last case shows that a warning outranks info
    // when both flags are set.
    const char* pri;
  } kinds[] = {{0, "<11>"}, {LOG_WARN, "<12>"}, {LOG_INFO, "<14>"}, {LOG_WARN | LOG_INFO, "<12>"}};
  for (auto k : kinds) {
    Log_mesg("ev.cpp", 12, "evkey", k.flags, "disk %s full\n", "C:");
    std::string r = record();
    // rfind with position 0 can match only at the start, so the priority must open the record.
    EXPECT_EQ(r.rfind(k.pri, 0), 0u) << r;
    std::string tag = " " + std::string(program_name()) + "[" + std::to_string(getpid()) + "]: Env\t ";
    EXPECT_NE(r.find(tag), std::string::npos) << r;
    EXPECT_NE(r.find("\nProg\t " + std::string(program_name()) + " file ev.cpp # 12\nKeyword\t evkey\nUsername\t tester\ttype "), std::string::npos) << r;
    EXPECT_NE(r.find("\nProcessSet\t " + std::string(al_process_set()) + "\n"), std::string::npos) << r;
    // The text follows the context, its line end removed.
    EXPECT_EQ(r.substr(r.size() - std::strlen("\nMessage\t disk C: full")), "\nMessage\t disk C: full") << r;
  }
  EXPECT_TRUE(nothing_more());
  EXPECT_STREQ(log_file_path(), "") << "no log file in event mode";
  EXPECT_EQ(read_file(dir_ + "/" + program_name() + ".log"), "");
}

TEST_F(EventLog, ABlockOfTracesIsOneEvent) {
  open_log_file("/opt/bin/evprog", LOG_FILE);
  // Set right before the block starts, because the context is expected to show this error as 2 in
  // both Lasterror and Errno.
  errno = ENOENT;
  log_block_start("b.cpp", 3, "blk", LOG_INFO);
  trace_printf("part %d\n", 1);
  trace_printf("part %d", 2);
  log_block_end();
  std::string r = record();
  EXPECT_EQ(r.rfind("<14>", 0), 0u) << r;
  EXPECT_NE(r.find("\nLasterror\t 2 (No such file or directory)\nErrno\t 2 (No such file or directory)\n"),
            std::string::npos)
      << r;
  // Comparing everything from the Message line to the end proves that both traces share one
  // record, the inner line end is kept and nothing follows the text.
  EXPECT_EQ(r.substr(r.find("\nMessage\t")), "\nMessage\t part 1\npart 2") << r;
  EXPECT_TRUE(nothing_more());
  // Outside a block a trace goes nowhere.
  trace_printf("stray\n");
  EXPECT_TRUE(nothing_more());
}

int32_t database_error(const char** text) {
  *text = "record locked";
  return 7;
}

TEST_F(EventLog, TheDatabaseErrorIsPartOfTheContext) {
  open_log_file("/opt/bin/evprog", LOG_FILE);
  al_test_tables().vm.db_error = database_error;
  al_test_install();
  Log_mesg("d.cpp", 1, "db", 0, "failed");
  std::string r = record();
  // The callback's return value and text become "7 (record locked)", directly before the message.
  EXPECT_NE(r.find("\nkdmerrno\t 7 (record locked)\nMessage\t failed"), std::string::npos) << r;
}

TEST_F(EventLog, TheModeFollowsUseLogfile) {
  struct {
    const char* value;  // null: unset
    bool event;
  } cases[] = {{nullptr, false}, {"1", false}, {"1yes", false}, {"0", true}, {"yes", true}};
  for (auto c : cases) {
    // Both states are reset before the log is reopened, so that a case does not run in the mode of
    // the one before.
    log_reset_for_tests();
    ev_reset_for_tests();
    if (c.value)
      setenv("USE_LOGFILE", c.value, 1);
    else
      unsetenv("USE_LOGFILE");
    open_log_file("/opt/bin/modes", LOG_FILE);
    EXPECT_EQ(log_event_mode(), c.event) << (c.value ? c.value : "unset");
    Log_mesg("m.cpp", 1, "mode", 0, "which way");
    // The system layer keeps the first program name of the process.
    std::string file = dir_ + "/" + program_name() + ".log";
    bool in_file = read_file(file).find("which way") != std::string::npos;
    EXPECT_EQ(in_file, !c.event) << (c.value ? c.value : "unset");
    if (c.event)
      EXPECT_FALSE(record().empty()) << c.value;
    else
      EXPECT_TRUE(nothing_more()) << (c.value ? c.value : "unset");
    log_close_file();
    // Without this, the text logged by the "1yes" case would still be in the file for the "0"
    // case, and in_file would wrongly be true.
    unlink(file.c_str());
  }
}

TEST_F(EventLog, WithoutTheLibraryNothingIsReportedOrLogged) {
  setenv("ZRE_LIB_PATH", "/nonexistent", 1);
  open_log_file("/opt/bin/evprog", LOG_FILE);
  Log_mesg("n.cpp", 1, "none", 0, "lost");
  EXPECT_TRUE(nothing_more());
  // The lost message must not stay buffered, or it could go out with the next one.
  EXPECT_EQ(ev_buffer_pos(), 0u);
  // The next report tries again.
  setenv("ZRE_LIB_PATH", TOLVEX_BINARY_DIR "/bin", 1);
  // The log is not reopened here: restoring the path is enough for this message to arrive.
  Log_mesg("n.cpp", 2, "none", 0, "found");
  EXPECT_NE(record().find("found"), std::string::npos);
}

}  // namespace
