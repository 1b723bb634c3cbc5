// The error-hook command: it runs for every message with its fields as
// separate arguments, and no text of a message is ever interpreted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/al_1/tests/test_log_util.h"

namespace {

// The arguments the hook script saw, split at the NUL it writes after each.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nul; (nul = s.find('\0', at)) != std::string::npos; at = nul + 1) out.push_back(s.substr(at, nul - at));
  return out;
}

class ErrorHook : public LogDirTest {
 protected:
  void SetUp() override {
    LogDirTest::SetUp();
    al_test_tables().sys.log_user = tester;
    al_test_install();
    al_test_tables().vm.db_error = [](const char** t) -> int32_t {
      *t = "";
      return 3;
    };
    al_test_install();
    open_log_file("/opt/zre/bin/hooked", LOG_FILE);
    script_ = dir_ + "/my hook.sh";
    out_ = dir_ + "/args";
    std::ofstream s(script_);
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >> \"" << out_ << "\"\n";
    s.close();
    ASSERT_EQ(chmod(script_.c_str(), 0700), 0);
  }
  std::string script_, out_;
};

TEST_F(ErrorHook, HostileTextIsOneUnchangedArgument) {
  std::string pwned = dir_ + "/pwned";
  std::string hostile = "a \"quoted\" 'single' $(touch " + pwned + ") `touch " + pwned + "`; touch " + pwned +
                        " | & > x\nsecond line \\ %s $HOME";
  log_set_errorhook(("\"" + script_ + "\" --from-log").c_str());
  errno = ENOENT;
  Log_mesg("src/x.cpp", 77, "key word", LOG_WARN, "%s", hostile.c_str());
  std::vector<std::string> args = split_nul(read_file(out_));
  std::vector<std::string> want = {"--from-log", "hooked", "src/x.cpp", "77", "key word", "tester", "0",
                                   std::to_string(getpid()), al_process_set(), "2", "3", hostile};
  EXPECT_EQ(args, want);
  EXPECT_NE(access(pwned.c_str(), F_OK), 0) << "message text was run as a command";
  // The message itself still reached the log file.
  EXPECT_NE(read_file(log_file_path()).find("second line"), std::string::npos);
}

// Every message runs the hook, whatever its destinations, even those that
// reach no destination at all.
TEST_F(ErrorHook, RunsForEveryMessage) {
  log_set_errorhook(("\"" + script_ + "\"").c_str());
  log_set_mask(0);
  Log_mesg(LOG_HERE, "k", LOG_STDOUT, "one");
  Log_mesg(LOG_HERE, "k", LOG_INFO, "two");
  std::vector<std::string> args = split_nul(read_file(out_));
  ASSERT_EQ(args.size(), 22u);
  EXPECT_EQ(args[10], "one");
  EXPECT_EQ(args[21], "two");
  log_set_errorhook("   ");  // blank: off
  Log_mesg(LOG_HERE, "k", 0, "three");
  EXPECT_EQ(split_nul(read_file(out_)).size(), 22u);
}

// A command that cannot be kept whole is not run in part.
TEST_F(ErrorHook, OversizedCommandIsNotRunCut) {
  std::string many = "\"" + script_ + "\"";
  for (int i = 0; i < 40; i++) many += " w" + std::to_string(i);
  std::string longest = "\"" + script_ + "\" " + std::string(5000, 'x');
  for (const std::string& cmd : {many, longest}) {
    log_set_errorhook(cmd.c_str());
    Log_mesg(LOG_HERE, "k", 0, "m");
  }
  EXPECT_EQ(access(out_.c_str(), F_OK), -1);
  // 31 extra words still fit.
  std::string fits = "\"" + script_ + "\"";
  for (int i = 0; i < 31; i++) fits += " w" + std::to_string(i);
  log_set_errorhook(fits.c_str());
  Log_mesg(LOG_HERE, "k", 0, "m");
  EXPECT_EQ(split_nul(read_file(out_)).size(), 31u + 11u);
}

// A hook program that is missing or fails costs the message nothing.
TEST_F(ErrorHook, MissingProgramIsHarmless) {
  struct Case {
    const char* cmd;
  } cases[] = {{"/nonexistent/hook"}, {"no-such-hook-program-here"}, {"false"}, {"\"\""}};
  for (const Case& c : cases) {
    log_set_errorhook(c.cmd);
    errno = EINTR;
    Log_mesg(LOG_HERE, "k", 0, "with %s", c.cmd);
    EXPECT_EQ(errno, EINTR) << c.cmd;
    EXPECT_NE(read_file(log_file_path()).find(std::string("Log_mesg: with ") + c.cmd), std::string::npos);
  }
}

}  // namespace
