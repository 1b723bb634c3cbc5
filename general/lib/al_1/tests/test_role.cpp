// Roles in memory and the role-file reader over a fixture installation.
#include "general/lib/al_1/al_role.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/al_1/tests/al_seams.h"

namespace {

// Holds one string per hook call, so a test can count messages as well as search them. SetUp
// empties it before each test.
std::vector<std::string> g_logged;
void capture(const char* text) { g_logged.push_back(text); }
std::string g_printed;
// Stands in for fprintf and ignores the stream. It returns the full length vsnprintf computed,
// while text past 1023 bytes would be cut in g_printed.
int printer(FILE*, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_printed += buf;
  return n;
}

// The fixture installation is built once for the suite, since the tests only read its files. The
// hooks, the log mask and the role tables are set anew around each test, because they are
// process-wide state.
class Roles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tolvex-role-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"/lib", "/lib/roles", "/lib/roles/session", "/lib/roles/session/r", "/lib/roles/db",
                          "/lib/roles/db/t"})
      mkdir((root_ + d).c_str(), 0700);
    // The header line names the role and carries the text r2:r3. Below the comments come an entry
    // with one colon-separated tail part, one with further parts and a CRLF ending, and one too
    // short to be an entry.
    write("lib/roles/session/r/r1", "r1:r2:r3\n# comment\n# another\na:b:3\na:b:3:x:y\r\na:b\n");
    write("lib/roles/session/r/rplain", "rplain\n");
    write("lib/roles/db/t/t1", "t1\ntab:001:R\n");
    write("outside", "outside\n");
    // ZRE must point at the new root before the environment is reset and al_init runs, or they
    // would work from whatever installation the caller had set.
    setenv("ZRE", root_.c_str(), 1);
    al_env_reset();
    al_init("tolvex");
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + root_).c_str()); }
  void SetUp() override {
    roles_reset();
    g_logged.clear();
    g_printed.clear();
    al_test_tables().vm.log_hook = capture;
    al_test_install();
    old_mask_ = log_set_mask(LOG_HOOK);
    al_test_tables().vm.role_print = printer;
    al_test_install();
  }
  // Undoes SetUp in a careful order: the old mask comes back before the log hook is cleared, so no
  // message is routed to a hook that is already gone. roles_debug is cleared here too, for the one
  // test that sets it.
  void TearDown() override {
    roles_reset();
    al_test_tables().vm.role_print = nullptr;
    al_test_tables().vm.roles_debug = nullptr;
    al_test_install();
    log_set_mask(old_mask_);
    al_test_tables().vm.log_hook = nullptr;
    al_test_install();
  }
  static void write(const std::string& rel, const std::string& body) { std::ofstream(root_ + "/" + rel) << body; }
  static std::string root_;
  uint32_t old_mask_ = 0;
};
std::string Roles::root_;

TEST_F(Roles, NewFreeAndLookUp) {
  EXPECT_EQ(role_kind_init(ROLE_SESSION), 1);
  EXPECT_EQ(role_kind_init(ROLE_SESSION), 0);  // once only
  role* a = nullptr;
  role* again = nullptr;
  // The results differ by cause: 0 for a kind that was not initialised, -1 for a name already
  // taken.
  EXPECT_EQ(role_new(ROLE_TABLE, "x", &a), 0);  // kind not initialised
  ASSERT_EQ(role_new(ROLE_SESSION, "A", &a), 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(role_new(ROLE_SESSION, "A", &again), -1);
  EXPECT_EQ(again, nullptr);
  int v1 = 1, v2 = 2;
  EXPECT_EQ(role_add_perm(a, "p:q", &v1), 1);
  EXPECT_EQ(role_add_perm(a, "p:q", &v2), -1);
  // The lookup returns the address of the stored value rather than the value itself, so a null
  // result means that the permission is absent.
  void** slot = role_look_for_perm(a, "p:q");
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, &v1);  // the first value stays
  EXPECT_EQ(role_look_for_perm(a, "p:r"), nullptr);

  int released = 0;
  // A lambda passed as a plain function pointer cannot capture, so it reaches the local count
  // through this static pointer.
  static int* counter;
  counter = &released;
  // The callback runs once for each stored permission. The second p:q was refused, so the count is
  // 1 and not 2.
  role_free(a, [](role_perm*) { ++*counter; });
  EXPECT_EQ(released, 1);
  EXPECT_EQ(role_get(ROLE_SESSION, 1), nullptr);
  EXPECT_EQ(role_new(ROLE_SESSION, "A", &again), -1);  // the name stays known
}

TEST_F(Roles, CursorAndPrintInCreationOrder) {
  role_kind_init(ROLE_SESSION);
  role_kind_init(ROLE_TABLE);
  // Mode 1 starts the walk and mode 2 continues it. A kind that is initialised but empty gives
  // null for both.
  EXPECT_EQ(role_get(ROLE_TABLE, 1), nullptr);
  EXPECT_EQ(role_get(ROLE_TABLE, 2), nullptr);
  role* r = nullptr;
  for (const char* n : {"one", "two", "three"}) ASSERT_EQ(role_new(ROLE_SESSION, n, &r), 1);
  std::string order;
  for (role* it = role_get(ROLE_SESSION, 1); it; it = role_get(ROLE_SESSION, 2)) order += std::string(it->name) + ",";
  EXPECT_EQ(order, "one,two,three,");
  roles_print(ROLE_SESSION);
  EXPECT_EQ(g_printed,
            "---------- Printing Roles type 0 ---------\n\tone\n\ttwo\n\tthree\n"
            "---------- Printing Roles done -----------\n");
}

