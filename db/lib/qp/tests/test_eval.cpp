// Client-level evaluation: the case table tests/eval/eval.cases (conditions
// judged against rows, values of operands and sub-expressions), and the
// pieces the table cannot reach: string order over four-byte characters,
// cached constants, averages of grouped rows.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <sstream>
#include <string>

#include "charsets/tss.h"
#include "charsets/tss_locale.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_eval.h"
#include "db/lib/qp/tests/case_file.h"
#include "db/lib/qp/tests/eval_cases.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/os/tests/file_environment.h"

namespace {

// The registry names and the single-byte locale (weights of the national
// table) for every test of the file.
struct Setup : ::testing::Environment {
  void SetUp() override {
    qp_test_seams().trace = [](const char*) {};
    qp_test_install();
    qp_code_init();
    qp_test_seams().trace = nullptr;
    qp_test_install();
    TSSset_iso_locale();
  }
};
TOLVEX_FILE_ENVIRONMENT(Setup);

std::vector<std::string>* g_lines = nullptr;

void on_error(int32_t, const char* text) { g_lines->push_back(std::string("! ") + text); }
void on_trace(const char* text) {
  std::string t(text);
  // the source line of a diagnostic moves with the code
  if (size_t at = t.find("qp_eval.cpp:"); at != std::string::npos) {
    size_t end = t.find(' ', at);
    t.replace(at + 12, end - at - 12, "LINE");
  }
  while (!t.empty() && t.back() == '\n') t.pop_back();
  g_lines->push_back("> " + t);
}

std::string show(const qp_operand& v) {
  char buf[128];
  switch (v.code) {
    case QP_LONG: return "long " + std::to_string(v.lval);
    case QP_DOUBLE:
      snprintf(buf, sizeof buf, "double %.6g digits %d", v.num->value, v.num->digits);
      return buf;
    case QP_STRING: return std::string("string '") + v.str + "'";
    case QP_NULL_VALUE: return "null";
    default: return "kind " + std::to_string(v.code);
  }
}

const char* word(int32_t r) { return r == 0 ? "true" : r == 1 ? "false" : "error"; }

// Runs one case: its expression, then per "row" line (or once) the result.
std::string run(const query_case& c) {
  eval_world w;
  eval_world::current = &w;
  std::vector<std::string> lines;
  g_lines = &lines;
  qp_error_scope errors(on_error);
  qp_test_seams().trace = on_trace;
  qp_test_install();
  uint32_t heap = mal_heap_create(0, 0);
  qp_eval_env env{eval_world::ops(), nullptr, heap};
  qp_eval_set_env(&env);
  uint32_t mask = 0;
  int times = 1;
  std::string expr;
  std::vector<std::string> rows;
  std::istringstream in(c.text);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("#", 0) == 0) continue;  // a note on the case
    if (l == "row" || l.rfind("row ", 0) == 0) rows.push_back(l);
    else if (l.rfind("trace ", 0) == 0) mask = static_cast<uint32_t>(strtoul(l.c_str() + 6, nullptr, 0));
    else if (l.rfind("eval ", 0) == 0) times = atoi(l.c_str() + 5);
    else if (l.rfind("rows ", 0) == 0) w.view_rows = atoi(l.c_str() + 5);
    else expr += l + " ";
  }
  if (rows.empty()) rows.push_back("row");
  qp_where* tree = nullptr;
  qp_operand* value = nullptr;
  if (c.kind == "cond") tree = w.tree(expr);
  else value = w.operand(expr);
  if (!tree && !value) return "bad case: " + w.error + "\n";
  for (const auto& r : rows) {
    if (!w.read_row(r)) return "bad row: " + w.error + "\n";
    for (int i = 0; i < times; i++) {
      qp_trace_mask = mask;
      if (tree) {
        int32_t res = qp_eval_tree(tree);
        qp_trace_mask = 0;
        for (auto& o : w.out) lines.push_back(o);
        w.out.clear();
        lines.push_back(word(res));
      } else {
        qp_scratch s;
        qp_operand out{};
        int32_t res = qp_operand_value(&out, value, &s);
        qp_trace_mask = 0;
        lines.push_back(res == 0 ? show(out) : "error");
      }
    }
  }
  qp_trace_mask = 0;
  qp_eval_set_env(nullptr);
  qp_test_seams().trace = nullptr;
  qp_test_install();
  mal_heap_destroy(heap);
  std::string all;
  for (auto& l : lines) all += l + "\n";
  return all;
}

