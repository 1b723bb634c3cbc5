// The planner's table order and the where-tree walks behind it, and the
// retry conditions: cases from tests/plan/*.cases parsed against the
// dictionary kit (customers qacus100, orders qaord100, order lines
// qaord110). "order" cases print, per table, its plan step and last cost,
// then the reports; "retry" cases print the query dump with its retry tree.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_plan.h"
#include "db/lib/qp/qp_planner.h"
#include "db/lib/qp/qp_session.h"
#include "db/lib/qp/qp_retry.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_env.h"
#include "db/lib/qp/tests/case_file.h"
#include "db/lib/qp/tests/plan_fixture.h"
#include "db/lib/qpd/tests/dd_fixture.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

std::string g_out_planner;

// A parsed query that lives until the end of the test.
struct parsed {
  qc_query q{};
  qp_err_state e;
  qp_error_scope errors{[](int32_t, const char* msg) { g_out_planner += "! " + std::string(msg) + "\n"; }};
  std::string text;
  int32_t rc = -1;
  explicit parsed(const std::string& t) : text(t) {
    qp_err_set_current(&e);
    q.heap = mal_heap_create(0, 4096);
    q.text = text.c_str();
    std::string buf = text;
    rc = qc_parse_text(buf.data(), &q);
  }
  ~parsed() {
    qp_free_plan_sets(&q);
    qc_release_sets(&q);
    mal_heap_destroy(q.heap);
    qp_err_set_current(nullptr);
  }
};

qc_table* table_named(qc_query* q, const std::string& alias) {
  for (qc_ctx* c = q->contexts; c; c = c->next)
    for (qc_table* t = c->tables; t; t = t->next)
      if (alias == t->alias) return t;
  return nullptr;
}

// The drivers that serve open views of other queries ("open" lines).
std::vector<std::string> g_open;
bool open_views(const dd_server* d, const qc_query*) {
  for (const auto& n : g_open)
    if (d->name && n == d->name) return true;
  return false;
}

// Lines "depend <alias> <alias> <weight>" before the query enter a
// dependency as the parse would (for reference forms the cases cannot
// write yet); "company <nr>" executes for that company; "open <driver>"
// has that driver serve open views of another query.
std::string order_case(std::string text, uint32_t trace, bool views = false) {
  std::vector<std::string> deps;
  int32_t company = 100;
  g_open.clear();
  while (text.rfind("depend ", 0) == 0 || text.rfind("company ", 0) == 0 || text.rfind("open ", 0) == 0) {
    size_t nl = text.find('\n');
    if (text[0] == 'c') company = atoi(text.c_str() + 8);
    else if (text[0] == 'o') g_open.push_back(text.substr(5, nl - 5));
    else deps.push_back(text.substr(7, nl - 7));
    text = text.substr(nl + 1);
  }
  qp_test_seams().open_views = open_views;
  qp_test_install();
  g_out_planner.clear();
  parsed p(text);
  if (p.rc != 0 || p.e.err_count) return g_out_planner + "parse failed\n";
  for (const auto& d : deps) {
    std::istringstream in(d);
    std::string a, b;
    int32_t w = 0;
    in >> a >> b >> w;
    qc_table *ta = table_named(&p.q, a), *tb = table_named(&p.q, b);
    if (!ta || !tb) return "bad depend line " + d + "\n";
    qp_add_dependency(&p.q, nullptr, ta, tb, w);
  }
  kdm_errno = 0;
  qp_test_seams().trace = [](const char* t) { g_out_planner += t; };
  qp_test_install();
  qp_trace_mask = trace;
  int32_t r = qp_build_matrix(&p.q);
  if (r == 0) r = qp_order_tables(&p.q);
  if (views) {
    qp_trace_mask = trace;
    if (r == 0) r = qp_build_views(&p.q, static_cast<uint16_t>(company));
    qp_test_seams().open_views = nullptr;
    qp_test_install();
    qp_trace_mask = 0;
    qp_test_seams().trace = nullptr;
    qp_test_install();
    return g_out_planner + qp_plan_dump(&p.q) + "result " + std::to_string(r) + "\n";
  }
  qp_test_seams().open_views = nullptr;
  qp_test_install();
  qp_trace_mask = 0;
  qp_test_seams().trace = nullptr;
  qp_test_install();
  std::string o = g_out_planner;
  for (qc_ctx* c = p.q.contexts; c; c = c->next)
    for (qc_table* t = c->tables; t; t = t->next)
      o += std::string(t->alias) + " step " + std::to_string(t->plan_nr) + " cost " + std::to_string(t->cost) +
           ((t->flags & QP_T_ORDERED) ? "" : " unordered") + "\n";
  o += "result " + std::to_string(r) + " kdm_errno " + std::to_string(kdm_errno) + "\n";
  return o;
}

