// Drivers per table and company, the database views of each block and the
// client's steps between them.
#include "db/lib/qp/qp_views.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qc_int.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_compnr.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_hooks.h"
#include "db/lib/qp/qp_plan.h"
#include "db/lib/qp/qp_planner.h"
#include "db/lib/qp/qp_session.h"
#include "db/lib/qp/qp_type.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

constexpr uint32_t TRACE_PLACEMENT = QP_TRACE_RULES;
constexpr uint32_t TRACE_TREE = 0x800;  // the client's evaluation list of each block

dd_server g_marker{0, const_cast<char*>("<client>"), const_cast<char*>(""), nullptr};

// The driver list: one node per distinct driver definition of the run,
// our own copy, so that a node outlives the table definitions it came from.
struct driver_node {
  dd_server server;
  std::string name, specs;
};

const dd_server* intern(const dd_server* d) {
  static std::deque<driver_node> list;
  for (const driver_node& k : list)
    if (&k.server == d || (d->name && k.name == d->name && k.server.type == d->type)) return &k.server;
  driver_node& n = list.emplace_back();
  n.name = d->name ? d->name : "";
  n.specs = d->specs ? d->specs : "";
  n.server = dd_server{d->type, n.name.data(), n.specs.data(), nullptr};
  return &n.server;
}

template <class T>
T* pool_array(qc_query* q, const std::vector<T>& v, bool null_end) {
  size_t n = v.size() + (null_end ? 1 : 0);
  auto* a = static_cast<T*>(qc_alloc(q, sizeof(T) * (n ? n : 1)));
  for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
  return a;
}

// The driver of a table in one logical company, or null after a report.
const dd_server* driver_for(const qc_table* t, int32_t company) {
  uint16_t phys = get_physical_compnr(t->dd->name, company);
  const dd_server* d = phys == 0xFFFF ? nullptr : get_read_driver(t->dd->name, phys);
  if (!d) sql_error("No database specified for '%s' (company %03d)", t->alias, company);
  return d;
}

bool is_list(const qc_cond* c) { return c->code == QP_AND || c->code == QP_OR; }

// ---- which tables a condition uses ----

void tables_of_expr(const qc_expr* e, std::vector<qc_table*>& out, bool* subquery, qp_walk_memo* memo);
void tables_of_cond(const qc_cond* c, std::vector<qc_table*>& out, bool* subquery, qp_walk_memo* memo) {
  if (is_list(c)) {
    for (const qc_cond* m = c->members; m; m = m->next) tables_of_cond(m, out, subquery, memo);
    return;
  }
  tables_of_expr(c->left, out, subquery, memo);
  tables_of_expr(c->right, out, subquery, memo);
  for (const qc_expr* e = c->list; e; e = e->next) tables_of_expr(e, out, subquery, memo);
}

void add_table(std::vector<qc_table*>& out, qc_table* t) {
  for (qc_table* x : out)
    if (x == t) return;
  out.push_back(t);
}

void tables_of_expr(const qc_expr* e, std::vector<qc_table*>& out, bool* subquery, qp_walk_memo* memo) {
  if (!e) return;
  switch (e->code) {
    case QP_C_COL:
    case QP_C_COMPNR_TBL:
      if (e->ref) add_table(out, e->ref->table);
      return;
    case QP_COMPNR_OPER:
      for (const qc_expr* v = e->op[0]; v; v = v->next) tables_of_expr(v, out, subquery, memo);
      return;
    case QP_C_COMBINED:
    case QP_C_COMBCOL:
      for (const qc_expr* i = e->items; i; i = i->next) tables_of_expr(i, out, subquery, memo);
      return;
    case QP_SUBEXPR:
      for (const qc_expr* o : e->op) tables_of_expr(o, out, subquery, memo);
      return;
    case QP_C_SUBQUERY: {
      // a subquery is evaluated by the client, with the values it refers
      // to: the tables of outer blocks it uses, learnt once per planning
      *subquery = true;
      if (!e->subq || !e->subq->where) return;
      auto it = memo->outer_tables.find(e->subq);
      if (it == memo->outer_tables.end()) {
        std::vector<qc_table*> inner, outer;
        tables_of_cond(e->subq->where, inner, subquery, memo);
        for (qc_table* t : inner)
          if (t->owner != e->subq) add_table(outer, t);
        it = memo->outer_tables.emplace(e->subq, std::move(outer)).first;
      }
      for (qc_table* t : it->second) add_table(out, t);
      return;
    }
    default:
      return;
  }
}

// The members of a block's tree: an AND list's members, or the tree itself.
std::vector<qc_cond*> members_of(qc_cond* w) {
  std::vector<qc_cond*> out;
  if (!w) return out;
  if (w->code == QP_AND)
    for (qc_cond* m = w->members; m; m = m->next) out.push_back(m);
  else
    out.push_back(w);
  return out;
}

uint8_t out_function(int32_t aggregate, int32_t coltype) {
  bool dbl = coltype == 4 || coltype == 5;
  switch (aggregate) {
    case 2: return QP_FN_COUNT;
    case 3: return QP_FN_MIN;
    case 4: return QP_FN_MAX;
    case 5: return dbl ? QP_FN_AVG_D : QP_FN_AVG_L;
    case 6: return dbl ? QP_FN_SUM_D : QP_FN_SUM_L;
    case 7: return QP_FN_EXISTS;
    default: return QP_FN_VALUE;
  }
}

