// The SQL built-ins of a process against tvxdrv, as a driver library (D)
// and on a pipe (P): parse, bind, execute and fetch into the program's
// variables, the ends of the rows, parse errors shown and silent, the
// refused over-long text, retry queries around a commit and a jump back,
// the fatal binds, and the queries a process leaves open at its end.
#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>

#include "dbfun/db_proc.h"
#include "builtins/bi_builtins.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/tests/tvxdrv_kit.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_sql.h"
#include "dbfun/sql_fun.h"
#include "dbfun/tests/bind_fixture.h"
#include "dbfun/tests/tvx_process.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_role.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_handle.h"
#include "logic/mir/mir/mr_stack.h"

namespace {

struct row_in {
  const char* code;
  int32_t nr;
  double rate;
};
constexpr row_in k_rows[] = {{"A1", 5, 1.25}, {"B2", 6, 2.75}, {"C3", 7, -3.5}, {"D4", 8, 0}};

class SqlBuiltins : public TvxProcess {
 protected:
  void SetUp() override {
    TvxProcess::SetUp();
    if (HasFatalFailure()) return;
    sql_fun_install();
    bypass_ = declare(SYMF_LONG, "error.bypass");
    e_var_ = declare(SYMF_LONG, "e");
    p_->predef_slots[0] = e_var_;
  }
  void TearDown() override {
    TvxProcess::TearDown();
    for (int32_t c : {1, 3, 5, 6, 7, 9}) sql_init_func(c, nullptr);
  }
  // Its queries are closed first.
  void process_ended(process_record* p) override { db_process_ended(p); }
  void insert_rows() {
    for (const row_in& r : k_rows) {
      symbol* c = var("qkrow100.code");
      std::memset(c->value.s, ' ', 8);
      std::memcpy(c->value.s, r.code, std::strlen(r.code));
      put_ival(var("qkrow100.nr"), r.nr);
      put_dval(var("qkrow100.rate"), r.rate);
      db_call(e_, 22, 0);
      ASSERT_EQ(kdm_errno, 0) << r.code;
    }
    ASSERT_EQ(db_trans_op(1, 0), 0);
  }
  int32_t sql(const char* name, std::initializer_list<symbol*> argv) { return call(sql_builtins, name, a_, argv); }
  int32_t parse(const std::string& text, int silent = -1) {
    return silent < 0 ? sql("sql.parse", {a_.text(text)}) : sql("sql.parse", {a_.text(text), a_.number(silent)});
  }
  int32_t e() const { return e_var_->value.l; }
  std::string code() {
    std::string c(var("qkrow100.code")->value.s, 8);
    return c.erase(c.find_last_not_of(' ') + 1);
  }
  // Fetches to the end: the codes, and the result of the fetch that ended.
  std::vector<std::string> codes(int32_t h, int32_t* end, int max = 20) {
    std::vector<std::string> got;
    for (int i = 0; i < max; i++) {
      int32_t r = sql("sql.fetch", {a_.number(h)});
      if (r != 0) {
        *end = r;
        return got;
      }
      got.push_back(code());
    }
    *end = 0;
    return got;
  }
  // What a built-in shows on the display (standard error without a link).
  template <class F>
  std::string shown(F&& f) {
    testing::internal::CaptureStderr();
    try {
      f();
    } catch (...) {
      testing::internal::GetCapturedStderr();
      throw;
    }
    return testing::internal::GetCapturedStderr();
  }

