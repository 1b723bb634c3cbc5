// Walks over WHERE trees for the planner: access costs, dependencies
// between tables, subquery lookup, driver checks and the clearing of taken
// marks. Each mode is one small set of functions over conditions and
// operands; the tree is the front end's (AND and OR lists with members).
#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "db/lib/qp/qc_int.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_plan.h"
#include "db/lib/qp/qp_planner.h"
#include "db/lib/qp/qp_retry.h"
#include "db/lib/qp/qp_type.h"

namespace {

// Only these two codes carry their conditions in members. Any other node is treated as a leaf,
// whose operands sit in left, right and list, so a new list code must be added here or the walks
// will miss its members.
bool is_list(const qc_cond* c) { return c->code == QP_AND || c->code == QP_OR; }

void found_ref_table() { sql_trace_printf(0, "********************* Found REF_TABLE ******************\n"); }

// Relies on the codes from QP_EQ to QP_NOT_IN being contiguous. tree_deps asks this before it
// looks for EXISTS, the company clause or a reference, so a code placed inside that span would be
// walked as a join.
bool is_comparison(int32_t op) {
  return (op >= QP_EQ && op <= QP_NOT_IN) || op == QP_BETWEEN || op == QP_NOT_BETWEEN || op == QP_INRANGE ||
         op == QP_NOT_INRANGE;
}

// Also a range test: the reference codes must stay contiguous between QP_REF_SKIP and
// QP_REF_CLRUNREF.
bool is_reference(int32_t op) { return op >= QP_REF_SKIP && op <= QP_REF_CLRUNREF; }

// The second operand of a leaf: the right side, or the value list of IN.
const qc_expr* second(const qc_cond* c) { return c->right ? c->right : c->list; }

// ---- mode 3 ----

bool tree_concerns(const qc_cond* c, const qc_table* t);

bool list_concerns(const qc_expr* e, const qc_table* t) {
  for (; e; e = e->next)
    if (qp_concerns_table(e, t)) return true;
  return false;
}

// Recurses together with qp_concerns_table: a leaf asks that function about its operands, and a
// subquery operand leads back here with the tree of its block. One matching operand at any depth
// is enough. A null tree, as a block without conditions has, concerns no table.
bool tree_concerns(const qc_cond* c, const qc_table* t) {
  if (!c) return false;
  if (is_list(c)) {
    for (const qc_cond* m = c->members; m; m = m->next)
      if (tree_concerns(m, t)) return true;
    return false;
  }
  return (c->left && qp_concerns_table(c->left, t)) || (c->right && qp_concerns_table(c->right, t)) ||
         list_concerns(c->list, t);
}

// ---- mode 1 ----

int32_t tree_cost(const qc_cond* c, const qc_ctx* ctx, const qc_table* t);

// Rates an operand as access to t, seen from block ctx. 0 means it needs nothing that is still
// unread, 8 means it needs a column of another table that is not ordered yet, and the values
// between grade a use of t itself. leaf_cost combines the two sides, so these numbers only make
// sense together with its thresholds.
int32_t operand_cost(const qc_expr* e, const qc_ctx* ctx, const qc_table* t) {
  if (!e) return 0;
  switch (e->code) {
    case QP_C_COL: {
      if (!e->ref) return 0;
      const qc_table* of = e->ref->table;
      if (of == t) {
        // The search class of the column counts only where t belongs to the block being walked.
        // Inside a subquery ctx is the subquery, so a column of an outer t costs a flat 6, or 0
        // once t is ordered.
        if (of->owner == ctx) return qp_search_access_class(qp_col_search_mode(e->ref));
        return (t->flags & QP_T_ORDERED) ? 0 : 6;
      }
      return (of->flags & QP_T_ORDERED) ? 0 : 8;
    }
    case QP_C_REFTABLE:
      found_ref_table();
      return 2;
    case QP_C_COMPNR_TBL:
      return e->ref && e->ref->table == t ? 1 : 0;
    case QP_COMPNR_OPER: {
      int32_t worst = 0;
      for (const qc_expr* v = e->op[0]; v; v = v->next) {
        int32_t c = operand_cost(v, ctx, t);
        if (c > worst) worst = c;
      }
      return worst;
    }
    // The subquery becomes the new ctx, which is how the column case above can tell a correlated
    // column from one of the block's own. A subquery without conditions costs 0.
    case QP_C_SUBQUERY: {
      const qc_cond* w = e->subq ? qp_block_tree(e->subq) : nullptr;
      return w ? tree_cost(w, e->subq, t) : 0;
    }
    case QP_C_COMBINED:
    case QP_C_COMBCOL:
      for (const qc_expr* i = e->items; i; i = i->next)
        if (operand_cost(i, ctx, t) > 0) return 6;
      return 0;
    // Parentheses pass the cost of their content through unchanged. Any other expression loses the
    // search class of its column: with a column of class 1 and a constant of 0 the worst is 1 and
    // the result 6, while an operand of 8 keeps the whole at 8.
    case QP_SUBEXPR: {
      if (e->node == QP_PAREN) return operand_cost(e->op[0], ctx, t);
      int32_t worst = 0;
      for (const qc_expr* o : e->op) {
        int32_t c = operand_cost(o, ctx, t);
        if (c > worst) worst = c;
      }
      return worst >= 8 ? 8 : worst > 0 ? 6 : 0;
    }
    default:
      return 0;  // constants, sets, host variables, null, enumerations
  }
}

// The cost of a value list (IN): a list as one combined operand.
int32_t list_cost(const qc_expr* e, const qc_ctx* ctx, const qc_table* t) {
  int32_t worst = 0;
  for (; e; e = e->next) {
    int32_t c = operand_cost(e, ctx, t);
    if (c > worst) worst = c;
  }
  return worst;
}

// Raises the costs 1 to 6 to 6 and leaves 0, 7, 8 and the error value -1 as they are.
int32_t clamp6(int32_t c) { return c >= 1 && c <= 6 ? 6 : c; }

// Each operand is costed once: a sub-query's cost walks its whole tree,
// and costing it twice per level made nested sub-queries exponential.
int32_t leaf_cost(const qc_cond* c, const qc_ctx* ctx, const qc_table* t) {
  // Combines both sides into one cost, or -1 after reporting a bad company clause. For a column of
  // t with class 3, comparing it with a constant gives 3 and 0, so 3; comparing it with another
  // column of t makes both sides positive, so 6; comparing it with a column of an unordered table
  // gives 8.
  int32_t c1, c2;
  if (c->code == QP_EXISTS || c->code == QP_NOT_EXISTS) {
    // The subquery may hang on either side of the node. Setting c1 to 0 makes the cost of the
    // subquery alone decide the result below.
    const qc_expr* sq = c->left && c->left->code == QP_C_SUBQUERY ? c->left : c->right;
    c1 = 0;
    c2 = clamp6(operand_cost(sq, ctx, t));
  } else {
    c1 = operand_cost(c->left, ctx, t);
    c2 = c->right ? operand_cost(c->right, ctx, t) : list_cost(c->list, ctx, t);
  }
  switch (c->code) {
    // With these operators a column keeps no better class than 6, whichever side it stands on.
    case QP_NE: case QP_LIKE: case QP_NOT_LIKE: case QP_IN: case QP_NOT_IN: case QP_NOT_BETWEEN:
    case QP_NOT_INRANGE:
      c1 = clamp6(c1);
      c2 = clamp6(c2);
      break;
    case QP_EXISTS:
    case QP_NOT_EXISTS:
      break;
    case QP_COMPNR:
      // A left side of 1 is what the company number of t itself yields. The right side must then
      // be free of t: 1 to 7 is refused, 0 makes the clause cost nothing, and 8 falls through and
      // returns 8 because its table has yet to be ordered.
      if (c1 == 1) {
        if (c2 >= 1 && c2 <= 7) {
          sql_error("Illegal usage of companynr specification");
          return -1;
        }
        if (c2 == 0) return 0;
      }
      break;
    default:
      // A reference gives its left side the fixed class 2 when that side is a column of t with a
      // class from 1 to 5.
      if (is_reference(c->code) && c1 >= 1 && c1 <= 5) c1 = 2;
  }
  // The order of these tests matters: a side above 7 overrides everything, then a side of 0 yields
  // to the other, and only two positive sides are left to become 6.
  if (c1 > 7 || c2 > 7) return 8;
  if (c1 <= 0) return c2;
  if (c2 > 0) return 6;
  return c1;
}

// An AND is as good as its cheapest member, an OR as bad as its worst. Members of cost 0 say
// nothing about t and do not compete in an AND: costs 0, 3 and 6 give 3, while an AND with nothing
// but zeros gives 8. In an OR, 2 and 3 give 6, since a good class for one branch does not cover
// the others, and 2 and 8 give 8.
int32_t tree_cost(const qc_cond* c, const qc_ctx* ctx, const qc_table* t) {
  if (!is_list(c)) return leaf_cost(c, ctx, t);
  int32_t r;
  if (c->code == QP_AND) {
    r = 0;
    for (const qc_cond* m = c->members; m; m = m->next) {
      int32_t k = tree_cost(m, ctx, t);
      if (k < 0) return -1;
      if (k > 0 && (r == 0 || k < r)) r = k;
    }
    if (r == 0) r = 8;
  } else {
    r = 0;
    for (const qc_cond* m = c->members; m; m = m->next) {
      int32_t k = tree_cost(m, ctx, t);
      if (k < 0) return -1;
      if (k > r) r = k;
    }
    if (r > 0 && r < 6) r = 6;
  }
  // The cost is kept on list nodes although the walk takes them as const; leaves do not store
  // theirs. The value belongs to the table costed last, because the next table's walk overwrites
  // it.
  const_cast<qc_cond*>(c)->cost = r;
  return r;
}

// ---- mode 2 ----

// The tables of the blocks around a sub-query whose columns (or company
// numbers) its tree names as operands of its conditions, with those the
// sub-queries standing as such operands inside it name: mode 3 of a
// sub-query for a table outside it (every table a dependency walk asks of
// it) is a look-up there. Each sub-query's list is made once, from those
// inside it, and holds only tables of outer blocks: a nest of correlated
// sub-queries costs a few entries per level.
class mentions_memo {
 public:
  // Gives the answer of qp_concerns_table, but takes a subquery from the memo. The lists leave out
  // a subquery's own tables, so asking about one of those yields false here.
  bool concerns(const qc_expr* e, const qc_table* t) {
    if (!e) return false;
    if (e->code != QP_C_SUBQUERY) return qp_concerns_table(e, t);
    if (!e->subq) return false;
    const std::vector<const qc_table*>& m = of(e->subq);
    return std::binary_search(m.begin(), m.end(), t);
  }
  bool tree_concerns(const qc_ctx* sub, const qc_table* t) {
    const std::vector<const qc_table*>& m = of(sub);
    return std::binary_search(m.begin(), m.end(), t);
  }

