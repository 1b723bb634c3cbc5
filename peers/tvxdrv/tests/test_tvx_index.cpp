// The store's indexes on the driver's own connection setup: one per key on
// its sort key, whose bytes sort as the evaluator compares the key's
// values, so that reads by key, by range and in key order search an index;
// the primary key's stays unique byte for byte; a change of the sort
// weights rebuilds them, so a range of the index finds every row the
// evaluator's comparison puts there.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "charsets/tss.h"
#include "charsets/tss_nls.h"
#include "db/lib/qp/qp_eval.h"
#include "peers/tvxdrv/tvx_int.h"

namespace {

constexpr uint8_t k_text = 6, k_long = 3, k_short = 2, k_float = 4, k_double = 5;

struct col {
  uint8_t type;
  uint16_t size;
  uint8_t dept = 1;
};

// A dictionary of the columns (type, size), one after the other in the
// row; key 1 of the first `pk` columns, and any further keys of the given
// columns (the duplicates flag with them).
dbc_dd_info dictionary(const std::vector<col>& cols, size_t pk,
                       const std::vector<std::pair<bool, std::vector<uint16_t>>>& more = {}) {
  dbc_dd_info d;
  std::snprintf(d.table, sizeof d.table, "qaidx100");
  dbc_dd_parts key;
  key.nr = 1;
  uint16_t at = 0;
  for (size_t i = 0; i < cols.size(); i++) {
    d.columns.push_back(dbc_dd_column{"c" + std::to_string(i), cols[i].size, at, cols[i].type, 0, cols[i].dept, {9, 2}});
    if (i < pk) key.parts.push_back(uint16_t(i));
    at = uint16_t(at + cols[i].size);
  }
  d.keys.push_back(key);
  uint8_t nr = 2;
  for (const auto& [dup, parts] : more) {
    dbc_dd_parts k;
    k.nr = nr++;
    k.dupl = dup;
    k.parts = parts;
    d.keys.push_back(k);
  }
  return d;
}

class TvxIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = tss_nls;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_TRUE(tvx_add_collation(db));
    ASSERT_EQ(exec("CREATE TABLE _tvx_settings(name TEXT PRIMARY KEY, value BLOB NOT NULL)"), SQLITE_OK);
    ASSERT_TRUE(tvx_check_weights(db));
  }
  void TearDown() override {
    tss_nls = saved;
    tvx_sk_weights_changed();
    tvx_close_db(db);
    sqlite3_close(db);
  }
  int exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
  void make(const dbc_dd_info& d) {
    t = tvx_table{};
    t.ident = "\"t_qaidx100\"";
    for (const auto& c : d.columns) t.row_len = std::max<uint16_t>(t.row_len, uint16_t(c.offset + c.size));
    for (uint16_t p : d.keys[0].parts) t.pk.emplace_back(d.columns[p].offset, d.columns[p].size);
    ASSERT_EQ(tvx_store_layout(t, d, db), SQLITE_OK) << sqlite3_errmsg(db);
    t.dd = d;
  }
  // A row of the table: its key is the bytes of key 1's parts.
  int insert(int64_t compnr, const std::string& row) {
    std::string key;
    for (auto& [off, size] : t.pk) key += row.substr(off, size);
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, t.sql.insert.c_str(), -1, &q, nullptr), SQLITE_OK);
    sqlite3_bind_int64(q, 1, compnr);
    sqlite3_bind_blob(q, 2, key.data(), int(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(q, 3, row.data(), int(row.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(q);
    sqlite3_finalize(q);
    return rc;
  }
  // The rows of company 1 whose sort key of index `sort` lies in [lo, hi)
  // (either end open when empty), in the index's order or by a scan.
  std::vector<std::string> rows(size_t sort, const std::string& lo, const std::string& hi, bool scan = false) {
    const tvx_sort& s = t.sorts[sort];
    std::string sql = "SELECT _row FROM " + t.ident + (scan ? " NOT INDEXED" : " INDEXED BY " + s.index) +
                      " WHERE _compnr = 1";
    if (!lo.empty()) sql += " AND " + s.expr + " >= ?1";
    if (!hi.empty()) sql += " AND " + s.expr + " < ?2";
    sql += " ORDER BY " + s.expr;
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
    if (!lo.empty()) sqlite3_bind_blob(q, 1, lo.data(), int(lo.size()), SQLITE_TRANSIENT);
    if (!hi.empty()) sqlite3_bind_blob(q, 2, hi.data(), int(hi.size()), SQLITE_TRANSIENT);
    std::vector<std::string> out;
    while (sqlite3_step(q) == SQLITE_ROW)
      out.emplace_back(static_cast<const char*>(sqlite3_column_blob(q, 0)), size_t(sqlite3_column_bytes(q, 0)));
    sqlite3_finalize(q);
    return out;
  }
  // SQLite's own check: every index entry where its sort key puts it.
  std::string integrity() {
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &q, nullptr), SQLITE_OK);
    std::string out;
    while (sqlite3_step(q) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    sqlite3_finalize(q);
    return out;
  }
  std::string plan(const std::string& sql) {
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &q, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db);
    std::string out;
    while (sqlite3_step(q) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(q, 3)) + std::string(";");
    sqlite3_finalize(q);
    return out;
  }

  sqlite3* db = nullptr;
  tvx_table t;
  nls_tables saved{};
};

