// The client half of view messages: a view's message in the order of its
// send state, the where-tree walk that writes its conditions, and the
// reading of the driver's reply item.
#include "db/lib/qp/qp_viewmsg.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "db/lib/dbc/dbc_proto.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_retry.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_stream.h"

namespace {

// Only the low eight bits go out, so a count or index sent through here has to stay below 256 to
// arrive intact.
void put_u8(al_stream* s, uint32_t v) { sputc(int(v & 0xFF), s); }

// The column part of a dictionary "table.column" name.
const char* column_part(const dd_column* c) {
  // A null column gives an empty text and a name without a dot comes back whole. The result points
  // into the dictionary entry, so it lives as long as that entry does.
  if (!c) return "";
  const char* dot = std::strchr(c->name, '.');
  return dot ? dot + 1 : c->name;
}

bool is_compnr_column(const dd_column* c) { return c && std::strcmp(column_part(c), "_compnr") == 0; }

// Finds the table by pointer in the null-terminated list. The index is the number the driver knows
// the table by, since write_statement sends the tables in this same order. -1 means the table
// belongs to another view, and qp_write_operand then looks for an input column instead.
int32_t table_number(const db_view* v, const qc_table* t) {
  if (!v || !v->tables) return -1;
  for (int32_t i = 0; v->tables[i]; i++)
    if (v->tables[i] == t) return i;
  return -1;
}

// Compares the reference itself, not the column behind it: a second qc_colref to the same column
// is not found. The index equals the number that DBV_INCOLS gives the column.
int32_t input_number(const dbv_view* dv, const qc_colref* r) {
  if (!dv->in_cols || !dv->in_set) return -1;
  for (int32_t i = 0; i < dv->in_set->nr_cols; i++)
    if (dv->in_cols[i] == r) return i;
  return -1;
}

// The input descriptor of the company column of a table of another view.
int32_t input_compnr(const dbv_view* dv, const qc_table* t) {
  // A company operand names a table and not one particular column reference, so this matches on
  // table and column name where input_number matches on the reference.
  if (!dv->in_cols || !dv->in_set) return -1;
  for (int32_t i = 0; i < dv->in_set->nr_cols; i++)
    if (dv->in_cols[i] && dv->in_cols[i]->table == t && is_compnr_column(dv->in_cols[i]->column)) return i;
  return -1;
}

// Writes ten bytes: the eight of the value as they lie in memory, then digits and mark. The number
// must not be null; hostvar_value tests that for bound values before put_value gets here.
void put_double(al_stream* s, const qp_number* n) {
  uint8_t b[8];
  std::memcpy(b, &n->value, 8);  // little-endian on our targets
  swrite(b, 8, s);
  put_u8(s, n->digits);
  put_u8(s, n->mark);
}

// The header carries the type of the first column only, or 0 for a set without columns, followed
// by row size, row count and the rows. The set stays the caller's to free.
void put_set(al_stream* s, RDS* set) {
  put_u8(s, QP_SET);
  put_u8(s, set->nr_cols ? set->cols[0].type : 0);
  sput_short(s, set->data_size);
  sput_long(s, set->tot_entry);
  rds_write_msg(set, s);
}

// A value (host variable, sub-query result, constant).
void put_value(al_stream* s, const qp_operand* v) {
  // The callers have already written how many operands follow, so each call must produce one
  // operand, even for a null or unknown one. That is why the default case still writes QP_NOP
  // after reporting.
  switch (v ? v->code : 0) {
    case QP_STRING:
      put_u8(s, QP_STRING);
      sput_string(s, v->str ? v->str : "");
      return;
    case QP_LONG:
      put_u8(s, QP_LONG);
      sput_long(s, uint32_t(v->lval));
      return;
    case QP_DOUBLE:
      put_u8(s, QP_DOUBLE);
      put_double(s, v->num);
      return;
    case QP_SET:
      put_set(s, static_cast<RDS*>(v->ptr));
      return;
    case QP_NULL_VALUE:  // a sub-query without a value: no operand, as in conditions
      put_u8(s, QP_NOP);
      return;
    default:
      QP_ILLEGAL_CONDITION();
      put_u8(s, QP_NOP);
  }
}

// The bound value of a host variable as an operand (null when unbound).
bool hostvar_value(const qc_hostvar* h, qp_operand* out) {
  // Bit 0 of the flags marks a bound variable. A string or double whose pointer is null counts as
  // unbound too. The operand borrows the variable's pointers, so it must not outlive the variable.
  if (!(h->flags & 1)) return false;
  switch (h->kind) {
    case QP_STRING: out->code = QP_STRING; out->str = h->str; return h->str != nullptr;
    case QP_LONG: out->code = QP_LONG; out->lval = h->lval; return true;
    case QP_DOUBLE: out->code = QP_DOUBLE; out->num = h->num; return h->num != nullptr;
    default: return false;
  }
}

// An IN list of constants as a one-column set; null when a member is not
// a constant or the kinds differ.
// String elements are as wide as the column they are compared with, so
// that its blank-padded values match.
}  // namespace