// The function under which an output delivers a select item: the item's
// aggregate where the outputs group (or for EXISTS, which counts whoever
// groups), else the plain value.
uint8_t item_function(const qc_item* it, bool grouped) {
  int32_t agg = it->kind & QC_ITEM_AGG_MASK;
  if (!grouped && agg != 7) return QP_FN_VALUE;
  return out_function(agg, it->ref && it->ref->column ? it->ref->column->type : -1);
}

void add_out(std::vector<qp_outcol>& out, qc_colref* r, uint8_t fn) {
  for (const qp_outcol& o : out)
    if (o.ref == r && o.func == fn && fn != QP_FN_ROWNR) return;
  qp_outcol o{r, fn, 0, 0};
  if (fn == QP_FN_COUNT || fn == QP_FN_ROWNR || fn == QP_FN_EXISTS || fn == QP_FN_SUM_L || fn == QP_FN_AVG_L) {
    o.type = 3;
    o.size = 4;
  } else if (fn == QP_FN_SUM_D || fn == QP_FN_AVG_D) {
    o.type = 5;
    o.size = 8;
  } else if (r && r->column) {
    o.type = r->column->type;
    o.size = r->column->size;
    // The result set knows numbers and texts only: dates, enumerations,
    // sets and the other integer kinds go as integers of their width,
    // multibyte texts as texts.
    if (o.type == DD_MBSTRING) o.type = RDS_TEXT;
    else if (o.type >= DD_DATE && o.type <= DD_SET)
      o.type = o.size == 1 ? RDS_U8 : o.size == 2 ? RDS_I16 : RDS_I32;
  }
  out.push_back(o);
}

// The table's reference to a dictionary column: the one the parse made, or
// a new one.
qc_colref* colref_of(qc_query* q, qc_table* t, dd_column* col) {
  for (qc_colref* c = t->cols; c; c = c->next)
    if (c->column == col) return c;
  auto* r = static_cast<qc_colref*>(qc_alloc(q, sizeof(qc_colref)));
  r->table = t;
  r->column = col;
  return r;
}


bool in(const std::vector<qc_table*>& v, const qc_table* t) {
  for (const qc_table* x : v)
    if (x == t) return true;
  return false;
}

struct block_plan {
  qc_query* q;
  qp_walk_memo* memo;
  qc_ctx* ctx;
  uint32_t mode;  // of a subquery: 1 a value, 2 a set; 4 the statement
  std::vector<qc_cond*> pending;  // members not yet placed
  std::vector<qc_cond*> client;   // the client's steps
  std::vector<db_view*> views;    // in order
  bool group_by_view = false;
};

// Members that need no unplaced table go to the client, in order.
void client_ready(block_plan& b) {
  for (auto it = b.pending.begin(); it != b.pending.end();) {
    std::vector<qc_table*> used;
    bool sub = false;
    tables_of_cond(*it, used, &sub, b.memo);
    bool ready = true;
    for (qc_table* t : used)
      if (t->owner == b.ctx && !(t->flags & QP_T_PLACED)) ready = false;
    if (ready) {
      (*it)->taken = QP_COND_CLIENT;
      b.client.push_back(*it);
      it = b.pending.erase(it);
    } else {
      ++it;
    }
  }
}

