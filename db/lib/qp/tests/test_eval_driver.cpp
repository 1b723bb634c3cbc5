// The client-evaluation case table (tests/eval/eval.cases) judged on the
// driver's side: each condition case is turned into the client's where
// records, written by the client's condition writer into a view message of
// one table, read back by the driver's reader and judged by tvxdrv against
// a one-row table that holds the case's $-columns. The verdict (true,
// false, error) must be the client's; the client's own reports ("!" and
// ">" lines) are not compared.
//
// Cases that cannot travel in a view message are left out, each with its
// reason (see `untravelled`):
//  - null as a row value: a row of a table holds no null column (a null
//    constant travels as a missing operand, which the driver reads as null);
//  - database views (DBView), host variables and HAVING parts: the client
//    runs database views itself, and these cases' conditions use no column
//    the driver could serve;
//  - the company-number operator (Compnr): the client steps through the
//    companies ("eval" lines), a view reads one company and turns it into
//    a check of the rows' company;
//  - a sub-query whose value is no constant (the company table): only
//    constant or null results travel with the parameters.
// A sub-query's constant value travels as a sub-query run as a view of its
// own: its position in the message, its result among the parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "charsets/tss_locale.h"
#include "db/lib/dbc/tests/codec_util.h"
#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_viewmsg.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/qp/tests/case_file.h"
#include "db/lib/qp/tests/eval_cases.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/os/tests/file_environment.h"
#include "peers/tvxdrv/tvx_int.h"

namespace {

struct Setup_eval_driver : ::testing::Environment {
  void SetUp() override {
    qp_test_seams().trace = [](const char*) {};
    qp_test_install();
    qp_code_init();
    TSSset_iso_locale();
  }
};
TOLVEX_FILE_ENVIRONMENT(Setup_eval_driver);

constexpr const char* k_table = "evalrow";

// The client's records of one case's condition, over one table.
struct client_side {
  std::deque<qc_expr> exprs;
  std::deque<qc_cond> conds;
  std::deque<qc_colref> refs;
  std::deque<dd_column> columns;
  std::deque<qc_ctx> subqs;
  std::vector<qc_ctx*> subq_list;
  std::vector<const qp_operand*> subq_values;  // per sub-query, its result
  qc_table table{};
  std::string untravelled;  // why the case cannot travel, or empty
  const std::map<std::string, qp_operand>* row = nullptr;  // the values of the row judged

  qc_expr* expr(int32_t code) {
    exprs.push_back(qc_expr{});
    exprs.back().code = code;
    return &exprs.back();
  }

  qc_expr* operand(const qp_operand& o) {
    switch (o.code) {
      case QP_NOP: return nullptr;
      case QP_STRING: { qc_expr* e = expr(QP_STRING); e->str = o.str; return e; }
      case QP_LONG: { qc_expr* e = expr(QP_LONG); e->lval = o.lval; return e; }
      case QP_DOUBLE: { qc_expr* e = expr(QP_DOUBLE); e->num = o.num; return e; }
      case QP_SET: { qc_expr* e = expr(QP_SET); e->set = static_cast<RDS*>(o.ptr); return e; }
      case QP_C_COL: {
        columns.push_back(dd_column{});
        std::snprintf(columns.back().name, sizeof columns.back().name, "%-8s.%s", k_table, o.col->name + 1);
        refs.push_back(qc_colref{});
        refs.back().table = &table;
        refs.back().column = &columns.back();
        qc_expr* e = expr(QP_C_COL);
        e->ref = &refs.back();
        return e;
      }
      case QP_C_COMPNR_TBL: {
        refs.push_back(qc_colref{});
        refs.back().table = &table;
        qc_expr* e = expr(QP_C_COMPNR_TBL);
        e->ref = &refs.back();
        return e;
      }
      case QP_COMPNR_OPER: {
        qc_expr* e = expr(QP_COMPNR_OPER);
        e->op[0] = operand(static_cast<const qp_compnr_oper*>(o.ptr)->value);
        return e;
      }
      case QP_C_SUBQUERY: {
        auto* inner = static_cast<const qp_operand*>(o.ptr);
        // a sub-query over the row's column: its result for this row
        if (inner->code == QP_C_COL && row)
          if (auto it = row->find(inner->col->name); it != row->end()) inner = &it->second;
        if (inner->code != QP_LONG && inner->code != QP_STRING && inner->code != QP_DOUBLE && inner->code != QP_SET &&
            inner->code != QP_NULL_VALUE)
          return refuse("a sub-query whose value is no constant");
        subqs.push_back(qc_ctx{});
        subq_list.insert(subq_list.end() - 1, &subqs.back());
        subq_values.push_back(inner);
        qc_expr* e = expr(QP_C_SUBQUERY);
        e->subq = &subqs.back();
        return e;
      }
      case QP_SUBEXPR: {
        qc_expr* e = expr(QP_SUBEXPR);
        e->node = o.sub->code;
        for (int i = 0; i < 4; i++)
          if (o.sub->op[i]) e->op[i] = operand(*o.sub->op[i]);
        return e;
      }
      case QP_C_COMBINED: {
        qc_expr* e = expr(QP_C_COMBINED);
        qc_expr** at = &e->items;
        for (int32_t i = 0; i < o.comb->count; i++) {
          *at = operand(*o.comb->items[i]);
          if (!*at) return nullptr;
          at = &(*at)->next;
        }
        return e;
      }
      case QP_NULL_VALUE: return nullptr;  // no operand: the driver reads it as null
      case QP_C_DBVIEW: return refuse("a database view, which the client runs");
      case QP_C_HOSTVAR: return refuse("a host variable");
      case QP_C_HAVING: return refuse("a HAVING part");
      default: return refuse("operand kind " + std::to_string(o.code));
    }
  }
  qc_expr* refuse(const std::string& why) {
    if (untravelled.empty()) untravelled = why;
    return nullptr;
  }