 private:
  std::unordered_map<const qc_ctx*, std::vector<const qc_table*>> lists_;

  // Builds the list for a subquery on first use. With a block B around a block C, where C names
  // columns of A, B and C, the list of C holds A and B; B takes these over, drops itself and keeps
  // A. The list grows in a local vector and enters the map when complete, because gather can come
  // back here for inner subqueries and add entries meanwhile. References handed out stay valid,
  // since an unordered_map does not move its elements when it grows.
  const std::vector<const qc_table*>& of(const qc_ctx* sub) {
    auto it = lists_.find(sub);
    if (it != lists_.end()) return it->second;
    std::vector<const qc_table*> m;
    if (const qc_cond* tree = qp_block_tree(sub)) gather(tree, &m);
    m.erase(std::remove_if(m.begin(), m.end(), [sub](const qc_table* t) { return t->owner == sub; }), m.end());
    // Sorting must come first: unique removes only neighbouring duplicates, and the look-ups use
    // binary_search with the same pointer order.
    std::sort(m.begin(), m.end());
    m.erase(std::unique(m.begin(), m.end()), m.end());
    return lists_[sub] = std::move(m);
  }
  // Must recognise the same operand codes as qp_concerns_table, or the memo and the direct walk
  // would give different answers for the same tree.
  void operand(const qc_expr* e, std::vector<const qc_table*>* m) {
    if (!e) return;
    if ((e->code == QP_C_COL || e->code == QP_C_COMPNR_TBL) && e->ref) m->push_back(e->ref->table);
    if (e->code == QP_C_SUBQUERY && e->subq) {
      const std::vector<const qc_table*>& inner = of(e->subq);
      m->insert(m->end(), inner.begin(), inner.end());
    }
  }
  void gather(const qc_cond* c, std::vector<const qc_table*>* m) {
    if (is_list(c)) {
      for (const qc_cond* x = c->members; x; x = x->next) gather(x, m);
      return;
    }
    operand(c->left, m);
    operand(c->right, m);
    for (const qc_expr* e = c->list; e; e = e->next) operand(e, m);
  }
};

// The fixed part of a dependency walk: t is the table whose dependencies are being entered, and q
// owns the matrix that receives them. The memo is borrowed from the caller, which can share it
// among the walks of several tables.
struct dep_walk {
  qc_query* q;
  qc_table* t;
  mentions_memo* memo;
};

bool concerns(const dep_walk& w, const qc_expr* e) { return w.memo->concerns(e, w.t); }
bool list_concerns(const dep_walk& w, const qc_expr* e) {
  for (; e; e = e->next)
    if (concerns(w, e)) return true;
  return false;
}

int32_t operand_deps(const dep_walk& w, const qc_expr* e, int32_t weight);
int32_t tree_deps(const dep_walk& w, const qc_cond* c, int32_t weight);

// Records that dependent is to be read after on. A weight of 0 means that no condition on the way
// down has tied the operand to the table yet, so nothing is entered; a table depending on itself
// is dropped as well. A negative result is a failure, which the walks pass up.
int32_t enter(const dep_walk& w, qc_table* dependent, qc_table* on, int32_t weight) {
  if (weight <= 0 || dependent == on) return 0;
  return qp_add_dependency(w.q, w.q->matrix, dependent, on, weight);
}

int32_t list_deps(const dep_walk& w, const qc_expr* e, int32_t weight) {
  for (; e; e = e->next)
    if (operand_deps(w, e, weight) < 0) return -1;
  return 0;
}

// Makes w.t depend, with the given weight, on the other tables that the operand uses. Lists and
// expressions hand the weight on unchanged to their parts.
int32_t operand_deps(const dep_walk& w, const qc_expr* e, int32_t weight) {
  if (!e) return 0;
  switch (e->code) {
    case QP_C_COL:
    case QP_C_COMPNR_TBL:
      if (e->ref && e->ref->table != w.t) return enter(w, w.t, e->ref->table, weight);
      return 0;
    case QP_C_REFTABLE:
      found_ref_table();
      return 0;
    case QP_COMPNR_OPER:
      return list_deps(w, e->op[0], weight);
    case QP_C_COMBINED:
    case QP_C_COMBCOL:
      return list_deps(w, e->items, weight);
    case QP_SUBEXPR:
      for (const qc_expr* o : e->op)
        if (operand_deps(w, o, weight) < 0) return -1;
      return 0;
    case QP_C_SUBQUERY: {
      qc_ctx* sub = e->subq;
      if (!sub) return 0;
      const qc_cond* tree = qp_block_tree(sub);
      // Asked before the weight test because a correlated subquery matters even at weight 0: its
      // tables must still be made dependent on w.t.
      bool refers = w.memo->tree_concerns(sub, w.t);
      // a sub-query that never names the table, reached without weight,
      // enters nothing: its walk is skipped
      if (!refers && weight <= 0) return 0;
      // The two entries run in opposite directions. A subquery that names w.t has its tables read
      // after w.t, with the fixed subquery weight. The other entry makes w.t wait for the
      // subquery's tables and takes effect only if the enclosing condition gave a weight.
      for (qc_table* st = sub->tables; st; st = st->next) {
        if (refers && enter(w, st, w.t, QP_DEP_SUBQUERY) < 0) return -1;
        if (enter(w, w.t, st, weight) < 0) return -1;
      }
      // The subquery's own conditions can compare something with w.t, so its tree is walked too,
      // and a leaf in it may raise the weight again.
      return tree ? tree_deps(w, tree, weight) : 0;
    }
    default:
      return 0;
  }
}

// The walk starts at weight 0, and a leaf that names w.t on one side sets the weight for its other
// side. For t.a = u.b, walking for t finds the left side and enters t after u with the join
// weight; walking for u finds the right side and enters u after t. Both directions land in the
// matrix, and this function does not choose between them.
int32_t tree_deps(const dep_walk& w, const qc_cond* c, int32_t weight) {
  if (is_list(c)) {
    for (const qc_cond* m = c->members; m; m = m->next)
      if (tree_deps(w, m, weight) < 0) return -1;
    return 0;
  }
  const qc_expr* b = second(c);
  // A value list must be followed through next, while a single right operand must not be, so the
  // lambda below picks the walk by this flag.
  bool list_b = !c->right && c->list;
  auto walk_b = [&](int32_t wt) { return list_b ? list_deps(w, b, wt) : operand_deps(w, b, wt); };
  bool ca = c->left && concerns(w, c->left);
  bool cb = b && (list_b ? list_concerns(w, b) : concerns(w, b));
  if (is_comparison(c->code)) {
    if (ca) return walk_b(QP_DEP_JOIN);
    if (cb) return operand_deps(w, c->left, QP_DEP_JOIN);
    // Neither side names w.t, but both are still walked with the inherited weight, since this leaf
    // may stand in a subquery that was itself compared with w.t.
    if (operand_deps(w, c->left, weight) < 0) return -1;
    return walk_b(weight);
  }
  switch (c->code) {
    case QP_EXISTS:
    case QP_NOT_EXISTS:
      return operand_deps(w, c->left && c->left->code == QP_C_SUBQUERY ? c->left : c->right, weight);
    case QP_COMPNR:
      // A company clause works in one direction: the table on the left depends on what supplies
      // the number. If w.t stands only on the right, nothing is entered, and on both sides the
      // clause is an error, because the table would have to supply its own company.
      if (ca && cb) {
        sql_error("Illegal usage of companynr specification");
        return -1;
      }
      return ca ? walk_b(QP_DEP_COMPNR) : 0;
    default:
      // A reference: the referenced table (the right side) is read after
      // the referencing one, as the reference condition itself entered.
      if (is_reference(c->code) && cb) return operand_deps(w, c->left, QP_DEP_REFERS);
      return 0;
  }
}

// ---- modes 8, 9 and 13 ----

bool contains_subquery(const qc_cond* c, const qc_ctx* sub);

bool operand_has_subquery(const qc_expr* e, const qc_ctx* sub) {
  for (; e; e = e->next) {
    if (e->code == QP_C_SUBQUERY && e->subq == sub) return true;
    // Looks through other subqueries too, so a condition is found even if the wanted subquery is
    // nested several blocks below it.
    if (e->code == QP_C_SUBQUERY && e->subq && qp_block_tree(e->subq) &&
        contains_subquery(qp_block_tree(e->subq), sub))
      return true;
    if ((e->code == QP_C_COMBINED || e->code == QP_C_COMBCOL) && operand_has_subquery(e->items, sub)) return true;
    if (e->code == QP_SUBEXPR)
      for (const qc_expr* o : e->op)
        if (o && operand_has_subquery(o, sub)) return true;
    if (e->code != QP_C_COMBINED && e->code != QP_C_COMBCOL) break;  // only lists chain
  }
  return false;
}

bool contains_subquery(const qc_cond* c, const qc_ctx* sub) {
  if (is_list(c)) {
    for (const qc_cond* m = c->members; m; m = m->next)
      if (contains_subquery(m, sub)) return true;
    return false;
  }
  if (c->left && operand_has_subquery(c->left, sub)) return true;
  if (c->right && operand_has_subquery(c->right, sub)) return true;
  for (const qc_expr* e = c->list; e; e = e->next)
    if (operand_has_subquery(e, sub)) return true;
  return false;
}

int32_t operand_same_driver(const qc_expr* e, const void* driver, qp_walk_memo* memo);

// Returns 1 only if everything the tree reads is on the given driver. OR and AND are treated
// alike, since one foreign operand in either keeps the driver from evaluating the whole.
int32_t tree_same_driver(const qc_cond* c, const void* driver, qp_walk_memo* memo) {
  if (is_list(c)) {
    for (const qc_cond* m = c->members; m; m = m->next)
      if (!tree_same_driver(m, driver, memo)) return 0;
    return 1;
  }
  if (c->left && !operand_same_driver(c->left, driver, memo)) return 0;
  if (c->right && !operand_same_driver(c->right, driver, memo)) return 0;
  for (const qc_expr* e = c->list; e; e = e->next)
    if (!operand_same_driver(e, driver, memo)) return 0;
  return 1;
}

// The tables are checked apart from the conditions, because a table that no condition names must
// still be read on the same driver. Drivers are compared by pointer, so equal definitions must
// share one node.
int32_t subquery_same_driver(const qc_ctx* sub, const void* driver, qp_walk_memo* memo) {
  for (const qc_table* t = sub->tables; t; t = t->next)
    if (t->driver != driver) return 0;
  const qc_cond* w = qp_block_tree(sub);
  return w ? tree_same_driver(w, driver, memo) : 1;
}

int32_t operand_same_driver(const qc_expr* e, const void* driver, qp_walk_memo* memo) {
  switch (e->code) {
    case QP_C_COL:
    case QP_C_COMPNR_TBL:
      return e->ref && e->ref->table->driver == driver;
    case QP_C_REFTABLE:
      found_ref_table();
      return 1;
    case QP_COMPNR_OPER:
      for (const qc_expr* v = e->op[0]; v; v = v->next)
        if (!operand_same_driver(v, driver, memo)) return 0;
      return 1;
    case QP_C_COMBINED:
    case QP_C_COMBCOL:
      for (const qc_expr* i = e->items; i; i = i->next)
        if (!operand_same_driver(i, driver, memo)) return 0;
      return 1;
    case QP_SUBEXPR:
      for (const qc_expr* o : e->op)
        if (o && !operand_same_driver(o, driver, memo)) return 0;
      return 1;
    case QP_C_SUBQUERY: {
      if (!e->subq) return 0;
      if (!memo) return subquery_same_driver(e->subq, driver, nullptr);
      // The key includes the driver, as the same subquery can fit one driver and not another. The
      // stored answer depends on the driver fields of the tables, so a memo must not outlive a new
      // choice of drivers.
      auto key = std::make_pair(static_cast<const qc_ctx*>(e->subq), driver);
      auto it = memo->on_driver.find(key);
      if (it != memo->on_driver.end()) return it->second;
      int32_t r = subquery_same_driver(e->subq, driver, memo);
      memo->on_driver[key] = r;
      return r;
    }
    default:
      return 1;
  }
}

void clear_tree(qc_cond* c, bool nested);

void clear_operand(qc_expr* e, bool nested) {
  for (; e; e = e->next) {
    if (nested && e->code == QP_C_SUBQUERY && e->subq) qp_clear_taken(e->subq);
    if (e->code == QP_SUBEXPR)
      for (qc_expr* o : e->op) clear_operand(o, nested);
    if (e->code != QP_C_COMBINED && e->code != QP_C_COMBCOL) return;
  }
}

// Resets the mark on list nodes and leaves alike. Subqueries keep their marks and plan flags
// unless nested is set; then qp_clear_taken resets them block by block.
void clear_tree(qc_cond* c, bool nested) {
  c->taken = 0;
  if (is_list(c)) {
    for (qc_cond* m = c->members; m; m = m->next) clear_tree(m, nested);
    return;
  }
  if (c->left) clear_operand(c->left, nested);
  if (c->right) clear_operand(c->right, nested);
  for (qc_expr* e = c->list; e; e = e->next) clear_operand(e, nested);
}

// ---- modes 4, 5 and 6 ----

bool in_tables(const qc_table* const* ts, const qc_table* t) {
  // The array ends with a null entry, and a null array counts as empty.
  for (; ts && *ts; ts++)
    if (*ts == t) return true;
  return false;
}

// The members of a block's tree: an AND list's members, or the tree itself.
template <class F>
void for_members(qc_cond* w, F f) {
  if (!w) return;
  // An OR at the top is passed on as one node, so a view takes it whole or leaves it whole. A null
  // tree has no members.
  if (w->code != QP_AND) {
    f(w);
    return;
  }
  for (qc_cond* m = w->members; m; m = m->next) f(m);
}

// Mode 6: whether the view of the taken tables can evaluate a node; `any`
// learns whether a taken table is used.
struct view_walk {
  // The null-ended tables of the view being built. any only ever turns true during a walk, also
  // when the walk then fails, so it needs a fresh start for each condition and counts only
  // together with a true result.
  const qc_table* const* taken;
  bool any;
};

bool view_tree(view_walk& w, const qc_cond* c);

// True means that the view can evaluate the operand: it reads the value itself, gets it from an
// earlier view or needs no table. Only the first case sets any, apart from a subquery that is read
// inside the view.
bool view_operand(view_walk& w, const qc_expr* e) {
  if (!e) return true;
  switch (e->code) {
    case QP_C_COL:
    case QP_C_COMPNR_TBL:
      if (!e->ref) return true;
      if (in_tables(w.taken, e->ref->table)) {
        w.any = true;
        return true;
      }
      // its value arrives from an earlier view
      return (e->ref->table->flags & QP_T_PLACED) != 0;
    // One such operand keeps its whole condition out of the views.
    case QP_C_REFTABLE:
      found_ref_table();
      return false;
    case QP_COMPNR_OPER:
      for (const qc_expr* v = e->op[0]; v; v = v->next)
        if (!view_operand(w, v)) return false;
      return true;
    case QP_C_COMBINED:
    case QP_C_COMBCOL:
      for (const qc_expr* i = e->items; i; i = i->next)
        if (!view_operand(w, i)) return false;
      return true;
    case QP_SUBEXPR:
      for (const qc_expr* o : e->op)
        if (o && !view_operand(w, o)) return false;
      return true;
    case QP_C_SUBQUERY: {
      const qc_ctx* sub = e->subq;
      if (!sub) return false;
      // planned as views of its own: its result travels with the view
      if (sub->plan) return true;
      // read inside the view: every table of it is taken, its tree qualifies
      if (!sub->tables) return false;
      for (const qc_table* t = sub->tables; t; t = t->next)
        if (!in_tables(w.taken, t)) return false;
      w.any = true;
      const qc_cond* tree = qp_block_tree(sub);
      return !tree || view_tree(w, tree);
    }
    default:
      return true;  // constants, sets, host variables, null
  }
}

// All members must qualify, under OR as well as under AND, because a nested list is not split
// between views.
bool view_tree(view_walk& w, const qc_cond* c) {
  if (is_list(c)) {
    for (const qc_cond* m = c->members; m; m = m->next)
      if (!view_tree(w, m)) return false;
    return true;
  }
  if (!view_operand(w, c->left) || !view_operand(w, c->right)) return false;
  for (const qc_expr* e = c->list; e; e = e->next)
    if (!view_operand(w, e)) return false;
  return true;
}

// Modes 4 and 5 collect what a node uses: columns (those of a subquery's
// own tables excepted), host variables and subqueries planned as views.
struct use_walk {
  // A null list means that this kind of use is not wanted; add_once then drops the entry.
  std::vector<qc_colref*>* cols;
  std::vector<qc_hostvar*>* hostvars;
  std::vector<qc_ctx*>* subqueries;
  qp_walk_memo* memo = nullptr;  // for a walk of columns alone
};

// Keeps the order of first use and compares by pointer. A null list or a null element is ignored,
// which spares the callers their checks.
template <class T>
void add_once(std::vector<T*>* out, T* x) {
  if (!out || !x) return;
  for (T* y : *out)
    if (y == x) return;
  out->push_back(x);
}

void uses_of_cond(const use_walk& w, const qc_cond* c);

void uses_of_expr(const use_walk& w, const qc_expr* e) {
  if (!e) return;
  switch (e->code) {
    case QP_C_COL:
    case QP_C_COMPNR_TBL:
      // A reference without a column has nothing to deliver and is left out.
      if (e->ref && e->ref->column) add_once(w.cols, e->ref);
      return;
    case QP_C_HOSTVAR:
      add_once(w.hostvars, e->hv);
      return;
    case QP_COMPNR_OPER:
      for (const qc_expr* v = e->op[0]; v; v = v->next) uses_of_expr(w, v);
      return;
    case QP_C_COMBINED:
    case QP_C_COMBCOL:
      for (const qc_expr* i = e->items; i; i = i->next) uses_of_expr(w, i);
      return;
    case QP_SUBEXPR:
      for (const qc_expr* o : e->op) uses_of_expr(w, o);
      return;
    case QP_C_SUBQUERY: {
      if (!e->subq) return;
      // A planned subquery is reported and then still walked, because the outer columns it names
      // must be supplied just like those of one read inside the view.
      if (e->subq->plan) add_once(w.subqueries, e->subq);
      if (!e->subq->where) return;
      // the columns of outer blocks; a walk of columns alone learns them once
      bool cols_only = w.memo && !w.hostvars && !w.subqueries;
      // The memo stores columns only. If host variables or subqueries were wanted too, the early
      // return would lose them, so it is used only when both lists are null.
      if (cols_only) {
        auto it = w.memo->outer_columns.find(e->subq);
        if (it != w.memo->outer_columns.end()) {
          for (qc_colref* r : it->second) add_once(w.cols, r);
          return;
        }
      }
      // Columns go to a separate list first so that the subquery's own can be filtered out; host
      // variables and subqueries go straight to the caller's lists. If the innermost of three
      // blocks names a column of each, it passes two up, and the middle one passes only the
      // outermost block's column on.
      std::vector<qc_colref*> inner, outer;
      uses_of_cond(use_walk{&inner, w.hostvars, w.subqueries, w.memo}, e->subq->where);
      for (qc_colref* r : inner)
        if (r->table->owner != e->subq) add_once(&outer, r);
      for (qc_colref* r : outer) add_once(w.cols, r);
      if (cols_only) w.memo->outer_columns[e->subq] = std::move(outer);
      return;
    }
    default:
      return;
  }
}

void uses_of_cond(const use_walk& w, const qc_cond* c) {
  if (is_list(c)) {
    for (const qc_cond* m = c->members; m; m = m->next) uses_of_cond(w, m);
    return;
  }
  uses_of_expr(w, c->left);
  uses_of_expr(w, c->right);
  for (const qc_expr* e = c->list; e; e = e->next) uses_of_expr(w, e);
}

}  // namespace