// The view of the tables taken (flag 0x400) with the conditions it takes.
int32_t make_view(block_plan& b, const std::vector<qc_table*>& taken, const std::vector<qc_cond*>& where,
                  uint16_t company) {
  qc_query* q = b.q;
  qc_ctx* ctx = b.ctx;
  auto* v = static_cast<db_view*>(qc_alloc(q, sizeof(db_view)));
  v->send_state = 1;
  v->fetch_status = 2;
  v->company = company;
  v->flags = QP_V_COMPNR | QP_V_SELECT;
  v->owner = ctx;
  v->driver = static_cast<const dd_server*>(taken[0]->driver);
  if (taken[0]->flags & (QP_T_SPREAD | QP_T_RUNTIME)) v->flags |= QP_V_COMPANIES;
  v->id = 1;
  for (const db_view* x = q->views; x; x = x->next_query) v->id++;
  for (auto it = b.pending.begin(); it != b.pending.end();)
    it = (*it)->taken == QP_COND_VIEW ? b.pending.erase(it) : it + 1;
  v->tables = pool_array(q, taken, true);
  v->where = pool_array(q, where, true);
  std::vector<qc_colref*> inputs;
  std::vector<qc_hostvar*> hostvars;
  std::vector<qc_ctx*> subqueries;
  qp_view_inputs(v->where, v->tables, &inputs, &hostvars, &subqueries);
  v->hostvars = pool_array(q, hostvars, true);
  v->subqueries = pool_array(q, subqueries, true);
  // input groups, one per earlier view whose columns arrive; on a driver
  // that serves open views, one for every earlier view of the block
  for (qc_table* t : taken)
    if (!qp_is_client_marker(static_cast<const dd_server*>(t->driver)) &&
        qp_sys_open_views(static_cast<const dd_server*>(t->driver), q))
      v->flags |= QP_V_OPEN_VIEWS;
  std::vector<qp_outcol> out;
  qp_input_group** at = &v->inputs;
  // (the views of outer blocks too: a correlated subquery receives their values)
  for (db_view* src = q->views; src; src = src->next_query) {
    std::vector<qc_colref*> cols;
    for (qc_colref* r : inputs)
      if (static_cast<db_view*>(r->table->view) == src) cols.push_back(r);
    bool every = (v->flags & QP_V_OPEN_VIEWS) && src->owner == ctx;
    if (cols.empty() && !every) continue;
    auto* g = static_cast<qp_input_group*>(qc_alloc(q, sizeof(qp_input_group)));
    g->source = src;
    g->ncols = static_cast<uint16_t>(cols.size());
    g->cols = pool_array(q, cols, true);
    *at = g;
    at = &g->next;
    src->flags |= QP_V_FEEDS;
    // the source delivers the columns the later view receives
    std::vector<qp_outcol> sout(src->out, src->out + src->nout);
    for (qc_colref* r : cols) add_out(sout, r, QP_FN_VALUE);
    src->out = pool_array(q, sout, false);
    src->nout = static_cast<uint16_t>(sout.size());
  }
  // output columns: the client's conditions' columns of the taken tables
  std::vector<qc_colref*> client_cols;
  qp_client_columns(ctx, v->tables, &client_cols, b.memo);
  for (qc_colref* r : client_cols) add_out(out, r, QP_FN_VALUE);
  // the company number of a taken table that selects it under company-number clauses
  for (qc_item* it = ctx->items; it; it = it->next)
    if ((it->kind & QC_ITEM_RESOLVED) && (it->kind & QC_ITEM_COMPNR) && it->ref && in(taken, it->ref->table) &&
        it->ref->table->compnr && (it->ref->table->flags & QC_T_COMPNR))
      add_out(out, it->ref, QP_FN_VALUE);
  // GROUP BY: the view does it when every table of the block is in a view
  bool all_placed = true;
  for (qc_table* t = ctx->tables; t; t = t->next)
    if (!(t->flags & (QP_T_PLACED | QP_T_TAKEN))) all_placed = false;
  bool aggregate = (ctx->flags & QC_F_AGGREGATE) || ctx->group;
  bool trace = qp_trace_mask & TRACE_PLACEMENT;
  if (aggregate && !(ctx->plan->flags & QP_P_GROUP_PLACED)) {
    if (trace) sql_trace_printf(0, "Try to eliminatie GroupBy:\n");
    if (all_placed && b.views.empty()) {
      v->flags |= QP_V_GROUP_BY;
      std::vector<qc_order*> g;
      for (qc_order* o = ctx->group; o; o = o->next) g.push_back(o);
      v->group = pool_array(q, g, true);
      v->having = ctx->having;
      b.group_by_view = true;
      if (trace) sql_trace_printf(0, "-> GroupBy done by db_view\n");
    } else if (trace) {
      sql_trace_printf(0, "-> GroupBy done at client level\n");
    }
    ctx->plan->flags |= QP_P_GROUP_PLACED;
  }
  // the select list of the taken tables
  for (qc_item* it = ctx->items; it; it = it->next) {
    if (!(it->kind & QC_ITEM_RESOLVED) || (it->kind & (QC_ITEM_DLOCK | QC_ITEM_COMPNR))) continue;
    if ((it->kind & QC_ITEM_KIND_MASK) != 0x8) continue;
    int32_t agg = it->kind & QC_ITEM_AGG_MASK;
    if (!it->ref) {
      if (agg == 2 && b.group_by_view && v->group) add_out(out, nullptr, QP_FN_COUNT);
      continue;
    }
    if (!in(taken, it->ref->table)) continue;
    // EXISTS counts rows whoever groups
    uint8_t fn = b.group_by_view || agg == 7 ? out_function(agg, it->ref->column->type) : uint8_t(QP_FN_VALUE);
    add_out(out, it->ref, fn);
  }
  // a view that groups computes every aggregate of the block's select
  // parts: HAVING may read one the select list does not name
  if (v->flags & QP_V_GROUP_BY)
    for (qc_table* t = ctx->tables; t; t = t->next)
      for (qc_part* p = t->parts; p; p = p->next)
        if (p->aggregate) add_out(out, p->ref, out_function(p->aggregate, p->ref && p->ref->column ? p->ref->column->type : -1));
  // t.* hands the host the whole row: the reference counters too
  for (qc_item* it = ctx->items; it; it = it->next) {
    if ((it->kind & QC_ITEM_KIND_MASK) != 0x10 || !(it->kind & QC_ITEM_RESOLVED) || !it->table ||
        !it->table->dd || !in(taken, it->table))
      continue;
    for (dd_column* cc : {it->table->dd->refcntu, it->table->dd->refcntd}) {
      if (!cc) continue;
      qc_colref* r = nullptr;
      for (qc_colref* c = it->table->cols; c; c = c->next)
        if (c->column == cc) r = c;
      if (!r) {
        r = static_cast<qc_colref*>(qc_alloc(q, sizeof(qc_colref)));
        r->table = it->table;
        r->column = cc;
      }
      add_out(out, r, QP_FN_VALUE);
    }
  }
  for (qp_input_group* g = v->inputs; g; g = g->next) add_out(out, nullptr, QP_FN_ROWNR);
  if (out.empty()) {
    dd_column* cc = qp_count_column(taken[0]);
    add_out(out, cc ? colref_of(q, taken[0], cc) : nullptr, QP_FN_VALUE);
  }
  // a view restricted to companies delivers the company of each row
  if (v->flags & QP_V_COMPANIES)
    if (dd_column* cc = dd_table_column(taken[0]->dd, "_compnr")) add_out(out, colref_of(q, taken[0], cc), QP_FN_VALUE);
  v->out = pool_array(q, out, false);
  v->nout = static_cast<uint16_t>(out.size());
  // ORDER BY
  bool order_placed = ctx->plan->flags & (QP_P_ORDER_VIEW | QP_P_ORDER_CLIENT);
  if (order_placed) {
    // placed with the first view: the client's nested reading keeps its order
  } else if ((ctx->flags & QC_F_ORDER_BY) && ctx->order && !(aggregate && !b.group_by_view) &&
             !(v->flags & QP_V_COMPANIES)) {
    if (trace) sql_trace_printf(0, "Try to eliminatie OrderBy:\n");
    bool fits = true;
    for (qc_order* o = ctx->order; o; o = o->next) {
      // COUNT(*) is its block's first table's, counted by the view that groups
      bool count_all = o->item && !o->item->ref && (o->item->kind & QC_ITEM_AGG_MASK) == 2 &&
                       (v->flags & QP_V_GROUP_BY);
      if (!o->item || (!count_all && (!o->item->ref || !in(taken, o->item->ref->table)))) fits = false;
    }
    if (fits) {
      std::vector<qc_order*> ord;
      for (qc_order* o = ctx->order; o; o = o->next) ord.push_back(o);
      v->order = pool_array(q, ord, true);
      ctx->plan->flags = (ctx->plan->flags & ~QP_P_ORDER_CLIENT) | QP_P_ORDER_VIEW;
      if (trace) sql_trace_printf(0, "-> OrderBy done by db_view\n");
    } else {
      ctx->plan->flags = (ctx->plan->flags & ~QP_P_ORDER_VIEW) | QP_P_ORDER_CLIENT;
      if (trace) sql_trace_printf(0, "-> OrderBy at client level\n");
    }
  } else if (ctx->order) {
    ctx->plan->flags = (ctx->plan->flags & ~QP_P_ORDER_VIEW) | QP_P_ORDER_CLIENT;
  }
  for (qc_table* t : taken) {
    t->flags = (t->flags & ~QP_T_TAKEN) | QP_T_PLACED;
    t->view = v;
  }
  // the client evaluates the view in order
  auto* marker = static_cast<qc_cond*>(qc_alloc(q, sizeof(qc_cond)));
  marker->code = QP_DBVIEW;
  auto* op = static_cast<qc_expr*>(qc_alloc(q, sizeof(qc_expr)));
  op->code = QP_C_DBVIEW;
  op->lval = v->id;
  marker->left = op;
  b.client.push_back(marker);
  v->next = ctx->plan->views;
  ctx->plan->views = v;
  b.views.push_back(v);
  db_view** qat = &q->views;
  while (*qat) qat = &(*qat)->next_query;
  *qat = v;
  return 0;
}