std::string text_key(const std::string& s) {
  std::string k;
  tvx_sk_text(reinterpret_cast<const uint8_t*>(s.data()), s.size(), &k);
  return k;
}

// The row statements by key and the reads of a range in key order, both
// ways, search the key's index and sort nothing, for keys of texts,
// integers and floating-point parts, on the primary key and on others.
TEST_F(TvxIndex, ReadsSearchTheIndex) {
  struct {
    std::vector<col> cols;
    size_t pk;
    std::vector<std::pair<bool, std::vector<uint16_t>>> more;
  } cases[] = {
      {{{k_text, 8}}, 1, {}},
      {{{k_text, 8}, {k_long, 4}}, 2, {{true, {1}}}},
      {{{k_long, 4}, {k_short, 2}, {k_text, 6}}, 2, {{false, {2, 1}}}},
      {{{k_float, 4}, {k_text, 8}, {k_double, 8}}, 2, {{true, {2}}}},
  };
  for (auto& c : cases) {
    exec("DROP TABLE IF EXISTS \"t_qaidx100\"");
    make(dictionary(c.cols, c.pk, c.more));
    ASSERT_EQ(t.sorts.size(), 1 + c.more.size());
    for (const char* sql : {t.sql.read.c_str(), t.sql.remove.c_str(), t.sql.update.c_str(), t.sql.rewrite.c_str()})
      EXPECT_NE(plan(sql).find("USING INDEX t_qaidx100_k1 (_compnr=? AND <expr>=?)"), std::string::npos)
          << sql << ": " << plan(sql);
    for (const tvx_sort& s : t.sorts)
      for (const char* dir : {"", " DESC"}) {
        std::string sql = "SELECT _row FROM " + t.ident + " INDEXED BY " + s.index + " WHERE _compnr = ?1 AND " +
                          s.expr + " >= ?2 AND " + s.expr + " < ?3 ORDER BY " + s.expr + dir;
        std::string p = plan(sql);
        EXPECT_NE(p.find("USING INDEX " + s.index.substr(1, s.index.size() - 2) + " (_compnr=? AND <expr>>? AND <expr><?)"),
                  std::string::npos)
            << sql << ": " << p;
        EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << sql << ": " << p;
      }
  }
}

