// The client views of a query: the depth-first walk over each block's
// client steps, the rows it draws from the database views, the conditions
// it judges with the shared evaluator, the block's result set, and the
// subquery values it hands to the evaluator.
#include "db/lib/qp/qp_client.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_compnr.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_eval.h"
#include "db/lib/qp/qp_session.h"
#include "db/lib/qp/qp_viewmsg.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"

namespace {

// The bit of the trace mask that makes spread_companies print the companies it worked out.
constexpr uint32_t TRACE_CONDITIONS = 0x10;
constexpr uint32_t STACK_MAX = 0xFFFF;  // a 16-bit count of entries
// Read when the views are built, so a query that is already built keeps the capacity it has.
uint32_t g_stack_start = 0;             // 0: the plan's depth

// A column operand of a converted condition: the evaluator's record first.
struct client_col {
  // Must stay the first member: the evaluator hands back a pointer to this record, and
  // column_value casts it to the whole client_col.
  qp_col_info info;
  qc_colref* ref;
  // Also set for a column whose own name is _compnr; column_value then asks row_company instead of
  // reading an output column.
  bool compnr;  // the company number of the table
};
// A HAVING part: the aggregate and column of the block's result row.
struct client_having {
  // First member for the same reason as in client_col: having_value casts the pointer back to
  // reach e.
  qp_having hav;
  const qc_expr* e;
};

struct client_view;

// Where a value of the client row comes from: an output column of a view.
struct source {
  db_view* v = nullptr;
  // Below zero means the view delivers no such column, and fill_row then makes the result column
  // null, counts excepted.
  int32_t out = -1;
};

// A view of companies spread over drivers: the companies of the current
// driver, handed out one at a time.
struct spread {
  // Filled by dbv_select_companies through the two callbacks set in build; its companies are
  // copied to group for each driver.
  dbv_compnr_spec spec;
  std::vector<uint16_t> group;
  size_t next = 0;
  qc_table* table = nullptr;
};

enum step_kind { STEP_COND, STEP_VIEW, STEP_END };

// One entry of the plan. A condition step uses w, a view step uses v, and sp is present just for a
// view whose companies are handed out one at a time.
struct step {
  step_kind kind;
  qp_where* w = nullptr;
  db_view* v = nullptr;
  std::unique_ptr<spread> sp;
};

struct query_state;

// The running state of one query block: its plan as steps, the position in the walk, and the place
// where its result is collected. The main block and the subqueries use the same type and differ by
// kind.
struct client_view {
  query_state* qs = nullptr;
  qc_ctx* ctx = nullptr;
  const qp_plan_rec* plan = nullptr;
  int32_t kind = 0;
  int32_t state = 1;  // 1 new, 2 ready, 3 running, 4 finished
  std::vector<step> steps;
  // Indexes into steps of the views that now stand on a row, outermost at the bottom. Backtracking
  // pops from here.
  std::vector<int32_t> stack;
  uint32_t capacity = 0;
  uint32_t limit = 0;  // rows of a main SELECT, 0 for no limit
  uint32_t count = 0;  // rows delivered
  size_t pos = 0;
  // True when the walk must go back to the topmost view for another row, false when it goes
  // forward from pos.
  bool resume = false;
  qp_client_result* res = nullptr;
  std::vector<source> sources;  // per output of the result
  // One buffer for several uses: fill_row builds a row here, finish_groups reads groups into it,
  // and a fetch leaves the delivered row in it.
  std::vector<uint8_t> row;     // the client row
  bool grouped = false;
  // Kept apart because run puts the group keys in the set's sort_keys while it collects, and
  // finish_groups has to put these back.
  std::vector<int16_t> order_keys;  // of a set grouped and sorted
  qp_where* having = nullptr;
  bool once = false;   // a subquery that runs once per execution
  bool asked = false;  // ... and has run
  // a subquery's result operand
  qp_operand value{};
  std::vector<uint8_t> value_buf;
  qp_number value_num{};
};

// All that the client keeps for one query between start and close. The converted conditions point
// into it and the evaluator gets it as its context, so its address has to stay fixed; it is held
// by unique_ptr for that.
struct query_state {
  qc_query* q = nullptr;
  int32_t transaction = 0;
  int32_t qid = 0;
  std::unordered_map<const qc_ctx*, std::unique_ptr<client_view>> views;
  // Written by convert when it meets a subquery and read by qp_client_start, so a block's
  // conditions must be converted before the subqueries in them are built.
  std::unordered_map<const qc_ctx*, int32_t> sub_kind;  // by the operator a subquery stands under
  // storage of the converted conditions
  std::deque<qp_operand> operands;
  // These are deques because the conditions hold raw pointers to the elements, and adding at the
  // end of a deque does not move the elements already there. A vector would leave those pointers
  // dangling when it grows.
  std::deque<qp_cond> conds;
  std::deque<qp_where> nodes;
  std::deque<qp_subexpr> subs;
  std::deque<qp_combined> combs;
  std::deque<std::vector<qp_operand*>> lists;
  std::deque<client_col> cols;
  std::deque<client_having> havings;
  std::deque<qp_compnr_oper> specs;
  // The sets made from IN lists, owned here. A set that came ready from the front end is not
  // entered, so it is not freed with these.
  std::vector<RDS*> sets;
  // Set just around the evaluation of HAVING; having_value fails when it is null.
  client_view* grouping = nullptr;  // the view whose group row HAVING reads
  ~query_state() {
    for (RDS* s : sets) rds_free(s);
    for (qp_compnr_oper& o : specs)
      if (o.set) rds_free(o.set);
  }
};

// Keyed by the query's address. An entry lives until qp_client_close erases it or a start replaces
// it.
std::unordered_map<const qc_query*, std::unique_ptr<query_state>>& states() {
  static std::unordered_map<const qc_query*, std::unique_ptr<query_state>> map;
  return map;
}

query_state* state_of(const qc_query* q) {
  auto it = states().find(q);
  return it == states().end() ? nullptr : it->second.get();
}

// ---- the evaluator's environment ----

int32_t column_value(void* ctx, const qp_operand* col, qp_operand* out, qp_scratch* s);
int32_t having_value(void* ctx, const qp_operand* part, qp_operand* out, qp_scratch* s);
int32_t hostvar_value(void* ctx, const qp_operand* hv, qp_operand* out, qp_scratch* s);
int32_t subquery_value(void* ctx, const qp_operand* sq, qp_operand* out, qp_scratch* s);
int32_t row_company(void* ctx, const qp_operand* table, int32_t* company);

const qp_eval_ops k_ops = {column_value, having_value, hostvar_value, subquery_value, nullptr, nullptr, row_company};

// The environment goes in before every evaluation: a driver in our own
// process installs its own while it answers.
void enter(query_state* qs) {
  qp_eval_env env{&k_ops, qs, qs->q->heap};
  qp_eval_set_env(&env);
}

// The result is 0 when the condition holds, 1 when it does not, and negative on failure; the
// callers test for exactly these.
int32_t eval(query_state* qs, qp_where* w) {
  enter(qs);
  return qp_eval_tree(w);
}

// The output column of a view that delivers a column (with the function
// asked for, else any function of that column).
int32_t view_out(const db_view* v, const qc_colref* r, uint8_t fn) {
  // Holds the first output of the column under another function, as a fallback. Without a column
  // reference there is no fallback: a request for a count must match the function exactly, or the
  // result is -1.
  int32_t any = -1;
  for (uint16_t i = 0; i < v->nout; i++) {
    const qp_outcol& o = v->out[i];
    // Two references are the same column when they are one record or when both table and column
    // agree, since one column can be named in several places of a query.
    bool same = r ? o.ref && (o.ref == r || (o.ref->table == r->table && o.ref->column == r->column)) : !o.ref;
    if (!same) continue;
    if (o.func == fn) return i;
    if (any < 0 && r) any = i;
  }
  return any;
}

bool is_compnr_col(const dd_column* c) {
  if (!c) return false;
  // Only the part after the first dot is compared, so "orders._compnr" and "_compnr" match while
  // "orders.my_compnr" does not.
  const char* dot = std::strchr(c->name, '.');
  return std::strcmp(dot ? dot + 1 : c->name, "_compnr") == 0;
}

// The value of a column of the current row of a view.
int32_t view_value(db_view* v, int32_t i, qp_operand* out, qp_scratch* s) {
  const uint8_t* row = qp_view_current(v);
  RDS* set = qp_view_output(v);
  if (!row || !set || i < 0 || i >= set->nr_cols) {
    QP_ILLEGAL_CONDITION();
    return -1;
  }
  const rds_col& d = set->cols[uint16_t(i)];
  // A state of zero counts as a value; a state that is set but lacks the value bit gives a null
  // operand, without touching the row bytes.
  if (d.state && !(d.state & RDS_VALUE)) {
    out->code = QP_NULL_VALUE;
    out->ptr = nullptr;
    return 0;
  }
  const qp_outcol& o = v->out[i];
  bool number = o.type == 4 || o.type == 5;
  int32_t size = number ? 6 : int32_t(d.width());
  // The buffer has to fit either a number record or the column's full width and one more byte. It
  // comes from the scratch area because the operand may point into it after this function has
  // returned.
  void* buf = qp_scratch_alloc(s, std::max<size_t>(sizeof(qp_number), d.width() + 1));
  if (!buf) return -1;
  return kdmcol_to_iqcol(row + d.offset, o.type, size, buf, 0, out, 0);
}

int32_t column_value(void* ctx, const qp_operand* col, qp_operand* out, qp_scratch* s) {
  auto* qs = static_cast<query_state*>(ctx);
  const auto* c = reinterpret_cast<const client_col*>(col->col);
  db_view* v = c->ref && c->ref->table ? static_cast<db_view*>(c->ref->table->view) : nullptr;
  if (!v) {
    QP_ILLEGAL_CONDITION();
    return -1;
  }
  // The company number may not be among the view's outputs, so it is answered from the row or,
  // failing that, from the company the view is reading.
  if (c->compnr) {
    int32_t company = 0;
    qp_operand t{};
    t.ptr = c->ref->table;
    if (row_company(qs, &t, &company) != 0) return -1;
    out->code = QP_LONG;
    out->lval = company;
    return 0;
  }
  int32_t i = view_out(v, c->ref, QP_FN_VALUE);
  int32_t r = view_value(v, i, out, s);
  // The caller is in the middle of evaluating a condition and goes on with it after this returns,
  // so the client's environment has to be in place again.
  enter(qs);
  return r;
}

int32_t row_company(void*, const qp_operand* table, int32_t* company) {
  auto* t = static_cast<const qc_table*>(table->ptr);
  auto* v = t ? static_cast<db_view*>(t->view) : nullptr;
  if (!v) return -1;
  // A company number delivered with the row wins over the view's own setting, as one view can
  // return rows of more than one company. With no such column or no current row, the loop falls
  // through to v->company.
  for (uint16_t i = 0; i < v->nout; i++)
    if (v->out[i].ref && v->out[i].ref->table == t && is_compnr_col(v->out[i].ref->column)) {
      const uint8_t* row = qp_view_current(v);
      RDS* set = qp_view_output(v);
      if (row && set) {
        *company = int32_t(rds_get_long(set, i, row));
        return 0;
      }
    }
  *company = v->company;
  return 0;
}

int32_t hostvar_value(void*, const qp_operand* hv, qp_operand* out, qp_scratch*) {
  // the record of the call interface starts with the evaluator's
  const auto* h = reinterpret_cast<const qc_hostvar*>(hv->hv);
  // Bit 0 of flags tells that a value is bound; spread_companies tests the same bit.
  if (!(h->flags & 1)) {
    sql_error("Host variable '%s' has no value", h->var.name);
    return -1;
  }
  // The type is the one bound now, not one fixed at conversion, so a variable may be bound again
  // with another type between executions.
  out->code = h->kind;
  if (h->kind == QP_STRING) out->str = h->str;
  else if (h->kind == QP_DOUBLE) out->num = h->num;
  else out->lval = h->lval;
  return 0;
}

int32_t result_index(const client_view* cv, const qc_colref* ref, uint8_t fn);

int32_t having_value(void* ctx, const qp_operand* part, qp_operand* out, qp_scratch* s) {
  auto* qs = static_cast<query_state*>(ctx);
  client_view* cv = qs->grouping;
  const auto* h = reinterpret_cast<const client_having*>(part->hav);
  // HAVING reads the group in cv->row, so it can be answered only while finish_groups is holding a
  // group there.
  if (!cv || !cv->res || !cv->res->set) {
    QP_ILLEGAL_CONDITION();
    return -1;
  }
  const qc_expr* e = h->e;
  int32_t agg = e->aggregate;
  uint8_t fn = qp_out_function(agg, e->ref && e->ref->column ? e->ref->column->type : -1);
  // Aggregate 2 is looked up without its column, which makes result_index search for an output
  // that has no column reference.
  int32_t i = result_index(cv, agg == 2 ? nullptr : e->ref, fn);
  if (i < 0) {
    QP_ILLEGAL_CONDITION();
    return -1;
  }
  const qp_outcol& o = cv->res->out[i];
  const rds_col& d = cv->res->set->cols[uint16_t(i)];
  bool number = o.type == 4 || o.type == 5;
  void* buf = qp_scratch_alloc(s, std::max<size_t>(sizeof(qp_number), d.width() + 1));
  if (!buf) return -1;
  return kdmcol_to_iqcol(cv->row.data() + d.offset, o.type, number ? 6 : int32_t(d.width()), buf, 0, out, 0);
}

int32_t run_subquery(client_view* cv, qp_operand* out);

int32_t subquery_value(void* ctx, const qp_operand* sq, qp_operand* out, qp_scratch*) {
  auto* qs = static_cast<query_state*>(ctx);
  // Blocks are found by their context, the same pointer that convert stored in the operand.
  auto it = qs->views.find(static_cast<const qc_ctx*>(sq->ptr));
  if (it == qs->views.end()) {
    QP_ILLEGAL_CONDITION();
    return -1;
  }
  int32_t r = run_subquery(it->second.get(), out);
  // Running the subquery may have put another environment in place, and the outer condition is
  // still being evaluated.
  enter(qs);
  return r;
}

// ---- converting the front end's conditions ----

qp_operand* convert(query_state* qs, const qc_expr* e, int32_t oper);

// The operand belongs to the query state and lives as long as it does; callers may keep the
// pointer or copy the operand out.
qp_operand* new_operand(query_state* qs, int32_t code) {
  qs->operands.push_back(qp_operand{});
  qp_operand* o = &qs->operands.back();
  o->code = code;
  return o;
}

// Turns one front-end expression into an evaluator operand, recursing into its parts. oper is the
// operator of the enclosing condition and is passed down unchanged, because a subquery deep inside
// an expression is classified by it.
qp_operand* convert(query_state* qs, const qc_expr* e, int32_t oper) {
  // An absent side becomes a null value, so operators with one operand still get two operands.
  if (!e) return new_operand(qs, QP_NULL_VALUE);
  qp_operand* o = new_operand(qs, e->code);
  switch (e->code) {
    case QP_STRING:
      o->str = const_cast<char*>(e->str ? e->str : "");
      return o;
    case QP_LONG:
    case QP_ENUM:
      o->code = QP_LONG;
      o->lval = e->lval;
      return o;
    case QP_DOUBLE:
      o->num = e->num;
      return o;
    case QP_SET:
      o->ptr = e->set;
      return o;
    case QP_C_COL:
    case QP_C_COMPNR_TBL: {
      // Leaving the switch by break leads to the error at the end, which reports the condition and
      // yields a null value.
      if (!e->ref) break;
      qs->cols.push_back(client_col{});
      client_col* c = &qs->cols.back();
      c->info.name = e->ref->column ? e->ref->column->name : "";
      c->ref = e->ref;
      c->compnr = e->code == QP_C_COMPNR_TBL || is_compnr_col(e->ref->column);
      // Both kinds of column become QP_C_COL and are answered by column_value; the compnr flag
      // keeps them apart.
      o->code = QP_C_COL;
      o->col = &c->info;
      return o;
    }
    case QP_C_HAVING: {
      qs->havings.push_back(client_having{qp_having{e->aggregate, nullptr}, e});
      o->hav = &qs->havings.back().hav;
      return o;
    }
    case QP_C_HOSTVAR:
      if (!e->hv) break;
      // Points at the variable rather than copying its value: the value is fetched at each
      // evaluation, so a new binding needs no new conversion.
      o->hv = &e->hv->var;
      return o;
    case QP_C_SUBQUERY:
      if (!e->subq) break;
      o->ptr = e->subq;
      // IN and NOT IN need the whole set, EXISTS just a yes or no, and other operators a single
      // value. For "a = (SELECT ...)" the operator is none of those named here, so the block
      // becomes QP_CV_VALUE.
      qs->sub_kind[e->subq] = oper == QP_IN || oper == QP_NOT_IN || oper == QP_COMPNR ? QP_CV_SET
                              : oper == QP_EXISTS || oper == QP_NOT_EXISTS          ? QP_CV_EXISTS
                                                                                     : QP_CV_VALUE;
      return o;
    case QP_COMPNR_OPER: {
      qp_operand* v = convert(qs, e->op[0], oper);
      qs->specs.push_back(qp_compnr_oper{*v, nullptr});
      o->ptr = &qs->specs.back();
      return o;
    }
    case QP_C_COMBINED:
    case QP_C_COMBCOL: {
      // The reference stays good while nested lists are added to the deque. The address of the
      // items is taken after the loop, because growth during it could move them.
      std::vector<qp_operand*>& items = qs->lists.emplace_back();
      for (const qc_expr* i = e->items; i; i = i->next) items.push_back(convert(qs, i, oper));
      qs->combs.push_back(qp_combined{int32_t(items.size()), items.data()});
      o->code = QP_C_COMBINED;
      o->comb = &qs->combs.back();
      return o;
    }
    case QP_SUBEXPR: {
      qs->subs.push_back(qp_subexpr{});
      qp_subexpr* x = &qs->subs.back();
      x->code = e->node;
      x->type = e->type;
      int n = e->node == QP_PAREN ? 1 : e->node == QP_INDEX ? 4 : 2;
      // A missing first or second operand becomes a null value, while a missing third or fourth,
      // which only QP_INDEX looks at here, stays a null pointer.
      for (int i = 0; i < n; i++) x->op[i] = e->op[i] || i < 2 ? convert(qs, e->op[i], oper) : nullptr;
      o->sub = x;
      return o;
    }
    default:
      break;
  }
  QP_ILLEGAL_CONDITION();
  o->code = QP_NULL_VALUE;
  return o;
}

// The constants of an IN list as a set of the left side's kind.
qp_operand* in_list(query_state* qs, const qc_cond* c) {
  // A single subquery is not turned into constants; it goes through convert, which marks it to be
  // run as a set.
  if (c->list->code == QP_C_SUBQUERY && !c->list->next) return convert(qs, c->list, c->code);
  if (c->list->code == QP_SET && c->list->set && !c->list->next) return convert(qs, c->list, c->code);
  // The left side is passed so that the set is built to suit what it will be compared with.
  RDS* set = qp_constant_set(c->list, c->left);
  if (!set) {
    QP_ILLEGAL_CONDITION();
    return new_operand(qs, QP_NULL_VALUE);
  }
  // Entered before use so that the set is freed with the query state.
  qs->sets.push_back(set);
  qp_operand* o = new_operand(qs, QP_SET);
  o->ptr = set;
  return o;
}

// Builds a tree of nodes: AND and OR become a node with its members chained under sub, anything
// else a leaf with a cond. The connective in flags tells how a node joins its siblings. For (a OR
// b) AND c, the top node has two members flagged AND, the first of which has a and b under it,
// flagged OR.
qp_where* convert_cond(query_state* qs, const qc_cond* c, uint8_t connective) {
  qs->nodes.push_back(qp_where{});
  qp_where* w = &qs->nodes.back();
  w->flags = connective;
  if (c->code == QP_AND || c->code == QP_OR) {
    uint8_t inner = c->code == QP_AND ? QP_W_AND : QP_W_OR;
    // Points at the link to fill next, so the members are chained in their given order with no
    // special case for the first.
    qp_where** at = &w->sub;
    for (const qc_cond* m = c->members; m; m = m->next) {
      *at = convert_cond(qs, m, inner);
      at = &(*at)->next;
    }
    return w;
  }
  w->flags |= QP_W_LEAF;
  qs->conds.push_back(qp_cond{});
  qp_cond* x = &qs->conds.back();
  x->oper = c->code;
  x->op1 = *convert(qs, c->left, c->code);
  // The list is used only when there is no right side. With neither, convert gets null and gives a
  // null value; in_list reads the list at once and must not be called without one.
  x->op2 = c->right || !c->list ? *convert(qs, c->right, c->code) : *in_list(qs, c);
  w->cond = x;
  return w;
}

// ---- companies spread over drivers ----

int32_t spread_companies(std::vector<uint16_t>* into, void* arg) {
  // Called through spec.eval with the spread as arg. It gathers the companies from constants and
  // bound host variables, and returns 0, or -1 when a value has the wrong type or cannot be read.
  auto* sp = static_cast<spread*>(arg);
  for (qc_compnr_spec* s = sp->table->compnr; s; s = s->next)
    for (qc_expr* e = s->value; e; e = e->next) {
      // a constant, or the value bound to a host variable
      int32_t kind = e->code, lval = e->lval;
      const char* str = e->str;
      // An unbound host variable keeps its own code as kind, matches neither type below, and ends
      // in the error.
      if (e->code == QP_C_HOSTVAR && e->hv && (e->hv->flags & 1)) {
        kind = e->hv->kind;
        lval = e->hv->lval;
        str = e->hv->str;
      }
      if (kind == QP_LONG) {
        into->push_back(uint16_t(lval));
      } else if (kind == QP_STRING) {
        // One string can name several companies: each return of 1 delivers one and moves str on, 0
        // ends the string and a negative value is a failure.
        int32_t nr = 0, r;
        while ((r = qp_compnr_next(&str, &nr)) == 1) into->push_back(uint16_t(nr));
        if (r < 0) return -1;
      } else {
        sql_error("Unexpected type %d for compnr_oper", kind);
        return -1;
      }
    }
  // a set of companies: sorted, each once
  std::sort(into->begin(), into->end());
  // unique drops only neighbouring equals, so the sort has to come first: 300, 100, 300 becomes
  // 100, 300.
  into->erase(std::unique(into->begin(), into->end()), into->end());
  if (qp_trace_mask & TRACE_CONDITIONS) {
    sql_trace_printf(0, "Evaluated CompnrSet for %s\n", sp->table->dd ? sp->table->dd->name : sp->table->alias);
    for (uint16_t c : *into) sql_trace_printf(0, "  %03u\n", c);
  }
  return 0;
}

const dd_server* spread_driver(uint16_t company, void* arg) {
  auto* sp = static_cast<spread*>(arg);
  const char* name = sp->table->dd->name;
  // The driver is looked up by the physical company that holds the table's data, not by the
  // company asked for. The value 0xFFFF yields no driver.
  uint16_t phys = get_physical_compnr(name, company);
  return phys == 0xFFFF ? nullptr : get_read_driver(name, phys);
}

// The next company of a spread view; 1 when every driver's companies are done.
int32_t next_company(client_view* cv, step& st, bool first) {
  // Moves the view to its next company, first within the current driver's group and then to the
  // next driver's. With groups {100, 200} and {300}, the calls give 100, 200 and 300, and the next
  // one returns 1.
  spread& sp = *st.sp;
  // The increment is done by the test itself, so the empty branch already stands on the next
  // company. On the first call the test is cut short and a group is fetched.
  if (!first && ++sp.next < sp.group.size()) {
  } else {
    int32_t r = dbv_select_companies(st.v, &sp.spec, cv->qs->transaction);
    enter(cv->qs);
    if (r != 0) return r;
    sp.group = sp.spec.companies;
    sp.next = 0;
    if (sp.group.empty()) return 1;
  }
  // row_company falls back on this field, so it has to name the company whose rows are being read.
  st.v->company = sp.group[sp.next];
  st.v->flags |= QP_V_COMPNR;
  // Passes the address of one element of group; group is replaced only when the next driver's
  // companies are fetched.
  qp_view_set_companies(st.v, &sp.group[sp.next], 1);
  // The view had been read to its end for the previous company and must start again for this one.
  dbv_restart(st.v);
  return 0;
}

// ---- the walk ----

// The next row of a view step: a fresh pass when the walk descends to it.
int32_t view_next(client_view* cv, step& st, bool fresh) {
  db_view* v = st.v;
  if (fresh) {
    dbv_restart(v);
    // Hands over the current rows of the views this one depends on. It has to follow the restart
    // and precede the first read.
    if (v->inputs && dbv_add_input_row(v) != 0) return -1;
    if (st.sp) {
      st.sp->spec.state = 2;  // the companies are evaluated again for each pass
      int32_t r = next_company(cv, st, true);
      if (r != 0) return r;
    }
  }
  for (;;) {
    const uint8_t* row = nullptr;
    int32_t r = qp_view_next_row(v, &row);
    enter(cv->qs);
    // A row or a failure goes straight back. The end of the rows is final only for a view without
    // a spread; otherwise it ends one company, and the loop tries the next, skipping companies
    // without rows.
    if (r != 1 || !st.sp) return r;
    r = next_company(cv, st, false);
    if (r != 0) return r;
  }
}

int32_t push(client_view* cv, int32_t pos) {
  if (cv->stack.size() >= cv->capacity) {
    // Growth is by 32 entries and is refused before the limit is passed: from a capacity of 65504
    // the next would be 65536, above 65535, so the query fails.
    if (cv->capacity + 32 > STACK_MAX) {
      sql_error("Stack overflow [QueryId = %d]", cv->qs->qid);
      return -1;
    }
    cv->capacity += 32;
    cv->stack.reserve(cv->capacity);
  }
  cv->stack.push_back(pos);
  return 0;
}

// The next solution of the plan: 0 found, 1 none left, -1 failure.
int32_t advance(client_view* cv) {
  for (;;) {
    // Going back: take the topmost view off the stack and ask it for another row. If it has one,
    // it is pushed again and the walk goes on with the step after it; if not, the loop repeats
    // with the view below. Views further in are then read afresh for the new row.
    if (cv->resume) {
      // With no view left to move, the plan is exhausted. resume stays true, so another call gives
      // the same answer.
      if (cv->stack.empty()) return 1;
      int32_t at = cv->stack.back();
      cv->stack.pop_back();
      int32_t r = view_next(cv, cv->steps[size_t(at)], false);
      if (r < 0) return -1;
      if (r == 1) continue;
      if (push(cv, at) != 0) return -1;
      cv->pos = size_t(at) + 1;
      cv->resume = false;
      continue;
    }
    // build insists on a final end step, and that step returns, so the walk cannot run past the
    // steps in order.
    if (cv->pos >= cv->steps.size()) {
      QP_ILLEGAL_CONDITION();
      return -1;
    }
    step& st = cv->steps[cv->pos];
    switch (st.kind) {
      case STEP_END:
        cv->resume = true;  // the next call looks for the next alternative
        return 0;
      case STEP_VIEW: {
        int32_t r = view_next(cv, st, true);
        if (r < 0) return -1;
        if (r == 1) {
          // A view without a first row was not pushed, so going back reaches the view before it.
          cv->resume = true;
          break;
        }
        if (push(cv, int32_t(cv->pos)) != 0) return -1;
        cv->pos++;
        break;
      }
      case STEP_COND: {
        int32_t r = eval(cv->qs, st.w);
        if (r < 0) return -1;
        // A condition that fails discards the current combination of rows; the nearest view before
        // it has to supply another.
        if (r == 1) cv->resume = true;
        else cv->pos++;
        break;
      }
    }
  }
}

// Puts the walk back at its first step. The collected result, the stack's capacity and the asked
// mark are left as they are.
void reset(client_view* cv) {
  cv->state = 2;
  cv->stack.clear();
  cv->pos = 0;
  cv->resume = false;
}

// The row of the block's result from the current rows of the views.
int32_t fill_row(client_view* cv) {
  RDS* set = cv->res->set;
  std::fill(cv->row.begin(), cv->row.end(), 0);
  for (uint16_t i = 0; i < cv->res->nout; i++) {
    const qp_outcol& o = cv->res->out[i];
    const rds_col& d = set->cols[i];
    uint8_t* dst = cv->row.data() + d.offset;
    // The state belongs to the column of the set, not to the row buffer, so it is set again for
    // every row; otherwise a null from the previous row would carry over.
    set->cols[i].state = RDS_VALUE;
    if (o.func == QP_FN_COUNT || o.func == QP_FN_EXISTS) {
      const source& src = cv->sources[i];
      // A row of plain views adds one to a count. If the view delivers its own count, say 5, that
      // number goes in, and grouping then adds up the parts.
      int64_t n = 1;
      // a COUNT the view delivers counts its rows already
      if (src.v && src.out >= 0 && src.v->out[src.out].func == o.func) {
        const uint8_t* row = qp_view_current(src.v);
        if (row) n = rds_get_long(qp_view_output(src.v), uint16_t(src.out), row);
      }
      rds_put_long(set, i, cv->row.data(), n);
      continue;
    }
    const source& src = cv->sources[i];
    const uint8_t* row = src.v ? qp_view_current(src.v) : nullptr;
    RDS* vs = src.v ? qp_view_output(src.v) : nullptr;
    // An output with no view behind it, or whose view lacks the column, is null; this is not
    // treated as a failure.
    if (!row || !vs || src.out < 0) {
      set->cols[i].state = RDS_NULL;  // no source: nothing to copy
      continue;
    }
    const rds_col& sd = vs->cols[uint16_t(src.out)];
    if (sd.state && !(sd.state & RDS_VALUE)) {
      set->cols[i].state = sd.state;
      continue;
    }
    uint32_t kind = rds_value_kind(d.type), skind = rds_value_kind(sd.type);
    // Bytes are copied as they stand for text and for equal types of equal width. Text is cut to
    // the target or filled with blanks: "abc" in a column of five becomes "abc" and two blanks.
    // Other numbers are converted below.
    if (kind == QP_STRING || (sd.type == d.type && sd.width() == d.width())) {
      uint32_t n = std::min(sd.width(), d.width());
      std::memcpy(dst, row + sd.offset, n);
      if (kind == QP_STRING && n < d.width()) std::memset(dst + n, ' ', d.width() - n);
    } else if (kind == QP_DOUBLE) {
      rds_put_double(set, i, cv->row.data(), skind == QP_DOUBLE ? rds_get_double(vs, uint16_t(src.out), row)
                                                                  : double(rds_get_long(vs, uint16_t(src.out), row)));
    } else {
      rds_put_long(set, i, cv->row.data(), rds_get_long(vs, uint16_t(src.out), row));
    }
  }
  return 0;
}

// Unlike view_out this takes no other function as a substitute: a sum must not be answered with
// the maximum of the same column.
int32_t result_index(const client_view* cv, const qc_colref* ref, uint8_t fn) {
  for (uint16_t i = 0; i < cv->res->nout; i++) {
    const qp_outcol& o = cv->res->out[i];
    bool same = ref ? o.ref && (o.ref == ref || (o.ref->table == ref->table && o.ref->column == ref->column)) : !o.ref;
    if (same && o.func == fn) return i;
  }
  return -1;
}

// Adds a row: by the sort keys into a sorted set, else at its end.
int32_t add_row(RDS* set, const uint8_t* row) {
  // Without an index the row is appended. An indexed set without sort keys gets it at position
  // tot_entry, and with keys the set finds the place itself.
  if (!(set->flags & RDS_INDEX)) return rds_add_row(set, row);
  return set->sort_keys.empty() ? rds_insert_at(set, row, set->tot_entry, 0) : rds_insert_keyed(set, row);
}

// Rebuilds the set from rows.
int32_t refill(RDS* set, const std::vector<std::vector<uint8_t>>& rows) {
  // The rows must be copies held outside the set, since it is emptied first.
  rds_clear(set, 1);
  for (const auto& r : rows)
    if (add_row(set, r.data()) != 0) return -1;
  return 0;
}

// The groups of a grouped result: the count-only empty result, averages,
// HAVING, and the order of a result both grouped and sorted.
int32_t finish_groups(client_view* cv) {
  RDS* set = cv->res->set;
  const qp_client_result* res = cv->res;
  if (set->tot_entry == 0) {
    // A result of nothing but counts over no rows is one row of zeros, as SQL asks for a COUNT
    // without GROUP BY. A group column makes the number of functions smaller than the number of
    // columns, and then no row is made.
    bool counts = !set->group.funcs.empty() && set->group.funcs.size() == set->nr_cols;
    for (auto& [col, fn] : set->group.funcs)
      if (fn != RDS_COUNT) counts = false;
    set->sort_keys = cv->order_keys;
    if (counts) {
      std::fill(cv->row.begin(), cv->row.end(), 0);
      return refill(set, {cv->row});
    }
    return 0;
  }
  // Column numbers counted from 1 and ended by a zero: averages in the first and third outputs
  // give 1, 3, 0.
  std::vector<int16_t> avgs;
  int32_t count_col = 0;
  for (uint16_t i = 0; i < res->nout; i++) {
    if (res->out[i].func == QP_FN_AVG_L || res->out[i].func == QP_FN_AVG_D) avgs.push_back(int16_t(i + 1));
    if (res->out[i].func == QP_FN_COUNT && !count_col) count_col = i + 1;
  }
  avgs.push_back(0);
  std::vector<std::vector<uint8_t>> rows;
  rds_rewind(set);
  while (rds_next_row(set, cv->row.data()) == 0) {
    // Averages need the count of rows in the group and are finished before HAVING, so that the
    // condition judges the average itself. A list of one entry holds just the end mark.
    if (avgs.size() > 1 && count_col && qp_finish_averages(set, avgs.data(), count_col, cv->row.data()) != 0) return -1;
    if (cv->having) {
      cv->qs->grouping = cv;
      int32_t h = eval(cv->qs, cv->having);
      // Cleared on every path, also when the evaluation failed, so a later call cannot read a
      // stale group.
      cv->qs->grouping = nullptr;
      if (h < 0) return -1;
      // A group that fails HAVING is dropped by not being copied to rows.
      if (h == 1) continue;
    }
    rows.push_back(cv->row);
  }
  // The final order has to be in place before the refill, which inserts by the keys the set has
  // then.
  set->sort_keys = cv->order_keys;
  return refill(set, rows);
}

// Runs the view to completion (kinds 1 to 4): 0, 1 (no value) or -1.
int32_t run(client_view* cv) {
  reset(cv);
  cv->state = 3;
  RDS* set = cv->res ? cv->res->set : nullptr;
  if (set) {
    rds_clear(set, 1);
    // While rows come in, the set is ordered by its group keys; the order asked for is restored in
    // finish_groups.
    if (cv->grouped && !set->group.keys.empty()) set->sort_keys = set->group.keys;
  }
  if (cv->kind == QP_CV_EXISTS) {
    // Starts as "none"; the first solution changes it to 1 and ends the walk, so no further rows
    // are read.
    cv->value.code = QP_LONG;
    cv->value.lval = 0;
  }
  bool found = false;
  for (;;) {
    int32_t r = advance(cv);
    if (r < 0) return -1;
    if (r == 1) break;
    if (cv->kind == QP_CV_EXISTS) {
      cv->value.lval = 1;
      break;
    }
    if (!set) {
      QP_ILLEGAL_CONDITION();
      return -1;
    }
    if (cv->kind == QP_CV_VALUE && !cv->grouped) {
      // A second row for a single value is an error at once. A grouped subquery may draw many
      // rows, so its number of results is checked after grouping instead.
      if (found) {
        sql_error("Subquery should return just 1 result");
        return -1;
      }
      found = true;
    }
    fill_row(cv);
    int rc;
    // How a row is kept depends on the kind: a grouped block merges it into its group, a single
    // value replaces what was there, a set takes it as a value, and the main block adds it in
    // order.
    if (cv->grouped) rc = rds_add_group_row(set, cv->row.data(), 0);
    else if (cv->kind == QP_CV_VALUE) rc = refill(set, {cv->row});
    else if (cv->kind == QP_CV_SET) rc = rds_insert_value(set, cv->row.data());
    else rc = add_row(set, cv->row.data());
    if (rc != 0) return -1;
  }
  if (cv->kind == QP_CV_EXISTS) return 0;
  if (cv->kind == QP_CV_VALUE) {
    // No row at all is reported as 1, which subquery_result turns into a null value.
    if (!found && !cv->grouped) return 1;
    // grouped on the client over no rows: the null value, not a count of 0
    if (set->tot_entry == 0) return 1;
    if (finish_groups(cv) != 0) return -1;
    if (set->tot_entry != 1) {
      sql_error("Subquery should return just 1 result");
      return -1;
    }
  } else if (cv->grouped && finish_groups(cv) != 0) {
    return -1;
  }
  // Whoever reads the result next, a fetch or subquery_result, expects to start at its first row.
  rds_rewind(set);
  if (cv->kind == QP_CV_SET) return set->tot_entry ? 0 : 1;
  return 0;
}

// Runs a subquery for its result: VALUE keeps its value in cv->value (a
// null value when it found none). 0, or -1.
int32_t subquery_result(client_view* cv) {
  int32_t r = run(cv);
  reset(cv);  // the next evaluation runs the subquery afresh
  // After a failure asked is not set here, so a subquery that runs once does not pass off a failed
  // run as its result.
  if (r < 0) return -1;
  cv->asked = true;
  // For EXISTS the value was set by run, and for a set the rows stay in the result, so neither
  // needs converting. An empty set is a valid result too.
  if (cv->kind != QP_CV_VALUE) return 0;
  RDS* set = cv->res ? cv->res->set : nullptr;
  // Null is set first, so that the returns for no row and for a null column leave the right value
  // behind.
  cv->value.code = QP_NULL_VALUE;
  cv->value.ptr = nullptr;
  if (r == 1) return 0;
  if (!set || rds_next_row(set, cv->row.data()) != 0) {
    QP_ILLEGAL_CONDITION();
    return -1;
  }
  const qp_outcol& o = cv->res->out[0];
  const rds_col& d = set->cols[0];
  if (d.state && !(d.state & RDS_VALUE)) return 0;
  // The converted value lives in the view, not in scratch space, because a result kept for the
  // whole execution has to outlast the evaluation that asked for it. The extra byte leaves a zero
  // after the text.
  cv->value_buf.assign(d.width() + 1, 0);
  bool number = o.type == 4 || o.type == 5;
  void* buf = number ? static_cast<void*>(&cv->value_num) : cv->value_buf.data();
  return kdmcol_to_iqcol(cv->row.data() + d.offset, o.type, number ? 6 : int32_t(d.width()), buf, 0, &cv->value, 0);
}

// The subquery's result operand. A subquery that needs no value of the
// rows around it runs once per execution and keeps its result.
int32_t run_subquery(client_view* cv, qp_operand* out) {
  // With 1000 outer rows, a subquery independent of them runs on the first evaluation and answers
  // the other 999 from the kept result. Others run each time, so that they see the current outer
  // row.
  if (!(cv->once && cv->asked) && subquery_result(cv) != 0) return -1;
  switch (cv->kind) {
    case QP_CV_EXISTS:
    case QP_CV_VALUE:
      *out = cv->value;
      return 0;
    case QP_CV_SET:
      out->code = QP_SET;
      // The set stays with the block; the next run of the same subquery empties it.
      out->ptr = cv->res ? cv->res->set : nullptr;
      return 0;
    default:
      QP_ILLEGAL_CONDITION();
      return -1;
  }
}

// ---- correlation ----

bool in_subtree(const qc_ctx* c, const qc_ctx* root) {
  // Climbs through the parents, so root itself and the blocks nested in it at any depth count as
  // inside.
  for (; c; c = c->parent)
    if (c == root) return true;
  return false;
}

// Declared ahead because conditions hold expressions, and an expression can hold a subquery with
// conditions of its own.
bool cond_outside(const qc_cond* c, const qc_ctx* root);

// Whether an operand uses a column of a table outside the blocks of root.
bool expr_outside(const qc_expr* e, const qc_ctx* root) {
  for (; e; e = e->next) {
    switch (e->code) {
      case QP_C_COL:
      case QP_C_COMPNR_TBL:
      case QP_C_HAVING:
        // What counts is the block that owns the table, not the block where the column is written.
        if (e->ref && e->ref->table && !in_subtree(e->ref->table->owner, root)) return true;
        break;
      case QP_SUBEXPR:
        for (const qc_expr* o : e->op)
          if (o && expr_outside(o, root)) return true;
        break;
      case QP_C_COMBINED:
      case QP_C_COMBCOL:
        if (expr_outside(e->items, root)) return true;
        break;
      case QP_COMPNR_OPER:
        if (expr_outside(e->op[0], root)) return true;
        break;
      case QP_C_SUBQUERY:
        // The nested block is tested against the same root: its references to tables of root's
        // blocks are inside, and just those that reach further out count.
        if (e->subq && e->subq->where && cond_outside(e->subq->where, root)) return true;
        break;
      default:
        break;
    }
    if (e->code != QP_C_COMBINED && e->code != QP_C_COMBCOL) break;  // only lists chain here
  }
  return false;
}

bool cond_outside(const qc_cond* c, const qc_ctx* root) {
  if (c->code == QP_AND || c->code == QP_OR) {
    for (const qc_cond* m = c->members; m; m = m->next)
      if (cond_outside(m, root)) return true;
    return false;
  }
  return expr_outside(c->left, root) || expr_outside(c->right, root) || expr_outside(c->list, root);
}

// A subquery is correlated when a view of its blocks receives the rows of
// a view around it, or a condition of its blocks names such a column.
bool correlated(const qc_query* q, const qc_ctx* root) {
  for (const db_view* v = q->views; v; v = v->next_query) {
    if (!in_subtree(v->owner, root)) continue;
    // An input group without a source is taken as outside. That errs towards running the subquery
    // again, which costs time, while the opposite would keep an outdated result.
    for (const qp_input_group* g = v->inputs; g; g = g->next)
      if (!g->source || !in_subtree(g->source->owner, root)) return true;
    for (qc_cond** c = v->where; c && *c; c++)
      if (cond_outside(*c, root)) return true;
  }
  for (const qc_ctx* c = q->contexts; c; c = c->next) {
    if (!c->plan || !in_subtree(c, root)) continue;
    // View and end steps are markers in the same list and hold no condition to look at.
    for (qc_cond** s = c->plan->client; s && *s; s++)
      if ((*s)->code != QP_DBVIEW && (*s)->code != QP_ENDQ && cond_outside(*s, root)) return true;
    if (c->plan->result && c->plan->result->having && cond_outside(c->plan->result->having, root)) return true;
  }
  return false;
}

// ---- building ----

int32_t build(query_state* qs, qc_ctx* ctx, int32_t kind) {
  auto cv = std::make_unique<client_view>();
  cv->qs = qs;
  cv->ctx = ctx;
  cv->plan = ctx->plan;
  cv->kind = kind;
  cv->res = ctx->plan->result && ctx->plan->result->set ? ctx->plan->result : nullptr;
  // the block's views in the order they were made
  std::vector<db_view*> views;
  // The plan's list runs from the newest view to the oldest, so each is put in front. The view
  // markers in client are matched with the views by position, and a wrong order would read the
  // wrong tables.
  for (db_view* v = ctx->plan->views; v; v = v->next) views.insert(views.begin(), v);
  size_t nv = 0;
  for (qc_cond** c = ctx->plan->client; c && *c; c++) {
    step st{};
    if ((*c)->code == QP_DBVIEW) {
      if (nv >= views.size()) {
        QP_ILLEGAL_CONDITION();
        return -1;
      }
      st.kind = STEP_VIEW;
      st.v = views[nv++];
      // a view whose first table names its companies reads each of them
      if ((st.v->flags & QP_V_COMPANIES) || st.v->tables[0]->compnr) {
        st.sp = std::make_unique<spread>();
        st.sp->table = st.v->tables[0];
        st.sp->spec.eval = spread_companies;
        st.sp->spec.driver_of = spread_driver;
        // Points to the spread itself, which is on the heap, so the address holds when the step is
        // moved into the vector and when the vector grows.
        st.sp->spec.arg = st.sp.get();
      }
    } else if ((*c)->code == QP_ENDQ) {
      st.kind = STEP_END;
    } else {
      st.kind = STEP_COND;
      st.w = convert_cond(qs, *c, QP_W_AND);
    }
    cv->steps.push_back(std::move(st));
  }
  // The end step is what makes advance report a solution, so a plan without one at its end is
  // refused.
  if (cv->steps.empty() || cv->steps.back().kind != STEP_END) {
    QP_ILLEGAL_CONDITION();
    return -1;
  }
  // A view is on the stack at most once, so the number of steps is enough room; growth is needed
  // only after a smaller start was set.
  cv->capacity = g_stack_start ? g_stack_start : uint32_t(cv->steps.size());
  cv->stack.reserve(cv->capacity);
  if (cv->res) {
    RDS* set = cv->res->set;
    // Takes the larger of the two sizes, because both fill_row and the reads from the set write
    // into this buffer.
    cv->row.assign(std::max<size_t>(set->full_size, set->data_size), 0);
    cv->grouped = !set->group.funcs.empty() || !set->group.keys.empty();
    cv->order_keys = set->sort_keys;
    if (cv->res->having) cv->having = convert_cond(qs, cv->res->having, QP_W_AND);
    for (uint16_t i = 0; i < cv->res->nout; i++) {
      const qp_outcol& o = cv->res->out[i];
      source src;
      for (db_view* v : views) {
        bool mine = false;
        for (qc_table** t = v->tables; *t; t++)
          if (o.ref && *t == o.ref->table) mine = true;
        if (!o.ref && (o.func == QP_FN_COUNT || o.func == QP_FN_EXISTS)) mine = view_out(v, nullptr, o.func) >= 0;
        if (!mine) continue;
        // When the client does the grouping it needs plain values to feed the groups, so the
        // output's own function is not asked for. Counts keep theirs, as a view may deliver
        // partial counts.
        uint8_t fn = cv->grouped && o.func != QP_FN_COUNT ? uint8_t(QP_FN_VALUE) : o.func;
        src.v = v;
        src.out = view_out(v, o.ref, fn);
        // A count without a matching output gets no source, and fill_row then lets each row count
        // as one.
        if (src.out < 0 && !o.ref) src.v = nullptr;
        break;
      }
      cv->sources.push_back(src);
    }
  } else if (kind != QP_CV_STREAM && kind != QP_CV_EXISTS) {
    // A main block that hands out rows straight from its views and an EXISTS need no result set;
    // the other kinds have nowhere to put their rows without one.
    QP_ILLEGAL_CONDITION();
    return -1;
  }
  qs->views[ctx] = std::move(cv);
  return 0;
}

}  // namespace

