// Name resolution over a fixture installation: the candidate paths of
// logical names, the fallback keys, user lines, companies, alternatives,
// unsafe names, nested resolutions, and the small path helpers.
#include "general/lib/al_1/al_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/tests/al_seams.h"

namespace {

class Resolve : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tolvex-path-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    std::string lib = root_ + "/lib";
    mkdir(lib.c_str(), 0700);
    std::string v = al_version_string();
    write(lib + "/fd" + v + ".tst",
          "# objects and forms\n"
          "oabcdef,oxyz12:${ZRE}/o1:${ZRE}/o2\n"
          "{ann,bob}oabcdef:${ZRE}/ann\n"
          "oab:${ZRE}/short\r\n"
          "*:${ZRE}/fallback/#\n"
          "fmenu01:${ZRE}/forms\n"
          "ftest:C:/win/forms:${ZRE}/lin/forms\n"
          "s:${ZRE}/src\n"
          "zz:${ZRE}/zone1:${ZRE}/zone2\n"
          "long:" + std::string(300, 'd') + ":${ZRE}/after_a_long_one\n"
          "no colon here\n"
          "bad:${TOLVEX_TEST_UNSET_VARIABLE}/x\n");
    write(lib + "/fd" + v + ".other", "*:${ZRE}/other\n");
    write(lib + "/auditdef" + v,
          "# company field, then the directory\n"
          "custa:005:${ZRE}/aud5\n"
          "*:*:${ZRE}/audall/#\n"
          "nofield:${ZRE}/skipped\n");
    write(lib + "/isamdef" + v, "ta:001:${ZRE}/t1\n*:*:${ZRE}/tall\n");
    setenv("ZRE", root_.c_str(), 1);
    al_env_reset();
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + root_).c_str()); }
  void SetUp() override {
    std::strcpy(al_settings.pacc, "tst");
    al_settings.compnr = 5;
    al_settings.language = '2';
    std::strcpy(al_cur_user, "root");
    path_reset_tables();
  }
  static void write(const std::string& path, const std::string& body) {
    std::ofstream(path) << body;
  }
  static std::string z(const std::string& rel) { return root_ + rel; }

  static std::vector<std::string> candidates(const char* name) {
    explode_state st{};
    std::vector<std::string> out;
    char buf[256];
    while (_explode("test", name, buf, 0, &st)) {
      out.push_back(buf);
      if (out.size() > 20) break;
    }
    return out;
  }
  static std::string root_;
};
std::string Resolve::root_;

