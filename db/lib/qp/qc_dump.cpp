// The canonical dump of a parsed query, for tests and the query trace.
#include <cstdio>
#include <string>

#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_retry.h"
#include "db/lib/qpd/qpd.h"

namespace {

// Turns a parsed query, or one condition of it, into text with a fixed layout. qc_dump_query walks
// the contexts in list order and writes the parts each one has, then the pending dependencies and
// host variables of the whole query. expr and cond call themselves down the trees and append to
// the one string their caller passes in. Contexts are named by their place in the list, counted
// from 0, or -1 when not on it, so no addresses get into the text and two dumps can be compared.
int32_t ctx_index(const qc_query* q, const qc_ctx* c) {
  int32_t i = 0;
  for (const qc_ctx* x = q->contexts; x; x = x->next, i++)
    if (x == c) return i;
  return -1;
}

// Writes operations in prefix form with brackets. A null operand prints "-", so the operands after
// it keep their place in the text.
void expr(std::string& o, const qc_query* q, const qc_expr* e) {
  char buf[64];
  if (!e) {
    o += "-";
    return;
  }
  switch (e->code) {
    case QP_LONG:
      o += std::to_string(e->lval);
      return;
    case QP_DOUBLE:
      // At most 15 decimals are printed, about what a double can hold: digits 2 turns 1.5 into
      // 1.50, and digits 20 is cut to 15.
      snprintf(buf, sizeof buf, "%.*f", e->num->digits > 15 ? 15 : e->num->digits, e->num->value);
      o += buf;
      return;
    case QP_STRING:
      o += "'" + std::string(e->str) + "'";
      return;
    case QP_C_HOSTVAR:
      o += ":" + std::string(e->str);
      return;
    case QP_C_COL:
      o += e->str;
      // a resolved name shows the block and dictionary column it reached
      if (e->ref) o += "@" + std::to_string(ctx_index(q, e->ref->table->owner)) + ":" + e->ref->column->name;
      return;
    case QP_C_HAVING: {
      // Indexed directly by the aggregate, so that must lie in 0 to 6: 0 prints "part(...)", 2
      // prints "COUNT(...)".
      static const char* names[] = {"part", "", "COUNT", "MIN", "MAX", "AVG", "SUM"};
      o += names[e->aggregate];
      o += "(" + std::string(e->str ? e->str : "*") + ")";
      return;
    }
    case QP_C_COMBCOL:
      // the index pseudo column, then the list as written
      o += "(QpcCombCol " + std::string(e->ref->table->alias) + " index " + std::to_string(e->ref->key) + " mode " +
           std::to_string(e->ref->mode) + " parts " + std::to_string(e->ref->nparts) + " ";
      // The list is written by the code below, which tests e->code again to close the bracket
      // opened here.
      [[fallthrough]];
    case QP_C_COMBINED:
      o += "{";
      for (const qc_expr* i = e->items; i; i = i->next) {
        if (i != e->items) o += " ";
        expr(o, q, i);
      }
      o += e->code == QP_C_COMBCOL ? "})" : "}";
      return;
    case QP_ENUM:
      o += "(QpEnum " + std::string(e->str) + " " + std::to_string(e->lval) + ")";
      return;
    case QP_C_COMPNR_TBL:
      o += "(QpcCompnrTbl " + std::string(e->ref->table->alias) + ")";
      return;
    case QP_COMPNR_OPER:
      o += "(QpCompnrOper";
      for (const qc_expr* v = e->op[0]; v; v = v->next) {
        o += " ";
        expr(o, q, v);
      }
      o += ")";
      return;
    case QP_C_SUBQUERY:
      // Only the number is written; it is the one qc_dump_query prints in front of the subquery's
      // own context.
      o += "(QpcSubquery #" + std::to_string(ctx_index(q, e->subq)) + ")";
      return;
    case QP_SUBEXPR: {
      o += "(";
      o += qp_code_name(e->node);
      // QP_INDEX has four operands and other nodes print two, so a node whose second operand is
      // null ends in "-".
      int32_t n = e->node == QP_INDEX ? 4 : 2;
      for (int32_t i = 0; i < n; i++) {
        o += " ";
        expr(o, q, e->op[i]);
      }
      o += ")";
      return;
    }
    default:
      o += "?" + std::to_string(e->code);
  }
}

// Three shapes: AND and OR hold a member list of any length and print it flat; a non-zero
// direction marks a reference condition; the rest have a left side, a right side and a value list.
// A missing side is left out here, without the "-" that expr would write.
void cond(std::string& o, const qc_query* q, const qc_cond* c) {
  if (!c) {
    o += "-";
    return;
  }
  o += "(";
  if (c->code == QP_AND || c->code == QP_OR) {
    o += qp_code_name(c->code);
    for (const qc_cond* m = c->members; m; m = m->next) {
      o += " ";
      cond(o, q, m);
    }
  } else if (c->direction) {
    o += c->code ? qp_code_name(c->code) : "REF";
    o += " ";
    expr(o, q, c->left);
    o += c->direction == 299 ? " refers " : " referred ";
    o += c->target;
    if (c->source) o += " from " + std::string(c->source);
    if (c->npath) {
      o += " path";
      for (int32_t i = 0; i < c->npath; i++) o += " " + std::string(c->path[i]);
    }
  } else {
    o += qp_code_name(c->code);
    if (c->left) {
      o += " ";
      expr(o, q, c->left);
    }
    if (c->right) {
      o += " ";
      expr(o, q, c->right);
    }
    for (const qc_expr* v = c->list; v; v = v->next) {
      o += " ";
      expr(o, q, v);
    }
  }
  o += ")";
}

void hex(std::string& o, uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%x", v);
  o += buf;
}

}  // namespace