  args a_;
  symbol* bypass_ = nullptr;
  symbol* e_var_ = nullptr;
};

using strings = std::vector<std::string>;

TEST_P(SqlBuiltins, SelectBindsHostVariablesAndFetchesIntoColumnVariables) {
  insert_rows();
  symbol* low = declare(SYMF_LONG, "low");
  low->value.l = 5;
  int32_t h = parse("SELECT r.code, r.nr FROM qkrow100 r WHERE r.nr > :low ORDER BY r.code");
  ASSERT_NE(h, 0) << log_text();
  EXPECT_EQ(e(), 0);
  EXPECT_EQ(sql("sql.exec", {a_.number(h)}), 0) << log_text();
  int32_t end = 0;
  EXPECT_EQ(codes(h, &end, 1), strings{"B2"});
  EXPECT_EQ(get_ival(var("qkrow100.nr")), 6);
  EXPECT_EQ(codes(h, &end), (strings{"C3", "D4"}));
  EXPECT_EQ(end, 110);
  EXPECT_EQ(e(), 0);
  // An explicit bind takes the place of the program's variable.
  symbol* high = a_.number(7);
  EXPECT_EQ(sql("sql.where.bind", {a_.number(h), a_.text("low"), high}), 0);
  EXPECT_EQ(sql("sql.exec", {a_.number(h)}), 0);
  EXPECT_EQ(codes(h, &end), strings{"D4"});
  high->value.l = 100;
  EXPECT_EQ(sql("sql.where.bind", {a_.number(h), a_.text("low"), high}), 0);
  EXPECT_EQ(sql("sql.exec", {a_.number(h)}), 0);
  EXPECT_EQ(codes(h, &end), strings{});
  EXPECT_EQ(end, 111) << "no row at all";
  EXPECT_EQ(e(), 0);
  EXPECT_EQ(sql("sql.close", {a_.number(h)}), 0);
  // The handle is gone with its query.
  EXPECT_EQ(sql("sql.exec", {a_.number(h)}), -1);
  EXPECT_EQ(handle_lookup(HANDLE_QUERY, h), nullptr);
  EXPECT_TRUE(g_fatals.empty());
}

TEST_P(SqlBuiltins, SelectItemsIntoProgramVariablesOfEachType) {
  insert_rows();
  symbol* n = declare(SYMF_LONG, "n");
  symbol* d = declare(SYMF_DOUBLE, "d");
  symbol* rl = declare(SYMF_LONG, "rl");
  args b;
  symbol* s = b.text(std::string(8, ' '), "s");
  int32_t h = parse("SELECT r.nr:n, r.rate:d, r.rate:rl, r.code:s FROM qkrow100 r WHERE r.code >= 'B2' ORDER BY r.code");
  ASSERT_NE(h, 0) << log_text();
  // "s" is no variable of the program: it is bound by the built-in.
  EXPECT_EQ(sql("sql.select.bind", {a_.number(h), a_.text("s"), s}), 0);
  ASSERT_EQ(sql("sql.exec", {a_.number(h)}), 0) << log_text();
  struct want {
    int32_t n;
    double d;
    int32_t rl;
    const char* s;
  } rows[] = {{6, 2.75, 2, "B2"}, {7, -3.5, -3, "C3"}};
  for (const want& w : rows) {
    ASSERT_EQ(sql("sql.fetch", {a_.number(h)}), 0) << log_text();
    EXPECT_EQ(n->value.l, w.n);
    EXPECT_DOUBLE_EQ(d->value.d, w.d);
    EXPECT_EQ(rl->value.l, w.rl) << "a float into a long is truncated";
    EXPECT_EQ(std::string(s->value.s, 2), w.s);
  }
  EXPECT_TRUE(g_fatals.empty());
}

// Fetched column data into variables by column type, as the engine hands it.
TEST_P(SqlBuiltins, FetchedValuesByColumnType) {
  symbol* l = declare(SYMF_LONG, "l");
  symbol* d = declare(SYMF_DOUBLE, "dd");
  struct tcase {
    int32_t type;
    std::vector<uint8_t> bytes;
    symbol* into;
    double want;
  } cases[] = {
      {1, {0xFF}, l, 255},
      {11, {0x07}, l, 7},
      {2, {0xFF, 0xFE}, l, -2},
      {3, {0x00, 0x01, 0x00, 0x00}, l, 65536},
      {12, {0xFF, 0xFF, 0xFF, 0xFF}, l, -1},
      {5, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, d, 1.5},       // little-endian double
      {4, {0xD7, 0xA3, 0x70, 0x3F}, d, 0.94},             // float 0.94f, rounded to 2 digits
      {4, {0x00, 0x00, 0x20, 0x40}, l, 2},                // 2.5 into a long
  };
  sql_put_info info{1, 1, 2};
  for (const tcase& c : cases) {
    mir_sql_put_extvar(c.into, c.bytes.data(), c.type, int32_t(c.bytes.size()), &info);
    double got = c.into == l ? l->value.l : d->value.d;
    EXPECT_DOUBLE_EQ(got, c.want) << "type " << c.type;
  }
  // A long array takes the fetch's element count; a text array its share each.
  symbol* vals = var("qkrow100.vals");
  uint8_t three[12] = {0, 0, 0, 1, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFD};
  sql_put_info arr{3, 3, 0};
  mir_sql_put_extvar(vals, three, 3, 12, &arr);
  EXPECT_EQ(vals->value.lp[0], 1);
  EXPECT_EQ(vals->value.lp[2], -3);
  symbol* names = var("qkrow100.names");
  sql_put_info two{2, 2, 0};
  mir_sql_put_extvar(names, "ab  cdef", 6, 8, &two);
  EXPECT_EQ(std::string(names->value.s, 8), "ab  cdef");
  // A whole record goes into the record variable and its columns.
  std::vector<uint8_t> rec(e_->rec, e_->rec + e_->table->int_len);
  std::memcpy(rec.data() + column(e_, "qkrow100.code").offset, "ZZ9     ", 8);
  mir_sql_put_extvar(var("rcd.tqkrow100"), rec.data(), 0, int32_t(rec.size()), &info);
  EXPECT_EQ(code(), "ZZ9");
  EXPECT_TRUE(g_fatals.empty());
  EXPECT_THROW(mir_sql_put_extvar(l, "x", 13, 1, &info), cpu_jump);
  ASSERT_EQ(g_fatals.size(), 1u);
  EXPECT_EQ(g_fatals[0], "Illegal type 13 in mir_sql_put_extvar");
}

// The engine's names for variables: plain variables, table columns (the
// binding made on demand), a table's record, and the names that fail.
TEST_P(SqlBuiltins, VariablesTheEngineAsksForByName) {
  symbol* low = declare(SYMF_LONG, "low");
  struct ncase {
    const char* name;
    uint8_t kind;
    const char* want;   // the symbol's name, or null
    uint8_t kind_after;
    const char* shown;  // on the display, or null
  } cases[] = {
      {"low", 3, "low", 3, nullptr},
      {"low", 1, "low", 1, nullptr},
      {"qkrow100.nr", 1, "qkrow100.nr", 1, nullptr},
      {"qkrow100", 2, "rcd.tqkrow100", 6, nullptr},
      {"nosuch", 3, nullptr, 3, "Undefined symbol nosuch (type 3) used in query"},
      {"nosuch", 1, nullptr, 1, nullptr},  // no "." to name a table: the run-time log only
      {"qkzzz100.code", 1, nullptr, 1, "Undefined table qkzzz100 used"},
      {"low", 9, nullptr, 9, nullptr},
  };
  for (const ncase& c : cases) {
    uint8_t kind = c.kind;
    void* got = nullptr;
    std::string out = shown([&] { got = mir_sql_var(c.name, &kind, nullptr, nullptr, 0); });
    auto* s = static_cast<symbol*>(got);
    if (c.want) {
      ASSERT_NE(s, nullptr) << c.name;
      EXPECT_STREQ(s->name, c.want) << c.name;
    } else {
      EXPECT_EQ(s, nullptr) << c.name;
    }
    EXPECT_EQ(kind, c.kind_after) << c.name;
    if (c.shown) { EXPECT_NE(out.find(c.shown), std::string::npos) << c.name << ": " << out; }
  }
  EXPECT_EQ(mir_sql_var("low", nullptr, nullptr, nullptr, 0), nullptr);
  // Values for the engine: numbers and texts; an array is refused.
  sql_value v{};
  int32_t type = 0, size = 0;
  low->value.l = 42;
  ASSERT_EQ(mir_sql_get_extvar(low, &v, &type, &size), 0);
  EXPECT_EQ(v.l, 42);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(size, 4);
  args b;
  symbol* t = b.text("abc");
  ASSERT_EQ(mir_sql_get_extvar(t, &v, &type, &size), 0);
  EXPECT_EQ(std::string(v.s, size_t(size)), "abc");
  EXPECT_EQ(type, 6);
  std::string out = shown([&] { EXPECT_EQ(mir_sql_get_extvar(var("qkrow100.vals"), &v, &type, &size), -1); });
  EXPECT_NE(out.find("not (yet) implemented"), std::string::npos) << out;
}

// A row selected FOR UPDATE keeps a copy under a delayed-lock id, which
// goes into the row's hidden header; the row data stay as they are.
TEST_P(SqlBuiltins, ForUpdateStoresTheRowUnderADelayedLockId) {
  insert_rows();
  ASSERT_EQ(ensure_db_session(p_), 0);
  sql_for_update_rec rec{e_->table, db_of(p_)->transaction->id, nullptr, 0};
  std::vector<uint8_t> row(e_->rec, e_->rec + e_->table->int_len);
  std::vector<uint8_t> data(row.begin(), row.begin() + e_->table->real_len);
  int32_t id = mir_sql_for_update(&rec, row.data(), 0);
  ASSERT_GT(id, 0) << rec.error << log_text();
  EXPECT_NE(rec.cursor, nullptr) << "opened on first use";
  const uint8_t* h = row.data() + e_->table->real_len;
  EXPECT_EQ(int32_t(uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3]), id);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), row.begin()));
  // The same row again gives the same id.
  EXPECT_EQ(mir_sql_for_update(&rec, row.data(), 0), id);
  EXPECT_EQ(mir_sql_for_update(nullptr, row.data(), 0), -1);
  kdm_close(rec.cursor);
}