std::string retry_case(const std::string& text, uint32_t trace) {
  g_out_planner.clear();
  qp_test_seams().trace = [](const char* t) { g_out_planner += t; };
  qp_test_install();
  qp_trace_mask = trace;
  parsed p(text);
  qp_trace_mask = 0;
  qp_test_seams().trace = nullptr;
  qp_test_install();
  std::string o = g_out_planner;
  if (p.rc != 0) return o + "parse failed\n";
  if (p.e.err_count) o += "errors " + std::to_string(p.e.err_count) + "\n";
  for (qc_ctx* c = p.q.contexts; c; c = c->next)
    if (c->retry) o += "retry " + qc_dump_cond(&p.q, c->retry->tree) + "\n";
  return o;
}

// The installation gets the two-driver table definitions and the company
// mapping of tests/plan/lib.
class Planner : public PlanFixture {};

TEST_F(Planner, CaseFile) {
  auto cases = read_cases(std::string(TOLVEX_SOURCE_DIR "/db/lib/qp/tests/plan/plan.cases"));
  ASSERT_GT(cases.size(), 3u);
  for (const auto& c : cases) {
    std::string text = c.text;
    uint32_t trace = 0;
    if (text.rfind("trace ", 0) == 0) {
      size_t nl = text.find('\n');
      trace = static_cast<uint32_t>(strtoul(text.c_str() + 6, nullptr, 0));
      text = text.substr(nl + 1);
    }
    std::string got = c.kind == "order" ? order_case(text, trace)
                      : c.kind == "plan" ? order_case(text, trace, true)
                                         : retry_case(text, trace);
    EXPECT_EQ(case_got(c, got), c.expected) << c.file << ":" << c.line << " " << c.name;
  }
  // the cross-dependency report is logged as one text
  EXPECT_TRUE(logged("Table o depends on table c (Refers to)")) << log_text();
}

// Saving a retry point copies the row's ORDER BY values into every leaf
// that compares with them; a second save overwrites the first.
TEST_F(Planner, SavingRetryValues) {
  g_out_planner.clear();
  parsed p("SELECT o.ordno, o.cust FROM qaord100 o ORDER BY o.cust, o.ordno WITH RETRY");
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.e.err_count, 0) << g_out_planner;
  qc_retry* r = p.q.main->retry;
  ASSERT_NE(r, nullptr);
  struct row {
    uint8_t ordno[4];
    char cust[8];
  } first{}, second{};
  al_put_be32(first.ordno, 17);
  memcpy(first.cust, "C1      ", 8);
  al_put_be32(second.ordno, 42);
  memcpy(second.cust, "C22     ", 8);
  auto data = [](void* rw, const qc_item* it) -> const uint8_t* {
    auto* x = static_cast<row*>(rw);
    std::string n = it->name;
    if (n == "o.ordno") return x->ordno;
    if (n == "o.cust") return reinterpret_cast<const uint8_t*>(x->cust);
    return nullptr;
  };
  ASSERT_EQ(qc_set_retry_values(&p.q, r, data, &first), 0);
  EXPECT_EQ(qc_dump_cond(&p.q, r->tree),
            "(AND (OR (AND (= o.cust@0:qaord100.cust 'C1      ') (> o.ordno@0:qaord100.ordno 17)) "
            "(> o.cust@0:qaord100.cust 'C1      ')))");
  g_out_planner.clear();
  qp_test_seams().trace = [](const char* t) { g_out_planner += t; };
  qp_test_install();
  qp_trace_mask = 0x40;
  ASSERT_EQ(qc_set_retry_values(&p.q, r, data, &second), 0);
  qp_trace_mask = 0;
  qp_test_seams().trace = nullptr;
  qp_test_install();
  EXPECT_EQ(qc_dump_cond(&p.q, r->tree),
            "(AND (OR (AND (= o.cust@0:qaord100.cust 'C22     ') (> o.ordno@0:qaord100.ordno 42)) "
            "(> o.cust@0:qaord100.cust 'C22     ')))");
  EXPECT_NE(g_out_planner.find("Set retry value for vcol qaord100.ordno: 42"), std::string::npos) << g_out_planner;
  // one record per item, shared by the leaves that use it
  int32_t n = 0;
  for (qc_retry_value* v = r->values; v; v = v->next) n++;
  EXPECT_EQ(n, 2);
}