// The query must not be null. i counts as ctx_index does, so the numbers after "parent" and in
// subqueries match these headings.
std::string qc_dump_query(const qc_query* q) {
  std::string o;
  int32_t i = 0;
  for (const qc_ctx* c = q->contexts; c; c = c->next, i++) {
    o += "context " + std::to_string(i);
    if (c->parent) o += " parent " + std::to_string(ctx_index(q, c->parent));
    o += " flags ";
    hex(o, c->flags);
    o += "\n";
    for (const qc_item* it = c->items; it; it = it->next) {
      o += "  item ";
      hex(o, static_cast<uint32_t>(it->kind));
      if (it->name) o += " " + std::string(it->name);
      if (it->hostvar) o += " :" + std::string(it->hostvar);
      if (it->ref) o += " -> " + std::string(it->ref->column->name);
      if (it->table) o += " -> table " + std::string(it->table->alias);
      if (it->kind & QC_ITEM_RESOLVED) o += " type " + std::to_string(it->type) + " size " + std::to_string(it->size);
      o += "\n";
    }
    for (const qc_table* t = c->tables; t; t = t->next) {
      o += "  table " + std::to_string(t->seq) + " " + t->name + " " + t->alias;
      if (t->for_update) o += " for update";
      if (t->using_hostvar) o += " using :" + std::string(t->using_hostvar);
      if (t->dd) {
        o += " flags ";
        hex(o, t->flags);
      }
      o += "\n";
      for (const qc_part* p = t->parts; p; p = p->next) {
        // The & 7 below keeps the index within these eight entries; aggregate 0 prints the bare
        // column.
        static const char* agg[] = {"", "", "COUNT", "MIN", "MAX", "AVG", "SUM", "EXISTS"};
        o += "    part ";
        if (p->aggregate) o += std::string(agg[p->aggregate & 7]) + "(";
        o += p->ref ? p->ref->column->name : "*";
        if (p->aggregate) o += ")";
        o += "\n";
      }
    }
    for (const qc_setcol* s = c->set; s; s = s->next) {
      o += "  set " + std::string(s->name) + " ";
      expr(o, q, s->value);
      o += "\n";
    }
    if (c->where) {
      o += "  where ";
      cond(o, q, c->where);
      o += "\n";
    }
    if (c->retry && c->retry->tree) {
      o += "  retry ";
      cond(o, q, c->retry->tree);
      o += "\n";
    }
    if (c->group) {
      o += "  group";
      for (const qc_order* g = c->group; g; g = g->next) o += " " + std::string(g->name);
      o += "\n";
    }
    if (c->having) {
      o += "  having ";
      cond(o, q, c->having);
      o += "\n";
    }
    if (c->order) {
      o += "  order";
      for (const qc_order* g = c->order; g; g = g->next) o += " " + std::string(g->name) + (g->desc ? " desc" : "");
      o += "\n";
    }
    if (c->rows) {
      o += "  rows ";
      expr(o, q, c->rows);
      o += "\n";
    }
    if (const qp_hints* h = c->hints) {
      o += "  hints ";
      hex(o, h->mask);
      // A value is printed only if its mask bit is set: mask 0x6 shows buffer and array-fetch and
      // none of the others.
      if (h->mask & 0x2) o += " buffer " + std::to_string(h->buffer_rows);
      if (h->mask & 0x4) o += " array-fetch " + std::to_string(h->array_fetch);
      if (h->mask & 0x8) o += " array-size " + std::to_string(h->array_size);
      if (h->mask & 0x10) o += " row-mode " + std::to_string(h->row_mode);
      if (h->mask & 0x20) o += " string '" + std::string(h->string) + "'";
      o += "\n";
      // Index hints do not depend on the mask. The list itself keeps the position of the walk, as
      // qp_list_next gets no element, so a second walk of the same list must not start inside this
      // one.
      if (h->index_hints)
        for (auto* e = static_cast<qp_index_hint*>(qp_list_first(h->index_hints)); e;
             e = static_cast<qp_index_hint*>(qp_list_next(h->index_hints))) {
          o += "  index-hint " + std::string(static_cast<const qc_table*>(e->table)->alias);
          for (int32_t k = 0; k < e->count; k++) o += " " + std::to_string(e->index[k]);
          o += " dir " + std::to_string(e->direction) + "\n";
        }
    }
  }
  for (const qc_dependency* d = q->pending; d; d = d->next)
    o += "pending " + std::string(d->dependent->alias) + " on " + d->on->alias + " weight " + std::to_string(d->weight) + "\n";
  // A variable with type 0 is shown under the name of type 4.
  for (const qc_hostvar* h = q->hostvars; h; h = h->next) o += "hostvar " + std::string(h->var.name) + " " + qp_type_name(h->var.type ? h->var.type : 4) + "\n";
  return o;
}

// q is needed for the context numbers in the text; a null condition gives "-".
std::string qc_dump_cond(const qc_query* q, const qc_cond* c) {
  std::string o;
  cond(o, q, c);
  return o;
}
