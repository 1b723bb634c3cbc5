// The initial process at start-up, built once per program: its identity,
// its predefined externals and slots, and the pids of the first processes.
#include "logic/mir/mir/tests/test_link_fixture.h"

#include "general/lib/al_1/al_user.h"

namespace vmtest {
namespace {

std::vector<std::pair<int32_t, int32_t>> g_created;
std::vector<int32_t> g_failed;

void record_created(process_record* p, process_record* parent) {
  EXPECT_EQ(proces_header, p);
  g_created.push_back({p->pid, parent->pid});
}
void record_failed(int32_t pid) { g_failed.push_back(pid); }
const mr_xml_hooks k_xml = {.process_created = record_created, .creation_failed = record_failed};

class ProcInitTest : public VmTest {
 protected:
  static void SetUpTestSuite() {
    // The user's settings that every process inherits from the initial one
    // (the fixture sets the company number 5).
    std::snprintf(al_settings.timezone, sizeof al_settings.timezone, "%s", "Europe/Lisbon");
    VmTest::SetUpTestSuite();  // builds the initial process
    make("opimain", ".function main\nJSR_0P abort\nRET\n.end\n");
  }
  void SetUp() override {
    VmTest::SetUp();
    mr_hooks h{};
    h.xml = &k_xml;
    wire(h);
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
  EXPECT_STREQ(i->session, "init");
  EXPECT_STREQ(i->object, "INIT");
  EXPECT_EQ(i->company, 5);
  EXPECT_STREQ(i->time_zone, "Europe/Lisbon");
  // The predefined externals fill its one block exactly, with their values.
  EXPECT_EQ(i->free_symbols, 0u);
  symbol* e = find_symbol("e");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->flags & (SYMF_LONG | SYMF_EXTERN), SYMF_LONG | SYMF_EXTERN);
  symbol* pid = find_symbol("pid");
  ASSERT_NE(pid, nullptr);
  EXPECT_EQ(pid->value.l, 0);
  EXPECT_EQ(i->predef_slots[127], nullptr) << "dir.last.error is no predefined external";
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