  // A where node (a leaf or a list whose members carry the connective).
  qc_cond* cond(const qp_where* w) {
    conds.push_back(qc_cond{});
    qc_cond* c = &conds.back();
    if (w->flags & QP_W_LEAF) {
      if (w->cond->oper == QP_COMPNR) refuse("the company-number operator, which the client steps");
      c->code = w->cond->oper;
      c->left = operand(w->cond->op1);
      c->right = operand(w->cond->op2);
      return c;
    }
    c->code = w->sub && (w->sub->flags & QP_W_OR) ? QP_OR : QP_AND;
    qc_cond** at = &c->members;
    for (const qp_where* m = w->sub; m; m = m->next) {
      *at = cond(m);
      at = &(*at)->next;
    }
    return c;
  }
};

// The one-row table of a row's $-columns: texts as wide as their value
// (at least one byte), longs in four bytes.
struct driver_row {
  tvx_table table;
  std::vector<uint8_t> bytes;
  std::string untravelled;

  explicit driver_row(const std::map<std::string, qp_operand>& values) {
    std::memcpy(table.dd.table, k_table, std::strlen(k_table) + 1);
    uint16_t at = 0;
    for (const auto& [name, v] : values) {
      if (name[0] != '$') continue;
      dbc_dd_column c{};
      c.name = name.substr(1);
      c.offset = at;
      if (v.code == QP_STRING) {
        c.type = 6;
        c.size = uint16_t(std::max<size_t>(1, std::strlen(v.str)));
        bytes.resize(at + c.size, ' ');
        std::memcpy(bytes.data() + at, v.str, std::strlen(v.str));
      } else if (v.code == QP_LONG) {
        c.type = 3;
        c.size = 4;
        bytes.resize(at + 4u);
        for (int i = 0; i < 4; i++) bytes[at + size_t(i)] = uint8_t(uint32_t(v.lval) >> (24 - 8 * i));
      } else {
        untravelled = v.code == QP_NULL_VALUE ? "a null row value" : "a row value of kind " + std::to_string(v.code);
        return;
      }
      c.dept = 1;
      at = uint16_t(at + c.size);
      table.dd.columns.push_back(c);
    }
    bytes.resize(std::max<size_t>(bytes.size(), 1));
    table.row_len = at;
  }
};

// The verdict lines of the expected output (trace and report lines are
// the client's).
std::vector<std::string> verdicts(const std::string& expected) {
  std::vector<std::string> out;
  std::istringstream in(expected);
  for (std::string l; std::getline(in, l);)
    if (l == "true" || l == "false" || l == "error") out.push_back(l);
  return out;
}

const char* word_eval_driver(int32_t r) { return r == 0 ? "true" : r == 1 ? "false" : "error"; }

struct outcome {
  std::string untravelled;           // why the case was left out
  std::vector<std::string> verdicts;
  std::string detail;                // the driver's reasons, for a failure's message
};

outcome judge_on_driver(const query_case& c) {
  outcome res;
  eval_world w;
  eval_world::current = &w;
  std::string text;
  std::vector<std::string> rows;
  std::istringstream in(c.text);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("#", 0) == 0) continue;
    if (l == "row" || l.rfind("row ", 0) == 0) rows.push_back(l);
    else if (l.rfind("eval ", 0) == 0 || l.rfind("rows ", 0) == 0) res.untravelled = "judged more than once per row";
    else if (l.rfind("trace ", 0) != 0) text += l + " ";
  }
  if (!res.untravelled.empty()) return res;
  if (rows.empty()) rows.push_back("row");
  qp_where* tree = w.tree(text);
  if (!tree) {
    res.untravelled = "bad case: " + w.error;
    return res;
  }
  for (const std::string& line : rows) {
    if (!w.read_row(line)) {
      res.untravelled = "bad row: " + w.error;
      return res;
    }
    driver_row dr(w.row);
    if (!dr.untravelled.empty()) {
      res.untravelled = dr.untravelled;
      return res;
    }
    client_side cs;
    cs.subq_list.push_back(nullptr);
    cs.row = &w.row;
    cs.table.name = k_table;
    std::vector<qc_cond*> where;
    const bool spread = !(tree->flags & QP_W_LEAF) && tree->sub && (tree->sub->flags & QP_W_AND);
    if (spread)
      for (const qp_where* m = tree->sub; m; m = m->next) where.push_back(cs.cond(m));
    else
      where.push_back(cs.cond(tree));
    where.push_back(nullptr);
    if (!cs.untravelled.empty()) {
      res.untravelled = cs.untravelled;
      return res;
    }
    qc_table* tables[2] = {&cs.table, nullptr};
    uint16_t company = 100;
    if (auto it = w.row.find("@"); it != w.row.end() && it->second.code == QP_LONG) company = uint16_t(it->second.lval);
    db_view v{};
    v.tables = tables;
    v.where = where.data();
    v.company = company;
    v.flags = QP_V_SELECT;
    v.send_state = DBV_S_STATEMENT;
    std::vector<qp_operand> results;
    for (const qp_operand* r : cs.subq_values) results.push_back(*r);
    dbv_view dv{};
    dv.v = &v;
    dv.subqueries = cs.subq_list.data();
    dv.subq_results = results.data();
    // the statement, then the sub-queries' results, as the client sends them
    static std::string trace;
    trace.clear();
    qp_test_seams().trace = [](const char* t) { trace += t; };
    qp_test_install();
    reader rd(written([&](al_stream* s) { dbv_write_message(&dv, nullptr, s); }));
    qp_test_seams().trace = [](const char*) {};
    qp_test_install();
    // a part the writer cannot write would change what the driver judges
    if (trace.find("Illegal condition") != std::string::npos) res.detail += "[writer: " + trace + "] ";
    dbv_msg m;
    std::string err;
    if (dbv_read_message(rd.s, &m, &err) != 0) {
      // the driver refuses the message: the view fails
      res.verdicts.push_back("error");
      res.detail += "[refused: " + err + "] ";
      continue;
    }
    std::string why;
    int32_t r = tvx_judge_row(&m, &dr.table, dr.bytes.data(), &why);
    res.verdicts.push_back(word_eval_driver(r));
    if (!why.empty()) res.detail += "[" + why + "] ";
  }
  return res;
}

TEST(DriverEvaluation, CaseFileVerdictsAreTheClients) {
  auto cases = read_cases(std::string(TOLVEX_SOURCE_DIR "/db/lib/qp/tests/eval/eval.cases"));
  ASSERT_GT(cases.size(), 20u);
  qp_error_scope errors([](int32_t, const char*) {});
  size_t judged = 0;
  std::string left_out;
  for (const auto& c : cases) {
    if (c.kind != "cond") continue;
    outcome o = judge_on_driver(c);
    if (!o.untravelled.empty()) {
      left_out += c.name + " (" + o.untravelled + ")\n";
      continue;
    }
    judged++;
    EXPECT_EQ(o.verdicts, verdicts(c.expected)) << c.file << ":" << c.line << " " << c.name << " " << o.detail;
    EXPECT_EQ(o.detail.find("[writer: "), std::string::npos) << c.file << ":" << c.line << " " << c.name << " " << o.detail;
  }
  // Most cases travel; the rest are the kinds named at the head of the file.
  EXPECT_GE(judged, 50u) << left_out;
  std::printf("left out:\n%s", left_out.c_str());
}

}  // namespace
