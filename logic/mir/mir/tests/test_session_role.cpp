// Session roles over fixture role files: windows, merged permissions,
// includes, and how faults of the base role and of other roles differ.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_role.h"
#include "logic/mir/mir/tests/test_role_util.h"

namespace {

using F = role_fixture;
role* find_role(const char* name) { return F::find_role(ROLE_SESSION, name); }
bool logged(const std::string& part) { return F::logged(part); }
// The two ses:001 lines and the two win:* lines must each merge into one permission. The text is a
// constant because FaultsOfTheBaseRoleFail overwrites the file and has to put this content back.
const char* const base_role = "STPROLE:AROLE\nses:001:1\n# note\nses:001:4\nwin:*:2:08001200\nwin:*:1:08001201\n";

// The role files are written once for the whole suite, each in a directory named after the first
// letter of its role. A test that changes one must restore it, or the tests after it load the
// changed file.
class SessionRoles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    F::make_root();
    write("S/STPROLE", base_role);
    write("A/AROLE", "AROLE:AROLE:BROLE\nlate:x:1\nlate:x:2:00000030\n");
    write("B/BROLE", "BROLE\nb:c:7\n");
    // The first line is well formed and the second has two parts instead of three, so the role
    // fails only after one permission has been read.
    write("C/CORRUPT", "CORRUPT\nok:1:1\nbad:line\n");
    write("W/WIN", "WIN\nw:1:1:0800120\n");
    // The heading names another role than the file does.
    write("H/HEAD", "OTHER\nx:y:1\n");
    write("X/XBASE", "XBASE:STPROLE\n");
  }
  static void TearDownTestSuite() { F::remove_root(); }
  void SetUp() override { F::begin(ROLE_SESSION); }
  void TearDown() override { F::end(); }
  static void write(const std::string& rel, const std::string& body) { F::write("session/" + rel, body); }
  static std::string path(const std::string& rel) { return F::root + "/lib/roles/session/" + rel; }
};

// Each bit stands for a quarter of an hour from midnight. 08:00 is bit 8 * 4 = 32, and an end at
// 12:00 is exclusive, so the last bit is 47. An end at 12:01 reaches into the next quarter and
// adds bit 48. A start after the end, or a text that is too short, sets no bits.
TEST_F(SessionRoles, WindowBits) {
  uint8_t w[SESSION_WINDOW_BYTES];
  struct Case {
    const char* text;
    int first, last;  // bits set, inclusive; first > last: none
  } cases[] = {{"08001200", 32, 47}, {"08001201", 32, 48}, {"12000800", 1, 0}, {"00002400", 0, 95}, {"0800", 1, 0}};
  for (const Case& c : cases) {
    session_window_set(w, c.text);
    // All 96 quarters of the day are compared, so a bit left over from the previous case in the
    // reused array would show as well.
    for (int bit = 0; bit < 96; ++bit)
      EXPECT_EQ(session_window_bit(w, bit), bit >= c.first && bit <= c.last) << c.text << " bit " << bit;
  }
}

TEST_F(SessionRoles, BaseRoleWithIncludesMergesLines) {
  ASSERT_TRUE(load_role("STPROLE"));
  role* base = find_role("STPROLE");
  ASSERT_NE(base, nullptr);
  session_perm* ses = session_role_perm(base, "ses:001");
  ASSERT_NE(ses, nullptr);
  EXPECT_EQ(ses->value, 5);  // 1 | 4
  EXPECT_EQ(ses->window, nullptr);
  session_perm* win = session_role_perm(base, "win:*");
  ASSERT_NE(win, nullptr);
  // The values of both lines are joined: 2 | 1 = 3.
  EXPECT_EQ(win->value, 3);
  // Bit 48 is the quarter from 12:00, which the second line's 08001201 reaches and the first
  // line's 08001200 does not.
  EXPECT_TRUE(session_window_bit(win->window, 48));  // the last window counts
  // AROLE names itself and BROLE: each is loaded once.
  ASSERT_NE(find_role("AROLE"), nullptr);
  ASSERT_NE(find_role("BROLE"), nullptr);
  EXPECT_EQ(session_role_perm(find_role("BROLE"), "b:c")->value, 7);
  // A window on a later line of a permission that had none.
  session_perm* late = session_role_perm(find_role("AROLE"), "late:x");
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->value, 3);
  // The window 00000030 runs from 00:00 to 00:30 and so covers bits 0 and 1, but not 2.
  EXPECT_TRUE(session_window_bit(late->window, 0));
  EXPECT_TRUE(session_window_bit(late->window, 1));
  EXPECT_FALSE(session_window_bit(late->window, 2));
  EXPECT_TRUE(load_role("STPROLE"));  // already loaded
}