TEST(ClientEvaluation, CaseFile) {
  auto cases = read_cases(std::string(TOLVEX_SOURCE_DIR "/db/lib/qp/tests/eval/eval.cases"));
  ASSERT_GT(cases.size(), 20u);
  for (const auto& c : cases) EXPECT_EQ(case_got(c, run(c)), c.expected) << c.file << ":" << c.line << " " << c.name;
}

// Four-byte characters order by their weight, and one cut short by the end
// of the text is reported under the comparison's own name.
TEST(ClientEvaluation, StringOrderOverFourByteCharacters) {
  static std::string report;
  report.clear();
  tss_error_hook old = TSSget_error_handler();
  TSSset_error_handler([](int, const char* t) { report += t; });
  const char a[] = "x\x9B\x41\x41\x41";
  const char b[] = "x\x9B\x41\x41\x42";
  EXPECT_EQ(qp_strcmp(a, b), -1);
  EXPECT_EQ(qp_strcmp(b, a), 1);
  EXPECT_EQ(qp_strcmp(a, "x\x9B\x41\x41\x41   "), 0);
  const char cut[] = "x\x9B\x41";
  EXPECT_EQ(qp_strcmp(cut, "x"), 0);
  EXPECT_NE(report.find("qp_strcmp"), std::string::npos) << report;
  report.clear();
  EXPECT_EQ(qp_strcmp_len("abc", "abd", 2), 0);
  EXPECT_EQ(qp_strcmp_len("abc", "abd", 3), -1);
  EXPECT_EQ(qp_strcmp_len("x\x9B\x41\x41\x41", "x", 3), 0);
  EXPECT_NE(report.find("qp_strcmp_len"), std::string::npos) << report;
  TSSset_error_handler(old);
}

// A constant sub-expression is computed once and kept in the pool; one over
// a column is computed for every row.
TEST(ClientEvaluation, ConstantSubexpressionIsCached) {
  eval_world w;
  eval_world::current = &w;
  uint32_t heap = mal_heap_create(0, 0);
  qp_eval_env env{eval_world::ops(), nullptr, heap};
  qp_eval_set_env(&env);
  qp_operand* k = w.operand("(& 'ab' (paren 'cd'))");
  qp_operand* c = w.operand("(+ $a 1)");
  ASSERT_TRUE(k && c);
  qp_scratch s;
  qp_operand out{};
  ASSERT_EQ(qp_operand_value(&out, k, &s), 0);
  ASSERT_NE(k->sub->cache, nullptr);
  EXPECT_STREQ(k->sub->cache->str, "abcd");
  EXPECT_NE(k->sub->cache->str, out.str);  // a copy in the pool, not the scratch
  qp_scratch_reset(&s);
  ASSERT_EQ(qp_operand_value(&out, k, &s), 0);
  EXPECT_STREQ(out.str, "abcd");
  ASSERT_TRUE(w.read_row("row $a=4"));
  ASSERT_EQ(qp_operand_value(&out, c, &s), 0);
  EXPECT_EQ(out.lval, 5);
  EXPECT_EQ(c->sub->cache, nullptr);
  ASSERT_TRUE(w.read_row("row $a=9"));
  ASSERT_EQ(qp_operand_value(&out, c, &s), 0);
  EXPECT_EQ(out.lval, 10);
  qp_eval_set_env(nullptr);
  mal_heap_destroy(heap);
}