// Takes the kind from the first member, with enums counted as longs, and refuses the list when a
// later one differs. The first pass checks and measures before anything is allocated; the second
// fills the rows. The caller frees the result with rds_free. Example: 'ab' against a text column
// of size 8 gives width 9, so the row is "ab" and seven blanks.
RDS* qp_constant_set(const qc_expr* list, const qc_expr* left) {
  int32_t kind = list->code == QP_ENUM ? QP_LONG : list->code;
  uint16_t width = 4;
  if (kind == QP_STRING && left && left->code == QP_C_COL && left->ref && left->ref->column)
    width = uint16_t(std::max<uint32_t>(width, uint32_t(left->ref->column->size) + 1));
  for (const qc_expr* e = list; e; e = e->next) {
    int32_t k = e->code == QP_ENUM ? QP_LONG : e->code;
    if (k != kind || (k != QP_LONG && k != QP_STRING && k != QP_DOUBLE)) return nullptr;
    if (k == QP_STRING) {
      size_t n = std::strlen(e->str ? e->str : "");
      if (n > DBV_MAX_TEXT) return nullptr;
      if (n + 1 > width) width = uint16_t(n + 1);
    }
  }
  uint8_t type = kind == QP_STRING ? RDS_TEXT : kind == QP_DOUBLE ? RDS_DOUBLE : RDS_I32;
  if (kind == QP_DOUBLE) width = 8;
  RDS* set = rds_create_single(width, type, 0, 1 | 2);
  if (!set) return nullptr;
  std::vector<uint8_t> row(width);
  for (const qc_expr* e = list; e; e = e->next) {
    // The one row buffer serves all members, so it is refilled each time; otherwise a short text
    // would keep the tail of a longer one before it.
    std::memset(row.data(), kind == QP_STRING ? ' ' : 0, width);
    if (kind == QP_STRING) {
      const char* t = e->str ? e->str : "";
      // The terminating zero is left out on purpose: the width is at least one more than the
      // longest text, so blanks follow the text up to the end of the row.
      std::memcpy(row.data(), t, std::strlen(t));  // blank-padded, as column values are
    } else if (kind == QP_LONG) {
      rds_put_long(set, 0, row.data(), e->lval);
    } else {
      rds_put_double(set, 0, row.data(), e->num->value);
    }
    if (rds_add_row(set, row.data()) < 0) {
      // A row that cannot be added makes the whole list fail, because a set with fewer members
      // would change which rows the condition matches.
      rds_free(set);
      return nullptr;
    }
  }
  return set;
}