// The planner's marks go with a reset: the tables lose the ordered, placed
// and taken flags and the conditions their taken marks; other flags stay.
TEST_F(Planner, ResetPlanClearsPlannerFlags) {
  g_out_planner.clear();
  parsed p("SELECT o.ordno FROM qaord100 o, qacus100 c WHERE c.code = o.cust "
           "AND EXISTS (SELECT l.line FROM qaord110 l WHERE l.order = o.ordno)");
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.e.err_count, 0) << g_out_planner;
  ASSERT_EQ(qp_build_matrix(&p.q), 0);
  ASSERT_EQ(qp_order_tables(&p.q), 0);
  for (qc_ctx* c = p.q.contexts; c; c = c->next)
    for (qc_table* t = c->tables; t; t = t->next) {
      EXPECT_TRUE(t->flags & QP_T_ORDERED) << t->alias;
      t->flags |= QP_T_PLACED | QP_T_TAKEN;
    }
  p.q.main->where->taken = 1;
  p.q.main->where->members->taken = 1;
  qc_reset_plan(&p.q);
  for (qc_ctx* c = p.q.contexts; c; c = c->next)
    for (qc_table* t = c->tables; t; t = t->next) {
      EXPECT_EQ(t->flags & QP_T_PLAN_MASK, 0u) << t->alias;
      EXPECT_TRUE(t->flags & QC_T_SELECTED || t->alias != std::string("o")) << t->alias;
    }
  EXPECT_EQ(p.q.main->where->taken, 0);
  EXPECT_EQ(p.q.main->where->members->taken, 0);
}

// A subquery that refers to an outer table makes its tables depend on it
// (weight 5), and the subquery node is found in the outer list.
TEST_F(Planner, SubqueryDependencyAndLookup) {
  g_out_planner.clear();
  parsed p("SELECT o.ordno FROM qaord100 o WHERE o.total = 1 AND "
           "EXISTS (SELECT c.code FROM qacus100 c WHERE c.code = o.cust)");
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.e.err_count, 0) << g_out_planner;
  ASSERT_EQ(qp_build_matrix(&p.q), 0);
  qc_table* o = table_named(&p.q, "o");
  qc_table* c = table_named(&p.q, "c");
  ASSERT_EQ(qp_table_dependencies(&p.q, o->owner, o), 0);
  qp_matrix* m = p.q.matrix;
  int32_t io = o->plan_nr - 1, ic = c->plan_nr - 1;
  EXPECT_EQ(m->at(ic, io), QP_DEP_SUBQUERY);
  EXPECT_EQ(m->at(io, ic), QP_DEP_JOIN);  // the comparison inside, walked for o
  qc_ctx* sub = p.q.main->next;
  qc_cond* node = qp_find_subquery_node(sub, p.q.main->where);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->code, QP_EXISTS);
  EXPECT_EQ(qp_find_subquery_node(p.q.main, p.q.main->where), nullptr);
}

// Same driver: every table a condition names must have the view's driver.
TEST_F(Planner, SameDriver) {
  g_out_planner.clear();
  parsed p("SELECT o.ordno FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND o.total = 1");
  ASSERT_EQ(p.rc, 0);
  static const int d1 = 1, d2 = 2;
  table_named(&p.q, "o")->driver = &d1;
  table_named(&p.q, "c")->driver = &d2;
  qc_cond* local = p.q.main->where->members;  // the right side's member comes first
  qc_cond* join = local->next;
  EXPECT_EQ(qp_same_driver(join, &d1), 0);
  EXPECT_EQ(qp_same_driver(local, &d1), 1);
  table_named(&p.q, "c")->driver = &d1;
  EXPECT_EQ(qp_same_driver(p.q.main->where, &d1), 1);
}

// The views of an execution are kept while the drivers stay; a company
// whose tables lie on another driver builds them again.
TEST_F(Planner, ViewsKeptUntilADriverChanges) {
  g_out_planner.clear();
  parsed p("SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust");
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(qp_build_matrix(&p.q), 0);
  ASSERT_EQ(qp_order_tables(&p.q), 0);
  ASSERT_EQ(qp_build_views(&p.q, 100), 0);
  db_view* first = qp_query_views(&p.q);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->next_query, nullptr) << "one driver, one view";
  EXPECT_EQ(qp_build_views(&p.q, 100), 1);
  EXPECT_EQ(qp_query_views(&p.q), first);
  ASSERT_EQ(qp_build_views(&p.q, 200), 0);
  ASSERT_NE(qp_query_views(&p.q), nullptr);
  EXPECT_NE(qp_query_views(&p.q)->next_query, nullptr) << "the orders moved to the other driver";
  kdm_errno = 0;
  // the second view reads the first one's rows: it is prepared with its
  // input set; no driver runs here, so its session cannot be had
  db_view* fed = qp_query_views(&p.q)->next_query;
  EXPECT_EQ(qp_prepare_view(&p.q, fed, 1), -1);
  EXPECT_NE(kdm_errno, 215);
  EXPECT_NE(qp_view_output(fed), nullptr);
  EXPECT_FALSE(logged("not available")) << log_text();
  qp_close_views(&p.q);
}