TEST_P(SqlBuiltins, ParseErrorsShownOrSilentAndTheOverlongTextRefused) {
  int32_t open = sql_open_count();
  // Silent: nothing shown, nothing judged, the number in "e".
  std::string out = shown([&] { EXPECT_EQ(parse("SELEC r.code FROM qkrow100 r", 1), 0); });
  EXPECT_EQ(out, "");
  int32_t syntax = e();
  EXPECT_GE(syntax, 301);
  EXPECT_TRUE(g_fatals.empty());
  // Shown, and the handler ends the process.
  out = shown([&] { EXPECT_THROW(parse("SELEC r.code FROM qkrow100 r"), cpu_jump); });
  EXPECT_NE(out.find("errors during scanning/parsing"), std::string::npos) << out;
  ASSERT_EQ(g_fatals.size(), 1u);
  EXPECT_NE(g_fatals[0].find("Error " + std::to_string(syntax) + " "), std::string::npos) << g_fatals[0];
  EXPECT_NE(g_fatals[0].find("on sql statement"), std::string::npos) << g_fatals[0];
  g_fatals.clear();

  // A query of 8191 bytes parses; a longer one is refused whole, though
  // its first 8191 bytes would parse (and select every row). Trailing
  // blanks of a padded buffer do not count.
  std::string head = "SELECT r.code FROM qkrow100";
  std::string fits = head + std::string(SQL_MAX_TEXT - head.size() - 1, ' ') + "r";
  ASSERT_EQ(fits.size(), size_t(SQL_MAX_TEXT));
  int32_t h = parse(fits + std::string(100, ' '));
  EXPECT_NE(h, 0) << log_text();
  EXPECT_EQ(sql("sql.close", {a_.number(h)}), 0);
  out = shown([&] { EXPECT_EQ(parse(fits + " WHERE r.code = 'A1'", 1), 0); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(e(), 301);
  bypass_->value.l = 1;  // the program handles it: shown neither
  out = shown([&] { EXPECT_EQ(parse(fits + " WHERE r.code = 'A1'"), 0); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(e(), 301);
  bypass_->value.l = 0;
  out = shown([&] { EXPECT_THROW(parse(fits + "x"), cpu_jump); });
  EXPECT_NE(out.find("Query text too long, max. 8191"), std::string::npos) << out;
  EXPECT_EQ(sql_open_count(), open);
}

TEST_P(SqlBuiltins, BindsOfUnsupportedVariablesEndTheProcess) {
  int32_t h = parse("SELECT r.code FROM qkrow100 r WHERE r.nr = :x");
  ASSERT_NE(h, 0);
  EXPECT_THROW(sql("sql.where.bind", {a_.number(h), a_.text("x"), var("qkrow100.vals")}), cpu_jump);
  ASSERT_EQ(g_fatals.size(), 1u);
  EXPECT_EQ(g_fatals[0], "Array not implemented");
  symbol* odd = a_.number(0);
  odd->flags = SYMF_POINTER;
  odd->name = "odd";
  EXPECT_THROW(sql("sql.select.bind", {a_.number(h), a_.text("x"), odd}), cpu_jump);
  ASSERT_EQ(g_fatals.size(), 2u);
  EXPECT_EQ(g_fatals[1], "Unimplemented type 010 for 'x'");
  // An unknown handle is refused by the engine, not fatal.
  EXPECT_EQ(sql("sql.where.bind", {a_.number(12345), a_.text("x"), a_.number(1)}), -1);
  EXPECT_EQ(sql("sql.exec", {a_.number(12345)}), -1);
}

TEST_P(SqlBuiltins, AFetchBeforeExecutionIsShownAndAnUnknownHandleRefused) {
  int32_t h = parse("SELECT r.code FROM qkrow100 r");
  ASSERT_NE(h, 0);
  std::string out = shown([&] { EXPECT_LT(sql("sql.fetch", {a_.number(h)}), 0); });
  EXPECT_NE(out.find("Query should be in Exec Status or Eval Status"), std::string::npos) << out;
  bypass_->value.l = 1;
  out = shown([&] { EXPECT_LT(sql("sql.fetch", {a_.number(h)}), 0); });
  EXPECT_EQ(out, "") << "error.bypass: the program handles it";
  bypass_->value.l = 0;
  args b;
  symbol* err = b.number(-1);
  symbol* msg = b.text(std::string(80, ' '));
  EXPECT_EQ(sql("sql.error", {a_.number(h), err, msg}), 0);
  EXPECT_EQ(err->value.l, 0);
  out = shown([&] { EXPECT_EQ(sql("sql.error", {a_.number(4711), err, msg}), -1); });
  EXPECT_NE(out.find("Undefined SqlId"), std::string::npos) << out;
  EXPECT_TRUE(g_fatals.empty());
}

// A retry point of key 1 of the process that stays valid: its frame is the
// top one. A jump back is its count going up.
struct fake_retry_point {
  std::vector<adres_frame> frames = std::vector<adres_frame>(2);
  retry_point r{};
  explicit fake_retry_point(process_record* p) {
    cpu.adr_top = &frames[1];
    r.key = 1;
    r.frame_top = &frames[0];
    std::memcpy(r.frame_copy, &frames[0], sizeof(adres_frame));
    p->retry_points = &r;
  }
};

TEST_P(SqlBuiltins, RetryQueriesOutsideAndInsideARetryPoint) {
  insert_rows();
  const char* text = "SELECT r.code FROM qkrow100 r ORDER BY r.code WITH RETRY";
  int32_t h = parse(text);
  ASSERT_NE(h, 0);
  int32_t end = 0;
  // No retry point: said, and executed all the same.
  std::string out = shown([&] { EXPECT_EQ(sql("sql.exec", {a_.number(h)}), 0); });
  EXPECT_NE(out.find("sql_exec: No RetryPoint specified"), std::string::npos) << out;
  EXPECT_EQ(codes(h, &end, 1), strings{"A1"});
  EXPECT_EQ(sql("sql.close", {a_.number(h)}), 0);

  fake_retry_point point(p_);
  h = parse(text);
  ASSERT_NE(h, 0);
  ASSERT_EQ(sql("sql.exec", {a_.number(h)}), 0) << log_text();
  EXPECT_EQ(codes(h, &end, 2), (strings{"A1", "B2"}));
  // The commit saves the current row as the query's retry point.
  ASSERT_EQ(db_trans_op(1, 0), 0);
  EXPECT_EQ(sql_find_query(static_cast<SqlId*>(handle_lookup(HANDLE_QUERY, h)))->retry_state, -1);
  EXPECT_EQ(codes(h, &end, 1), strings{"C3"});
  // A jump back: the query goes on after the saved row.
  point.r.count++;
  ASSERT_EQ(sql("sql.exec", {a_.number(h)}), 0) << log_text();
  EXPECT_EQ(codes(h, &end), (strings{"C3", "D4"}));
  EXPECT_EQ(end, 110);
  // A break forgets it: the next execution starts over.
  EXPECT_EQ(sql("sql.break", {a_.number(h)}), 0);
  ASSERT_EQ(sql("sql.exec", {a_.number(h)}), 0);
  EXPECT_EQ(codes(h, &end, 1), strings{"A1"});
  EXPECT_TRUE(g_fatals.empty());
  EXPECT_EQ(sql_commit_retry_points(), 0);
  p_->retry_points = nullptr;
  EXPECT_EQ(sql_commit_retry_points(), -1);
}

TEST_P(SqlBuiltins, TheEndOfAProcessClosesItsQueriesAndTheCallbacksAreThere) {
  int32_t open = sql_open_count();
  int32_t h1 = parse("SELECT r.code FROM qkrow100 r");
  int32_t h2 = parse("SELECT r.nr FROM qkrow100 r ORDER BY r.nr WITH RETRY");
  ASSERT_TRUE(h1 && h2);
  EXPECT_EQ(sql_open_count(), open + 2);
  testing::internal::CaptureStderr();
  db_process_ended(p_);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(sql_open_count(), open);
  EXPECT_EQ(db_of(p_)->sql_queries, nullptr);
  EXPECT_EQ(handle_lookup(HANDLE_QUERY, h1), nullptr);
  // Every slot but 8 holds the run time's function.
  for (int32_t c : {1, 3, 5, 6, 7, 9}) {
    sql_func f = sql_init_func(c, nullptr);
    EXPECT_NE(f, nullptr) << c;
    sql_init_func(c, f);
  }
  EXPECT_EQ(sql_init_func(8, nullptr), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SqlBuiltins, ::testing::Values(driver_case{"tesk_tvd"}, driver_case{"tesk_tvp"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A user whose role may not read the table gets 208 from the driver.
class SqlNoRead : public SqlBuiltins {
 protected:
  void logon() override {
    std::filesystem::create_directories(root() + "/lib/roles/db/G");
    std::ofstream(root() + "/lib/roles/db/G/GUEST") << "GUEST\nqkrow100:*:-\n";
    static char roles[] = "GUEST";
    saved_type_ = al_settings.usertype;
    saved_roles_ = al_settings.roles;
    al_settings.usertype = 'N';
    al_settings.roles = roles;
    roles_reset();
    ASSERT_EQ(kdm_logon("tst"), 0) << log_text();
  }
  bool create_table() override { return false; }
  void TearDown() override {
    SqlBuiltins::TearDown();
    al_settings.usertype = saved_type_;
    al_settings.roles = saved_roles_;
    roles_reset();
  }
  char saved_type_ = 0;
  char* saved_roles_ = nullptr;
};

TEST_P(SqlNoRead, ASelectWithoutReadPermissionGets208) {
  int32_t h = parse("SELECT r.code FROM qkrow100 r");
  ASSERT_NE(h, 0);
  bypass_->value.l = 1;
  int32_t r = sql("sql.exec", {a_.number(h)});
  if (r == 0) r = sql("sql.fetch", {a_.number(h)});
  EXPECT_LT(r, 0);
  EXPECT_EQ(e(), 208) << log_text();
  args b;
  symbol* err = b.number(-1);
  symbol* msg = b.text(std::string(80, ' '));
  EXPECT_EQ(sql("sql.error", {a_.number(h), err, msg}), 0);
  EXPECT_EQ(err->value.l, 208);
  EXPECT_EQ(std::string(msg->value.s, 45), "No permission for R on qkrow100 (company 100)");
  bypass_->value.l = 0;
}

INSTANTIATE_TEST_SUITE_P(Drivers, SqlNoRead, ::testing::Values(driver_case{"tesk_tvd"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