// Loading reports success for each of these names, yet the role cannot be found afterwards. Even
// the valid first line of CORRUPT leaves no role behind. A null log means that the case checks no
// message.
TEST_F(SessionRoles, FaultsOfOtherRolesAreTolerated) {
  struct Case {
    const char* name;
    bool result;
    const char* log;
  } cases[] = {
      {"MISSING", true, "Error in opening rolefile 'MISSING'"},
      {"CORRUPT", true, "Corrupt rolefile 'CORRUPT'"},
      {"WIN", true, "Corrupt rolefile 'WIN'\nw:1:1:0800120"},
      {"HEAD", true, nullptr},
      {"../../../etc/passwd", true, "Invalid role name"},
  };
  for (const Case& c : cases) {
    F::logged_lines.clear();
    EXPECT_EQ(load_role(c.name), c.result) << c.name;
    EXPECT_EQ(find_role(c.name), nullptr) << c.name;
    if (c.log) {
      EXPECT_TRUE(logged(c.log)) << c.name;
    }
  }
}

// For STPROLE both a missing file and a wrong heading make the load return false. The good file is
// moved aside first, and renaming it back replaces the wrong one.
TEST_F(SessionRoles, FaultsOfTheBaseRoleFail) {
  std::rename(path("S/STPROLE").c_str(), path("S/keep").c_str());
  EXPECT_FALSE(load_role("STPROLE"));
  write("S/STPROLE", "WRONG\n");
  EXPECT_FALSE(load_role("STPROLE"));
  EXPECT_TRUE(logged("Corrupt rolefile 'STPROLE' (Heading)"));
  std::rename(path("S/keep").c_str(), path("S/STPROLE").c_str());
  // An include that fails the base role fails the includer.
  roles_reset();
  role_kind_init(ROLE_SESSION);
  write("S/STPROLE", "WRONG\n");
  // The heading of XBASE itself is right, so the failure comes from STPROLE, which it includes.
  EXPECT_FALSE(load_role("XBASE"));
  write("S/STPROLE", base_role);
}

TEST_F(SessionRoles, SettingsDecideWhatIsLoaded) {
  // The setting is a plain char pointer, so the lists are writable arrays and not string literals.
  static char list[] = "BROLE:MISSING";
  static char empty[] = "";
  char saved_type = al_settings.usertype;
  char* saved_roles = al_settings.roles;
  al_settings.usertype = 'S';
  al_settings.roles = empty;
  EXPECT_TRUE(load_session_roles());  // a superuser needs no roles
  al_settings.usertype = 'N';
  EXPECT_FALSE(load_session_roles());
  EXPECT_TRUE(logged("Error: There are no roles specified in your userfile"));
  al_settings.roles = list;
  // MISSING has no file, but that fault is tolerated and BROLE from the same list is still loaded.
  EXPECT_TRUE(load_session_roles());
  EXPECT_NE(find_role("BROLE"), nullptr);
  // The settings are global. The checks above are EXPECTs, which do not leave the test, so a
  // failed one still reaches this restore.
  al_settings.usertype = saved_type;
  al_settings.roles = saved_roles;
}

}  // namespace
