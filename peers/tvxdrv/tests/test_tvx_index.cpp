// The index of a table's first key part, on the driver's own connection
// setup: keyed narrowing uses it, and a change of the sort weights rebuilds
// it, so a keyed select finds every row the TVX collation calls equal.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "charsets/tss.h"
#include "charsets/tss_nls.h"
#include "db/lib/qp/qp_eval.h"
#include "peers/tvxdrv/tvx_int.h"

namespace {

constexpr uint8_t k_text = 6, k_long = 1;

// A dictionary of one key: the columns (type, size) in key order.
dbc_dd_info dictionary(const std::vector<std::pair<uint8_t, uint16_t>>& cols) {
  dbc_dd_info d;
  std::snprintf(d.table, sizeof d.table, "qaidx100");
  dbc_dd_parts key;
  key.nr = 1;
  uint16_t at = 0;
  for (size_t i = 0; i < cols.size(); i++) {
    d.columns.push_back(dbc_dd_column{"c" + std::to_string(i), cols[i].second, at, cols[i].first, 0, 0, {0, 0}});
    key.parts.push_back(uint16_t(i));
    at = uint16_t(at + cols[i].second);
  }
  d.keys.push_back(key);
  return d;
}

const char* k_ident = "\"t_qaidx100\"";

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
    tvx_close_db(db);
    sqlite3_close(db);
  }
  int exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
  void make(const dbc_dd_info& d) {
    ASSERT_EQ(exec(std::string("CREATE TABLE ") + k_ident +
                   "(_compnr INTEGER NOT NULL, _key BLOB NOT NULL, _row BLOB NOT NULL, UNIQUE(_compnr, _key))"),
              SQLITE_OK);
    std::string index = tvx_key_index_sql(k_ident, d);
    ASSERT_FALSE(index.empty());
    ASSERT_EQ(exec(index), SQLITE_OK) << sqlite3_errmsg(db);
  }
  void insert(int64_t compnr, const std::string& key) {
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + k_ident + " VALUES(?1, ?2, ?2)").c_str(), -1, &q,
                                 nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(q, 1, compnr);
    sqlite3_bind_blob(q, 2, key.data(), int(key.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(q);
  }
  // The keys of company 1 where the condition on the first key part holds,
  // sorted; `hint` goes after the table name (NOT INDEXED for a scan).
  std::vector<std::string> keys(const std::string& cond, const std::string& value, const char* hint = "") {
    sqlite3_stmt* q = nullptr;
    std::string sql = std::string("SELECT _key FROM ") + k_ident + hint + " WHERE _compnr = 1 AND " + cond;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr), SQLITE_OK) << sql;
    sqlite3_bind_text(q, 1, value.data(), int(value.size()), SQLITE_TRANSIENT);
    std::vector<std::string> out;
    while (sqlite3_step(q) == SQLITE_ROW)
      out.emplace_back(static_cast<const char*>(sqlite3_column_blob(q, 0)), size_t(sqlite3_column_bytes(q, 0)));
    sqlite3_finalize(q);
    std::sort(out.begin(), out.end());
    return out;
  }
  // SQLite's own check: every index entry where the collation puts it.
  std::string integrity() {
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &q, nullptr), SQLITE_OK);
    std::string out;
    while (sqlite3_step(q) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    sqlite3_finalize(q);
    return out;
  }
  std::string plan(const std::string& where) {
    sqlite3_stmt* q = nullptr;
    std::string sql = std::string("EXPLAIN QUERY PLAN SELECT _row FROM ") + k_ident + " WHERE _compnr = ?1 AND " + where;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
    std::string out;
    while (sqlite3_step(q) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(q, 3)) + std::string(";");
    sqlite3_finalize(q);
    return out;
  }

  sqlite3* db = nullptr;
  nls_tables saved{};
};

std::string part(uint8_t type, uint32_t at, uint16_t size) {
  bool text = false;
  return tvx_key_part_sql(type, at, size, &text);
}