// The client-level result of a block whose views cannot deliver its rows
// as they are; its set has one column per output.
int32_t client_result(block_plan& b) {
  qc_query* q = b.q;
  qc_ctx* ctx = b.ctx;
  bool aggregate = (ctx->flags & QC_F_AGGREGATE) || ctx->group;
  bool order_client = ctx->order && !(ctx->plan->flags & QP_P_ORDER_VIEW);
  bool group_client = aggregate && !b.group_by_view;
  bool prepared = (ctx->flags & QC_F_PREPARED) && !(ctx->parent == nullptr && b.views.size() == 1);
  if (!ctx->parent && !order_client && !group_client && !prepared) return 0;
  auto* r = static_cast<qp_client_result*>(qc_alloc(q, sizeof(qp_client_result)));
  r->mode = b.mode;
  r->kind = b.mode == 2 ? QP_SET : 0;
  std::vector<qp_outcol> out;
  if (group_client) {
    for (qc_table* t = ctx->tables; t; t = t->next)
      for (qc_part* p = t->parts; p; p = p->next)
        add_out(out, p->ref, out_function(p->aggregate, p->ref && p->ref->column ? p->ref->column->type : -1));
    r->having = ctx->having;
  } else {
    // the items as the views deliver them: aggregates of a view that groups too
    for (qc_item* it = ctx->items; it; it = it->next)
      if ((it->kind & QC_ITEM_RESOLVED) && !(it->kind & QC_ITEM_DLOCK) && (it->kind & QC_ITEM_KIND_MASK) == 0x8 &&
          (it->ref || (aggregate && (it->kind & QC_ITEM_AGG_MASK) == 2)))
        add_out(out, it->ref, item_function(it, aggregate));
  }
  if (out.empty()) add_out(out, nullptr, QP_FN_COUNT);
  r->out = pool_array(q, out, false);
  r->nout = static_cast<uint16_t>(out.size());
  // one set column per output, in the row order of the outputs
  std::vector<rds_col> cols;
  uint16_t offset = 0;
  for (const qp_outcol& o : out) {
    rds_col c = rds_col_from_dict(rds_dict_col{o.type, o.size, 1}, offset);
    if (!c.type) return -1;  // reported as an illegal condition
    cols.push_back(c);
    offset = static_cast<uint16_t>(offset + c.width());
  }
  // the group functions by output function
  static const uint16_t by_fn[] = {0, RDS_MIN, RDS_MAX, RDS_SUM_LONG, RDS_SUM_DBL, RDS_AVG_LONG, RDS_AVG_DBL,
                                   RDS_COUNT, 0, 0, RDS_COUNT};
  bool sorted = order_client || group_client || b.mode == 2;
  r->set = rds_create(offset, offset, static_cast<uint16_t>(cols.size()), cols.data(), sorted ? RDS_SORTED : RDS_FIXED);
  if (!r->set) return -1;
  if (order_client) {
    for (qc_order* o = ctx->order; o; o = o->next)
      for (size_t i = 0; i < out.size(); i++)
        if (o->item && out[i].ref == o->item->ref && out[i].func == item_function(o->item, aggregate)) {
          r->set->sort_keys.push_back(static_cast<int16_t>(o->desc ? -int(i + 1) : int(i + 1)));
          break;
        }
  }
  if (group_client) {
    for (size_t i = 0; i < out.size(); i++) {
      if (out[i].func == QP_FN_VALUE) {
        r->set->group.keys.push_back(static_cast<int16_t>(i + 1));
        if (!order_client) r->set->sort_keys.push_back(static_cast<int16_t>(i + 1));
      } else {
        r->set->group.funcs.emplace_back(static_cast<uint16_t>(i), by_fn[out[i].func]);
      }
    }
  }
  if (r->set->sort_keys.empty() && sorted) r->set->sort_keys.push_back(1);
  if (b.mode == 1 && !r->kind) {
    const qc_item* first = nullptr;
    for (const qc_item* it = ctx->items; it && !first; it = it->next)
      if (it->kind & QC_ITEM_RESOLVED) first = it;
    r->kind = first ? kdmtype_to_qpctype(first->type) : QP_LONG;
  }
  ctx->plan->result = r;
  return 0;
}

