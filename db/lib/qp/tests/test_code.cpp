// The code registry and the hint records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/lib/qp/qc_lex.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_hint.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "general/lib/al_1/mal.h"

namespace {

// Checks the registry of condition and operand codes, then the hint records and the list that
// holds index hints. The registry cases route the engine's trace into g_trace, because a lookup of
// an unregistered code shows itself there as well as in its empty result. The hint cases build
// their records in a heap that lives for one test. The registry is shared by the whole program, so
// an entry added by one case is seen by those that run after it.
std::string g_trace;
// A plain function, as the trace slot takes a function pointer without context; hence the global
// buffer.
void collect_trace(const char* text) { g_trace += text; }

struct Registry : ::testing::Test {
  static void SetUpTestSuite() { ASSERT_EQ(qc_init_keywords(), 0); }
  void SetUp() override {
    g_trace.clear();
    // The slot comes first: qp_test_install copies the slots into the tables, so a later change
    // has no effect until it is called again.
    qp_test_seams().trace = collect_trace;
    qp_test_install();
  }
  void TearDown() override {
    // Takes the collector out again, so that tests of other suites do not write into g_trace.
    qp_test_seams().trace = nullptr;
    qp_test_install();
  }
};

TEST_F(Registry, NamesAndFlags) {
  struct row {
    int32_t code;
    const char* name;
    uint32_t flags;
  } rows[] = {
      {1, "=", 25},           {2, "<>", 25},         {20, "NOT BETWEEN", 25}, {22, "NOT_INRANGE", 25},
      {15, "EXISTS", 9},      {79, "QpsPermCheck", 9}, {27, "DBView", 1},    {74, "BindVar", 1},
      {33, "QpString", 26},   {66, nullptr, 26},     {40, "QpcCol", 10},      {75, "QpsCompnrTbl", 10},
      {41, "QpcSelPart", 18}, {62, nullptr, 18},     {211, "AllowedCompnrs", 2}, {80, "QpsPermOper", 2},
      {154, "\\", 0},         {158, "(,,)", 0},      {186, "DBV_HINTS", 0},   {229, "DBV_RCV_ERROR", 0},
  };
  // A null name in the table is a registered code without a name: it still has its flags and,
  // unlike an unregistered one, leaves the trace empty.
  for (auto& r : rows) {
    const char* n = qp_code_name(r.code);
    if (r.name) {
      ASSERT_NE(n, nullptr) << r.code;
      EXPECT_STREQ(n, r.name) << r.code;
    } else {
      EXPECT_EQ(n, nullptr) << r.code;
    }
    EXPECT_EQ(qp_code_flags(r.code), r.flags) << r.code;
  }
  EXPECT_EQ(g_trace, "");
}

// A plain column is refused in HAVING, a select part in WHERE.
TEST_F(Registry, ClauseChecks) {
  // The answers agree with the flags listed above: 41 has 18 = 16 + 2 and passes in HAVING only,
  // 40 has 10 = 8 + 2 and passes in WHERE only, and 1 has 25 = 16 + 8 + 1 and passes in both.
  EXPECT_EQ(qp_code_where_ok(41), 0);
  EXPECT_EQ(qp_code_having_ok(41), 1);
  EXPECT_EQ(qp_code_where_ok(40), 1);
  EXPECT_EQ(qp_code_having_ok(40), 0);
  EXPECT_EQ(qp_code_where_ok(1), 1);
  EXPECT_EQ(qp_code_having_ok(15), 0);
  EXPECT_EQ(qp_code_where_ok(160), 0);
}

// Every code outside the registered set writes the trace line and reads as
// an empty entry; registered codes write nothing.
TEST_F(Registry, UnregisteredCodes) {
  const int32_t unregistered[] = {0, 19, 53, 59, 61, 63, 67, 69, 72, 81, 149, 159, 167, 180, 187, 199, 215, 219, 224, 228, 255};
  for (int32_t c : unregistered) {
    g_trace.clear();
    EXPECT_EQ(qp_code_name(c), nullptr) << c;
    // The trace names the source file of the caller, so renaming this file means changing the text
    // here.
    EXPECT_NE(g_trace.find("Illegal condition at test_code.cpp:"), std::string::npos) << c << g_trace;
  }
  // Counts the codes whose lookup leaves the trace empty. The number has to follow each change of
  // the registry, and the case below adds 254 without removing it, so this count has to be taken
  // before that one runs.
  int32_t registered = 0;
  for (int32_t c = 0; c < QP_CODE_MAX; c++) {
    g_trace.clear();
    (void)qp_code_flags(c);
    if (g_trace.empty()) registered++;
  }
  EXPECT_EQ(registered, 118);
  g_trace.clear();
  // Codes outside the table, on either side, read as no flags instead of reaching past it.
  EXPECT_EQ(qp_code_flags(-1), 0u);
  EXPECT_EQ(qp_code_flags(4096), 0u);
  EXPECT_NE(g_trace.find("Illegal condition"), std::string::npos);
}

TEST_F(Registry, DuplicateRegistrationTracedAndOverwritten) {
  // 254 is unregistered and unused by the other cases
  qp_code_register(254, "Scratch", 8);
  EXPECT_EQ(g_trace, "");
  // The second registration wins with both name and flags: 8 gives way to 16, which is what lets
  // the code pass in HAVING below. The trace text is compared exactly, spelling included.
  qp_code_register(254, "Scratch2", 16);
  EXPECT_EQ(g_trace, "Dumplicate entry 254\n");
  EXPECT_STREQ(qp_code_name(254), "Scratch2");
  EXPECT_EQ(qp_code_having_ok(254), 1);
}

// Records and strings are created in this heap and go with it, so the cases free nothing
// themselves.
struct Hints : ::testing::Test {
  uint32_t heap = 0;
  void SetUp() override { heap = mal_heap_create(0, 4096); }
  void TearDown() override { mal_heap_destroy(heap); }
};

TEST_F(Hints, SettersSetTheirBitAndValue) {
  qp_hints* h = qp_hints_create(heap);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->mask, 0u);
  qp_hint_set_buffer_rows(h, 50);
  // A value of 0 still sets the bit, which is how a hint set to 0 differs from one not given.
  qp_hint_set_array_fetch(h, 0);
  qp_hint_set_array_size(h, 200);
  qp_hint_set_row_mode(h, 2);
  ASSERT_EQ(qp_hint_set_string(h, "full scan", heap), 0);
  // Five setters, five bits: 2 + 4 + 8 + 16 + 32 = 0x3E. The two hints without a value add 0x40
  // and 0x80 below, which makes 0xFE.
  EXPECT_EQ(h->mask, 0x3Eu);
  EXPECT_EQ(qp_hint_isset(h, QP_HINT_ARRAY_FETCH), 1);
  EXPECT_EQ(h->array_fetch, 0);
  EXPECT_EQ(h->buffer_rows, 50u);
  EXPECT_EQ(h->array_size, 200u);
  EXPECT_EQ(h->row_mode, 2);
  EXPECT_STREQ(h->string, "full scan");
  EXPECT_EQ(qp_hint_isset(h, QP_HINT_ORDERED), 0);
  qp_hint_set_ordered(h);
  qp_hint_set_no_hints(h);
  EXPECT_EQ(h->mask, 0xFEu);
  EXPECT_EQ(qp_hint_isset(h, 40), 0);
}

