// The sample installation's dictionary (samples/zre/dict) loads whole and
// holds what later parts of the run time rely on.
#include "db/lib/qpd/tests/dd_fixture.h"

namespace {

// Loads a complete dictionary directory and checks what the reader made of it. The suite setup
// installs the directory once before the first test; the tests then read tables by name and look
// up columns, references and domains by their full names.
class Sample : public DictTest {
 protected:
  static void SetUpTestSuite() { install(std::string(TOLVEX_SOURCE_DIR) + "/samples/zre/dict"); }
};

TEST_F(Sample, EveryTableLoads) {
  dd_set_mode(4);
  for (const char* t : {"spsmp100", "spsmp110", "spsmp120", "ttadv999", "ttaud100", "ttaud110"})
    EXPECT_NE(dd_read_table(t), nullptr) << t << "\n" << log_text();
  // Checked apart from the pointers, because a non-null table does not show whether a message was
  // logged on the way.
  EXPECT_EQ(dd_test_log().size(), 0u) << log_text();
}

TEST_F(Sample, ParentChildAndGrandchild) {
  dd_set_mode(4);
  dd_table* parent = dd_read_table("spsmp100");
  ASSERT_NE(parent, nullptr) << log_text();
  ASSERT_NE(parent->refcntu, nullptr);
  ASSERT_NE(parent->refcntd, nullptr);
  // Loading the parent loaded the tables that refer to it.
  EXPECT_NE(dd_find_table_cached("spsmp110"), nullptr);
  EXPECT_NE(dd_find_table_cached("spsmp120"), nullptr);
  struct {
    const char* from;
    uint16_t handling;  // bits 2-4 and 5-7: 1 counted, 2 cascade, 3 nullify, 4 restricted
  } refs[] = {{"spsmp110.parent", 1}, {"spsmp120.child", 2}, {"spsmp120.parent", 3}, {"spsmp120.owner", 4}};
  for (const auto& r : refs) {
    dd_reference* ref = dd_find_reference(r.from);
    ASSERT_NE(ref, nullptr) << r.from;
    // Both bit fields must hold the same handling. For cascade, 2 in each gives 2 << 2 | 2 << 5 =
    // 72 in these bits, and both shifts with the mask give 2 again.
    EXPECT_EQ((ref->mode >> 2) & 7, r.handling) << r.from;
    EXPECT_EQ((ref->mode >> 5) & 7, r.handling) << r.from;
  }
  int n = 0;
  dd_reference** in = dd_references_to("spsmp100.code", &n);
  // A wrong count ends the test here, before the loop indexes the array with it.
  ASSERT_EQ(n, 3);
  for (int i = 0; i < n; i++) EXPECT_NE(in[i], nullptr) << i;
  EXPECT_EQ(dd_find_domain("spstatus")->type, DD_ENUM);
}

TEST_F(Sample, AuditTables) {
  dd_table* a = dd_read_table("ttaud100");
  ASSERT_NE(a, nullptr) << log_text();
  dd_column* tabi = dd_find_column("ttaud100.tabi");
  ASSERT_NE(tabi, nullptr);
  EXPECT_EQ(tabi->size, 999);
  // The division drops a remainder: 41 entries of 24 take 984, which leaves 15 of the 999 unused.
  EXPECT_EQ(tabi->size / 24, 41) << "entries of one notification row";
  EXPECT_EQ(dd_find_column("ttaud100.comt")->type, DD_K);
  dd_table* b = dd_read_table("ttaud110");
  ASSERT_NE(b, nullptr);
  for (const char* c : {"trid", "tsnr", "sess", "user", "comt", "tabl", "comp", "seqn", "trof", "_compnr"})
    EXPECT_NE(dd_table_column(b, c), nullptr) << c;
  EXPECT_EQ(dd_find_column("ttadv999.key")->size, 30);
}

}  // namespace