uint32_t qp_row_limit(const qc_query* q) {
  const qc_expr* n = q->main ? q->main->rows : nullptr;
  if (!n) return 0;
  int32_t rows = n->code == QP_LONG ? n->lval : 0;
  if (n->code == QP_C_HOSTVAR && n->hv && n->hv->kind == QP_LONG) rows = n->hv->lval;
  // Zero and negative numbers mean no limit, so -5 gives 0.
  return rows > 0 ? uint32_t(rows) : 0;
}

bool qp_client_needed(const qc_query* q) {
  const db_view* v = q->views;
  if (!v || !q->main || !q->main->plan) return false;
  // More than one view or more than one block means rows have to be combined here, whatever the
  // conditions are.
  if (v->next_query || q->contexts != q->main || q->main->next) return true;
  const qp_plan_rec* p = q->main->plan;
  if (p->result) return true;
  // Any step besides views and the end is a condition to be judged on the client. What passes all
  // these tests is a single view that delivers its rows as they are.
  for (qc_cond** c = p->client; c && *c; c++)
    if ((*c)->code != QP_DBVIEW && (*c)->code != QP_ENDQ) return true;
  return (v->flags & QP_V_COMPANIES) || v->tables[0]->compnr;
}

int32_t qp_client_start(qc_query* q, int32_t transaction, int32_t qid) {
  query_state* qs = state_of(q);
  bool fresh = !qs;
  if (qs) {
    for (qc_ctx* c = q->contexts; c; c = c->next) {
      auto it = qs->views.find(c);
      // The state is used again only if each planned block still has the plan it was built from. A
      // new plan, or a block missing because an earlier build failed, causes everything to be
      // built again.
      if (c->plan && (it == qs->views.end() || it->second->plan != c->plan)) fresh = true;
    }
  }
  if (fresh) {
    auto st = std::make_unique<query_state>();
    st->q = q;
    qs = st.get();
    // Replaces an earlier state, which frees the sets and converted conditions it owned.
    states()[q] = std::move(st);
    // subquery kinds are learnt while the conditions are converted: the
    // main block first, then the blocks in the order of the contexts
    if (build(qs, q->main, q->main->plan->result && q->main->plan->result->set ? QP_CV_ALL : QP_CV_STREAM) != 0)
      return -1;
    for (qc_ctx* c = q->contexts; c; c = c->next) {
      if (c == q->main || !c->plan) continue;
      auto k = qs->sub_kind.find(c);
      // A block that no converted condition referred to is built as a single value.
      if (build(qs, c, k == qs->sub_kind.end() ? QP_CV_VALUE : k->second) != 0) return -1;
      // Decided once per build, since it depends on the plan and not on the values of host
      // variables.
      qs->views[c]->once = !correlated(q, c);
    }
  }
  qs->transaction = transaction;
  qs->qid = qid;
  for (auto& [c, cv] : qs->views) {
    reset(cv.get());
    cv->asked = false;  // host variables may have new values
  }
  client_view* main = qs->views[q->main].get();
  // Worked out at each start, because the number may come from a host variable.
  main->limit = qp_row_limit(q);
  main->count = 0;
  return 0;
}

