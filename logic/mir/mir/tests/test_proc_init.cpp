// The initial process at start-up, built once per program: its identity,
// its predefined externals and slots, and the pids of the first processes.
#include "logic/mir/mir/tests/test_link_fixture.h"

#include "general/lib/al_1/al_user.h"

namespace vmtest {
namespace {

uint32_t build_two(symbol** list, uint32_t room) {
  EXPECT_EQ(room, PREDEF_EXTERN_COUNT);
  list[0] = NEW_SYMBOL(proces_header);
  list[0]->flags = SYMF_LONG | SYMF_EXTERN;
  list[0]->name = "e";
  list[1] = NEW_SYMBOL(proces_header);
  list[1]->flags = SYMF_STRING | SYMF_EXTERN | SYMF_FIXED;
  list[1]->size = 12;
  list[1]->name = "dir.last.error";
  return 2;
}
int g_finished;
std::vector<std::pair<int32_t, int32_t>> g_created;
std::vector<int32_t> g_failed;

class ProcInitTest : public VmTest {
 protected:
  static void SetUpTestSuite() {
    proc_services ps{};
    ps.predef_build = build_two;
    ps.predef_finish = [] { g_finished++; };
    proc_set_services(ps);
    // The user's settings that every process inherits from the initial one
    // (the fixture sets the company number 5).
    std::snprintf(al_settings.timezone, sizeof al_settings.timezone, "%s", "Europe/Lisbon");
    VmTest::SetUpTestSuite();  // builds the initial process
    make("opimain", ".function main\nJSR_0P abort\nRET\n.end\n");
  }
  void SetUp() override {
    VmTest::SetUp();
    proc_services ps{};
    ps.fatal = cap_fatal;
    ps.message = cap_message;
    ps.created = [](process_record* p, process_record* parent) {
      EXPECT_EQ(proces_header, p);
      g_created.push_back({p->pid, parent->pid});
    };
    ps.creation_failed = [](int32_t pid) { g_failed.push_back(pid); };
    proc_set_services(ps);
  }
};

TEST_F(ProcInitTest, InitialProcessAndTheFirstPids) {
  process_record* i = initial_process;
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(proces_header, i);
  EXPECT_EQ(i->pid, 0);
  EXPECT_EQ(i->pgrp, 0);
  EXPECT_EQ(i->pool, 0u);  // from the default heap, never freed
  EXPECT_EQ(i->state, P_INIT);
  EXPECT_EQ(i->display_flags, 1u);
  EXPECT_EQ(i->next_display_id, 1u);
  EXPECT_STREQ(i->session, "init");
  EXPECT_STREQ(i->object, "INIT");
  EXPECT_EQ(i->company, 5);
  EXPECT_STREQ(i->time_zone, "Europe/Lisbon");
  EXPECT_EQ(g_finished, 1);
  // Two of the 44 symbols of its one block are used.
  EXPECT_EQ(i->free_symbols, PREDEF_EXTERN_COUNT - 2);
  symbol* e = find_symbol("e");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(i->predef_slots[0], e);
  symbol* dle = i->predef_slots[127];
  ASSERT_NE(dle, nullptr);
  EXPECT_EQ(std::string(dle->value.s, 12), std::string(12, ' '));
  init_initial_process();  // a second call changes nothing
  EXPECT_EQ(initial_process, i);

  process_record* first = create_process("opimain", 1);
  ASSERT_NE(first, nullptr) << joined(fatals) << joined(messages);
  EXPECT_EQ(first->pid, 1);
  EXPECT_EQ(first->company, 5);
  EXPECT_STREQ(first->time_zone, "Europe/Lisbon");
  EXPECT_EQ(create_process("opimissing", 1), nullptr);
  process_record* third = create_process("opimain", 1);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->pid, 3);  // ids are not reused
  EXPECT_EQ(g_created, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {3, 0}}));
  EXPECT_EQ(g_failed, std::vector<int32_t>{2});
}

}  // namespace
}  // namespace vmtest