// The narrowing's own expressions of a first key part, text or integer, as
// = and as ranges, are answered through the index.
TEST_F(TvxIndex, KeyedNarrowingSearchesTheIndex) {
  struct {
    std::vector<std::pair<uint8_t, uint16_t>> cols;
    std::string where;
  } cases[] = {
      {{{k_text, 8}}, part(k_text, 0, 8) + " = ?2"},
      {{{k_text, 8}, {k_long, 4}}, part(k_text, 0, 8) + " >= ?2 AND " + part(k_text, 0, 8) + " <= ?3"},
      {{{k_text, 8}, {k_long, 4}}, part(k_text, 0, 8) + " = ?2 AND " + part(k_long, 8, 4) + " > ?3"},
      {{{k_long, 4}, {k_long, 2}}, part(k_long, 0, 4) + " = ?2"},
      {{{k_long, 4}, {k_long, 2}}, "(" + part(k_long, 0, 4) + ", " + part(k_long, 4, 2) + ") = (?2, ?3)"},
      {{{k_long, 2}}, part(k_long, 0, 2) + " < ?2"},
  };
  for (auto& c : cases) {
    exec(std::string("DROP TABLE IF EXISTS ") + k_ident);
    make(dictionary(c.cols));
    EXPECT_NE(plan(c.where).find("USING INDEX t_qaidx100_k1"), std::string::npos) << c.where << ": " << plan(c.where);
  }
}

// No index for a key whose first part the narrowing never pushes down.
TEST_F(TvxIndex, NoIndexWithoutAPushableFirstPart) {
  EXPECT_TRUE(tvx_key_index_sql(k_ident, dictionary({{4, 8}, {k_text, 8}})).empty());
  EXPECT_TRUE(tvx_key_index_sql(k_ident, dictionary({{k_long, 3}})).empty());
  // the leading pushable parts only
  std::string two = tvx_key_index_sql(k_ident, dictionary({{k_text, 4}, {4, 8}, {k_text, 2}}));
  EXPECT_NE(two.find(part(k_text, 0, 4)), std::string::npos);
  EXPECT_EQ(two.find("substr(_key, 13"), std::string::npos) << two;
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

// Rows indexed under one set of weights; the weights change so that 'a'
// and 'A' weigh the same; the check rebuilds the index, and a keyed select
// through the index finds what a scan finds: both rows.
TEST_F(TvxIndex, ChangedWeightsRebuildTheIndex) {
  make(dictionary({{k_text, 4}}));
  std::vector<std::string> codes;
  for (char first : std::string("aAbB"))
    for (int i = 0; i < 40; i++) codes.push_back(std::string(1, first) + char('a' + i % 26) + std::to_string(i % 10) + " ");
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  for (const std::string& c : codes) insert(1, c);
  insert(2, "aa0 ");
  const std::string eq = part(k_text, 0, 4) + " = ?1";
  EXPECT_EQ(keys(eq, "aa0"), std::vector<std::string>{"aa0 "});

  tss_nls.weight[uint8_t('a')] = tss_nls.weight[uint8_t('A')];
  ASSERT_TRUE(tvx_check_weights(db));
  std::vector<std::string> both{"Aa0 ", "aa0 "};
  EXPECT_EQ(keys(eq, "aa0"), both);
  EXPECT_EQ(keys(eq, "aa0", " NOT INDEXED"), both);
  EXPECT_EQ(keys(eq, "Aa0"), both);
  // every row by its own code, through the index as by a scan
  for (const std::string& c : codes) EXPECT_EQ(keys(eq, c), keys(eq, c, " NOT INDEXED")) << c;
  // a range through the index as by a scan
  const std::string range = part(k_text, 0, 4) + " >= ?1";
  EXPECT_EQ(keys(range, "ab"), keys(range, "ab", " NOT INDEXED"));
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
  EXPECT_EQ(keys(eq, "aa0"), std::vector<std::string>{"aa0 "});
  EXPECT_EQ(keys(eq, "Aa0"), std::vector<std::string>{"Aa0 "});
  EXPECT_EQ(integrity(), "ok");
}

}  // namespace
