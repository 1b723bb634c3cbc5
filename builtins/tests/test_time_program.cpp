// gregdate on the variables of a real process by name: the ones the
// program has are set, the others skipped.
#include "builtins/bi_time.h"
#include "builtins/tests/test_proc_fixture.h"
#include "general/lib/al_1/al_cal.h"
#include "logic/mir/mir/mr_access.h"

namespace vmtest {
namespace {

const char* k_greg =
    ".object names\n"
    ".var dat$ string 6 extern\n"
    ".var firstweek$ string 6 extern\n"
    ".var daynr1 long extern\n"
    ".var daynr2 long extern\n"
    ".var week long extern\n"
    ".function main\n"
    ".externs dat$ firstweek$ daynr1 daynr2 week\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";
// Without "week" and "firstweek$".
const char* k_some =
    ".object names\n"
    ".var dat$ string 6 extern\n"
    ".var daynr1 long extern\n"
    ".function main\n"
    ".externs dat$ daynr1\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";

class GregTest : public ProcBuiltinTest {
 protected:
  static void SetUpTestSuite() {
    ProcBuiltinTest::SetUpTestSuite();
    make("otstgreg", k_greg);
    make("otstgsom", k_some);
  }
  void SetUp() override {
    ProcBuiltinTest::SetUp();
    mr_hooks hooks{};
    hooks.prof = &bi_prof_hooks;
    wire(hooks, nullptr);
    al_set_first_weekday(7);  // Monday is day 1
  }
  struct result {
    std::string firstweek;
    int32_t daynr1, daynr2, week;
  };
  result run(process_record* p, const char* date) {
    result r{};
    as(p, [&] {
      put_sval_by_name("dat$", date);
      put_sval_by_name("firstweek$", "xxxxxx");
      put_ival_by_name("daynr1", -1);
      put_ival_by_name("daynr2", -1);
      put_ival_by_name("week", -1);
    });
    c.call(p, "gregdate", {});
    as(p, [&] {
      char buf[16];
      get_sval_by_name("firstweek$", buf, sizeof buf);
      r.firstweek = buf;
      r.daynr1 = get_ival_by_name("daynr1");
      r.daynr2 = get_ival_by_name("daynr2");
      r.week = get_ival_by_name("week");
    });
    return r;
  }
};

TEST_F(GregTest, SetsTheProgramsVariables) {
  process_record* p = create_process("otstgreg", 1);
  ASSERT_NE(p, nullptr) << joined(fatals);
  // 4 July 2024, a Thursday, day 186, week 27; week 1 of 2024 ends 7 January.
  result r = run(p, "240704");
  EXPECT_EQ(r.firstweek, "070124");
  EXPECT_EQ(r.daynr1, 4);
  EXPECT_EQ(r.daynr2, 186);
  EXPECT_EQ(r.week, 27);
  // Years below 80 are 20xx, others 19xx: 4 July 1984 was a Wednesday.
  r = run(p, "840704");
  EXPECT_EQ(r.daynr1, 3);
  EXPECT_EQ(r.daynr2, 186);
  // An invalid month or day: zeros; the week code is left.
  r = run(p, "241304");
  EXPECT_EQ(r.daynr1, 0);
  EXPECT_EQ(r.daynr2, 0);
  EXPECT_EQ(r.week, 0);
  EXPECT_EQ(r.firstweek, "xxxxxx");
}

TEST_F(GregTest, SkipsVariablesTheProgramLacks) {
  process_record* p = create_process("otstgsom", 1);
  ASSERT_NE(p, nullptr) << joined(fatals);
  as(p, [] { put_sval_by_name("dat$", "240704"); });
  c.call(p, "gregdate", {});
  int32_t d = 0;
  as(p, [&] { d = get_ival_by_name("daynr1"); });
  EXPECT_EQ(d, 4);
  EXPECT_TRUE(fatals.empty()) << joined(fatals);
}

}  // namespace
}  // namespace vmtest