// Every key has its sort key and index; a part that the evaluator does not
// read as one value of its type (an array, an integer of 3 bytes) sorts by
// its bytes, which the reads do not take for the evaluator's order.
TEST_F(TvxIndex, EveryKeyHasItsIndex) {
  make(dictionary({{k_text, 4}, {k_long, 3}, {k_short, 4, 2}, {k_float, 4}, {k_double, 8}}, 1,
                  {{true, {1}}, {false, {2}}, {true, {3, 4}}}));
  ASSERT_EQ(t.sorts.size(), 4u);
  std::vector<bool> exact;
  for (const tvx_sort& s : t.sorts) exact.push_back(s.exact);
  EXPECT_EQ(exact, (std::vector<bool>{true, false, false, true}));
  // a secondary key's sort key ends with the primary key
  EXPECT_EQ(t.sorts[3].key_parts, 2u);
  ASSERT_EQ(t.sorts[3].parts.size(), 3u);
  EXPECT_EQ(t.sorts[3].parts[2].column, 0);
  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name",
                               -1, &q, nullptr),
            SQLITE_OK);
  std::vector<std::string> names;
  while (sqlite3_step(q) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
  sqlite3_finalize(q);
  EXPECT_EQ(names, (std::vector<std::string>{"t_qaidx100_k1", "t_qaidx100_k2", "t_qaidx100_k3", "t_qaidx100_k4"}));
  // the layout is kept as it is when it is taken again
  ASSERT_EQ(insert(1, std::string("ab  \0\0\1\0\0\0\0\0", 12) + std::string(12, '\0')), SQLITE_DONE);
  make(dictionary({{k_text, 4}, {k_long, 3}, {k_short, 4, 2}, {k_float, 4}, {k_double, 8}}, 1,
                  {{true, {1}}, {false, {2}}, {true, {3, 4}}}));
  EXPECT_EQ(rows(0, "", "").size(), 1u);
}