namespace {

// Declared ahead because the writers call each other in a circle: a body writes conditions, a
// condition writes operands, and an operand that is a sub-query writes a body again.
void write_body(al_stream* s, const dbv_view* dv, const qc_ctx* sub);

void write_cond(al_stream* s, const dbv_view* dv, const qc_cond* c);

// Writes the operator before each member except the last and closes with QP_ENDLIST: a, b and c
// under QP_AND become AND a AND b c ENDLIST. cond_depth treats a list of one the same way, so the
// two must change together.
void write_list(al_stream* s, const dbv_view* dv, const qc_cond* c) {
  const qc_cond* m = c->members;
  if (m && !m->next) {  // a list of one is its member
    write_cond(s, dv, m);
    return;
  }
  for (; m; m = m->next) {
    if (m->next) put_u8(s, uint32_t(c->code));
    write_cond(s, dv, m);
  }
  put_u8(s, QP_ENDLIST);
}

void write_cond(al_stream* s, const dbv_view* dv, const qc_cond* c) {
  if (c->code == QP_AND || c->code == QP_OR) {
    write_list(s, dv, c);
    return;
  }
  put_u8(s, uint32_t(c->code));
  qp_write_operand(s, dv, c->left);
  // A condition with neither a right side nor a list still gets a right operand, which
  // qp_write_operand writes as QP_NOP for null. The driver thus finds two operands after each
  // comparison code.
  if (c->right || !c->list) {
    qp_write_operand(s, dv, c->right);
    return;
  }
  // an IN list: a sub-query stands alone, constants travel as a set
  if (c->list->code == QP_C_SUBQUERY && !c->list->next) {
    qp_write_operand(s, dv, c->list);
    return;
  }
  RDS* set = qp_constant_set(c->list, c->left);
  // No set comes back when the members differ in kind, one is too long or the set cannot be built.
  // The QP_NOP keeps the operand's place in the message.
  if (!set) {
    QP_ILLEGAL_CONDITION();
    put_u8(s, QP_NOP);
    return;
  }
  put_set(s, set);
  rds_free(set);
}

// A sub-query listed in dv->subqueries runs as a view of its own, so only its index goes here; its
// value follows under the same index in DBV_SEND_SUBQ_RESULT. One that is not listed is written in
// place: function, column and then its body.
void write_subquery(al_stream* s, const dbv_view* dv, const qc_expr* e) {
  const qc_ctx* sub = e->subq;
  if (dv->subqueries)
    for (int32_t i = 0; dv->subqueries[i]; i++)
      if (dv->subqueries[i] == sub) {
        put_u8(s, QP_C_SUBQVIEW);
        put_u8(s, uint32_t(i));
        return;
      }
  put_u8(s, QP_C_SUBQUERY);
  const qc_item* it = sub ? sub->items : nullptr;
  int32_t agg = it ? it->kind & QC_ITEM_AGG_MASK : 0;
  bool exists = it && it->kind == QC_ITEM_EXISTS_CONST;
  int32_t fn = exists ? QP_FN_EXISTS : qp_group_function(agg, it && it->ref && it->ref->column ? it->ref->column->type : -1);
  if (fn < 0) fn = 0;
  put_u8(s, uint32_t(fn));
  // COUNT and EXISTS need no column, so table number and name are left out for them. The reader
  // has to decide from the function byte whether those two fields follow.
  if (fn != QP_FN_COUNT && fn != QP_FN_EXISTS) {
    if (!it || !it->ref || !it->ref->column) {
      QP_ILLEGAL_CONDITION();
      put_u8(s, 0);
      sput_string(s, "");
    } else {
      int32_t t = table_number(dv->v, it->ref->table);
      put_u8(s, uint32_t(t < 0 ? 0 : t));
      sput_string(s, column_part(it->ref->column));
    }
  }
  write_body(s, dv, sub);
}

// The output column of the view that carries a select item (its
// aggregate in a view that groups), else 0.
uint16_t output_number(const db_view* v, const qc_item* it) {
  // The first pass wants the same column reference and the same function, the second settles for
  // the reference. When a grouping view has outputs 0 and 1 on one reference with different
  // functions, an item with the second function gets 1, where the second pass alone would give 0.
  if (!it) return 0;
  uint8_t fn = (v->flags & QP_V_GROUP_BY) ? qp_item_function(it) : uint8_t(QP_FN_VALUE);
  for (uint16_t i = 0; i < v->nout; i++)
    if (v->out[i].ref == it->ref && v->out[i].func == fn) return i;
  for (uint16_t i = 0; i < v->nout; i++)
    if (v->out[i].ref && v->out[i].ref == it->ref) return i;
  return 0;
}

// The position of a select item in a sub-query's list.
uint16_t item_number(const qc_ctx* ctx, const qc_item* it) {
  // Counts from 0. An item that is not in the list also gives 0, so the result cannot tell it from
  // the first item.
  uint16_t n = 0;
  for (const qc_item* i = ctx->items; i; i = i->next, n++)
    if (i == it) return n;
  return 0;
}

void write_expression(al_stream* s, const dbv_view* dv, const qc_cond* c) {
  // Wraps the condition in a null-terminated list of one, so that qp_write_conditions adds the
  // closing QP_ENDEXPR. The cast only satisfies the parameter type; nothing is written through it.
  qc_cond* one[2] = {const_cast<qc_cond*>(c), nullptr};
  qp_write_conditions(s, dv, one);
}

void write_hints(al_stream* s, const dbv_view* dv, const qp_hints* h) {
  uint8_t present = 0;
  for (uint32_t k = 0; k < 8; k++)
    if (h->mask & (1u << k)) present++;
  put_u8(s, DBV_HINTS);
  put_u8(s, present);
  const db_view* v = dv->v;
  for (uint32_t k = 0; k < 8; k++) {
    if (!(h->mask & (1u << k))) continue;
    switch (k) {
      case QP_HINT_INDEX: {
        bool any = false;
        for (qp_list_item* li = h->index_hints ? h->index_hints->first : nullptr; li; li = li->next) {
          auto* ih = static_cast<const qp_index_hint*>(li->entry);
          int32_t t = table_number(v, static_cast<const qc_table*>(ih->table));
          // The hints belong to the whole query, while the message is for one view: a hint on a
          // table of another view has no number here and is passed over.
          if (t < 0) continue;
          if (!any) put_u8(s, 0);
          any = true;
          // Table numbers go out one higher because a 0 byte ends this list: table 0 is sent as 1.
          put_u8(s, uint32_t(t + 1));
          put_u8(s, ih->direction);
          uint8_t n = ih->count > 4 ? 4 : ih->count;
          put_u8(s, n);
          for (uint8_t i = 0; i < n; i++) put_u8(s, ih->index[i]);
        }
        if (any) put_u8(s, 0);
        break;
      }
      case QP_HINT_BUFFER: put_u8(s, 1); sput_long(s, h->buffer_rows); break;
      case QP_HINT_ARRAY_FETCH: put_u8(s, 2); put_u8(s, h->array_fetch ? 1 : 0); break;
      case QP_HINT_ARRAY_SIZE: put_u8(s, 3); sput_long(s, h->array_size); break;
      case QP_HINT_ROW_MODE: put_u8(s, 4); put_u8(s, h->row_mode); break;
      case QP_HINT_STRING: {
        put_u8(s, 5);
        const char* t = h->string ? h->string : "";
        size_t n = std::strlen(t);
        // A long hint is cut, not refused. The 0 byte written after it is what ends the text, as
        // no length is sent.
        if (n > DBV_MAX_HINT) n = DBV_MAX_HINT;
        swrite(t, int32_t(n), s);
        put_u8(s, 0);
        break;
      }
      case QP_HINT_ORDERED:
        put_u8(s, 6);
        // Sends no count of its own; the number of entries is that of the tables in DBV_TABLES
        // earlier in the statement.
        for (int32_t i = 0; v->tables && v->tables[i]; i++) put_u8(s, uint32_t(v->tables[i]->seq));
        break;
      default: put_u8(s, 7); break;
    }
  }
}

// The query body of the view (sub == null) or of an inline sub-query.
void write_body(al_stream* s, const dbv_view* dv, const qc_ctx* sub) {
  const db_view* v = dv->v;
  if (sub) {
    // The numbers are collected first because their count goes before them, and tables the view
    // does not have are dropped from both.
    std::vector<uint8_t> nrs;
    for (const qc_table* t = sub->tables; t; t = t->next) {
      int32_t n = table_number(v, t);
      if (n >= 0) nrs.push_back(uint8_t(n));
    }
    put_u8(s, DBV_QUERY_TBL);
    put_u8(s, uint32_t(nrs.size()));
    for (uint8_t n : nrs) put_u8(s, n);
    if (sub->where) {
      put_u8(s, DBV_WHERE);
      write_expression(s, dv, sub->where);
    }
    if (sub->group) {
      uint32_t n = 0;
      for (const qc_order* o = sub->group; o; o = o->next) n++;
      put_u8(s, DBV_GROUPBY);
      put_u8(s, n);
      // Inside a sub-query, group and order columns are positions in its own select list. In the
      // view's body further down they are output column numbers, found by output_number.
      for (const qc_order* o = sub->group; o; o = o->next) sput_short(s, item_number(sub, o->item));
      if (sub->having) {
        put_u8(s, DBV_HAVING);
        write_expression(s, dv, sub->having);
      }
    }
    if (sub->order) {
      uint32_t n = 0;
      for (const qc_order* o = sub->order; o; o = o->next) n++;
      put_u8(s, DBV_ORDERBY);
      put_u8(s, n);
      for (const qc_order* o = sub->order; o; o = o->next) {
        sput_short(s, item_number(sub, o->item));
        put_u8(s, o->desc ? 1 : 0);
      }
    }
    if (sub->hints) write_hints(s, dv, sub->hints);
    put_u8(s, DBV_END_QUERY);
    return;
  }
  if (v->where && v->where[0]) {
    put_u8(s, DBV_WHERE);
    qp_write_conditions(s, dv, v->where);
  }
  if (v->group && v->group[0]) {
    uint32_t n = 0;
    while (v->group[n]) n++;
    put_u8(s, DBV_GROUPBY);
    put_u8(s, n);
    for (uint32_t i = 0; i < n; i++) sput_short(s, output_number(v, v->group[i]->item));
    if (v->having) {
      put_u8(s, DBV_HAVING);
      write_expression(s, dv, v->having);
    }
  }
  if (v->order && v->order[0]) {
    uint32_t n = 0;
    while (v->order[n]) n++;
    put_u8(s, DBV_ORDERBY);
    put_u8(s, n);
    for (uint32_t i = 0; i < n; i++) {
      sput_short(s, output_number(v, v->order[i]->item));
      put_u8(s, v->order[i]->desc ? 1 : 0);
    }
  }
  if (v->owner && v->owner->hints) write_hints(s, dv, v->owner->hints);
  put_u8(s, DBV_END_QUERY);
}

// The parts build on each other: the table order sets the numbers used by columns and conditions,
// and the output and input descriptors are declared before the body refers to them. The body comes
// last because it ends with DBV_END_QUERY.
void write_statement(al_stream* s, const dbv_view* dv) {
  const db_view* v = dv->v;
  uint32_t kind = v->flags & DBV_V_KIND;
  if (kind & QP_V_SELECT) put_u8(s, DBV_SEND_SEL_STATEMENT);
  else if (kind & DBV_V_DELETE) put_u8(s, DBV_SEND_DEL_STATEMENT);
  else if (kind & DBV_V_UPDATE) put_u8(s, DBV_SEND_UPD_STATEMENT);
  uint32_t ntables = 0;
  while (v->tables && v->tables[ntables]) ntables++;
  put_u8(s, DBV_TABLES);
  sput_short(s, v->company);
  put_u8(s, ntables);
  for (uint32_t i = 0; i < ntables; i++) {
    // The name field is always eight bytes: shorter names are filled with zeros, and a name of
    // eight characters has no terminator. A table without a dictionary entry goes as eight zeros.
    char name[8] = {};
    const dd_table* t = v->tables[i]->dd;
    if (t) std::memcpy(name, t->name, strnlen(t->name, 8));
    swrite(name, 8, s);
    put_u8(s, v->tables[i]->plan_nr);
  }
  if (v->nout) {
    put_u8(s, DBV_OUTCOLS);
    sput_short(s, v->nout);
    for (uint16_t i = 0; i < v->nout; i++) {
      const qp_outcol& o = v->out[i];
      const dd_column* c = o.ref ? o.ref->column : nullptr;
      bool compnr = is_compnr_column(c);
      put_u8(s, compnr ? 8 : o.func);
      int32_t t = o.ref ? table_number(v, o.ref->table) : 0;
      put_u8(s, uint32_t(c && t >= 0 ? t : 0));
      sput_string(s, c ? column_part(c) : "");
      sput_short(s, i);
      // The layout of the result set is preferred over the planned type and size, because
      // dbv_read_reply reads the driver's rows into that very set. Without a set column the plan's
      // values go, with a depth of 1.
      if (dv->out_set && i < dv->out_set->nr_cols) {
        const rds_col& d = dv->out_set->cols[i];
        put_u8(s, d.type);
        sput_short(s, d.size);
        sput_short(s, d.dept);
      } else {
        put_u8(s, o.type);
        sput_short(s, o.size);
        sput_short(s, 1);
      }
    }
  }
  if (dv->ngroups && dv->in_set) {
    put_u8(s, DBV_INCOLS);
    sput_short(s, dv->in_set->nr_cols);
    for (uint16_t i = 0; i < dv->in_set->nr_cols; i++) {
      const rds_col& d = dv->in_set->cols[i];
      sput_short(s, i);
      put_u8(s, d.type);
      sput_short(s, d.size);
      sput_short(s, d.dept);
    }
    put_u8(s, DBV_MAP_IN_OUT);
    sput_short(s, dv->ngroups);
    for (uint16_t g = 0; g < dv->ngroups; g++) {
      sput_short(s, dv->groups[g].rownr_in);
      sput_short(s, dv->groups[g].source_out);
    }
  }
  // The statement announces only how many host variables and sub-query results there are. Their
  // values go in the later steps of dbv_write_message, so they can be sent again without the
  // statement.
  if (dv->hostvars) {
    uint32_t n = 0;
    while (dv->hostvars[n]) n++;
    put_u8(s, DBV_HOSTVAR);
    put_u8(s, n);
  }
  if (dv->subqueries) {
    uint32_t n = 0;
    while (dv->subqueries[n]) n++;
    put_u8(s, DBV_SUBQ_VAR);
    put_u8(s, n);
  }
  if (v->owner && v->owner->set) {
    uint32_t n = 0;
    for (const qc_setcol* c = v->owner->set; c; c = c->next) n++;
    put_u8(s, DBV_UPDATE_SPEC);
    sput_short(s, uint16_t(n));
    for (const qc_setcol* c = v->owner->set; c; c = c->next) {
      // A SET column whose reference is not resolved goes under the name held in the SET list
      // itself.
      sput_string(s, c->ref && c->ref->column ? column_part(c->ref->column) : c->name);
      qp_write_operand(s, dv, c->value);
    }
  }
  if (dv->row_limit) {
    put_u8(s, DBV_RDS_FULL);
    sput_long(s, dv->row_limit);
  }
  put_u8(s, DBV_QID);
  sput_long(s, dv->qid);
  write_body(s, dv, nullptr);
}

// Empties the queue by setting the caller's counter to 0, so that the next message does not send
// the same ids again.
void flush_queue(al_stream* s, uint32_t tag, uint32_t* q, uint32_t* n) {
  put_u8(s, tag);
  sput_long(s, *n);
  for (uint32_t i = 0; i < *n; i++) sput_long(s, q[i]);
  *n = 0;
}

}  // namespace

