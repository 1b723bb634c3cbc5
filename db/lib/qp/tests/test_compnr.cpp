// Company-number lists from strings, longs and sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_compnr.h"
#include "db/lib/qp/qp_err.h"
#include "general/lib/al_1/al_bytes.h"

namespace {

// Feeds lists of operands to qp_compnr_list and checks its return code, the numbers left in the
// output set and the error text. The fixture creates the set, makes an error state current and
// sends messages to g_errors. A test that calls the function for several independent cases has to
// clear both the set and the text between them.
std::string g_errors;
void collect(int32_t, const char* text) { g_errors += std::string(text) + "|"; }

// The rewind makes the result independent of earlier reads. Rows are decoded big-endian, the form
// in which LongsAndSets stores its values.
std::vector<uint32_t> rows_of(RDS* s) {
  std::vector<uint32_t> out;
  uint8_t row[4];
  rds_rewind(s);
  while (rds_next_row(s, row) == 0) out.push_back(al_get_be32(row));
  return out;
}

// Only the pointer is kept, so the text must outlive the operand.
qp_operand str(const char* s) {
  qp_operand o{};
  o.code = QP_STRING;
  o.str = const_cast<char*>(s);
  return o;
}

struct Compnr : ::testing::Test {
  qp_err_state q;
  qp_error_scope errors{collect};
  RDS* out = nullptr;
  void SetUp() override {
    g_errors.clear();
    qp_err_set_current(&q);
    out = rds_create_single(4, QP_LONG, 0, 0);
    ASSERT_NE(out, nullptr);
  }
  void TearDown() override {
    rds_free(out);
    qp_err_set_current(nullptr);
  }
};

TEST_F(Compnr, StringsOfThreeDigitGroups) {
  struct row {
    const char* text;
    int32_t rc;
    // Numbers come back ascending and once each: "300,020,300,001" gives 1, 20, 300. Groups read
    // before an error stay in the set, so "001," fails yet leaves 1.
    std::vector<uint32_t> numbers;
  } rows[] = {
      {"001,002", 0, {1, 2}},
      {"300,020,300,001", 0, {1, 20, 300}},
      {"", 0, {}},
      {"001;002", -1, {}},
      {"01", -1, {}},
      {"001,", -1, {1}},
      {"0a1", -1, {}},
      {"0012", -1, {}},
  };
  for (auto& r : rows) {
    rds_clear(out, 1);
    g_errors.clear();
    qp_operand o = str(r.text);
    qp_operand* ops[] = {&o};
    EXPECT_EQ(qp_compnr_list(out, ops, 1, nullptr), r.rc) << r.text;
    EXPECT_EQ(rows_of(out), r.numbers) << r.text;
    EXPECT_EQ(g_errors, r.rc ? "Incorrect format for companynr specification|" : "") << r.text;
  }
}

TEST_F(Compnr, LongsAndSets) {
  RDS* set = rds_create_single(4, QP_LONG, 0, 0);
  // 7 goes in before 3, and 3 also comes as the long, so the expected 3, 7, 100 covers both
  // sorting and duplicates.
  for (uint32_t v : {7u, 3u}) {
    uint8_t row[4];
    al_put_be32(row, v);
    rds_insert_sorted(set, row);
  }
  qp_operand l{}, s{};
  l.code = QP_LONG;
  l.lval = 3;
  s.code = QP_SET;
  s.ptr = set;
  qp_operand t = str("100");
  qp_operand* ops[] = {&l, &s, &t};
  EXPECT_EQ(qp_compnr_list(out, ops, 3, nullptr), 0);
  EXPECT_EQ(rows_of(out), (std::vector<uint32_t>{3, 7, 100}));
  rds_free(set);
}

TEST_F(Compnr, WrongKinds) {
  RDS* strings = rds_create_single(8, QP_STRING, 0, 0);
  qp_operand s{}, d{};
  s.code = QP_SET;
  s.ptr = strings;
  qp_number n{1, 255, 1.5};
  d.code = QP_DOUBLE;
  d.num = &n;
  qp_operand* a[] = {&s};
  qp_operand* b[] = {&d};
  EXPECT_EQ(qp_compnr_list(out, a, 1, nullptr), -1);
  EXPECT_EQ(qp_compnr_list(out, b, 1, nullptr), -1);
  // Both calls append here, in call order; the newline belongs to the message and the bar comes
  // from collect.
  EXPECT_EQ(g_errors, "Expected SetOfLONG for compnr\n|Expected LONG for compnr, found type 35\n|");
  EXPECT_EQ(q.err_count, 2);
  rds_free(strings);
}

// A failed evaluation stops the list.
TEST_F(Compnr, EvaluationFailure) {
  qp_operand o = str("001");
  qp_operand* ops[] = {&o};
  // The text "001" is valid by itself, so the failure and the empty set come from the callback's
  // -1.
  EXPECT_EQ(qp_compnr_list(out, ops, 1, [](qp_operand*) -> int32_t { return -1; }), -1);
  EXPECT_TRUE(rows_of(out).empty());
}

}  // namespace
