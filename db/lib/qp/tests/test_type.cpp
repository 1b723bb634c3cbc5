// Operand types, the type check, and column conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/lib/qp/qc_lex.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_type.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/mal.h"

namespace {

// Checks how operands are typed and compared, and how raw column bytes become operands, by
// building operands by hand and calling the functions directly. Errors, diagnostics and traces are
// gathered as text in three globals, because the collectors are free functions with no object to
// write to. The fixture clears these texts, makes its error state current and installs the hooks
// before a test, then undoes this afterwards. Results are checked together with the collected
// text, so a refusal must also bring its message.
std::string g_errors, g_diag, g_trace;
void collect_error(int32_t, const char* text) { g_errors += std::string(text) + "\n"; }
void collect_diag(const char* text) { g_diag += text; }
void collect_trace(const char* text) { g_trace += text; }

struct Types : ::testing::Test {
  qp_err_state q;
  qp_error_scope errors{collect_error};
  uint32_t heap = 0;
  static void SetUpTestSuite() { ASSERT_EQ(qc_init_keywords(), 0); }
  void SetUp() override {
    g_errors.clear();
    g_diag.clear();
    g_trace.clear();
    qp_err_set_current(&q);
    qp_test_seams().diag = collect_diag;
    qp_test_seams().trace = collect_trace;
    // The hooks are filled in before the install call. TearDown clears them and installs again, so
    // later tests in the program do not reach these collectors.
    qp_test_install();
    heap = mal_heap_create(0, 4096);
  }
  void TearDown() override {
    qp_err_set_current(nullptr);
    qp_test_seams().diag = nullptr;
    qp_test_seams().trace = nullptr;
    qp_test_install();
    mal_heap_destroy(heap);
  }
};

qp_operand lng(int32_t v) {
  qp_operand o{};
  o.code = QP_LONG;
  o.lval = v;
  return o;
}
qp_operand str(const char* s) {
  qp_operand o{};
  o.code = QP_STRING;
  o.str = const_cast<char*>(s);
  return o;
}
qp_operand col(const qp_col_info* c) {
  qp_operand o{};
  o.code = QP_C_COL;
  o.col = c;
  return o;
}

// Types 6 and 14 both count as strings but differ in detail, 9 and 8. The records have static
// lifetime because operands keep pointers to them.
const qp_col_info c_str{6, 0, "t.name"}, c_long{3, 0, "t.num"},
    c_arr{3, QP_COL_ARRAY, "t.arr"}, c_mb{14, 0, "t.text"};

TEST_F(Types, DetailsAndSimpleTypes) {
  qp_number n{2, 255, 1.25};
  qp_operand d{};
  d.code = QP_DOUBLE;
  d.num = &n;
  qp_operand e = lng(3);
  e.code = QP_ENUM;
  qp_operand s = str("x"), cs = col(&c_str), cl = col(&c_long), cm = col(&c_mb), l = lng(1);
  // The aggregate decides the type: 2 over the string column gives a number (6, 3), while 4 keeps
  // the column's own type (9, 2).
  qp_having hc{2, &c_str}, hm{4, &c_str};
  qp_operand h1{}, h2{};
  h1.code = h2.code = QP_C_HAVING;
  h1.hav = &hc;
  h2.hav = &hm;
  qp_hostvar hv{":a", 0};
  qp_operand hvo{};
  hvo.code = QP_C_HOSTVAR;
  hvo.hv = &hv;
  struct row {
    const qp_operand* o;
    int32_t detail, simple;
  } rows[] = {{&l, 6, 3}, {&e, 6, 3}, {&d, 7, 3}, {&s, 8, 2}, {&cs, 9, 2},
              {&cm, 8, 2}, {&cl, 6, 3}, {&h1, 6, 3}, {&h2, 9, 2}, {&hvo, 4, 4}};
  for (auto& r : rows) {
    EXPECT_EQ(get_qp_type_detail(r.o), r.detail) << r.o->code;
    EXPECT_EQ(qp_type_of(r.o), r.simple) << r.o->code;
  }
  qp_operand odd{};
  odd.code = QP_DBVIEW;
  EXPECT_EQ(get_qp_type_detail(&odd), 4);
  EXPECT_EQ(g_diag, "Unexpected type 27 in get_qp_type_detail()\n");
  EXPECT_NE(g_trace.find("Illegal condition at qp_type.cpp:"), std::string::npos);
  EXPECT_STREQ(qp_type_name(5), "[COMBINED]");
  EXPECT_STREQ(qp_type_name(7), "??");
}

// A host variable takes the type of what it is first compared with, and is
// refused against the other type afterwards, naming the types in order.
TEST_F(Types, HostVariableTakesFirstType) {
  qp_hostvar hv{":a", 0};
  qp_operand h{};
  h.code = QP_C_HOSTVAR;
  h.hv = &hv;
  qp_operand c = col(&c_str), n = lng(5);
  // The type is stored by the check itself: h was untyped, and after one comparison with t.name it
  // answers as a string, so the order of the calls below matters.
  EXPECT_EQ(qc_check_types(&h, &c, 1), 1);
  EXPECT_EQ(qp_type_of(&h), QP_T_STRING);
  EXPECT_EQ(qc_check_types(&h, &n, 1), 0);
  EXPECT_EQ(g_errors, "Type incompatibility: [STRING] and [NUMBER]\n");
  EXPECT_EQ(q.err_count, 1);
  // without report nothing is said
  EXPECT_EQ(qc_check_types(&n, &h, 0), 0);
  EXPECT_EQ(q.err_count, 1);
}

TEST_F(Types, EnumBecomesLong) {
  qp_operand e = lng(4);
  e.code = QP_ENUM;
  qp_operand c = col(&c_long);
  // The check rewrites its operand in place: the enum 4 leaves as the long 4.
  EXPECT_EQ(qc_check_types(&c, &e, 1), 1);
  EXPECT_EQ(e.code, QP_LONG);
  EXPECT_EQ(e.lval, 4);
}

TEST_F(Types, CombinedOperands) {
  qp_operand a = col(&c_str), b = col(&c_long), one = lng(1), two = lng(2), three = lng(3), x = str("x");
  qp_operand* l1[] = {&a, &b};
  // One member longer than l1: t.name is paired with "x" and t.num with 1, and the 3 has no
  // partner, which is no mismatch.
  qp_operand* l2[] = {&x, &one, &three};
  qp_operand* l3[] = {&one, &two};
  qp_combined s1{2, l1}, s2{3, l2}, s3{2, l3};
  qp_operand set1{}, set2{}, set3{};
  set1.code = set2.code = set3.code = QP_C_COMBINED;
  set1.comb = &s1;
  set2.comb = &s2;
  set3.comb = &s3;
  EXPECT_EQ(qc_check_types(&set1, &set2, 1), 1);  // element-wise over two
  EXPECT_EQ(qc_check_types(&set1, &one, 1), 0);
  EXPECT_EQ(g_errors, "Type mismatch: combined and non-combined\n");
  g_errors.clear();
  EXPECT_EQ(qc_check_types(&set1, &set3, 1), 0);  // a string part against 1
  EXPECT_EQ(g_errors, "Type incompatibility: [STRING] and [NUMBER]\n");
  // a combined column through its parts
  const qp_col_info* parts[] = {&c_str, &c_long};
  // The check goes by the two parts, not by type 13: t.name and t.num fit "x" and 1, but t.name
  // does not fit the 1 that opens set3.
  qp_col_info comb{13, 0, "t.key", 2, parts};
  qp_operand cc{};
  cc.code = QP_C_COMBCOL;
  cc.col = &comb;
  g_errors.clear();
  EXPECT_EQ(qc_check_types(&cc, &set2, 1), 1);
  EXPECT_EQ(qc_check_types(&cc, &set3, 1), 0);
  EXPECT_EQ(g_errors, "Type incompatibility: [STRING] and [NUMBER]\n");
}

TEST_F(Types, SubexpressionsCheckTheirOperands) {
  qp_operand lo = lng(1), hi = str("z"), c = col(&c_long), s = col(&c_str), i1 = lng(1), i2 = lng(3);
  qp_subexpr rng{QP_RNG, {&lo, &hi, nullptr, nullptr}, QP_D_UNKNOWN};
  qp_operand r{};
  r.code = QP_SUBEXPR;
  r.sub = &rng;
  EXPECT_EQ(qc_check_types(&c, &r, 1), 0);  // the upper bound is a string
  EXPECT_EQ(g_errors, "Type incompatibility: [STRING] and [NUMBER]\n");
  // The slots are the indexed operand, first index, second index and length. The numbers 1 and 3
  // stand beside the string column without disturbing its comparison with "ab".
  qp_subexpr idx{QP_INDEX, {&s, &i1, nullptr, &i2}, QP_D_STRING};
  qp_operand ix{};
  ix.code = QP_SUBEXPR;
  ix.sub = &idx;
  qp_operand x = str("ab");
  EXPECT_EQ(qc_check_types(&ix, &x, 1), 1);  // only the indexed operand counts
}

TEST_F(Types, IndexTyping) {
  qp_operand s = col(&c_str), l = col(&c_long), arr = col(&c_arr), lit = str("abc"), i = lng(1), j = lng(2);
  // A refusal gives 0 and a message. A string takes one index with or without a length, but the
  // string column takes no second index; a column that is neither string nor array takes no index;
  // a second index on the number array is refused as a substring.
  struct row {
    qp_operand* o;
    qp_operand *second, *length;
    int32_t result;
    const char* message;
  } rows[] = {
      {&s, nullptr, &j, QP_T_STRING, ""},
      {&lit, nullptr, nullptr, QP_T_STRING, ""},
      {&s, &j, nullptr, 0, "Subscript for non-array column (t.name) not allowed\n"},
      {&l, nullptr, &j, 0, "Substring for non-string column not allowed\n"},
      {&l, nullptr, nullptr, 0, "Subscript for non-array column (t.num) not allowed\n"},
      {&arr, nullptr, nullptr, QP_T_NUMBER, ""},
      {&arr, &j, nullptr, 0, "Substring for non-string column not allowed\n"},
  };
  for (auto& r : rows) {
    g_errors.clear();
    qp_subexpr n{QP_INDEX, {r.o, &i, r.second, r.length}, 0};
    EXPECT_EQ(qp_index_type(&n), r.result) << r.message;
    EXPECT_EQ(g_errors, r.message);
  }
}

TEST_F(Types, ColumnTypeMappings) {
  for (int32_t t : {1, 2, 3, 7, 8, 9, 10, 11, 12}) {
    EXPECT_EQ(kdmtype_to_qpctype(t), QP_LONG) << t;
    EXPECT_EQ(qp_coltype_detail(t), QP_D_LONG) << t;
  }
  EXPECT_EQ(kdmtype_to_qpctype(4), QP_DOUBLE);
  EXPECT_EQ(kdmtype_to_qpctype(14), QP_STRING);
  EXPECT_EQ(qp_coltype_detail(6), 9);
  EXPECT_EQ(qp_coltype_detail(14), 8);
  EXPECT_EQ(qp_coltype_detail(13), 5);
  // A combined column has a detail, 5, but no single operand code, so this mapping answers 0 and
  // says so.
  EXPECT_EQ(kdmtype_to_qpctype(13), 0);
  EXPECT_EQ(g_diag, "Undefined type 13 in kdmtype_to_qpctype\n");
  EXPECT_EQ(qp_coltype_detail(99), 1);
  EXPECT_NE(g_trace.find("Illegal condition"), std::string::npos);
}

TEST_F(Types, ValuesAndRounding) {
  qp_number n{3, 255, -2.9};
  qp_operand d{};
  d.code = QP_DOUBLE;
  d.num = &n;
  qp_operand l = lng(7), s = str("x");
  int32_t digits = 0;
  // Conversion cuts toward zero, so -2.9 gives -2 and not -3.
  EXPECT_EQ(get_long_value(&d), -2);
  EXPECT_EQ(get_long_value(&l), 7);
  EXPECT_DOUBLE_EQ(get_dbl_value(&l, &digits), 7.0);
  EXPECT_EQ(digits, 6);
  EXPECT_DOUBLE_EQ(get_dbl_value(&d, &digits), -2.9);
  EXPECT_EQ(digits, 3);
  // The failure value -1 is also a valid number, so a caller learns of the wrong type from the
  // message alone.
  EXPECT_EQ(get_long_value(&s), -1);
  EXPECT_DOUBLE_EQ(get_dbl_value(&s, &digits), -1.0);
  EXPECT_EQ(g_errors, "Illegal type 33 for get_long_value\nIllegal type 33 for get_dbl_value\n");
  // a double outside the 32-bit range is refused, not wrapped
  qp_number big{0, 255, 1e12};
  d.num = &big;
  g_errors.clear();
  EXPECT_EQ(get_long_value(&d), -1);
  EXPECT_EQ(g_errors, "Value 1e+12 out of range for get_long_value\n");

  // A digit count of -1 compares like six decimals here: 1.0000004 rounds to 1.000000 and is
  // equal, 1.000001 stays greater. With 2, the values become 1.23 and 1.24, hence -1.
  EXPECT_EQ(qp_compare_rounded(-1, 1.0000004, 1.0), 0);
  EXPECT_EQ(qp_compare_rounded(-1, 1.000001, 1.0), 1);
  EXPECT_EQ(qp_compare_rounded(2, 1.234, 1.2351), -1);
  EXPECT_EQ(qp_compare_rounded(0, 2.4, 2.0), 0);
}

TEST_F(Types, SmallMappings) {
  EXPECT_EQ(qp_arith_result_kind(34, 34), 34);
  EXPECT_EQ(qp_arith_result_kind(34, 35), 35);
  const int32_t cls[][2] = {{1, 3}, {2, 4}, {3, 5}, {4, 5}, {5, 6}};
  for (auto& c : cls) EXPECT_EQ(qp_search_access_class(c[0]), c[1]);
  EXPECT_TRUE(g_trace.empty());
  EXPECT_EQ(qp_search_access_class(0), 8);
  EXPECT_FALSE(g_trace.empty());
  // Aggregates 5 and 6 choose by column type: whole numbers (2, 3, 11) take 5 and 3, floating ones
  // (4, 5) take 6 and 4. Aggregates 2 and 7 are given no column type.
  struct row {
    int32_t agg, type, fn;
  } rows[] = {{2, -1, 7}, {3, 6, 1}, {4, 3, 2}, {5, 3, 5}, {5, 11, 5}, {5, 4, 6}, {6, 2, 3},
              {6, 5, 4},  {7, -1, 10}, {1, 3, 0}, {8, 3, 0}};
  for (auto& r : rows) EXPECT_EQ(qp_group_function(r.agg, r.type), r.fn) << r.agg << " " << r.type;
  g_trace.clear();
  EXPECT_EQ(qp_group_function(5, -1), 0);
  EXPECT_EQ(qp_group_function(6, 6), 0);
  EXPECT_NE(g_trace.find("Illegal condition"), std::string::npos);
}

TEST_F(Types, ColumnConversion) {
  uint8_t b[8];
  qp_operand o{};
  // byte, 16-bit sign-extended, 32-bit big-endian
  b[0] = 200;
  ASSERT_EQ(kdmcol_to_iqcol(b, 1, 0, nullptr, 0, &o, heap), 0);
  EXPECT_EQ(o.code, QP_LONG);
  EXPECT_EQ(o.lval, 200);
  al_put_be16(b, 0xFFFE);
  ASSERT_EQ(kdmcol_to_iqcol(b, 2, 0, nullptr, 0, &o, heap), 0);
  EXPECT_EQ(o.lval, -2);
  al_put_be32(b, 0x01020304);
  ASSERT_EQ(kdmcol_to_iqcol(b, 12, 0, nullptr, 0, &o, heap), 0);
  EXPECT_EQ(o.lval, 0x01020304);
  // The third argument is a byte length for text and a digit count for doubles: the 4 ends up in
  // num->digits.
  ASSERT_EQ(kdmcol_to_iqcol(b, 3, 4, nullptr, QP_DOUBLE, &o, heap), 0);
  EXPECT_EQ(o.code, QP_DOUBLE);
  EXPECT_DOUBLE_EQ(o.num->value, 0x01020304);
  EXPECT_EQ(o.num->digits, 4);
  EXPECT_EQ(o.num->mark, 1);
  // doubles truncate toward zero into longs
  for (double v : {2.9, -2.9}) {
    // Floating values are read in the machine's own byte order, unlike the big-endian integers
    // above.
    memcpy(b, &v, 8);
    ASSERT_EQ(kdmcol_to_iqcol(b, 5, 2, nullptr, QP_LONG, &o, heap), 0);
    EXPECT_EQ(o.lval, v > 0 ? 2 : -2);
  }
  float f = 1.5f;
  memcpy(b, &f, 4);
  // A number handed in by the caller becomes the operand's storage, so it must outlive the
  // operand.
  qp_number reuse{};
  ASSERT_EQ(kdmcol_to_iqcol(b, 4, 1, &reuse, 0, &o, heap), 0);
  EXPECT_EQ(o.num, &reuse);
  EXPECT_DOUBLE_EQ(reuse.value, 1.5);
  // strings are copied with a NUL
  const uint8_t text[] = {'a', 'b', 'c', 'd'};
  ASSERT_EQ(kdmcol_to_iqcol(text, 6, 3, nullptr, 0, &o, heap), 0);
  EXPECT_STREQ(o.str, "abc");
  EXPECT_EQ(g_diag, "");
  // refusals
  struct bad {
    int32_t type, size, wanted;
    const char* diag;
  } rows[] = {{6, 0, 0, "Size = 0 in kdmcol_to_iqcol\n"},
              {1, 0, QP_DOUBLE, "Converting dbs type 1 to qp type 35 not allowed\n"},
              {6, 3, QP_LONG, "Converting dbs type 6 to qp type 34 not allowed\n"},
              {3, 0, QP_STRING, "Converting dbs type 3 to qp type 33 not allowed\n"},
              {13, 4, 0, "Converting dbs type 13 to qp type 0 not allowed\n"}};
  // A byte column cannot be asked for as a double although type 3 can, and type 13 is refused even
  // when no kind is asked for.
  for (auto& r : rows) {
    g_diag.clear();
    EXPECT_EQ(kdmcol_to_iqcol(text, r.type, r.size, nullptr, r.wanted, &o, heap), -1);
    EXPECT_EQ(g_diag, r.diag);
  }
}

}  // namespace