// Three conditions become AND c0 AND c1 c2 ENDLIST ENDEXPR, the shape write_list gives an AND
// list; a single one is just c0 ENDEXPR. A null or empty list writes QP_ENDEXPR alone.
void qp_write_conditions(al_stream* s, const dbv_view* dv, qc_cond* const* conds) {
  uint32_t n = 0;
  while (conds && conds[n]) n++;
  for (uint32_t i = 0; i < n; i++) {
    if (i + 1 < n) put_u8(s, QP_AND);
    write_cond(s, dv, conds[i]);
  }
  if (n >= 2) put_u8(s, QP_ENDLIST);
  put_u8(s, QP_ENDEXPR);
}

// Writes one operand for each call, whatever happens: a case that cannot resolve its expression
// breaks out to the end, which reports it and writes QP_NOP. Leaving the operand out would shift
// all that the driver reads after it.
void qp_write_operand(al_stream* s, const dbv_view* dv, const qc_expr* e) {
  if (!e) {
    put_u8(s, QP_NOP);
    return;
  }
  const db_view* v = dv->v;
  switch (e->code) {
    case QP_STRING:
      put_u8(s, QP_STRING);
      sput_string(s, e->str ? e->str : "");
      return;
    case QP_LONG:
    case QP_ENUM:
      put_u8(s, QP_LONG);
      sput_long(s, uint32_t(e->lval));
      return;
    case QP_DOUBLE:
      put_u8(s, QP_DOUBLE);
      put_double(s, e->num);
      return;
    case QP_C_COL: {
      int32_t t = e->ref ? table_number(v, e->ref->table) : -1;
      if (t >= 0 && e->ref->column) {
        put_u8(s, QP_C_COL);
        put_u8(s, uint32_t(t));
        sput_string(s, column_part(e->ref->column));
        return;
      }
      // The column's table is not in this view, so its value has to come from another view's rows,
      // as a column of the input set.
      int32_t in = e->ref ? input_number(dv, e->ref) : -1;
      if (in >= 0) {
        put_u8(s, QP_INCOL);
        sput_short(s, uint16_t(in));
        return;
      }
      break;
    }
    case QP_C_HAVING: {
      if (!e->ref && e->aggregate == 2) {  // COUNT(*)
        put_u8(s, QP_C_HAVING);
        put_u8(s, 0);
        sput_string(s, "");
        put_u8(s, QP_FN_COUNT);
        return;
      }
      int32_t t = e->ref ? table_number(v, e->ref->table) : -1;
      if (t < 0 || !e->ref->column) break;
      put_u8(s, QP_C_HAVING);
      put_u8(s, uint32_t(t));
      sput_string(s, column_part(e->ref->column));
      int32_t fn = qp_group_function(e->aggregate, e->ref->column->type);
      put_u8(s, uint32_t(fn < 0 ? 0 : fn));
      return;
    }
    case QP_C_HOSTVAR:
      if (dv->hostvars)
        for (int32_t i = 0; dv->hostvars[i]; i++)
          if (dv->hostvars[i] == e->hv) {
            put_u8(s, QP_C_HOSTVAR);
            put_u8(s, uint32_t(i));
            return;
          }
      break;
    case QP_C_COMPNR_TBL: {
      const qc_table* tb = e->ref ? e->ref->table : nullptr;
      int32_t t = table_number(v, tb);
      if (t >= 0) {
        put_u8(s, QP_C_COMPNR_TBL);
        put_u8(s, uint32_t(t));
        return;
      }
      int32_t in = input_compnr(dv, tb);
      if (in >= 0) {
        put_u8(s, QP_INCOL);
        sput_short(s, uint16_t(in));
        return;
      }
      break;
    }
    case QP_COMPNR_OPER:
      put_u8(s, QP_COMPNR_OPER);
      // a list of companies travels as one set
      if (e->op[0] && e->op[0]->next)
        if (RDS* set = qp_constant_set(e->op[0], nullptr)) {
          put_set(s, set);
          rds_free(set);
          return;
        }
      qp_write_operand(s, dv, e->op[0]);
      return;
    case QP_C_SUBQUERY:
      write_subquery(s, dv, e);
      return;
    case QP_SET:
      // the front end's set of an IN list's constants
      if (e->set) {
        // This set belongs to the expression and is not freed here, unlike the sets that
        // qp_constant_set builds for a single message.
        put_set(s, e->set);
        return;
      }
      break;
    case QP_C_COMBINED:
    case QP_C_COMBCOL: {  // a list of columns that an index matches goes as the list
      uint32_t n = 0;
      for (const qc_expr* i = e->items; i; i = i->next) n++;
      put_u8(s, QP_C_COMBINED);
      put_u8(s, n);
      for (const qc_expr* i = e->items; i; i = i->next) qp_write_operand(s, dv, i);
      return;
    }
    case QP_SUBEXPR: {
      put_u8(s, uint32_t(e->node));
      // The number of operands follows from the node alone and is not sent; absent ones go as
      // QP_NOP to fill their places. operand_depth repeats this rule and must be kept in step.
      int n = e->node == QP_PAREN ? 1 : e->node == QP_INDEX ? 4 : 2;
      for (int i = 0; i < n; i++) qp_write_operand(s, dv, e->op[i]);
      return;
    }
    default:
      break;
  }
  QP_ILLEGAL_CONDITION();
  put_u8(s, QP_NOP);
}