TEST_F(Roles, TracesOnlyWithTheDebugSwitch) {
  // Static so that the captureless lambda below can read it. It is set again by hand because a
  // static keeps its value if the test is repeated in one process.
  static uint32_t word;
  word = 0;
  al_test_tables().vm.roles_debug = [] { return (word & 0x20000000) != 0; };
  al_test_install();
  role_kind_init(ROLE_SESSION);
  role* r = nullptr;
  role_new(ROLE_SESSION, "A", &r);
  EXPECT_EQ(g_printed, "");
  // The switch is looked up at each trace, not once at the start: role_new above stayed silent,
  // and the calls after this line print.
  word = 0x20000000;
  role_add_perm(r, "p:q", nullptr);
  role_free(r, nullptr);
  EXPECT_NE(g_printed.find("ROLE: role name A          type Session: Add Perm for Role : 'p:q'\n"), std::string::npos)
      << g_printed;
  EXPECT_NE(g_printed.find(": Free Role         : ''\n"), std::string::npos) << g_printed;
}

TEST_F(Roles, EntriesSplitAndCount) {
  ASSERT_EQ(role_file_open(ROLE_SESSION, "r1"), 1);
  EXPECT_EQ(role_file_open(ROLE_SESSION, "rplain"), 0);  // one file at a time
  char* text = nullptr;
  // The name before the first colon must match. The rest of the line comes back as an allocated
  // string, which the caller releases with mal_free.
  EXPECT_EQ(role_read_header("r1", &text), 1);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "r2:r3");
  mal_free(text);

  // The first field spans two parts: a:b:3 gives "a:b" and "3". Whatever follows the third colon
  // stays in one piece, so a:b:3:x:y gives "x:y" as the last field.
  struct Want {
    int rc;
    const char *f1, *f2, *f3;
  } want[] = {{1, "a:b", "3", nullptr}, {1, "a:b", "3", "x:y"}, {0, nullptr, nullptr, nullptr}};
  // The first call uses mode 1 and the following ones mode 2.
  int mode = 1;
  for (const Want& w : want) {
    char *f1, *f2, *f3;
    int rc = role_read_entry(mode, &f1, &f2, &f3);
    mode = 2;
    EXPECT_EQ(rc, w.rc);
    // The three pointers are uninitialised here, so they may be read and freed only after a result
    // of 1.
    if (rc != 1) continue;
    EXPECT_STREQ(f1, w.f1);
    EXPECT_STREQ(f2, w.f2);
    if (w.f3)
      EXPECT_STREQ(f3, w.f3);  // CR of a CRLF line is gone
    else
      EXPECT_EQ(f3, nullptr);
    mal_free(f1);
    mal_free(f2);
    mal_free(f3);
  }
  ASSERT_EQ(g_logged.size(), 1u);
  // The short line is the sixth of the file but the third entry, and the message counts it as 3:
  // the header and the comment lines are not included.
  EXPECT_NE(g_logged[0].find("Error while reading role at line 3\na:b"), std::string::npos) << g_logged[0];
  char *f1, *f2, *f3;
  // The end of the file gives -1, which sets it apart from the 0 of a malformed entry or an
  // unknown mode.
  EXPECT_EQ(role_read_entry(2, &f1, &f2, &f3), -1);
  EXPECT_EQ(role_read_entry(7, &f1, &f2, &f3), 0);
  EXPECT_EQ(role_file_close(), 1);
  EXPECT_EQ(role_file_close(), 0);
}

TEST_F(Roles, HeaderWithoutColonComparesTheWholeLine) {
  ASSERT_EQ(role_file_open(ROLE_SESSION, "rplain"), 1);
  // Starts as a non-null junk value, so the null check below proves that the call itself wrote the
  // pointer.
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(role_read_header("rplain", &text), 1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(role_read_header("rplai", &text), 0);
  role_file_close();
  char path[64];
  role_file_path(ROLE_TABLE, "t1", path, sizeof path);
  EXPECT_STREQ(path, "lib/roles/db/t/t1");
  EXPECT_EQ(role_file_open(ROLE_TABLE, "t1"), 1);
  role_file_close();
}

TEST_F(Roles, NamesThatLeaveTheRoleTreeAreRefused) {
  // Separators, a leading dot, an empty name, punctuation and a trailing blank are refused. Dots
  // inside a name are fine, as a.b-c_d below shows.
  for (const char* bad : {"../../outside", "a/b", ".hidden", "", "x;y", "r1 "}) {
    EXPECT_FALSE(role_name_valid(bad)) << bad;
    EXPECT_EQ(role_file_open(ROLE_SESSION, bad), 0) << bad;
  }
  for (const char* good : {"r1", "STPROLE", "a.b-c_d"}) EXPECT_TRUE(role_name_valid(good)) << good;
}

}  // namespace
