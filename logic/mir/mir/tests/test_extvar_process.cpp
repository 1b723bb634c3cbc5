// The predefined externals in real process creation, wired as the run
// time wires them: each made once per process, filled with the process's
// own values, and the marked ones inherited from a running parent.
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/tests/test_link_fixture.h"

#include "general/lib/al_1/al_hash.h"

namespace vmtest {
namespace {

class ExtvarProcessTest : public VmTest {
 protected:
  static void SetUpTestSuite() {
    extvar_install_hooks();
    VmTest::SetUpTestSuite();  // builds the initial process with the externals
    make("oxpmain", ".object\n.function main\nJSR_0P abort\nRET\n.end\n");
    make("oxpspool",
         ".object\n.var spool.device string 14 extern\n.var pid long extern\n"
         ".function main\n.externs spool.device pid\nJSR_0P abort\nRET\n.end\n");
    make("oxplong", ".object\n.var spool.device long extern\n.function main\n.externs spool.device\nJSR_0P abort\nRET\n.end\n");
  }
  // The symbols of the current process with this name, counted along the
  // whole table (a record entered twice links to itself and never ends).
  static int entries(const char* name) {
    int n = 0, steps = 0;
    uint32_t bucket = 0;
    for (void* r = hash_next(cpu.symbols, nullptr, &bucket); r && steps < 10000; r = hash_next(cpu.symbols, r, &bucket), steps++)
      if (!std::strcmp(static_cast<symbol*>(r)->name, name)) n++;
    EXPECT_LT(steps, 10000) << "the symbol table loops";
    return n;
  }
  static std::string text_of(const char* name) {
    char buf[64] = {};
    get_sval_by_name(name, buf, sizeof buf);
    return buf;
  }
};

TEST_F(ExtvarProcessTest, EveryProcessHasEachExternalOnceWithItsOwnValues) {
  as(initial_process, [] {
    for (const predef_row& r : predef_table) EXPECT_EQ(entries(r.name), 1) << r.name;
    EXPECT_EQ(get_ival_by_name("pid"), 0);
  });
  process_record* a = create_process("oxpmain", 1);
  ASSERT_NE(a, nullptr) << joined(fatals) << joined(messages);
  process_record* b = create_process("oxpspool", 1);  // declares two of them itself
  ASSERT_NE(b, nullptr) << joined(fatals) << joined(messages);
  as(a, [&] {
    for (const predef_row& r : predef_table) EXPECT_EQ(entries(r.name), 1) << r.name;
    EXPECT_EQ(get_ival_by_name("pid"), a->pid);
    EXPECT_EQ(get_ival_by_name("parent"), 0);
    EXPECT_EQ(get_ival_by_name("spool.pr.copies"), 1);
  });
  as(b, [&] {
    EXPECT_EQ(entries("spool.device"), 1);
    EXPECT_EQ(entries("pid"), 1);
    EXPECT_EQ(get_ival_by_name("pid"), b->pid);
  });
  EXPECT_TRUE(fatals.empty()) << joined(fatals);
}

TEST_F(ExtvarProcessTest, ARunningParentPassesItsMarkedExternals) {
  process_record* parent = create_process("oxpspool", 1);
  ASSERT_NE(parent, nullptr) << joined(fatals);
  process_record* child = nullptr;
  process_record* wrong = nullptr;
  as(parent, [&] {
    parent->state = P_RUN;
    put_sval_by_name("spool.device", "LP7");
    put_ival_by_name("spool.pr.copies", 3);
    put_ival_by_name("user.timer", 99);  // not passed on
    child = create_process("oxpspool", 1);
    wrong = create_process("oxplong", 1);
  });
  ASSERT_NE(child, nullptr) << joined(fatals);
  as(child, [&] {
    EXPECT_EQ(text_of("spool.device").substr(0, 3), "LP7");
    EXPECT_EQ(get_ival_by_name("spool.pr.copies"), 3);
    EXPECT_EQ(get_ival_by_name("user.timer"), int32_t(al_settings.timer));
    EXPECT_EQ(get_ival_by_name("parent"), parent->pid);
  });
  // A program's own declaration takes the table's shape, so it inherits too.
  ASSERT_NE(wrong, nullptr) << joined(fatals);
  as(wrong, [&] {
    symbol* s = find_symbol("spool.device");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags & (SYMF_STRING | SYMF_LONG), uint32_t(SYMF_STRING));
    EXPECT_EQ(text_of("spool.device").substr(0, 3), "LP7");
  });
  EXPECT_TRUE(fatals.empty()) << joined(fatals);
}

}  // namespace
}  // namespace vmtest
