// System facts, checksums, the debug switches and the unsupported names.
#include <cstdlib>

#include "builtins/tests/test_fmt_fixture.h"
#include "general/lib/al_1/al_res.h"
#include "logic/mir/mir/mr_options.h"

namespace fmttest {
namespace {

using SysinfoTest = FmtTest;

TEST_F(SysinfoTest, Checksums) {
  EXPECT_EQ(lcall("fsum", {h.str("")}), 0);
  EXPECT_EQ(lcall("fsum", {h.str("A")}), 0x4141);
  EXPECT_EQ(lcall("fsum", {h.str("A   ")}), 0x4141);  // trailing blanks do not count
  // The three kinds differ, each is stable and 31 bits, and the seed counts.
  int32_t a = lcall("ct", {h.lng(1), h.str("ttaad100"), h.lng(7)});
  int32_t b = lcall("ct", {h.lng(2), h.str("ttaad100"), h.lng(7)});
  int32_t c = lcall("ct", {h.lng(3), h.str("ttaad100"), h.lng(7)});
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  EXPECT_GE(a, 0);
  EXPECT_EQ(a, lcall("ct", {h.lng(1), h.str("ttaad100"), h.lng(7)}));
  EXPECT_NE(a, lcall("ct", {h.lng(1), h.str("ttaad100"), h.lng(8)}));
  EXPECT_EQ(lcall("ct", {h.lng(4), h.str("x"), h.lng(0)}), -1);
}

TEST_F(SysinfoTest, DebugSwitches) {
  uint32_t saved = dbg_flags;
  dbg_flags = 0x4000 | 0x40000 | 0x10;
  EXPECT_EQ(lcall("set.debug.cpu.opts", {h.lng(0)}), 0x10);
  EXPECT_EQ(lcall("get.debug.cpu.opts", {}), 0);
  EXPECT_EQ(lcall("cpu.is.debug", {}), 1);
  EXPECT_EQ(dbg_flags, 0x4000u | 0x40000u);
  // Bits outside the mask are not taken.
  lcall("set.debug.cpu.opts", {h.lng(-1)});
  EXPECT_EQ(dbg_flags, 0x4000u | 0x40000u | 0xBBBBFFFu);
  dbg_flags = saved;
}

TEST_F(SysinfoTest, HostnameFallsBack) {
  setenv("ZRE_HOSTNAME", "from-env", 1);
  EXPECT_EQ(scall("hostname$", {}), "from-env");
  setenv("ZRE_HOSTNAME", "", 1);
  std::string fallback = scall("hostname$", {});
  EXPECT_FALSE(fallback.empty());
  EXPECT_NE(fallback, "from-env");
  unsetenv("ZRE_HOSTNAME");
}

TEST_F(SysinfoTest, Facts) {
  EXPECT_EQ(lcall("ostype", {}), 1);
  EXPECT_EQ(lcall("tolvex.pid", {}), static_cast<int32_t>(getpid()));
  EXPECT_EQ(lcall("corba.available", {}), 0);
  EXPECT_EQ(lcall("user.exists", {h.str("root")}), 1);
  EXPECT_EQ(lcall("user.exists", {h.str("no-such-user-xq")}), 0);
  EXPECT_EQ(lcall("group.exists", {h.str("root")}), 1);
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(scall("getcwd", {}), cwd);
  EXPECT_EQ(scall("get.resource$", {h.str("no.such.resource")}), "");
  // A known setting as text; a secret one (the stored password) never.
  read_defaults();  // the user settings' table, as the start-up has it
  ASSERT_EQ(al_set_resource("passwd", "hidden-pw", 0), 0);
  EXPECT_EQ(scall("get.resource$", {h.str("passwd")}), "");
  EXPECT_EQ(scall("get.resource$", {h.str("usertype")}), std::string(1, al_settings.usertype));
}

TEST_F(SysinfoTest, UnsupportedNamesAnswerMinus100) {
  for (const char* n : {"container.create", "corba.request.send", "type.define", "xma.process_next_event",
                        "fini.service"}) {
    EXPECT_EQ(lcall(n, {}), -100) << n;
    EXPECT_EQ(lcall(n, {h.lng(1), h.str("x"), h.dbl(2)}), -100) << n;
  }
}

}  // namespace
}  // namespace fmttest