namespace {

// The nesting a driver counts in what the writer above makes of a
// condition standing at element depth `e` (operands one deeper, a chain's
// members one deeper than the chain), and of an operand at depth `d`; a
// sub-query counts as written in place (its body one deeper, its
// conditions three). Past the bound the walk stops: the answer is then
// just "too deep".
uint32_t cond_depth(const qc_cond* c, uint32_t e);

// Returns the deepest level reached at or below the operand. For a sum of a and a parenthesised b
// at depth 2, the sum is at 2, a and the parentheses at 3 and b at 4. The test against
// DBV_MAX_DEPTH also limits how deep this function itself recurses.
uint32_t operand_depth(const qc_expr* x, uint32_t d) {
  if (!x || d > DBV_MAX_DEPTH) return d;
  uint32_t r = d;
  auto deeper = [&](const qc_expr* o) { r = std::max(r, operand_depth(o, d + 1)); };
  switch (x->code) {
    case QP_SUBEXPR: {
      int n = x->node == QP_PAREN ? 1 : x->node == QP_INDEX ? 4 : 2;
      for (int i = 0; i < n; i++) deeper(x->op[i]);  // an absent one is written too
      break;
    }
    case QP_C_COMBINED:
    case QP_C_COMBCOL:
      for (const qc_expr* i = x->items; i; i = i->next) deeper(i);
      break;
    case QP_COMPNR_OPER:
      deeper(x->op[0]);
      break;
    case QP_C_SUBQUERY:
      // A sub-query operand at depth 2 has its body at 3 and a WHERE comparison at 5, whose
      // operands are at 6.
      r = d + 1;
      if (x->subq && x->subq->where) r = std::max(r, cond_depth(x->subq->where, d + 3));
      if (x->subq && x->subq->having) r = std::max(r, cond_depth(x->subq->having, d + 3));
      break;
    default:
      break;
  }
  return r;
}

uint32_t cond_depth(const qc_cond* c, uint32_t e) {
  if (!c || e > DBV_MAX_DEPTH) return e;
  if (c->code == QP_AND || c->code == QP_OR) {
    if (c->members && !c->members->next) return cond_depth(c->members, e);  // a list of one is its member
    uint32_t r = e;
    for (const qc_cond* m = c->members; m; m = m->next) r = std::max(r, cond_depth(m, e + 1));
    return r;
  }
  uint32_t r = operand_depth(c->left, e + 1);
  if (c->right || !c->list) r = std::max(r, operand_depth(c->right, e + 1));
  else if (c->list->code == QP_C_SUBQUERY && !c->list->next) r = std::max(r, operand_depth(c->list, e + 1));
  return r;
}

}  // namespace