// One of the client's steps as the dump and the trace write it.
std::string step_text(const qc_query* q, const qc_cond* c) {
  if (c->code == QP_DBVIEW) return "(DBView " + std::to_string(c->left->lval) + ")";
  if (c->code == QP_ENDQ) return "(EndQ)";
  return qc_dump_cond(q, c);
}

// Mode 10: every subquery of the tree is planned on its own, as a set for
// IN and NOT IN ("Compnr" takes IN for a subquery value), as a row count
// for EXISTS, else as one value.
int32_t build_block(qc_query* q, qp_walk_memo* memo, qc_ctx* ctx, uint16_t company, uint32_t mode);
int32_t plan_subqueries(qc_query* q, qp_walk_memo* memo, const qc_cond* c, uint16_t company);
int32_t plan_operand(qc_query* q, qp_walk_memo* memo, const qc_expr* e, int32_t oper, uint16_t company) {
  for (; e; e = e->next) {
    // a subquery whose tables an outer view reads is no plan of its own
    bool in_view = e->code == QP_C_SUBQUERY && e->subq && e->subq->tables &&
                   (e->subq->tables->flags & QP_T_PLACED);
    if (e->code == QP_C_SUBQUERY && e->subq && !e->subq->plan && !in_view) {
      bool set = oper == QP_IN || oper == QP_NOT_IN || oper == QP_COMPNR;
      if (build_block(q, memo, e->subq, company, set ? 2 : 1) != 0) return -1;
      if (oper == QP_EXISTS || oper == QP_NOT_EXISTS) {
        if (qp_client_result* r = e->subq->plan->result) r->kind = QP_LONG;
        for (db_view* v = e->subq->plan->views; v; v = v->next) v->flags |= QP_V_EXISTS;
      }
      if (e->subq->where && plan_subqueries(q, memo, e->subq->where, company) != 0) return -1;
    }
    if (e->code == QP_SUBEXPR)
      for (const qc_expr* o : e->op)
        if (o && plan_operand(q, memo, o, oper, company) != 0) return -1;
    if (e->code == QP_COMPNR_OPER && plan_operand(q, memo, e->op[0], oper, company) != 0) return -1;
    if (e->code != QP_C_COMBINED && e->code != QP_C_COMBCOL) break;  // only lists chain here
  }
  return 0;
}
int32_t plan_subqueries(qc_query* q, qp_walk_memo* memo, const qc_cond* c, uint16_t company) {
  if (is_list(c)) {
    for (const qc_cond* m = c->members; m; m = m->next)
      if (plan_subqueries(q, memo, m, company) != 0) return -1;
    return 0;
  }
  if (plan_operand(q, memo, c->left, c->code, company) != 0 ||
      plan_operand(q, memo, c->right, c->code, company) != 0)
    return -1;
  for (const qc_expr* e = c->list; e; e = e->next)
    if (plan_operand(q, memo, e, c->code, company) != 0) return -1;
  return 0;
}