// Two USE INDEX hints on two tables iterate in the reverse order of writing.
TEST_F(Hints, IndexHintsNewestFirst) {
  qp_hints* h = qp_hints_create(heap);
  // Only the addresses matter: they stand in for tables and are compared, not read.
  int t1 = 0, t2 = 0;
  const uint8_t a[] = {1, 3}, b[] = {2, 4, 5, 6, 7};
  ASSERT_EQ(qp_hint_add_index(h, &t1, a, 2, 1, heap), 0);
  EXPECT_EQ(qp_hint_isset(h, QP_HINT_INDEX), 1);
  ASSERT_EQ(qp_hint_add_index(h, &t2, b, 5, 0, heap), 0);
  auto* e = static_cast<qp_index_hint*>(qp_list_first(h->index_hints));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->table, &t2);
  EXPECT_EQ(e->count, 4);  // at most four numbers are kept
  // Of 2, 4, 5, 6, 7 the first four are kept, so the last one is 6 and the 7 is dropped.
  EXPECT_EQ(e->index[3], 6);
  e = static_cast<qp_index_hint*>(qp_list_next(h->index_hints));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->table, &t1);
  EXPECT_EQ(e->count, 2);
  EXPECT_EQ(e->direction, 1);
  EXPECT_EQ(qp_list_next(h->index_hints), nullptr);
  // Asked again past the end, the list still answers null and does not start over.
  EXPECT_EQ(qp_list_next(h->index_hints), nullptr);
  // first rewinds
  EXPECT_EQ(static_cast<qp_index_hint*>(qp_list_first(h->index_hints))->table, &t2);
}

TEST_F(Hints, EmptyList) {
  qp_list* l = nullptr;
  ASSERT_EQ(qp_list_create(&l, heap), 0);
  EXPECT_EQ(qp_list_first(l), nullptr);
  EXPECT_EQ(qp_list_next(l), nullptr);
}

}  // namespace