// Conditions start at 1 and SET values at 0, as the latter are written as bare operands. WHERE a =
// 1 AND b = 2 gives 3: the AND at 1, the comparisons at 2, their operands at 3. A query without a
// main context gives 0.
uint32_t qp_message_depth(const qc_query* q) {
  const qc_ctx* c = q->main;
  if (!c) return 0;
  // the WHERE as the view's conditions and HAVING as one expression
  uint32_t r = std::max(cond_depth(c->where, 1), cond_depth(c->having, 1));
  if (c->retry && c->retry->tree) r = std::max(r, cond_depth(c->retry->tree, 1));
  for (const qc_setcol* sc = c->set; sc; sc = sc->next) r = std::max(r, operand_depth(sc->value, 0));
  return r;
}

// The send state tells where to start, and the steps then run through in one call: statement,
// parameters, inputs, ready. Setting the state back to a middle step resends that step and those
// after it, but not the earlier ones. A view that is ready only asks for the next fetch or
// execution.
int32_t dbv_write_message(dbv_view* dv, dbv_session* ses, al_stream* s) {
  if (!ses && dv) ses = dv->session;
  if (!dv && !ses) {
    QP_ILLEGAL_CONDITION();
    put_u8(s, DBV_SEND_END_MSG);
    return dbc_stream_status(s);
  }
  db_view* v = dv ? dv->v : nullptr;
  // Breaks go first and are sent even when this view is broken; queued closes wait in that case
  // for a later message of the session.
  if (ses && ses->nbreak) flush_queue(s, DBV_SEND_BREAK, ses->break_q, &ses->nbreak);
  if (v && v->send_state == DBV_S_BROKEN) {
    put_u8(s, DBV_SEND_END_MSG);
    return dbc_stream_status(s);
  }
  if (ses && ses->nclose) flush_queue(s, DBV_SEND_CLOSE, ses->close_q, &ses->nclose);
  if (!v || v->send_state == DBV_S_CLOSED) {
    put_u8(s, DBV_SEND_END_MSG);
    return dbc_stream_status(s);
  }
  if (v->send_state == DBV_S_STATEMENT) {
    write_statement(s, dv);
    if (dv->prepared) put_u8(s, DBV_SEND_PREPARED);
    v->send_state = DBV_S_PARAMS;
  }
  if (v->send_state == DBV_S_PARAMS) {
    if (dv->rows_per_fetch && (v->flags & DBV_V_NR_ROWS)) {
      put_u8(s, DBV_SEND_NR_ROWS);
      sput_long(s, dv->rows_per_fetch);
      // Cleared once sent, as is the company flag below, so the value goes out again only after
      // the flag is set anew. The host variable flag is not cleared: bound values go with each
      // pass through this step.
      v->flags &= ~uint32_t(DBV_V_NR_ROWS);
    }
    if (v->flags & QP_V_COMPNR) {
      put_u8(s, DBV_SEND_COMPNR);
      sput_short(s, v->company);
      v->flags &= ~uint32_t(QP_V_COMPNR);
    }
    if (dv->hostvars && (v->flags & DBV_V_HOSTVARS)) {
      // the bound ones counted, then written: no list of them is made
      uint32_t bound = 0;
      for (int32_t i = 0; dv->hostvars[i]; i++) {
        qp_operand o{};
        if (hostvar_value(dv->hostvars[i], &o)) bound++;
      }
      put_u8(s, DBV_SEND_HVARS);
      put_u8(s, bound);
      for (int32_t i = 0; dv->hostvars[i]; i++) {
        qp_operand o{};
        if (!hostvar_value(dv->hostvars[i], &o)) continue;
        // The index goes with each value because unbound variables are skipped: with 0 and 2 bound
        // out of three, the count is 2 and the indexes are 0 and 2.
        put_u8(s, uint8_t(i));
        put_value(s, &o);
      }
    }
    v->send_state = DBV_S_INPUTS;
  }
  if (v->send_state == DBV_S_INPUTS) {
    if (dv->subqueries && dv->subqueries[0]) {
      uint32_t n = 0;
      while (dv->subqueries[n]) n++;
      put_u8(s, DBV_SEND_SUBQ_RESULT);
      put_u8(s, n);
      for (uint32_t i = 0; i < n; i++) {
        put_u8(s, i);
        put_value(s, dv->subq_results ? &dv->subq_results[i] : nullptr);
      }
    }
    if (dv->in_set) {
      put_u8(s, DBV_SEND_INCOLS);
      rds_write_msg(dv->in_set, s);
    }
    if (v->flags & QP_V_COMPANIES) {
      if (!dv->companies) {
        QP_ILLEGAL_CONDITION();
      } else {
        put_u8(s, QP_ALLOWED_COMPNRS);
        sput_short(s, dv->ncompanies);
        for (uint16_t i = 0; i < dv->ncompanies; i++) sput_short(s, dv->companies[i]);
      }
    }
    v->send_state = DBV_S_READY;
  }
  put_u8(s, (v->flags & (DBV_V_DELETE | DBV_V_UPDATE)) ? DBV_SEND_EXEC : DBV_SEND_FETCH);
  put_u8(s, DBV_SEND_END_MSG);
  return dbc_stream_status(s);
}