int32_t qp_fetch_client_row(qc_query* q) {
  query_state* qs = state_of(q);
  client_view* cv = nullptr;
  if (qs) {
    auto it = qs->views.find(q->main);
    if (it != qs->views.end()) cv = it->second.get();
  }
  if (!cv) {
    QP_ILLEGAL_CONDITION();
    return -1;
  }
  // The end is lasting: after the last row, the limit or a failure, further calls return 1 until
  // the query is started again.
  if (cv->state == 4) return 1;
  if (cv->limit && cv->count >= cv->limit) {
    cv->state = 4;  // the driver is not asked again
    return 1;
  }
  int32_t r;
  // Rows that need no collecting are found one at a time, so nothing is read beyond what the
  // caller fetches.
  if (cv->kind == QP_CV_STREAM) {
    cv->state = 3;
    r = advance(cv);
  } else {
    // The other kinds run to completion on the first fetch, which leaves the state at 3; later
    // fetches just read on in the result.
    if (cv->state != 3 && run(cv) < 0) {
      r = -1;
    } else {
      r = rds_next_row(cv->res->set, cv->row.data()) == 0 ? 0 : 1;
    }
  }
  // The environment points at this query's state, so it is taken away before control goes back to
  // the caller.
  qp_eval_set_env(nullptr);
  if (r != 0) cv->state = 4;
  else cv->count++;
  return r;
}