// A table of a subquery of the block's tree, with the member that holds it.
struct sub_table {
  qc_table* t;
  qc_cond* node;
  bool skipped;  // read by views of the subquery's own, not by one of the block
};

// Whether a subquery table goes with the view of the driver: it runs there
// and so does everything its member uses (walk mode 9).
bool subquery_on_driver(const sub_table& s, const void* driver, qp_walk_memo* memo) {
  bool trace = qp_trace_mask & TRACE_PLACEMENT;
  if (trace) sql_trace_printf(0, "Check if subquery operates on same driver ..");
  bool ok = s.t->driver == driver && qp_same_driver(s.node, driver, memo) == 1;
  if (trace) sql_trace_printf(0, ok ? " .. ok\n" : " .. not ok\n");
  return ok;
}

int32_t build_block(qc_query* q, qp_walk_memo* memo, qc_ctx* ctx, uint16_t company, uint32_t mode) {
  ctx->plan = static_cast<qp_plan_rec*>(qc_alloc(q, sizeof(qp_plan_rec)));
  block_plan b{q, memo, ctx, mode, members_of(qp_block_tree(ctx)), {}, {}};
  std::vector<qc_table*> tables;
  for (qc_table* t = ctx->tables; t; t = t->next) tables.push_back(t);
  std::vector<sub_table> subs;
  for (qc_ctx* c = q->contexts; c; c = c->next)
    if (c->parent == ctx)
      if (qc_cond* node = qp_find_subquery_node(c, qp_block_tree(ctx)))
        for (qc_table* t = c->tables; t; t = t->next) subs.push_back(sub_table{t, node, false});
  auto open = [](const qc_table* t) { return !(t->flags & QP_T_PLACED); };
  client_ready(b);
  for (;;) {
    qc_table* first = nullptr;
    for (qc_table* t : tables)
      if (open(t) && (!first || t->plan_nr < first->plan_nr)) first = t;
    for (const sub_table& st : subs)
      if (!st.skipped && open(st.t) && (!first || st.t->plan_nr < first->plan_nr)) first = st.t;
    if (!first) break;
    const void* driver = first->driver;
    bool client = qp_is_client_marker(static_cast<const dd_server*>(driver));
    std::vector<qc_table*> taken;
    for (uint16_t nr = first->plan_nr;; nr++) {
      bool all = true, any = false;
      for (qc_table* t : tables) {
        if (!open(t) || t->plan_nr != nr) continue;
        any = true;
        if (t->driver == driver && !(client && !taken.empty())) {
          t->flags |= QP_T_TAKEN;
          taken.push_back(t);
        } else {
          all = false;
        }
      }
      for (sub_table& st : subs) {
        if (st.skipped || !open(st.t) || st.t->plan_nr != nr || (st.t->flags & QP_T_TAKEN)) continue;
        any = true;
        if (st.t == first || (!client && subquery_on_driver(st, driver, memo))) {
          st.t->flags |= QP_T_TAKEN;
          taken.push_back(st.t);
        } else {
          all = false;
        }
      }
      if (!any || !all || client) break;
    }
    std::vector<qc_table*> tv = taken;
    tv.push_back(nullptr);
    std::vector<qc_cond*> where;
    qp_view_conditions(ctx, tv.data(), &where);
    // a subquery table goes back when no condition the view takes reads it:
    // the view would only multiply its rows
    for (sub_table& st : subs) {
      if (!(st.t->flags & QP_T_TAKEN)) continue;
      bool read = false;
      for (const qc_cond* c : where) read |= c == st.node;
      if (read) continue;
      st.t->flags &= ~QP_T_TAKEN;
      taken.erase(std::find(taken.begin(), taken.end(), st.t));
    }
    bool own = false;
    for (const qc_table* t : taken) own |= t->owner == ctx;
    if (!own) {
      // tables of subqueries alone make no view: the subqueries are read by
      // views of their own, their conditions by the client
      for (sub_table& st : subs)
        if (st.t == first || (st.t->flags & QP_T_TAKEN)) {
          st.t->flags &= ~QP_T_TAKEN;
          st.skipped = true;
        }
      for (qc_cond* c : where) {
        c->taken = QP_COND_CLIENT;
        b.client.push_back(c);
        auto at = std::find(b.pending.begin(), b.pending.end(), c);
        if (at != b.pending.end()) b.pending.erase(at);
        if (plan_subqueries(q, memo, c, company) != 0) return -1;
      }
      continue;
    }
    if (make_view(b, taken, where, company) != 0) return -1;
    client_ready(b);
  }
  for (qc_cond* c : b.pending) b.client.push_back(c);  // states the walks never leave
  if (!b.views.empty()) b.views.back()->flags |= QP_V_LAST;
  auto* end = static_cast<qc_cond*>(qc_alloc(q, sizeof(qc_cond)));
  end->code = QP_ENDQ;
  b.client.push_back(end);
  ctx->plan->client = pool_array(q, b.client, true);
  if (ctx->parent && b.views.size() == 1) b.views[0]->flags |= QP_V_ONLY;
  if (qp_trace_mask & TRACE_TREE) {
    const qp_err_state* e = qp_err_current();
    sql_trace_printf(0, "Expression Tree (QID : %d):\n", e ? e->qid : 0);
    for (const qc_cond* c : b.client) sql_trace_printf(1, "%s\n", step_text(q, c).c_str());
    sql_trace_printf(0, "-- End of Tree --\n");
  }
  return client_result(b);
}