// Averages: the sums of a group row divided by its count, in place, by the
// type of each column.
TEST(ClientEvaluation, FinishAverages) {
  rds_col cols[] = {
      {RDS_I32, RDS_VALUE, RDS_VALUE, 4, 0, 1}, {RDS_I16, RDS_VALUE, RDS_VALUE, 2, 4, 1},
      {RDS_U8, RDS_VALUE, RDS_VALUE, 1, 6, 1},  {RDS_DOUBLE, RDS_VALUE, RDS_VALUE, 8, 8, 1},
      {RDS_I32, RDS_VALUE, RDS_VALUE, 4, 16, 1}, {RDS_TEXT, RDS_VALUE, RDS_VALUE, 4, 20, 1},
  };
  RDS* set = rds_create(24, 24, 6, cols, RDS_FIXED);
  ASSERT_NE(set, nullptr);
  uint8_t row[24] = {};
  al_put_be32(row, static_cast<uint32_t>(-7));
  al_put_be16(row + 4, 9);
  row[6] = static_cast<uint8_t>(-5);
  rds_put_double(set, 3, row, 7.0);
  al_put_be32(row + 16, 2);
  const int16_t list[] = {1, 2, 3, 4, 0};
  ASSERT_EQ(qp_finish_averages(set, list, 5, row), 0);
  EXPECT_EQ(static_cast<int32_t>(al_get_be32(row)), -3);
  EXPECT_EQ(al_get_be16(row + 4), 4u);
  EXPECT_EQ(static_cast<int8_t>(row[6]), -2);
  EXPECT_DOUBLE_EQ(rds_get_double(set, 3, row), 3.5);
  static std::string diag;
  diag.clear();
  qp_test_seams().trace = [](const char* t) { diag += t; };
  qp_test_install();
  const int16_t text[] = {6, 0};
  EXPECT_EQ(qp_finish_averages(set, text, 5, row), -1);
  qp_test_seams().trace = nullptr;
  qp_test_install();
  EXPECT_EQ(diag, "Illegal type 6 for AVG\n");
  // A count of 0 (a damaged row) leaves the sums as they are instead of
  // dividing by zero.
  al_put_be32(row + 16, 0);
  EXPECT_EQ(qp_finish_averages(set, list, 5, row), 0);
  EXPECT_EQ(static_cast<int32_t>(al_get_be32(row)), -3);
  rds_free(set);
}

// A set probed again answers from a lookup of its values: every probe
// must answer as the search of the set does, through the first probe (a
// search), the second (the lookup made), and after the set changes.
TEST(ClientEvaluation, SetMembershipAgreesWithTheSearch) {
  // entries of a text set of width 6: blanks behind a text and a NUL
  // ending one early; the values a probe may bring
  const std::vector<std::string> entries = {"c1", "c2    ", "c10", std::string("ab\0xyz", 6), "", "z z",
                                            "c3", "c4", "c5", "c6"};
  struct probe {
    const char* value;
    bool in;
  } probes[] = {{"c1", true}, {"c1 ", true}, {"c1    ", true}, {"c2", true}, {"c2  ", true},
                {"c10", true}, {"c10   ", true}, {"c1", true}, {"ab", true}, {"ab ", false},
                {"", true}, {" ", true}, {"z z", true}, {"z", false}, {"C1", false},
                {"c7", false}, {"c1x", false}, {"c1     x", false}};
  RDS* set = rds_create_single(6, 33, 0, 0);
  ASSERT_NE(set, nullptr);
  for (const std::string& e : entries) {
    std::string row = e;
    row.resize(6, ' ');
    if (e.size() == 6) row = e;
    ASSERT_EQ(rds_insert_value(set, reinterpret_cast<const uint8_t*>(row.data())), 0);
  }
  for (int pass = 0; pass < 3; pass++)
    for (const probe& p : probes) {
      qp_operand v{};
      v.code = QP_STRING;
      v.str = const_cast<char*>(p.value);
      EXPECT_EQ(qp_value_in_set(set, &v), p.in ? 1 : 0) << "'" << p.value << "' pass " << pass;
    }
  // a value added, and the set emptied and filled with others as many
  auto in = [&](const char* value) {
    qp_operand v{};
    v.code = QP_STRING;
    v.str = const_cast<char*>(value);
    return qp_value_in_set(set, &v);
  };
  ASSERT_EQ(rds_insert_value(set, reinterpret_cast<const uint8_t*>("c7    ")), 0);
  EXPECT_EQ(in("c7"), 1);
  EXPECT_EQ(in("c7"), 1);
  uint32_t rows = set->tot_entry;
  rds_clear(set, 1);
  for (uint32_t i = 0; i < rows; i++) {
    std::string row = "d" + std::to_string(i);
    row.resize(6, ' ');
    ASSERT_EQ(rds_insert_value(set, reinterpret_cast<const uint8_t*>(row.data())), 0);
  }
  for (int pass = 0; pass < 2; pass++) {
    EXPECT_EQ(in("c7"), 0);
    EXPECT_EQ(in("c1"), 0);
    EXPECT_EQ(in("d3"), 1);
  }
  rds_free(set);

  // numbers: whole values compare as 32-bit integers
  RDS* longs = rds_create_single(4, 34, 0, 0);
  ASSERT_NE(longs, nullptr);
  for (int32_t x : {5, -3, 0, 70000, 9, 11, 13, 17, 19, INT32_MIN}) {
    uint8_t row[4];
    rds_put_long(longs, 0, row, x);
    ASSERT_EQ(rds_insert_value(longs, row), 0);
  }
  for (int pass = 0; pass < 2; pass++)
    for (auto [x, want] : {std::pair{5, 1}, {-3, 1}, {0, 1}, {70000, 1}, {INT32_MIN, 1}, {4, 0}, {-5, 0}, {INT32_MAX, 0}}) {
      qp_operand v{};
      v.code = QP_LONG;
      v.lval = x;
      EXPECT_EQ(qp_value_in_set(longs, &v), want) << x << " pass " << pass;
    }
  rds_free(longs);
}