// Takes for the view the conditions it can evaluate, appends them to out and returns how many.
// Calls must follow the order of the views, with the tables of earlier ones flagged QP_T_PLACED.
// Say t is in this view and u is placed: t.a = 5 and t.a = u.b are taken, while a condition on u
// alone is not, as it uses no table of this view.
int32_t qp_view_conditions(qc_ctx* ctx, const qc_table* const* tables, std::vector<qc_cond*>* out) {
  int32_t n = 0;
  for_members(qp_block_tree(ctx), [&](qc_cond* m) {
    if (m->taken) return;
    view_walk w{tables, false};
    if (!view_tree(w, m) || !w.any) return;
    // The mark keeps later views from taking the condition again and tells qp_client_columns that
    // the client need not evaluate it.
    m->taken = QP_COND_VIEW;
    out->push_back(m);
    n++;
  });
  return n;
}

// Finds what the view's conditions need from outside. Columns of the view's own tables are dropped
// and the others become inputs: with t in the view, t.a = u.b yields u.b. The three result lists
// are added to without duplicates, so they may already hold entries.
void qp_view_inputs(qc_cond* const* nodes, const qc_table* const* tables, std::vector<qc_colref*>* inputs,
                    std::vector<qc_hostvar*>* hostvars, std::vector<qc_ctx*>* subqueries) {
  std::vector<qc_colref*> cols;
  for (; nodes && *nodes; nodes++) uses_of_cond(use_walk{&cols, hostvars, subqueries}, *nodes);
  for (qc_colref* r : cols)
    if (!in_tables(tables, r->table)) add_once(inputs, r);
}