uint16_t find_out(const qp_outcol* out, uint16_t n, const qc_colref* r, uint8_t fn) {
  for (uint16_t i = 0; i < n; i++)
    if (out[i].ref == r && out[i].func == fn) return static_cast<uint16_t>(i + 1);
  return 0;
}

// Links every resolved select item (not t.*, not a lock column) of each
// block to the output descriptor that delivers its value: in the block's
// client-level result when there is one, else in the view of its table. A
// company-number item is linked only under company-number clauses.
uint64_t g_links = 0;

void link_items(qc_query* q) {
  g_links++;
  for (qc_ctx* ctx = q->contexts; ctx; ctx = ctx->next) {
    if (!ctx->plan) continue;
    const qp_client_result* r = ctx->plan->result;
    // a client result of an aggregate block holds its aggregates, whoever groups
    bool aggregate = (ctx->flags & QC_F_AGGREGATE) || ctx->group;
    for (qc_item* it = ctx->items; it; it = it->next) {
      it->out_view = nullptr;
      it->out_nr = 0;
      if (!(it->kind & QC_ITEM_RESOLVED) || (it->kind & QC_ITEM_DLOCK)) continue;
      if ((it->kind & QC_ITEM_KIND_MASK) != 0x8) continue;
      if ((it->kind & QC_ITEM_COMPNR) && !(it->ref && it->ref->table->compnr)) continue;
      if (r) {
        if (!it->ref && (it->kind & QC_ITEM_AGG_MASK) == 2) {
          it->out_nr = find_out(r->out, r->nout, nullptr, QP_FN_COUNT);
        } else {
          it->out_nr = find_out(r->out, r->nout, it->ref, item_function(it, aggregate));
        }
        continue;
      }
      auto* v = static_cast<db_view*>(it->ref ? it->ref->table->view : ctx->plan->views);
      if (!v) continue;
      bool grouped = (v->flags & QP_V_GROUP_BY) != 0;
      uint8_t fn = it->ref ? item_function(it, grouped) : uint8_t(QP_FN_COUNT);
      it->out_nr = find_out(v->out, v->nout, it->ref, fn);
      if (it->out_nr) it->out_view = v;
    }
  }
}

void dump_expr_cols(std::string& o, const qp_outcol& c) {
  o += " ";
  o += c.ref && c.ref->column ? c.ref->column->name : "-";
  if (c.func) o += std::string("/") + qp_function_name(c.func);
}

}  // namespace

uint8_t qp_out_function(int32_t aggregate, int32_t coltype) { return out_function(aggregate, coltype); }

uint8_t qp_item_function(const qc_item* it) {
  return out_function(it->kind & QC_ITEM_AGG_MASK, it->ref && it->ref->column ? it->ref->column->type : -1);
}

const char* qp_function_name(uint8_t fn) {
  switch (fn) {
    case QP_FN_VALUE: return "No Function";
    case QP_FN_MIN: return "MIN";
    case QP_FN_MAX: return "MAX";
    case QP_FN_SUM_L: return "SUM(L)";
    case QP_FN_SUM_D: return "SUM(D)";
    case QP_FN_AVG_L: return "AVG(L)";
    case QP_FN_AVG_D: return "AVG(D)";
    case QP_FN_COUNT: return "COUNT";
    case QP_FN_ROWNR: return "RowNr";
    case QP_FN_EXISTS: return "EXISTS";
    default: return "??";
  }
}


const dd_server* qp_client_marker() { return &g_marker; }
bool qp_is_client_marker(const dd_server* d) { return d == &g_marker; }

int32_t qp_table_driver(qc_query* q, qc_table* t, uint16_t company) {
  if ((t->flags & QP_T_FIXED) || !t->dd) return 0;
  const void* old = t->driver;
  const dd_server* d = nullptr;
  if (!t->compnr) {
    if (q->same_company && t->driver) return 0;
    d = driver_for(t, company);
    if (!d) return -1;
  } else if (dd_server* common = common_read_driver(t->dd->name)) {
    d = common;
    t->flags |= QP_T_FIXED;
  } else {
    bool constant = true, spread = false, runtime = false;
    const dd_server* found = nullptr;
    auto take = [&](int32_t c) {
      const dd_server* x = driver_for(t, c);
      if (!x) return false;
      x = intern(x);
      if (found && found != x) spread = true;
      found = x;
      return true;
    };
    for (qc_compnr_spec* s = t->compnr; s; s = s->next)
      for (qc_expr* v = s->value; v; v = v->next) {
        if (v->code == QP_LONG) {
          if (!take(v->lval)) return -1;
        } else if (v->code == QP_STRING) {
          const char* p = v->str;
          int32_t nr = 0, r;
          while ((r = qp_compnr_next(&p, &nr)) == 1)
            if (!take(nr)) return -1;
          if (r < 0) return -1;
        } else {
          // a column, an expression or a host variable: known only row by row
          runtime = true;
          constant = false;
        }
      }
    if (runtime) {
      t->flags |= QP_T_RUNTIME;
      d = &g_marker;
    } else if (spread) {
      t->flags |= QP_T_SPREAD;
      d = &g_marker;
    } else {
      d = found;
    }
    if (constant) t->flags |= QP_T_FIXED;
  }
  d = qp_is_client_marker(d) ? d : intern(d);
  t->driver = d;
  return old != d ? 1 : 0;
}