// An IN sub-query's set of every size: a value that came twice is kept
// once, the set reads back in key order, and every probe answers right,
// through the search of the first probe and the lookup after it, for sets
// small enough to be searched, of several index blocks, and of an
// overflow file beyond the file's cache.
TEST(ClientEvaluation, SetsOfEverySizeKeepEachValueOnceAndAnswerEveryProbe) {
  for (uint32_t n : {7u, 8u, 1500u, 40000u}) {
    SCOPED_TRACE(n);
    RDS* set = rds_create_single(8, 33, 0, 0);
    ASSERT_NE(set, nullptr);
    auto value = [](uint32_t k) {
      char t[16];
      std::snprintf(t, sizeof t, "v%07u", k * 2);  // odd numbers are never in
      return std::string(t);
    };
    // each value twice, in a scattered order (7919 is prime to every n)
    for (uint32_t i = 0; i < 2 * n; i++) {
      std::string row = value((i * 7919u) % n);
      ASSERT_EQ(rds_insert_value(set, reinterpret_cast<const uint8_t*>(row.data())), 0) << i;
    }
    ASSERT_EQ(set->tot_entry, n);
    rds_rewind(set);
    uint8_t row[8];
    for (uint32_t k = 0; k < n; k++) {
      ASSERT_EQ(rds_next_row(set, row), 0);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(row), 8), value(k));
    }
    for (int pass = 0; pass < 2; pass++)
      for (uint32_t k = 0; k < n; k++) {
        std::string in = value(k), out = in;
        out.back() = static_cast<char>(out.back() + 1);
        qp_operand v{};
        v.code = QP_STRING;
        v.str = in.data();
        ASSERT_EQ(qp_value_in_set(set, &v), 1) << in << " pass " << pass;
        v.str = out.data();
        ASSERT_EQ(qp_value_in_set(set, &v), 0) << out << " pass " << pass;
      }
    rds_free(set);
  }
}

// Without an environment every kind that needs one is an error, not a crash.
TEST(ClientEvaluation, NoEnvironment) {
  qp_eval_set_env(nullptr);
  static std::string errs;
  errs.clear();
  qp_error_scope errors([](int32_t, const char* t) { errs += t; });
  qp_operand col{};
  col.code = QP_C_COL;
  qp_operand out{};
  qp_scratch s;
  EXPECT_EQ(qp_operand_value(&out, &col, &s), -1);
  EXPECT_EQ(errs, "Old->type 40 not yet implemented\n");
}

}  // namespace