// The collation orders texts exactly as the evaluator's comparison does:
// trailing blanks, an embedded NUL, a byte of weight 0, equal weights and
// texts of four-byte characters.
TEST_F(TvxIndex, CollationIsTheEvaluatorsComparison) {
  const std::string lead(1, char(TSS_LEAD));
  std::vector<std::string> texts = {"",      " ",         "a",        "a  ",     "A",   "ab",    "aB",     "b",
                                    "ab c",  "ab\0zz",    "ab\0",     "\x7f",    "~~",  "a~",    "\xe9t\xe9", "\xc9T",
                                    "k0001", "k0001 ",    "k00010",   "k0002",   "a" + lead + "ABC",  lead + "AAA"};
  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT (?1 COLLATE TVX) < ?2, (?1 COLLATE TVX) = ?2", -1, &q, nullptr), SQLITE_OK);
  auto check = [&](const char* weights) {
    for (const std::string& x : texts)
      for (const std::string& y : texts) {
        sqlite3_bind_text(q, 1, x.data(), int(x.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(q, 2, y.data(), int(y.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
        int r = qp_strcmp(x.c_str(), y.c_str());
        EXPECT_EQ(sqlite3_column_int(q, 0), r < 0 ? 1 : 0) << weights << ": '" << x << "' '" << y << "'";
        EXPECT_EQ(sqlite3_column_int(q, 1), r == 0 ? 1 : 0) << weights << ": '" << x << "' '" << y << "'";
        sqlite3_reset(q);
      }
  };
  check("built-in");
  tss_nls.weight[uint8_t('a')] = tss_nls.weight[uint8_t('A')];
  tss_nls.weight[uint8_t('~')] = 0;
  check("a = A, ~ of weight 0");
  sqlite3_finalize(q);
}

// The sort keys of texts order them as the evaluator's comparison does (the
// same texts: trailing blanks, an embedded NUL, a byte of weight 0, equal
// weights, four-byte characters, the highest bytes; and texts of one
// column's size with control characters and the bounds of first and last,
// also when the blank weighs more than a letter), and those of integers
// and floating-point values as numbers.
TEST_F(TvxIndex, SortKeysCompareAsTheEvaluator) {
  const std::string lead(1, char(TSS_LEAD));
  std::vector<std::string> texts = {"",      " ",      "a",       "a  ",   "A",     "ab",        "aB",    "b",
                                    "ab c",  "ab\0zz", "ab\0",    "\x7f",  "~~",    "a~",        "\xe9t\xe9", "\xc9T",
                                    "k0001", "k0001 ", "k00010",  "k0002", "a" + lead + "ABC", lead + "AAA", "\xff",
                                    "\xfe\xff"};
  std::vector<std::string> padded;
  for (std::string t : {"", "a", "ab", "a b", "a  b", "\x01\x01\x01\x01\x01\x01", "\x01", "\t", "a\t", "ab\x01", " a",
                        "\xff\xff\xff\xff\xff\xff", "zz", "b a", "b\x01a"})
    padded.push_back(t.append(6 - t.size(), ' '));
  auto sign = [](int r) { return r < 0 ? -1 : r > 0; };
  auto check = [&](const char* weights, const std::vector<std::string>& list) {
    for (const std::string& x : list)
      for (const std::string& y : list)
        EXPECT_EQ(sign(text_key(x).compare(text_key(y))), sign(qp_strcmp(x.c_str(), y.c_str())))
            << weights << ": '" << x << "' '" << y << "'";
  };
  check("built-in", texts);
  check("built-in, of one size", padded);
  tss_nls.weight[uint8_t('a')] = tss_nls.weight[uint8_t('A')];
  tss_nls.weight[uint8_t('~')] = 0;
  tvx_sk_weights_changed();
  check("a = A, ~ of weight 0", texts);
  check("a = A, ~ of weight 0, of one size", padded);
  std::swap(tss_nls.weight[uint8_t(' ')], tss_nls.weight[uint8_t('b')]);
  tvx_sk_weights_changed();
  check("the blank above b, of one size", padded);

  std::vector<int64_t> ints = {INT32_MIN, -70000, -1, 0, 1, 255, 256, 70000, INT32_MAX};
  for (int64_t x : ints)
    for (int64_t y : ints) {
      std::string a, b;
      tvx_sk_int(x, &a);
      tvx_sk_int(y, &b);
      EXPECT_EQ(sign(a.compare(b)), x < y ? -1 : x > y) << x << " " << y;
    }
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> reals = {-inf, -1e300, -2.5, -1e-300, -0.0, 0.0, 1e-300, 0.25, 1.0, 3.75, 1e300, inf};
  for (double x : reals)
    for (double y : reals) {
      std::string a, b;
      tvx_sk_double(x, &a);
      tvx_sk_double(y, &b);
      EXPECT_EQ(sign(a.compare(b)), x < y ? -1 : x > y) << x << " " << y;
    }
}

// Keys that the evaluator calls equal but whose bytes differ (a NUL or
// blanks behind a text, 0.0 and -0.0, letters of one weight) are all kept,
// each read back by its own bytes; the same bytes twice are refused.
TEST_F(TvxIndex, PrimaryKeysStayUniqueByteForByte) {
  tss_nls.weight[uint8_t('a')] = tss_nls.weight[uint8_t('A')];
  ASSERT_TRUE(tvx_check_weights(db));
  make(dictionary({{k_text, 4}, {k_float, 4}, {k_long, 4}}, 2));
  auto row = [](const std::string& text, float f, int32_t n) {
    std::string r = text;
    r.append(reinterpret_cast<const char*>(&f), 4);
    for (int s = 24; s >= 0; s -= 8) r.push_back(char(uint8_t(uint32_t(n) >> s)));
    return r;
  };
  std::vector<std::string> all = {row(std::string("ab\0\0", 4), 1, 1), row("ab  ", 1, 2), row("Ab  ", 1, 3),
                                  row("ab  ", -0.0f, 4), row("ab  ", 0.0f, 5), row(std::string("ab \0", 4), 0.0f, 6)};
  for (const std::string& r : all) EXPECT_EQ(insert(1, r), SQLITE_DONE) << sqlite3_errmsg(db);
  EXPECT_EQ(insert(1, row("ab  ", 1, 9)) & 0xFF, SQLITE_CONSTRAINT);
  EXPECT_EQ(insert(2, row("ab  ", 1, 9)), SQLITE_DONE);
  for (const std::string& r : all) {
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, t.sql.read.c_str(), -1, &q, nullptr), SQLITE_OK);
    sqlite3_bind_int64(q, 1, 1);
    sqlite3_bind_blob(q, 2, r.data(), 8, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(q, 0)), size_t(sqlite3_column_bytes(q, 0))), r);
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
  }
  EXPECT_EQ(integrity(), "ok");
}