const uint8_t* qp_client_item(qc_query* q, const qc_item* it, uint32_t* width) {
  query_state* qs = state_of(q);
  auto f = qs ? qs->views.find(q->main) : decltype(qs->views.end()){};
  if (!qs || f == qs->views.end()) return nullptr;
  client_view* cv = f->second.get();
  int32_t agg = it->kind & QC_ITEM_AGG_MASK;
  if (cv->res) {
    // an aggregate block's result holds its aggregates, whoever grouped
    bool aggregate = (cv->ctx->flags & QC_F_AGGREGATE) || cv->ctx->group;
    // Plain columns are looked up by value, but in an aggregate block the item's own function must
    // be used, as one column may appear under several.
    uint8_t fn = aggregate || agg == 7 ? qp_item_function(it) : uint8_t(QP_FN_VALUE);
    int32_t i = result_index(cv, agg == 2 ? nullptr : it->ref, fn);
    if (i < 0) return nullptr;
    const rds_col& d = cv->res->set->cols[uint16_t(i)];
    *width = d.width();
    // The pointer leads into the row buffer, so its contents change with the next fetch and it is
    // gone after close.
    return cv->row.data() + d.offset;
  }
  // Without a result set the items come straight from the views' current rows, where an aggregate
  // has no place.
  if (!it->ref || !it->ref->table || agg) return nullptr;
  auto* v = static_cast<db_view*>(it->ref->table->view);
  int32_t i = v ? view_out(v, it->ref, QP_FN_VALUE) : -1;
  const uint8_t* row = v ? qp_view_current(v) : nullptr;
  RDS* set = v ? qp_view_output(v) : nullptr;
  if (i < 0 || !row || !set) return nullptr;
  *width = set->cols[uint16_t(i)].width();
  return row + set->cols[uint16_t(i)].offset;
}

int32_t qp_client_kind(const qc_query* q) {
  query_state* qs = state_of(q);
  if (!qs) return 0;
  auto it = qs->views.find(q->main);
  return it == qs->views.end() ? 0 : it->second->kind;
}

void qp_client_set_stack_start(uint32_t n) { g_stack_start = n; }

// The capacity reached so far, growth included, or 0 for a query that was not started.
uint32_t qp_client_stack_capacity(const qc_query* q) {
  query_state* qs = state_of(q);
  if (!qs) return 0;
  auto it = qs->views.find(q->main);
  return it == qs->views.end() ? 0 : it->second->capacity;
}

// Destroys the query's state together with the sets it owns. Without this call the entry would
// remain under the query's address, where another query placed at that address would find it.
// Closing a query that was not started does nothing.
void qp_client_close(qc_query* q) { states().erase(q); }