// The walks that cut a view: which members it takes (each once, at least
// one column of a taken table, the others' tables placed before), what it
// receives from earlier views, and what it delivers for the client.
TEST_F(Planner, ViewConditionsInputsAndClientColumns) {
  g_out_planner.clear();
  parsed p("SELECT o.ordno FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND o.total > :t "
           "AND c.name <> o.cust AND c.status = 1");
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.e.err_count, 0) << g_out_planner;
  qc_table* o = table_named(&p.q, "o");
  qc_table* c = table_named(&p.q, "c");
  auto names = [&](const std::vector<qc_cond*>& v) {
    std::string s;
    for (const qc_cond* x : v) s += qc_dump_cond(&p.q, x) + "\n";
    return s;
  };
  auto cols = [](const std::vector<qc_colref*>& v) {
    std::string s;
    for (const qc_colref* r : v) s += std::string(r->column->name) + " ";
    return s;
  };
  // c alone: only its own member; o's columns are not known yet
  const qc_table* only_c[] = {c, nullptr};
  std::vector<qc_cond*> got;
  EXPECT_EQ(qp_view_conditions(p.q.main, only_c, &got), 1);
  EXPECT_EQ(names(got), "(= c.status@0:qacus100.status 1)\n");
  std::vector<qc_colref*> client;
  qp_client_columns(p.q.main, only_c, &client);
  EXPECT_EQ(cols(client), "qacus100.name qacus100.code ") << "the joins wait for o";
  // c placed, o taken next: the joins and o's own member, each once
  c->flags |= QP_T_PLACED;
  const qc_table* only_o[] = {o, nullptr};
  got.clear();
  EXPECT_EQ(qp_view_conditions(p.q.main, only_o, &got), 3);
  EXPECT_EQ(qp_view_conditions(p.q.main, only_o, &got), 0) << "taken members are not taken again";
  got.push_back(nullptr);
  std::vector<qc_colref*> inputs;
  std::vector<qc_hostvar*> hostvars;
  std::vector<qc_ctx*> subqueries;
  qp_view_inputs(got.data(), only_o, &inputs, &hostvars, &subqueries);
  EXPECT_EQ(cols(inputs), "qacus100.name qacus100.code ");
  ASSERT_EQ(hostvars.size(), 1u);
  EXPECT_STREQ(hostvars[0]->var.name, "t");
  EXPECT_TRUE(subqueries.empty());
  client.clear();
  qp_client_columns(p.q.main, only_o, &client);
  EXPECT_EQ(cols(client), "") << "nothing is left to the client";
  qp_clear_taken(p.q.main);
  got.clear();
  EXPECT_EQ(qp_view_conditions(p.q.main, only_c, &got), 1) << "cleared marks";
}

// A column of a table that is not ordered yet costs 8; once it is, the
// other side's search mode decides.
TEST_F(Planner, CostFollowsTheOrder) {
  g_out_planner.clear();
  parsed p("SELECT o.ordno FROM qaord100 o, qacus100 c WHERE c.code = o.cust");
  ASSERT_EQ(p.rc, 0);
  qc_table* o = table_named(&p.q, "o");
  qc_table* c = table_named(&p.q, "c");
  EXPECT_EQ(qp_table_cost(c->owner, c), 8);
  o->flags |= QP_T_ORDERED;
  EXPECT_EQ(qp_table_cost(c->owner, c), 3) << "equal on the unique key";
  parsed none("SELECT o.ordno FROM qaord100 o, qacus100 c");
  EXPECT_EQ(qp_table_cost(none.q.main, table_named(&none.q, "o")), 0) << "no WHERE";
}

// While the query runs in retry mode the walks take the retry tree.
TEST_F(Planner, RetryModeTakesTheRetryTree) {
  g_out_planner.clear();
  parsed p("SELECT o.ordno FROM qaord100 o ORDER BY o.ordno WITH RETRY");
  ASSERT_EQ(p.rc, 0);
  ASSERT_NE(p.q.main->retry, nullptr);
  qc_table* o = table_named(&p.q, "o");
  EXPECT_EQ(qp_block_tree(p.q.main), nullptr);
  EXPECT_EQ(qp_table_cost(p.q.main, o), 0);
  p.q.main->retry->active = true;
  EXPECT_EQ(qp_block_tree(p.q.main), p.q.main->retry->tree);
  EXPECT_EQ(qp_table_cost(p.q.main, o), 6) << "an OR list costs at least 6";
}

}  // namespace