// 0 means the reply was taken, including an error of the driver, which is then in fetch_status and
// the query's error. -1 means the stream can no longer be followed, and dbv_reply_part marks the
// connection broken. Broken and closed views read nothing, because dbv_write_message asked nothing
// for them.
int32_t dbv_read_reply(dbv_view* dv, uint8_t* missing, uint32_t room, al_stream* s) {
  db_view* v = dv ? dv->v : nullptr;
  if (!v || v->send_state == DBV_S_BROKEN || v->send_state == DBV_S_CLOSED) return 0;
  int c = sgetc(s);
  if (c < 0) return -1;
  switch (c) {
    case DBV_RCV_DD_MISSING: {
      uint32_t n = sget_long(s);
      // The count is held against DBC_MAX_MISSING before it is multiplied. An entry takes ten
      // bytes after a four-byte count, so three entries need 34 bytes of room.
      if (dbc_stream_failed(s) || n > uint32_t(DBC_MAX_MISSING) || !missing || 4 + n * 10 > room) return -1;
      missing[0] = uint8_t(n >> 24);
      missing[1] = uint8_t(n >> 16);
      missing[2] = uint8_t(n >> 8);
      missing[3] = uint8_t(n);
      if (n && sread(missing + 4, int32_t(n * 10), s) != int32_t(n * 10)) return -1;
      return 0;
    }
    case DBV_RCV_FETCH_CONT:
    case DBV_RCV_FETCH_END: {
      int r = dv->out_set ? rds_read_msg(dv->out_set, s, DBV_MAX_ROWS, true) : -1;
      if (r == -2) {
        // more than a set takes: the view's error, the connection goes on
        sql_set_errno(DBC_E_NOMEM);
        sql_set_errmsg("An answer of the driver is more than the %u bytes a result set takes", DBV_MAX_ROWS);
        v->fetch_status = DBV_F_ERROR;
        return 0;
      }
      if (r != 0) return -1;
      v->fetch_status = c == DBV_RCV_FETCH_CONT ? DBV_F_CONT : DBV_F_END;
      return 0;
    }
    case DBV_RCV_SUCCESS:
      v->fetch_status = DBV_F_SUCCESS;
      return 0;
    case DBV_RCV_ERROR: {
      uint32_t err = sget_long(s);
      char text[1024];
      // Code and text are both read in full before the error is recorded, so a reply cut short is
      // treated as a broken stream and not as an error of the driver.
      if (dbc_stream_failed(s) || !dbc_get_text(s, text, sizeof text)) return -1;
      sql_set_errno(int32_t(err));
      sql_set_errmsg("%s", text);
      v->fetch_status = DBV_F_ERROR;
      return 0;
    }
    default:
      return 0;
  }
}

int dbv_message_part(al_stream* s, dbc_request_block*, void* arg) {
  auto* x = static_cast<dbv_exchange*>(arg);
  return x ? dbv_write_message(x->view, x->session, s) : -1;
}

int dbv_reply_part(al_stream* s, dbc_request_block* blk, void* arg) {
  auto* x = static_cast<dbv_exchange*>(arg);
  if (!x) return -1;
  if (dbv_read_reply(x->view, x->missing, x->room, s) != 0) {
    blk->broken = true;
    return -1;
  }
  return 0;
}