// The reverse of qp_view_inputs: the columns that these tables must deliver for conditions left to
// the client. Any condition not yet marked QP_COND_VIEW counts as the client's, so calling this
// before the views have taken theirs would report too many columns.
void qp_client_columns(qc_ctx* ctx, const qc_table* const* tables, std::vector<qc_colref*>* out,
                       qp_walk_memo* memo) {
  for_members(qp_block_tree(ctx), [&](qc_cond* m) {
    if (m->taken == QP_COND_VIEW) return;
    std::vector<qc_colref*> cols;
    uses_of_cond(use_walk{&cols, nullptr, nullptr, memo}, m);
    for (qc_colref* r : cols)
      if (in_tables(tables, r->table)) add_once(out, r);
  });
}

// The one place that decides which tree a block has: an active retry replaces the tree of the
// outermost block, while a subquery keeps its where. The result is null for a block without
// conditions, and callers have to test for that.
qc_cond* qp_block_tree(const qc_ctx* ctx) {
  if (ctx->retry && ctx->retry->active && ctx->retry->tree && !ctx->parent) return ctx->retry->tree;
  return ctx->where;
}

// Looks only at the operand itself and, for a subquery, at its tree. Columns inside expressions or
// combined operands do not count, which mentions_memo reproduces.
bool qp_concerns_table(const qc_expr* e, const qc_table* t) {
  if (!e) return false;
  switch (e->code) {
    case QP_C_COL:
    case QP_C_COMPNR_TBL:
      return e->ref && e->ref->table == t;
    case QP_C_SUBQUERY:
      return e->subq && tree_concerns(qp_block_tree(e->subq), t);
    default:
      return false;
  }
}

