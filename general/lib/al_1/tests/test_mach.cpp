// The machine identifier from adapter addresses, and the user, group and
// administrator queries.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_mach.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/tests/al_seams.h"

namespace {

// Each address needs at least 6 bytes, because fake_adapters copies 6 from it whatever its length.
std::vector<std::vector<uint8_t>> g_macs;
int g_calls;

// Stands in for the system's adapter query: copies at most max addresses, returns how many it
// copied, and counts the call so that a test can tell a fresh look-up from a remembered result.
int fake_adapters(uint8_t (*macs)[6], int max) {
  g_calls++;
  int n = 0;
  for (const auto& m : g_macs)
    if (n < max) std::memcpy(macs[n++], m.data(), 6);
  return n;
}

uid_t g_euid;
std::vector<gid_t> g_groups;

int fake_creds(uid_t* euid, gid_t* groups, int max) {
  *euid = g_euid;
  int n = 0;
  for (gid_t g : g_groups)
    if (n < max) groups[n++] = g;
  return n;
}

class Mach : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = 0;
    al_test_tables().sys.adapters = fake_adapters;
    al_test_install();
  }
  // Clears both hooks, though only one test sets creds, so that no fake outlives its test.
  void TearDown() override {
    al_test_tables().sys.adapters = nullptr;
    al_test_tables().sys.creds = nullptr;
    al_test_install();
  }
};

// The first case worked through: bytes a2 to a5 give 0x22334455, less 1 is 0x22334454, and XOR
// with 0x11 << 4 = 0x110 gives 0x22334544.
TEST_F(Mach, TheIdentifierOfTheFirstAdapterWithAnAddress) {
  struct Case {
    std::vector<std::vector<uint8_t>> macs;
    uint32_t id;
  } cases[] = {
      {{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, 0x22334544},
      // An all-zero address is skipped; only a0 never counts.
      {{{0, 0, 0, 0, 0, 0}, {0xFF, 0x11, 0x22, 0x33, 0x44, 0x55}}, 0x22334544},
      // a5 - 1 borrows from the upper bytes; a1 << 4 reaches bit 11.
      {{{0x02, 0xAB, 0x00, 0x00, 0x01, 0x00}}, (0x00000100u - 1) ^ (0xABu << 4)},
      {{{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}}, 0},
  };
  for (const Case& c : cases) {
    g_macs = c.macs;
    // Installing again for each case matters: the identifier is kept once found, so the loop
    // relies on this to have the next addresses looked up.
    al_test_tables().sys.adapters = fake_adapters;
    al_test_install();
    EXPECT_EQ(al_get_mach_id(), c.id);
  }
}

TEST_F(Mach, TheIdentifierIsComputedOnceAndRetriedWhileThereIsNone) {
  g_macs = {{0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(al_get_mach_id(), 0xFFFFFFFFu);
  EXPECT_EQ(al_get_mach_id(), 0xFFFFFFFFu);
  EXPECT_EQ(g_calls, 2);
  // The 0xFFFFFFFF result was not kept, so the next call looks again and finds this address; that
  // is the third and last look-up.
  g_macs = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
  EXPECT_EQ(al_get_mach_id(), 0x22334544u);
  EXPECT_EQ(al_get_mach_id(), 0x22334544u);
  EXPECT_EQ(g_calls, 3) << "the second call makes no look-up";
}

// The value depends on the host, so only the equality of two calls is checked.
TEST_F(Mach, TheSystemsAdaptersGiveAStableIdentifier) {
  al_test_tables().sys.adapters = nullptr;
  al_test_install();
  uint32_t id = al_get_mach_id();
  EXPECT_EQ(al_get_mach_id(), id);
}

TEST_F(Mach, UsersAndGroups) {
  EXPECT_EQ(al_user_exists("root"), 1);
  EXPECT_EQ(al_group_exists("root"), 1);
  EXPECT_EQ(al_user_exists("no_such_user_tlx_42"), 0);
  EXPECT_EQ(al_group_exists("no_such_group_tlx_42"), 0);
  EXPECT_EQ(al_user_exists(nullptr), 0);
  EXPECT_EQ(al_group_exists(nullptr), 0);
  EXPECT_EQ(al_user_exists(""), 0);
  EXPECT_EQ(al_stub_zero(), 0);
}

TEST_F(Mach, AdministratorsAreRootOrMembersOfTheConfiguredGroup) {
  // The installation names "root" as the administrators' group.
  char tmpl[] = "/tmp/mach_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  mkdir((root + "/lib").c_str(), 0700);
  setenv("ZRE", root.c_str(), 1);
  setenv("ZRE_NAME", "Zre", 1);
  al_env_reset();
  al_test_tables().sys.creds = fake_creds;
  al_test_install();
  group* g = getgrnam("root");
  ASSERT_NE(g, nullptr);
  // Copied at once, since getgrnam returns static storage that a later group query may overwrite.
  gid_t root_gid = g->gr_gid;

  g_euid = 0;
  g_groups = {12345};
  EXPECT_EQ(al_user_is_admin(), 1) << "the effective user root";
  g_euid = 1000;
  g_groups = {root_gid};
  EXPECT_EQ(al_user_is_admin(), 0) << "without a setting the group is sudo";
  // The temporary stream closes at the end of this statement, so the setting is on disk before the
  // next query. No reset comes between, yet the answer must change from 0 to 1.
  std::ofstream(root + "/lib/registry") << "Zre\\Security\\AdminGroup: sz:root\n";
  EXPECT_EQ(al_user_is_admin(), 1);
  g_groups = {12345, 23456};
  EXPECT_EQ(al_user_is_admin(), 0);
  // Neither the environment nor anything else of the user's counts.
  setenv("AdminGroup", "users", 1);
  EXPECT_EQ(al_user_is_admin(), 0);
  unsetenv("AdminGroup");

  std::system(("rm -rf '" + root + "'").c_str());
  unsetenv("ZRE");
  unsetenv("ZRE_NAME");
  al_env_reset();
}

}  // namespace
