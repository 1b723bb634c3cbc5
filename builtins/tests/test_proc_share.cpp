// Storage borrowed across real processes of assembled objects: a sharer of
// another process's variable, and a based variable laid over another
// process's array, are cleared when the owner ends, so that their next use
// is a "Zero pointer" error and not a read of freed memory (the sanitizer
// build would report that).
#include "builtins/tests/test_proc_fixture.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_share.h"

namespace vmtest {
namespace {

const char* k_owner =
    ".object names\n"
    ".var text$ string 16 extern\n"
    ".var nums long array 10 extern\n"
    ".function main\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";

class ShareProcTest : public ProcBuiltinTest {
 protected:
  static void SetUpTestSuite() {
    ProcBuiltinTest::SetUpTestSuite();
    make("oprcownr", k_owner);
  }
};

TEST_F(ShareProcTest, TheOwnersEndClearsItsSharers) {
  process_record* owner = create_process("oprcownr", 1);
  process_record* user = start();
  ASSERT_TRUE(owner && user) << joined(fatals);
  symbol* text = nullptr;
  as(owner, [&] {
    text = find_symbol("text$");
    ASSERT_NE(text, nullptr);
    put_sval(text, "owned", -1);
  });
  symbol* mine = c.str("", 16);  // as large as the owner's variable
  mine->flags |= SYMF_POINTER;
  ASSERT_TRUE(c.call(user, "base.extern", {mine, c.str("text$"), c.lng(owner->pid)}));
  EXPECT_EQ(c.lresult(), 1);
  EXPECT_EQ(std::string(mine->value.s, 5), "owned");

  // A based long array of the user over elements 3.. of the owner's array.
  symbol* based = c.longs(1);
  based->flags |= SYMF_BASED;
  ASSERT_TRUE(c.call(user, "at.base", {c.lng(owner->pid), c.str("nums"), c.lng(3), based, c.lng(-1)}));
  EXPECT_EQ(c.lresult(), 0) << joined(fatals);
  EXPECT_EQ(based->size, 8);
  EXPECT_EQ(share_count(), 2);

  terminate_process(owner, 1);
  teardown_finish_pass();
  EXPECT_EQ(mine->value.p, nullptr);
  EXPECT_EQ(based->value.p, nullptr);
  EXPECT_EQ(share_count(), 0);
  fatals.clear();
  c.call(user, "set.mem", {mine, c.str("x")});
  EXPECT_EQ(c.lresult(), -1);
  EXPECT_TRUE(has(messages, "Zero pointer: name")) << joined(messages);
}

TEST_F(ShareProcTest, ASharersEndDropsItsRecords) {
  process_record* owner = create_process("oprcownr", 1);
  process_record* user = start();
  ASSERT_TRUE(owner && user);
  symbol* mine = c.str("", 16);  // as large as the owner's variable
  mine->flags |= SYMF_POINTER;
  ASSERT_TRUE(c.call(user, "base.extern", {mine, c.str("text$"), c.lng(owner->pid)}));
  EXPECT_EQ(share_count(), 1);
  terminate_process(user, 1);
  teardown_finish_pass();
  EXPECT_EQ(share_count(), 0);
}

}  // namespace
}  // namespace vmtest
