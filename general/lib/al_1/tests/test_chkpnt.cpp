// The checkpoint trace file and the tools release decision.
#include "general/lib/al_1/al_chkpnt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"

namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Each test gets its own directory with a log subdirectory, passed to the library through ZRE. The
// variables are in place before al_env_reset and al_init run, and chkpnt_reset is called at both
// ends so that no trace state passes from one test to the next.
class Chkpnt : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvex-chk-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    mkdir((dir_ + "/log").c_str(), 0700);
    setenv("ZRE", dir_.c_str(), 1);
    unsetenv("CHKPNT_FILE");
    al_env_reset();
    al_init("tolvex");
    chkpnt_reset();
  }
  void TearDown() override {
    chkpnt_reset();
    unsetenv("CHKPNT");
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};

// Fields: date, time, level, three deltas, two totals, tag, message.
std::string field(const std::string& line, int n) {
  // Reads n + 1 pieces and keeps the last, counting from 0. std::getline empties f before it meets
  // the end of the text, so a line that ends in a colon gives an empty message.
  std::stringstream ss(line);
  std::string f;
  for (int i = 0; i <= n; ++i) std::getline(ss, f, ':');
  return f;
}

TEST_F(Chkpnt, NestedStretchesAndTheFile) {
  setenv("CHKPNT", "1", 1);
  chkpnt_stamp outer{}, inner{}, next{};
  chkpnt_begin(&outer);
  chkpnt_begin(&inner);
  // This stretch was opened while outer was still open, hence level 002. The trailing newlines
  // must be dropped, because the file is expected to hold exactly five lines: header, Start and
  // three messages.
  chkpnt_log(&inner, "inner", "two ends\n\n");
  chkpnt_log(&outer, "outer", nullptr);
  // Both earlier stretches have been logged by now, so this one is back at level 001.
  chkpnt_begin(&next);
  chkpnt_log(&next, "next", "%d", 3);
  std::string path = dir_ + "/log/chkpnt" + std::to_string(getpid()) + ".log";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> l = lines_of(path);
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], "DATE  :TIME .msec:LVL:deltaTim:deltaUsr:deltaSys:totalUsr:totalSys:tag                 :message");
  EXPECT_EQ(field(l[1], 2), "001");
  EXPECT_EQ(field(l[1], 8), "Start");
  EXPECT_EQ(field(l[1], 9), "progname=tolvex, pid=" + std::to_string(getpid()));
  struct Want {
    const char *level, *tag, *msg;
  } want[] = {{"002", "inner", "two ends"}, {"001", "outer", ""}, {"001", "next", "3"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(field(l[i + 2], 2), want[i].level) << l[i + 2];
    EXPECT_EQ(field(l[i + 2], 8), want[i].tag);
    EXPECT_EQ(field(l[i + 2], 9), want[i].msg);
    EXPECT_EQ(field(l[i + 2], 3).size(), 8u);  // %08.3f
  }
}

TEST_F(Chkpnt, OffUnlessSwitchedOn) {
  // The variable is present but 0, which must count as off: not even the file with its header may
  // appear.
  setenv("CHKPNT", "0", 1);
  chkpnt_stamp s{};
  chkpnt_begin(&s);
  chkpnt_log(&s, "x", "y");
  EXPECT_NE(access((dir_ + "/log/chkpnt" + std::to_string(getpid()) + ".log").c_str(), F_OK), 0);
}

TEST_F(Chkpnt, ToolsReleaseFromThePath) {
  struct Case {
    const char* path;
    int decided, is_new;
  } cases[] = {
      {"/inst/tt7.0/ottiex1287", 1, 0},    {"/inst/TT7.1_A/ottiex1287", 1, 1}, {"/inst/TT8.0/ottiex1287", 1, 1},
      {"/inst/TTQ50/ottiex1287", 1, 0},    {"/inst/XX9/ottiex1287", 0, 0},     {"/inst/TT8.0/other", 0, 0},
      {"c:\\inst\\TT7.2\\ottiex1287", 1, 1},
  };
  // The -1 is a value no case expects, so a decided path must really store its answer. For an
  // undecided path only the return value is checked.
  for (const Case& c : cases) {
    int is_new = -1;
    EXPECT_EQ(dt_version_from_path(c.path, &is_new), c.decided) << c.path;
    if (c.decided) {
      EXPECT_EQ(is_new, c.is_new) << c.path;
    }
  }
}

}  // namespace