int32_t qp_build_views(qc_query* q, uint16_t company) {
  bool changed = false;
  for (qc_ctx* c = q->contexts; c; c = c->next)
    for (qc_table* t = c->tables; t; t = t->next) {
      int32_t r = qp_table_driver(q, t, company);
      if (r < 0) return -1;
      changed |= r == 1;
    }
  if (q->views && !changed) return 1;
  // the old plan goes: marks, flags, views and result sets
  qp_free_plan_sets(q);
  for (qc_ctx* c = q->contexts; c; c = c->next) {
    for (qc_table* t = c->tables; t; t = t->next) {
      t->flags &= ~(QP_T_PLACED | QP_T_TAKEN);
      t->view = nullptr;
    }
    qp_clear_taken(c, false);  // every block in turn
    for (qc_table* t = c->tables; t; t = t->next) t->flags |= QP_T_ORDERED;  // the order stays
    c->plan = nullptr;
  }
  q->views = nullptr;
  try {
    qp_walk_memo memo;
    if (q->main && build_block(q, &memo, q->main, company, 4) != 0) return -1;
    if (q->main && q->main->where && plan_subqueries(q, &memo, q->main->where, company) != 0) return -1;
    link_items(q);
  } catch (const qc_abort&) {
    return -1;
  }
  return 0;
}

db_view* qp_query_views(const qc_query* q) { return q->views; }

uint64_t qp_link_generation() { return g_links; }

void qp_free_plan_sets(qc_query* q) {
  for (qc_ctx* c = q->contexts; c; c = c->next)
    if (c->plan && c->plan->result && c->plan->result->set) {
      rds_free(c->plan->result->set);
      c->plan->result->set = nullptr;
    }
}

std::string qp_plan_dump(const qc_query* q) {
  std::string o;
  for (const db_view* v = q->views; v; v = v->next_query) {
    o += "view " + std::to_string(v->id) + " driver " + (v->driver && v->driver->name ? v->driver->name : "?");
    char flags[16];
    snprintf(flags, sizeof flags, " flags 0x%x", v->flags);
    o += flags;
    o += "\n  tables";
    for (qc_table** t = v->tables; *t; t++) o += " " + std::string((*t)->alias);
    o += "\n";
    for (qc_cond** c = v->where; *c; c++) o += "  where " + qc_dump_cond(q, *c) + "\n";
    for (const qp_input_group* g = v->inputs; g; g = g->next) {
      o += "  input from view " + std::to_string(g->source->id) + ":";
      for (int i = 0; i < g->ncols; i++) o += " " + std::string(g->cols[i]->column->name);
      o += "\n";
    }
    if (v->hostvars && *v->hostvars) {
      o += "  hostvars";
      for (qc_hostvar** h = v->hostvars; *h; h++) o += std::string(" :") + (*h)->var.name;
      o += "\n";
    }
    o += "  out";
    for (int i = 0; i < v->nout; i++) dump_expr_cols(o, v->out[i]);
    o += "\n";
    if (v->group) o += "  group by view\n";
    if (v->order) o += "  order by view\n";
  }
  int32_t block = 0;
  for (const qc_ctx* ctx = q->contexts; ctx; ctx = ctx->next, block++) {
    if (!ctx->plan) continue;
    if (ctx != q->main) o += "block " + std::to_string(block) + " ";
    o += "client";
    for (qc_cond** c = ctx->plan->client; *c; c++) {
      o += " " + step_text(q, *c);
    }
    o += "\n";
    std::string links;
    for (const qc_item* it = ctx->items; it; it = it->next)
      if (it->out_nr) {
        links += " " + std::string(it->name ? it->name : it->ref ? "?" : "COUNT(*)") + "=";
        links += it->out_view ? "v" + std::to_string(it->out_view->id) : std::string("client");
        links += "." + std::to_string(it->out_nr - 1);
      }
    if (!links.empty()) o += "items" + links + "\n";
    if (ctx->plan->flags & QP_P_ORDER_CLIENT) o += "order by client\n";
    if (const qp_client_result* r = ctx->plan->result) {
      o += "client result mode " + std::to_string(r->mode);
      if (r->kind) o += std::string(" kind ") + qp_code_name(r->kind);
      o += " out";
      for (int i = 0; i < r->nout; i++) dump_expr_cols(o, r->out[i]);
      if (r->set) {
        if (!r->set->sort_keys.empty()) o += " sort";
        for (int16_t k : r->set->sort_keys) o += " " + std::to_string(k);
        if (!r->set->group.keys.empty()) {
          o += " group";
          for (int16_t k : r->set->group.keys) o += " " + std::to_string(k);
        }
      }
      if (r->having) o += " having " + qc_dump_cond(q, r->having);
      o += "\n";
    }
  }
  return o;
}