TEST_F(Resolve, LogicalNamesGiveTheirCandidatePaths) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
  } cases[] = {
      // first six characters, then the name from the 4th
      {"F_OBJ:oabcdef", {z("/o1/oabcde/ocdef"), z("/o2/oabcde/ocdef")}},
      // r-objects: the o-name with the last character as suffix
      {"F_OBJ:rabcdefX", {z("/o1/oabcdeX/ocdefX"), z("/o2/oabcdeX/ocdefX")}},
      // first three characters as the fallback key
      {"F_OBJ:oabzz", {z("/short/oabzz/ozz")}},
      // names shorter than three characters; '#' is the company
      {"F_OBJ:ok", {z("/fallback/005/ok/o")}},
      {"F_OBJ:o", {z("/fallback/005/o/o")}},
      {"{cnum=7}F_OBJ:ok", {z("/fallback/007/ok/o")}},
      {"{cnum=-1}F_OBJ:ok", {z("/fallback/005/ok/o")}},
      {"{package=other}F_OBJ:oabcdef", {z("/other/oabcde/ocdef")}},
      // an object that does not begin with 'o' is its own name
      {"F_OBJ:qqq", {"qqq"}},
      // a path after a kind is used as it stands
      {"F_OBJ:/abs/o.x", {"/abs/o.x"}},
      // forms: the language as suffix up to 15 characters, else the last one
      {"F_FORM:fmenu01", {z("/forms/fmenu02/fnu012")}},
      {"F_MENU:ftest", {"C:/win/forms/ftest2/fst2", z("/lin/forms/ftest2/fst2")}},
      {"F_FORM:ftest67890123456", {z("/fallback/005/ftest66/fst67890123456")}},
      {"F_SRC:sfile", {z("/src/sfile/sle")}},
      {"F_ZNPT:zz", {z("/zone1/zz/zz")}},
      // a definition line longer than a path: an element that cannot make a
      // path is passed over, the next one is used
      {"F_SRC:long", {z("/after_a_long_one/long/lg")}},
      // audit and table files: company keys, 9-character names lose their first
      {"F_AUD:custabc", {z("/aud5/acusta/astabc005.inf")}},
      {"F_AUD:xcustabcd", {z("/aud5/acusta/astabcd005.inf")}},
      {"F_AUD:q", {z("/audall/005/aq/a005.inf")}},
      {"F_TABL:tabx", {z("/tall/ttabx/tbx005")}},
      {"{cnum=1}F_TABL:tabx", {z("/t1/ttabx/tbx001")}},
      {"F_TABL:t", {z("/tall/tt/t005")}},
      {"fs1!F_AUD:custabc", {"fs1!{cnum=5}F_AUD:custabc"}},
      // alternatives, trailing blanks, plain paths
      {"F_OBJ:qqq  ;F_OBJ:oab1", {"qqq", z("/short/oab1/o1")}},
      {"{nolog}{nofdlog}${ZRE}/lib/x;plain", {z("/lib/x"), "plain"}},
      {"${TOLVEX_TEST_UNSET_VARIABLE}/x;after", {"after"}},
      {"F_BAD:name", {"F_BAD:name"}},
      // names that would steer the path are refused
      {"F_OBJ:o..x", {}},
      {"F_OBJ:o${HOME}", {}},
      {"F_ZNPT:..", {}},
      {"{package=../../etc}F_OBJ:oabcdef", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(candidates(c.name), c.paths) << c.name;
}

TEST_F(Resolve, UserLinesComeFirstForTheirUsersOnly) {
  std::strcpy(al_cur_user, "ann");
  EXPECT_EQ(candidates("F_OBJ:oabcdef"), std::vector<std::string>{z("/ann/oabcde/ocdef")});
  path_reset_tables();
  std::strcpy(al_cur_user, "carl");
  EXPECT_EQ(candidates("F_OBJ:oabcdef"), (std::vector<std::string>{z("/o1/oabcde/ocdef"), z("/o2/oabcde/ocdef")}));
}

TEST_F(Resolve, FoundEndsTheIterationAndNestingDoesNotDisturbIt) {
  explode_state outer{};
  char buf[256];
  ASSERT_EQ(_explode("test", "F_OBJ:oabcdef", buf, 0, &outer), 1);
  EXPECT_EQ(buf, z("/o1/oabcde/ocdef"));
  // A full resolution in the middle, with a directory list of its own.
  EXPECT_EQ(candidates("F_ZNPT:zz").size(), 1u);
  EXPECT_EQ(candidates("F_OBJ:oxyz12").size(), 2u);
  ASSERT_EQ(_explode("test", "F_OBJ:oabcdef", buf, 0, &outer), 1);
  EXPECT_EQ(buf, z("/o2/oabcde/ocdef"));
  EXPECT_EQ(_explode("test", "F_OBJ:oabcdef", buf, 1, &outer), 0);
}

TEST_F(Resolve, MissingDefinitionFileEndsTheIteration) {
  std::strcpy(al_settings.pacc, "none");
  EXPECT_TRUE(candidates("{nolog}F_OBJ:oabcdef").empty());
  EXPECT_TRUE(candidates("{nolog}{package=none}F_OBJ:oabcdef").empty());
}

TEST_F(Resolve, FindObjectOpensTheFirstExistingCandidate) {
  std::string dir = z("/o2/oabcde");
  ASSERT_EQ(al_mkdir_p(dir.c_str()), 1);
  write(dir + "/ocdef", "object");
  char out[256];
  ASSERT_EQ(find_object("oabcdef", out, sizeof out), 1);
  EXPECT_EQ(out, dir + "/ocdef");
  char small[8];
  ASSERT_EQ(find_object("oabcdef", small, sizeof small), 1);
  EXPECT_EQ(std::strlen(small), 7u);
  EXPECT_EQ(find_object("{nolog}oabcdef", out, sizeof out), 0);  // braces are not an object name
  EXPECT_EQ(find_object("a;b", out, sizeof out), 0);
  EXPECT_EQ(find_object("host!x", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(find_object("{nolog}ozzzzz", out, sizeof out), 0);
}

std::vector<std::string> g_logged_path;
void capture_path(const char* text) { g_logged_path.push_back(text); }
size_t logged_with(const char* part) {
  size_t n = 0;
  for (const std::string& t : g_logged_path) n += t.find(part) != std::string::npos;
  return n;
}

TEST_F(Resolve, MissingFilesAreReportedOnceAtTheEndUnlessSuppressed) {
  al_test_tables().vm.log_hook = capture_path;
  al_test_install();
  uint32_t old = log_set_mask(LOG_HOOK);
  struct Case {
    const char* name;
    size_t no_definition, invalid;
  } cases[] = {
      {"F_OBJ:oxyz12", 1, 0},           // two candidates, one message
      {"{nofdlog}F_OBJ:oxyz12", 0, 0},
      {"{nolog}F_OBJ:oxyz12", 0, 0},
      {"/no/such/plain/file", 0, 0},    // no kind: silent
      {"F_OBJ:o..x", 1, 1},
  };
  for (const Case& c : cases) {
    g_logged_path.clear();
    EXPECT_EQ(sopen(c.name, "r"), nullptr);
    EXPECT_EQ(errno, c.no_definition || !c.invalid ? ENOENT : errno) << c.name;
    EXPECT_EQ(logged_with("No definition in definition file for sopen(" ), c.no_definition) << c.name;
    EXPECT_EQ(logged_with("Invalid object name"), c.invalid) << c.name;
  }
  // The definition gave candidates and none exists: the message names the
  // missing file beside the fixed text, and sopen keeps it for the caller.
  g_logged_path.clear();
  EXPECT_EQ(sopen("F_OBJ:oxyz12", "r"), nullptr);
  int err = 0;
  std::string missing = sopen_failed_path(&err);
  EXPECT_EQ(err, ENOENT);
  EXPECT_NE(missing.find("/oxyz12"), std::string::npos) << missing;
  EXPECT_EQ(logged_with(("\nThe file " + missing + " does not exist").c_str()), 1u);
  // A name without a kind makes no definition and says nothing of it.
  g_logged_path.clear();
  EXPECT_EQ(sopen("/no/such/plain/file", "r"), nullptr);
  EXPECT_STREQ(sopen_failed_path(&err), "/no/such/plain/file");
  EXPECT_EQ(logged_with("does not exist"), 0u);
  // A longer name than the kept one is kept cut, its start unchanged.
  std::string longer = "/no/such/" + std::string(300, 'x');
  EXPECT_EQ(sopen(longer.c_str(), "r"), nullptr);
  std::string kept = sopen_failed_path(&err);
  EXPECT_LE(kept.size(), 255u);
  EXPECT_EQ(longer.compare(0, kept.size(), kept), 0) << kept;
  log_set_mask(old);
  al_test_tables().vm.log_hook = nullptr;
  al_test_install();
}

// A refused open (here made so: root opens everything) is logged with its
// own error number, not that of the directory test before the message, and
// the caller still finds it in errno.
TEST_F(Resolve, ARefusedOpenIsLoggedWithItsOwnErrorNumber) {
  // The log file of the message, in a directory of the test's own.
  std::string dir = root_ + "/log";
  mkdir(dir.c_str(), 0700);
  log_close_file();
  setenv("ZRE_LOG", dir.c_str(), 1);
  uint32_t old = log_set_mask(0);
  open_log_file("pathtest", LOG_FILE);
  explode_state st{};
  char buf[256];
  ASSERT_EQ(_explode("test", "/no/such/dir/file", buf, 0, &st), 1);
  errno = EACCES;
  EXPECT_EQ(_explode("test", "/no/such/dir/file", buf, 0, &st), 0);
  EXPECT_EQ(errno, EACCES);
  std::string path = log_file_path();
  log_close_file();
  unsetenv("ZRE_LOG");
  log_set_mask(old);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Error during test(/no/such/dir/file"), std::string::npos) << text;
  EXPECT_NE(text.find("Errno 13 ("), std::string::npos) << text;
  EXPECT_EQ(text.find("Errno 2 ("), std::string::npos) << text;
}

TEST(PathHelpers, SeparatorsBasenamesAndAbsolutePaths) {
  EXPECT_TRUE(al_is_absolute("/a"));
  EXPECT_TRUE(al_is_absolute("\\a"));
  EXPECT_TRUE(al_is_absolute("C:/a"));
  EXPECT_FALSE(al_is_absolute("C:a"));
  EXPECT_FALSE(al_is_absolute("a/b"));
  EXPECT_FALSE(al_is_absolute(""));
  EXPECT_EQ(al_path_last_sep("/x"), nullptr);
  EXPECT_EQ(al_path_last_sep(""), nullptr);
  const char* p = "a/b\\c";
  EXPECT_EQ(al_path_last_sep(p), p + 3);
  EXPECT_EQ(al_path_first_sep(p), p + 1);
  EXPECT_STREQ(al_basename("host!/a/b/c.o"), "c.o");
  EXPECT_STREQ(al_basename("plain"), "plain");
  EXPECT_STREQ(al_basename("/top"), "/top");  // the first character is not examined
  char logical[16];
  EXPECT_EQ(al_make_logical(logical, sizeof logical, "F_FORM", "menu01"), 0);
  EXPECT_STREQ(logical, "F_FORM:menu01");
  for (const char* bad : {"x;host!F_FORM:y", "{nolog}x", "a..b", "${HOME}", ""}) {
    errno = 0;
    EXPECT_EQ(al_make_logical(logical, sizeof logical, "F_FORM", bad), -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  EXPECT_EQ(al_make_logical(logical, sizeof logical, "F_FORM", "a_name_that_is_too_long"), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_TRUE(al_name_is_safe("ok_name-1.x"));
  EXPECT_FALSE(al_name_is_safe(""));
  EXPECT_FALSE(al_name_is_safe("a..b"));
}

TEST(PathHelpers, ExpansionOfVariables) {
  setenv("TOLVEX_T_A", "alpha", 1);
  unsetenv("TOLVEX_T_NONE");
  char out[256];
  EXPECT_EQ(al_expand_vars("x/${TOLVEX_T_A}/y", out), 1);
  EXPECT_STREQ(out, "x/alpha/y");
  EXPECT_EQ(al_expand_vars("h!${TOLVEX_T_A}:${TOLVEX_T_A}", out), 1);
  EXPECT_STREQ(out, "h!${TOLVEX_T_A}:alpha");  // the remote part is left alone
  EXPECT_EQ(al_expand_vars("a/${TOLVEX_T_NONE}/b", out), 0);
  EXPECT_STREQ(out, "a/");
  EXPECT_EQ(al_expand_vars("a/${UNTERMINATED", out), 0);
  EXPECT_EQ(al_expand_vars(("${" + std::string(128, 'N') + "}").c_str(), out), 0);
  std::string big = "/" + std::string(300, 'p');
  EXPECT_EQ(al_expand_vars(big.c_str(), out), 0);  // does not fit: refused, not cut
  EXPECT_LE(std::strlen(out), 255u);
}

TEST(PathHelpers, MkdirCreatesMissingParents) {
  char tmpl[] = "/tmp/tolvex-mkdir-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string deep = std::string(tmpl) + "/a/b/c";
  EXPECT_EQ(al_mkdir_p(deep.c_str()), 1);
  EXPECT_EQ(al_mkdir_p(deep.c_str()), 0);
  std::string file = std::string(tmpl) + "/f";
  std::ofstream(file) << "x";
  EXPECT_EQ(al_mkdir_p((file + "/sub").c_str()), -1);
  errno = 0;
  EXPECT_EQ(al_mkdir_p(""), -1);
  EXPECT_EQ(errno, EINVAL);
  std::system((std::string("rm -rf ") + tmpl).c_str());
}

}  // namespace
