// User set-up over a fixture installation: the result codes, the order in
// which settings files win, the handlers, the derived date formats,
// lib/datecurr look-ups and the word splitter.
#include "general/lib/al_1/al_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/al_1/tests/al_seams.h"

namespace {

std::vector<std::string> g_logged_user;
void capture_user(const char* text) { g_logged_user.push_back(text); }
// Counts the captured messages that contain the text, not the occurrences within a message; the
// comparison adds 0 or 1 for each.
size_t logged(const std::string& part) {
  size_t n = 0;
  for (const std::string& t : g_logged_user) n += t.find(part) != std::string::npos;
  return n;
}

// The time of day is hours times 100 plus minutes, so 2330 is half past eleven in the evening.
int g_hhmm = 1200;
int fake_clock() { return g_hhmm; }
std::string g_login = "login1";
int fake_login(char* out, size_t size) {
  // An empty g_login plays a failing look-up; the 5 must come back in the logged message.
  if (g_login.empty()) return 5;
  std::snprintf(out, size, "%s", g_login.c_str());
  return 0;
}

class UserSetup : public ::testing::Test {
 protected:
  // One installation serves the whole suite, so a test that rewrites a file changes it for those
  // after it. ZRE is set before al_env_reset and al_init, so that both work with the temporary
  // root.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tolvex-user-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"/lib", "/lib/defaults", "/lib/user"}) mkdir((root_ + d).c_str(), 0700);
    // The common unixuser names nobody the fake login returns. A user taken from ZRE_USER
    // therefore passes only if its own file lists the login, or if a test rewrites these defaults.
    write("lib/defaults/all",
          "usertype: S\ntermauth: CON:\nstarttime: 0\nendtime: 2400\nunixuser: nobody_at_all\n"
          "dateformat: YYMMDD\ndatesep: /\ncompany: AllCo\nhistory: 1\n");
    write("lib/defaults/tolvex", "company: ProgCo\n");
    write("lib/user/ulogin1", "history: 2\n");
    write("lib/user/ubasic", "usertype: S\ntermauth: tty9\n");
    write("lib/user/unoterm", "usertype: N\ntermauth: tty1  tty2 \n");
    write("lib/user/uconsole", "usertype: N\ntermauth: tty1 CON: tty2\n");
    write("lib/user/uhours", "usertype: N\nstarttime: 2200\nendtime: 600\n");
    write("lib/user/uday", "usertype: N\nstarttime: 800\nendtime: 1700\n");
    write("lib/user/uenv", "unixuser: alpha, LOGIN1 ;beta\n");
    write("lib/user/udate", "dateformat: DDMMYY\ndatesep: -\n");
    // n_vrc_path allows two entries and three are given, so the last one tests the limit.
    write("lib/user/uperm", "exec_perms: 211\ncompauth: 001042999\nn_vrc_path: 2\nvrc_path: ab:/pkg/ab\nvrc_path: cd:/pkg/cd\nvrc_path: ef:/dropped\n");
    // The second A line group is cut off from the first by the C line, and the last line starts
    // with a letter that is no tag; both are checked in the look-up test.
    write("lib/datecurr",
          "A|001|EUR|D1|x|U1\n"
          "  A|978|EUR2|D1|x|U1\n"
          "C|EUR|Euro|2|\n"
          "A|002|GBP|D1|x|U1\n"
          "D|D1|DD-MM-YYYY\n"
          "U|U1|unit\n"
          "garbage line\n");
    setenv("ZRE", root_.c_str(), 1);
    al_env_reset();
    al_init("tolvex");
    al_test_tables().sys.user_hhmm = fake_clock;
    al_test_tables().sys.user_login = fake_login;
    al_test_install();
  }
  static void TearDownTestSuite() {
    al_test_tables().sys.user_hhmm = nullptr;
    al_test_tables().sys.user_login = nullptr;
    al_test_install();
    std::system(("rm -rf " + root_).c_str());
  }
  void SetUp() override {
    // Environment values take precedence over the settings files, so anything left by the shell or
    // by an earlier test would hide what a test wrote.
    for (const char* v : {"USER", "ZRE_USER", "ZRE_COMPNR", "PACKAGE_COMB", "ZRE_LANG", "DEBUG_LEVEL"}) unsetenv(v);
    g_hhmm = 1200;
    g_login = "login1";
    g_logged_user.clear();
    al_test_tables().vm.log_hook = capture_user;
    al_test_install();
    // Only the hook receives messages during a test; the old mask is kept for TearDown to put
    // back.
    old_mask_ = log_set_mask(LOG_HOOK);
  }
  void TearDown() override {
    log_set_mask(old_mask_);
    al_test_tables().vm.log_hook = nullptr;
    al_test_install();
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next set-up reads it. Existing content is replaced, but the directory must already exist.
  static void write(const std::string& rel, const std::string& body) { std::ofstream(root_ + "/" + rel) << body; }
  // ZRE_USER stays set afterwards; a test that wants the login as its user must unset it first.
  static int as_user(const char* user) {
    setenv("ZRE_USER", user, 1);
    return user_setup(1);
  }
  static std::string root_;
  uint32_t old_mask_ = 0;
};
std::string UserSetup::root_;

// For the user "hours" the start 2200 lies above the end 600, so the allowed time wraps: 2330 and
// 500 are inside, 1200 is not. Both ends count as inside, as 2200 and 1700 show, while 601 and 759
// just miss.
TEST_F(UserSetup, ResultCodesForCraftedUsers) {
  struct Case {
    const char* user;
    int hhmm;
    const char* compnr;
    int code;
  } cases[] = {
      {"basic", 1200, nullptr, USER_OK},          // S users skip the terminal check
      {"noterm", 1200, nullptr, USER_BAD_TERMINAL},
      {"console", 1200, nullptr, USER_OK},
      {"hours", 1200, nullptr, USER_BAD_HOURS},   // 2200-0600 through midnight
      {"hours", 2330, nullptr, USER_OK},
      {"hours", 500, nullptr, USER_OK},
      {"hours", 2200, nullptr, USER_OK},
      {"hours", 601, nullptr, USER_BAD_HOURS},
      {"day", 1700, nullptr, USER_OK},
      {"day", 759, nullptr, USER_BAD_HOURS},
      {"nobody", 1200, nullptr, USER_INVALID},    // no settings file
      {"basic", 1200, "1000", USER_BAD_SETUP},
      {"basic", 1200, "-1", USER_BAD_SETUP},
      {"basic", 1200, "12x", USER_BAD_SETUP},
      {"basic", 1200, "42", USER_OK},
      // names that would leave lib/user or steer the path
      {"../user/ubasic", 1200, nullptr, USER_INVALID},
      {".hidden", 1200, nullptr, USER_INVALID},
      {"a;basic", 1200, nullptr, USER_INVALID},
      {"${HOME}", 1200, nullptr, USER_INVALID},
      {"host!basic", 1200, nullptr, USER_INVALID},
  };
  for (const Case& c : cases) {
    // The login must be in the user's unixuser list: uenv lists it, the
    // others do not, so these are checked through the user's own file.
    write("lib/defaults/all",
          "usertype: S\ntermauth: CON:\nstarttime: 0\nendtime: 2400\nunixuser: login1\n"
          "dateformat: YYMMDD\ndatesep: /\ncompany: AllCo\nhistory: 1\n");
    g_hhmm = c.hhmm;
    // A null company number must remove the variable, or the value of the case before would still
    // apply.
    if (c.compnr) setenv("ZRE_COMPNR", c.compnr, 1);
    else unsetenv("ZRE_COMPNR");
    g_logged_user.clear();
    EXPECT_EQ(as_user(c.user), c.code) << c.user << " at " << c.hhmm << " compnr " << (c.compnr ? c.compnr : "-");
  }
  // The loop checks only codes, so the message for 1000 is checked here. The calls after it show
  // that a refused number leaves nothing behind: once the variable is gone or valid, the same user
  // is accepted.
  setenv("ZRE_COMPNR", "1000", 1);
  g_logged_user.clear();
  EXPECT_EQ(as_user("basic"), USER_BAD_SETUP);
  EXPECT_EQ(logged("Invalid ZRE_COMPNR = 1000"), 1u);
  unsetenv("ZRE_COMPNR");
  EXPECT_EQ(as_user("basic"), USER_OK);
  setenv("ZRE_COMPNR", "42", 1);
  EXPECT_EQ(as_user("basic"), USER_OK);
  EXPECT_EQ(user_compnr(), 42);
  // Puts the fixture's list back. The next test needs the user "basic" to be refused because the
  // defaults do not name login1.
  write("lib/defaults/all",
        "usertype: S\ntermauth: CON:\nstarttime: 0\nendtime: 2400\nunixuser: nobody_at_all\n"
        "dateformat: YYMMDD\ndatesep: /\ncompany: AllCo\nhistory: 1\n");
}

// The list of uenv is "alpha, LOGIN1 ;beta": comma and semicolon both separate, blanks around a
// name do not count, and login1 matches LOGIN1 whatever the case.
TEST_F(UserSetup, LoginMustBeListedForAUserFromTheEnvironment) {
  EXPECT_EQ(as_user("ENV"), USER_OK);  // lower-cased to "env"
  EXPECT_STREQ(al_user_name, "env");
  EXPECT_STREQ(al_cur_user, "LOGIN1");  // the listed form wins
  EXPECT_STREQ(std::getenv("USER"), "LOGIN1");
  g_login = "zed";
  EXPECT_EQ(as_user("env"), USER_INVALID);
  g_login = "login1";
  EXPECT_EQ(as_user("basic"), USER_INVALID);  // unixuser of the defaults only
  // Without USER and ZRE_USER the login is the user and is not checked.
  unsetenv("ZRE_USER");
  unsetenv("USER");
  // No file lists login1 for this user, so success shows that the check was skipped. The history
  // of 2 shows that ulogin1 was still read.
  EXPECT_EQ(user_setup(1), USER_OK);
  EXPECT_STREQ(al_user_name, "login1");
  EXPECT_EQ(al_settings.history, 2);
  // USER set to the login itself, as a login shell does: not checked either.
  setenv("USER", "login1", 1);
  EXPECT_EQ(user_setup(1), USER_OK);
  // A login that cannot be had.
  g_login = "";
  // USER still names the login here, yet the set-up fails: the login itself is needed even when
  // the environment gives a user.
  EXPECT_EQ(user_setup(1), USER_INVALID);
  EXPECT_EQ(logged("GetUserName() failed (error 5)"), 1u);
}

TEST_F(UserSetup, InvalidUserIsReportedWithFlag2) {
  setenv("ZRE_USER", "nobody", 1);
  EXPECT_EQ(user_setup(2), USER_INVALID);
  EXPECT_EQ(logged("Current user is not a valid Vesk user."), 1u);
}

// Each setting shows one step of the order. Company stands in the common and the program defaults,
// history in the common defaults and the user's file, and language at first in none of them.
TEST_F(UserSetup, SettingsFilesWinInOrderAndTheEnvironmentBeatsThemAll) {
  unsetenv("ZRE_USER");
  ASSERT_EQ(user_setup(1), USER_OK);
  EXPECT_STREQ(al_settings.company, "ProgCo");  // program defaults over the common ones
  EXPECT_EQ(al_settings.history, 2);            // the user's file over both
  EXPECT_EQ(al_settings.language, '2');         // built-in default
  EXPECT_STREQ(al_settings.timezone, "Europe/Amsterdam");
  EXPECT_STREQ(al_settings.system_shell, "/bin/sh");
  // With 4 in the user's file and 7 in the environment, the result shows which of the two wins.
  // The file is put back at the end, as it belongs to the whole suite.
  write("lib/user/ulogin1", "history: 2\nlanguage: 4\n");
  setenv("ZRE_LANG", "7", 1);
  ASSERT_EQ(user_setup(1), USER_OK);
  EXPECT_EQ(user_language(), '7');
  unsetenv("ZRE_LANG");
  write("lib/user/ulogin1", "history: 2\n");
}

TEST_F(UserSetup, DerivedDateFormats) {
  write("lib/defaults/all",
        "usertype: S\ntermauth: CON:\nunixuser: login1\ndateformat: YYMMDD\ndatesep: /\n");
  // From DDMMYY and "-" come three forms: a two-digit year with separators, a four-digit year
  // without them, and a four-digit year with them.
  ASSERT_EQ(as_user("date"), USER_OK);
  EXPECT_STREQ(al_date_fmt2, "DD-MM-YY");
  EXPECT_STREQ(al_date_fmt4, "DDMMYYYY");
  EXPECT_STREQ(al_date_fmt4s, "DD-MM-YYYY");
  // The file of "basic" has no date settings, so the defaults apply. The formats of the user
  // before must be replaced, not kept.
  ASSERT_EQ(as_user("basic"), USER_OK);
  EXPECT_STREQ(al_date_fmt2, "YY/MM/DD");
  EXPECT_STREQ(al_date_fmt4s, "YYYY/MM/DD");
}

TEST_F(UserSetup, HandlersOfTheSettingsTable) {
  write("lib/defaults/all", "usertype: S\ntermauth: CON:\nunixuser: login1\n");
  ASSERT_EQ(as_user("perm"), USER_OK);
  // The text 211 is not taken as a decimal number; it is turned into a bit mask, here 14.
  EXPECT_EQ(al_settings.exec_perms, 2 + 4 + 8);
  // compauth is read in groups of three digits: 001042999 allows companies 1, 42 and 999. Company
  // 2 is refused although the digit occurs in 042.
  EXPECT_TRUE(user_company_allowed(1));
  EXPECT_TRUE(user_company_allowed(42));
  EXPECT_TRUE(user_company_allowed(999));
  EXPECT_FALSE(user_company_allowed(2));
  EXPECT_FALSE(user_company_allowed(1000));
  ASSERT_NE(al_vrc_path, nullptr);
  EXPECT_STREQ(al_vrc_path[0], "ab:/pkg/ab");
  EXPECT_STREQ(al_vrc_path[1], "cd:/pkg/cd");
  EXPECT_EQ(al_vrc_path[2], nullptr);  // beyond n_vrc_path: dropped
  // The part before the colon is the key and the rest is returned. The dropped third entry cannot
  // be found by its key either.
  EXPECT_STREQ(vrc_path_find("cd"), "/pkg/cd");
  EXPECT_EQ(vrc_path_find("ef"), nullptr);
  EXPECT_STREQ(al_ttyname(), "CON:");
}

TEST_F(UserSetup, DatecurrGroupsAndLookups) {
  unsetenv("ZRE_USER");
  ASSERT_EQ(user_setup(1), USER_OK);
  // The bad line is reported by its first letter and does not stop the set-up or the look-ups that
  // follow.
  EXPECT_EQ(logged("Invalid tag in datecurr (g)"), 1u);
  char out[32];
  // The number is matched against the three-digit code in the file, so 1 finds the line of 001.
  // Field 0 is the first one behind the code.
  EXPECT_EQ(get_currency_field(1, 0, out, sizeof out), 0);
  EXPECT_STREQ(out, "EUR");
  EXPECT_EQ(get_currency_field(978, 0, out, sizeof out), 0);  // leading blanks skipped
  EXPECT_STREQ(out, "EUR2");
  EXPECT_EQ(get_currency_field(1, 0, out, sizeof out), 0);  // again, from the remembered line
  EXPECT_STREQ(out, "EUR");
  // The second A group lies in the C group's text: never found as A.
  EXPECT_EQ(get_currency_field(2, 0, out, sizeof out), 1);
  EXPECT_EQ(get_format_entry(3, 0, "EUR", out, sizeof out), 0);
  EXPECT_STREQ(out, "Euro");
  EXPECT_EQ(get_format_entry(3, 2, "EUR", out, sizeof out), 1);  // empty field
  EXPECT_EQ(get_format_entry(3, 7, "EUR", out, sizeof out), 1);  // no such field
  // This goes through two lines: currency 1 names D1, and the D line with that key gives the
  // format. In the same way 978 leads through U1 to "unit".
  EXPECT_EQ(get_format_by_code(5, 1, 0, out, sizeof out), 0);
  EXPECT_STREQ(out, "DD-MM-YYYY");
  EXPECT_EQ(get_format_by_code(9, 978, 0, out, sizeof out), 0);
  EXPECT_STREQ(out, "unit");
  char tiny[3];
  // Three bytes hold "DD" and the closing zero. The text is cut and the result is still 0, so the
  // return value does not tell a caller about the cut.
  EXPECT_EQ(get_format_by_code(5, 1, 0, tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "DD");
  g_logged_user.clear();
  EXPECT_EQ(get_format_entry(7, 0, "x", out, sizeof out), 1);  // no T lines
  EXPECT_EQ(logged("default currency code not filled"), 1u);
  EXPECT_EQ(get_format_entry(1, 0, "555", out, sizeof out), 1);
  EXPECT_EQ(logged("get_format_entry pattern '555' index 1 entry 0 not found"), 1u);
}

// An empty word between two separators or behind the last one is kept, while blanks next to a word
// are dropped. With merging, a run of separators counts as one and a run at the end adds no empty
// word.
TEST(SplitWords, SeparatorsBlanksAndMerging) {
  struct Case {
    const char* text;
    const char* seps;
    const char* blanks;
    bool merge;
    int max;
    std::vector<std::string> words;  // empty: null result
    bool null;
  } cases[] = {
      {"a, ,b", ",", " ", false, 10, {"a", "", "b"}, false},
      {"a ,b", ",", " ", false, 10, {"a", "b"}, false},
      {" x : y ;z ", ":;", " \t", false, 10, {"x", "y", "z"}, false},
      {"a,", ",", " ", false, 10, {"a", ""}, false},
      {"a  b  ", " ", " ", true, 10, {"a", "b"}, false},
      {"a b c", " ", " ", false, 2, {}, true},  // more words than allowed
      {"", ",", " ", false, 10, {}, true},
  };
  for (const Case& c : cases) {
    // The array has room for more pointers than the largest max in the table, and the loop below
    // relies on the null pointer that ends the list.
    char* arr[16];
    char buf[64];
    char** r = split_words(arr, c.max, buf, sizeof buf, c.text, c.seps, c.blanks, c.merge);
    if (c.null) {
      EXPECT_EQ(r, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.text;
    std::vector<std::string> got;
    for (char** w = r; *w; w++) got.push_back(*w);
    EXPECT_EQ(got, c.words) << c.text;
  }
  char* arr[4];
  char small[3];
  // "abc" needs four bytes with its closing zero, one more than the buffer has.
  EXPECT_EQ(split_words(arr, 4, small, sizeof small, "abc", ",", " ", false), nullptr);  // buffer too small
  EXPECT_EQ(split_words_n(arr, 4, nullptr, ",", " ", false), nullptr);
  char** block = split_words_alloc("one;two", ";", " ", false);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block[0], "one");
  EXPECT_STREQ(block[1], "two");
  EXPECT_EQ(block[2], nullptr);
  // The caller owns the result of split_words_alloc and gives it back with a single mal_free.
  mal_free(block);
}

}  // namespace

namespace {

// A user file that group or others can write cannot make its user an "S"
// user nor give roles; the same file, kept safe, can.
TEST_F(UserSetup, WritableUserFileCannotRaiseRights) {
  // The program defaults set type N and the role "base", so S and "admin" can come only from the
  // user's file.
  write("lib/defaults/tolvex", "company: ProgCo\nusertype: N\nroles: base\n");
  write("lib/user/uraise", "usertype: S\nroles: admin\ntermauth: CON:\nunixuser: login1\n");
  std::string file = root_ + "/lib/user/uraise";
  struct {
    mode_t mode;
    char type;
    const char* roles;
    bool log;
  } cases[] = {
      {0666, 'N', "base", true},
      {0620, 'N', "base", true},
      {0644, 'S', "admin", false},
  };
  // Only the mode changes between the cases, not the content. The user is accepted each time; a
  // write bit for the group alone, as in 0620, is enough to have the type and roles ignored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    g_logged_user.clear();
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    EXPECT_EQ(as_user("raise"), USER_OK);
    EXPECT_EQ(al_settings.usertype, c.type);
    EXPECT_STREQ(al_settings.roles, c.roles);
    // This local variable hides the function logged(), hence the search by hand.
    bool logged = false;
    for (const std::string& l : g_logged_user) logged |= l.find("its usertype S and roles are ignored") != std::string::npos;
    EXPECT_EQ(logged, c.log);
  }
  // Lowering stays allowed: a writable file may still make its user "N".
  write("lib/user/ulower", "usertype: N\ntermauth: CON:\nunixuser: login1\n");
  // Without the N of the program defaults the common S applies again, so the N found below must
  // come from the writable file.
  write("lib/defaults/tolvex", "company: ProgCo\n");
  ASSERT_EQ(chmod((root_ + "/lib/user/ulower").c_str(), 0666), 0);
  EXPECT_EQ(as_user("lower"), USER_OK);
  EXPECT_EQ(al_settings.usertype, 'N');
  write("lib/defaults/tolvex", "company: ProgCo\n");
}

}  // namespace