// Rows indexed under one set of weights; the weights change so that 'a'
// and 'A' weigh the same; the check rebuilds the indexes, and a range of
// the index finds what a scan finds: both rows.
TEST_F(TvxIndex, ChangedWeightsRebuildTheIndex) {
  make(dictionary({{k_text, 4}, {k_text, 4}}, 1, {{true, {1}}}));
  std::vector<std::string> codes;
  for (char first : std::string("aAbB"))
    for (int i = 0; i < 40; i++) codes.push_back(std::string(1, first) + char('a' + i % 26) + std::to_string(i % 10) + " ");
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  for (const std::string& c : codes) ASSERT_EQ(insert(1, c + c), SQLITE_DONE);
  ASSERT_EQ(insert(2, "aa0 aa0 "), SQLITE_DONE);
  // the rows whose text (of either key) is `code`
  auto eq = [&](size_t sort, const std::string& code, bool scan = false) {
    std::string lo = text_key(code), hi = lo;
    EXPECT_TRUE(tvx_sk_successor(&hi));
    std::vector<std::string> out = rows(sort, lo, hi, scan);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(eq(0, "aa0"), std::vector<std::string>{"aa0 aa0 "});
  EXPECT_EQ(eq(1, "aa0"), std::vector<std::string>{"aa0 aa0 "});

  tss_nls.weight[uint8_t('a')] = tss_nls.weight[uint8_t('A')];
  ASSERT_TRUE(tvx_check_weights(db));
  std::vector<std::string> both{"Aa0 Aa0 ", "aa0 aa0 "};
  for (size_t sort : {0, 1}) {
    EXPECT_EQ(eq(sort, "aa0"), both);
    EXPECT_EQ(eq(sort, "aa0", true), both);
    EXPECT_EQ(eq(sort, "Aa0"), both);
    // every row by its own code, through the index as by a scan
    for (const std::string& c : codes) EXPECT_EQ(eq(sort, c), eq(sort, c, true)) << c;
    // a range in the index's order as by a scan
    EXPECT_EQ(rows(sort, text_key("ab"), ""), rows(sort, text_key("ab"), "", true));
  }
  EXPECT_EQ(integrity(), "ok");

  // the digest is kept: a second check with the same weights leaves it
  std::string digest = tvx_weights_digest();
  ASSERT_TRUE(tvx_check_weights(db));
  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM _tvx_settings WHERE name = 'weights'", -1, &q, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(q, 0)), size_t(sqlite3_column_bytes(q, 0))), digest);
  sqlite3_finalize(q);

  // back to the first weights
  tss_nls = saved;
  EXPECT_NE(tvx_weights_digest(), digest);
  ASSERT_TRUE(tvx_check_weights(db));
  EXPECT_EQ(eq(0, "aa0"), std::vector<std::string>{"aa0 aa0 "});
  EXPECT_EQ(eq(1, "Aa0"), std::vector<std::string>{"Aa0 Aa0 "});
  EXPECT_EQ(integrity(), "ok");
}

}  // namespace