// Returns the cost and stores it in the table; after an error it returns -1 and leaves the stored
// cost as it was. Without conditions the cost is 0, whereas a single condition that says nothing
// about the table gives 8, as an AND list would.
int32_t qp_table_cost(qc_ctx* ctx, qc_table* t) {
  const qc_cond* w = qp_block_tree(ctx);
  int32_t c = w ? tree_cost(w, ctx, t) : 0;
  // a single condition is an AND list of one
  if (w && !is_list(w) && c == 0) c = 8;
  if (c >= 0) t->cost = static_cast<uint16_t>(c);
  return c;
}

int32_t qp_table_dependencies(qc_query* q, qc_ctx* ctx, qc_table* t) {
  mentions_memo memo;
  const qc_cond* w = qp_block_tree(ctx);
  return w ? tree_deps(dep_walk{q, t, &memo}, w, 0) : 0;
}

// Does the work of qp_table_dependencies for all tables in the matrix, starting from the tree of
// the block that owns each one. They share one memo, so the list of a subquery is built once for
// the query and not once per table.
int32_t qp_query_dependencies(qc_query* q) {
  mentions_memo memo;
  const qp_matrix* m = q->matrix;
  for (int32_t i = 0; m && i < m->n; i++) {
    qc_table* t = m->entries[i].table;
    if (qp_trace_mask & QP_TRACE_PLAN) sql_trace_printf(0, "Dependencies for table '%s'.\n", t->alias);
    const qc_cond* w = qp_block_tree(t->owner);
    if (w && tree_deps(dep_walk{q, t, &memo}, w, 0) < 0) return -1;
  }
  return 0;
}

// Returns the direct member of the list that holds the subquery, however deep it lies below that
// member, or the tree itself if it is a single condition. Null means that the subquery is not in
// this tree.
qc_cond* qp_find_subquery_node(const qc_ctx* sub, qc_cond* first) {
  if (!first) return nullptr;
  if (!is_list(first)) return contains_subquery(first, sub) ? first : nullptr;
  for (qc_cond* m = first->members; m; m = m->next)
    if (contains_subquery(m, sub)) return m;
  return nullptr;
}

// A missing tree places no demand on the driver and gives 1. The memo may be null, in which case
// subqueries are walked afresh.
int32_t qp_same_driver(const qc_cond* c, const void* driver, qp_walk_memo* memo) {
  return c ? tree_same_driver(c, driver, memo) : 1;
}

// Resets the planning state of a block: the plan bits of its tables and the marks on its
// conditions. Without this, qp_view_conditions would skip conditions that an earlier plan had
// taken.
void qp_clear_taken(qc_ctx* ctx, bool nested) {
  for (qc_table* t = ctx->tables; t; t = t->next) t->flags &= ~QP_T_PLAN_MASK;
  if (qc_cond* w = qp_block_tree(ctx)) clear_tree(w, nested);
}
