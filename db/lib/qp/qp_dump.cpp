// Diagnostic dumps of queries, views, result data sets and the
// distribution plan, through the query trace.
#include "db/lib/qp/qp_dump.h"

#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_retry.h"
#include "db/lib/qp/qp_session.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_float.h"

namespace {

// The trace's printf under a short name. The first argument is the level, which the functions
// below raise by one or two for a nested part.
#define P sql_trace_printf

// Gives the name after its first dot, so "tab.col" becomes "col"; a name without a dot is returned
// whole.
const char* column_part(const dd_column* c) {
  if (!c) return "?";
  const char* dot = std::strchr(c->name, '.');
  return dot ? dot + 1 : c->name;
}

// Only the function numbers listed here are passed on to qp_function_name; another number gets the
// fixed text.
const char* out_function_name(uint8_t fn) {
  switch (fn) {
    case QP_FN_VALUE: case QP_FN_MIN: case QP_FN_MAX: case QP_FN_SUM_L: case QP_FN_SUM_D:
    case QP_FN_AVG_L: case QP_FN_AVG_D: case QP_FN_COUNT: case QP_FN_ROWNR: case QP_FN_EXISTS:
      return qp_function_name(fn);
    default:
      return "Unknown QP function";
  }
}

// The numbering of one tree dump, and the sub-queries already printed.
struct tree_walk {
  // Needed by operand(), which looks up a database view by its id among the views of this query.
  const qc_query* q;
  // Goes on counting through subqueries printed within the same walk, so their conditions do not
  // start again at 0.
  int32_t next_nr = 0;
  // Plain pointers, not owned. They let a QP_C_SUBQUERY operand print its statement once per walk.
  std::vector<const qc_ctx*> printed;
};

// Declared ahead because the three call one another: a subquery operand prints a statement, a
// statement prints its condition trees, and a tree prints operands.
void operand(tree_walk& w, const qc_expr* e, int32_t level);
void tree(tree_walk& w, const qc_cond* c, int32_t level);
void statement(tree_walk& w, const qc_ctx* ctx, int32_t level);

// A reference without a dictionary column is shown as "_index", and a missing table as "?".
void column_line(const qc_colref* r, int32_t level) {
  if (!r) {
    P(level, "Col (none)\n");
    return;
  }
  P(level, "Col %s.%s\n", r->table ? r->table->alias : "?", r->column ? column_part(r->column) : "_index");
}

void subexpr(tree_walk& w, const qc_expr* e, int32_t level) {
  if (!e) {
    P(level, "NIL\n");
    return;
  }
  // An index node keeps its three printed parts in op[1] to op[3], while the other nodes have
  // their operands in op[0] and op[1].
  if (e->node == QP_INDEX) {
    P(level, "Indexing\n");
    P(level, "index1: \n");
    operand(w, e->op[1], level + 1);
    P(level, "index2: \n");
    operand(w, e->op[2], level + 1);
    P(level, "size: \n");
    operand(w, e->op[3], level + 1);
    return;
  }
  P(level, "Sub expr: (type %d)\n", e->type);
  P(level, " Operand1: \n");
  operand(w, e->op[0], level + 1);
  P(level, " Operator: %s\n", qp_arith_name(e->node));
  P(level, " Operand2: \n");
  operand(w, e->op[1], level + 1);
}

// Chooses the form by the operand's code and calls itself for nested operands one or two levels
// deeper. A null operand is legal and prints " --".
void operand(tree_walk& w, const qc_expr* e, int32_t level) {
  if (!e) {
    P(level, " --\n");
    return;
  }
  switch (e->code) {
    case QP_STRING:
      P(level, "'%s'\n", e->str ? e->str : "");
      return;
    case QP_LONG:
    case QP_ENUM:
      P(level, "'%d'\n", e->lval);
      return;
    case QP_DOUBLE:
      // The number record may be absent; zeros are printed in its place.
      P(level, "'%f' (diga %d rnd %d)\n", e->num ? e->num->value : 0.0, e->num ? e->num->digits : 0,
        e->num ? e->num->mark : 0);
      return;
    case QP_SET:
      if (e->set) qp_rds_full_info(e->set, level);
      else P(level, "(empty set)\n");
      return;
    case QP_SUBEXPR:
      subexpr(w, e, level);
      return;
    case QP_NULL_VALUE:
      P(level, "NULL (unref)\n");
      return;
    case QP_C_COL:
      if (e->ref) column_line(e->ref, level);
      else P(level, "Col %s\n", e->str ? e->str : "?");
      return;
    case QP_C_HAVING: {
      static const char* names[] = {"", "", "COUNT", "MIN", "MAX", "AVG", "SUM", "EXISTS"};
      // The mask keeps the index within the eight names: an aggregate of 5 prints "AVG() of",
      // while 0 and 1 print an empty name.
      P(level, "%s() of\n", names[e->aggregate & 7]);
      // Without a column the function applies to whole rows, shown as "*".
      if (e->ref) column_line(e->ref, level + 1);
      else P(level + 1, "*\n");
      return;
    }
    case QP_C_HOSTVAR:
      P(level, "Host var '%s' %s\n", e->str ? e->str : "?",
        qp_hostvar_type_name(e->hv ? e->hv->var.type : 0));
      return;
    case QP_C_COMPNR_TBL:
      P(level, "Compnr of %s\n", e->ref && e->ref->table ? e->ref->table->alias : "?");
      return;
    case QP_COMPNR_OPER:
      P(level, "CompnrSpec:\n");
      // The values of a company specification hang on op[0] as a chain linked by next.
      for (const qc_expr* v = e->op[0]; v; v = v->next) operand(w, v, level + 1);
      return;
    case QP_C_SUBQUERY: {
      P(level, "Sub Query: %p\n", static_cast<const void*>(e->subq));
      bool seen = false;
      for (const qc_ctx* c : w.printed) seen |= c == e->subq;
      if (e->subq && !seen) {
        // Marked before the statement is printed, not after, so that a reference to the same
        // subquery from inside it prints just the pointer line and the recursion ends.
        w.printed.push_back(e->subq);
        statement(w, e->subq, level + 1);
      }
      return;
    }
    case QP_C_COMBCOL:
      P(level, "CombColumn: \n");
      for (const qc_expr* i = e->items; i; i = i->next) operand(w, i, level + 1);
      return;
    case QP_C_COMBINED: {
      P(level, "Combined {\n");
      int32_t n = 0;
      for (const qc_expr* i = e->items; i; i = i->next) {
        P(level + 1, "(%d) \n", n++);
        operand(w, i, level + 2);
      }
      P(level, "}\n");
      return;
    }
    case QP_C_DBVIEW: {
      // The operand holds only the view's id, in lval. The loop runs through the whole list, so if
      // an id occurred twice the later view would be shown.
      const db_view* v = nullptr;
      for (const db_view* x = qp_query_views(w.q); x; x = x->next_query)
        if (x->id == e->lval) v = x;
      // qp_dump_view starts a walk of its own: condition numbers begin at 0 again there, and a
      // subquery already printed in this walk can appear once more.
      if (v) qp_dump_view(w.q, v, level);
      else P(level, "Database View Id %d (not built)\n", e->lval);
      return;
    }
    case QP_C_SUBQVIEW:
      P(level, "SubQuery View of %p\n", static_cast<const void*>(e->subq));
      if (e->subq) statement(w, e->subq, level + 1);
      return;
    case QP_C_REFTABLE:
      // Falls back from the resolved table's alias to the operand's text, then to "?".
      P(level, "Table %s\n", e->table ? e->table->alias : e->str ? e->str : "?");
      return;
    default:
      // An unlisted code is reported on stderr, not in the trace, and the dump goes on after it.
      std::fprintf(stderr, "Undefined operand type %d\n", e->code);
  }
}

void condition(tree_walk& w, const qc_cond* c, int32_t level) {
  P(level, "Operand1: \n");
  operand(w, c->left, level + 1);
  // The name can be null, since some codes are registered without a text.
  const char* name = qp_code_name(c->code);
  P(level, "Operator: %s\n", name ? name : "?");
  P(level, "Operand2: \n");
  // A right operand takes precedence over a value list. With neither of them, operand() gets null
  // and prints " --", as for a test with one operand.
  if (c->right || !c->list) {
    operand(w, c->right, level + 1);
    return;
  }
  for (const qc_expr* v = c->list; v; v = v->next) operand(w, v, level + 1);
}

// A node of a chain: its line, then its condition or its members one
// level deeper, with the connector between them.
void tree(tree_walk& w, const qc_cond* c, int32_t level) {
  // The number is taken before the members are visited, so a node has a lower number than its
  // members.
  int32_t nr = w.next_nr++;
  bool list = c->code == QP_AND || c->code == QP_OR;
  // For a plain condition this is the number about to be handed out, or -1 at the end of the
  // chain.
  int32_t next = c->next ? w.next_nr : -1;
  if (list) {
    // the next node's number comes after this node's members
    int32_t members = 0;
    // Counts the members at all depths with an explicit stack. The order of the visits does not
    // matter, because only the count is used.
    std::vector<const qc_cond*> stack;
    for (const qc_cond* m = c->members; m; m = m->next) stack.push_back(m);
    while (!stack.empty()) {
      const qc_cond* m = stack.back();
      stack.pop_back();
      members++;
      if (m->code == QP_AND || m->code == QP_OR)
        for (const qc_cond* x = m->members; x; x = x->next) stack.push_back(x);
    }
    // For an AND numbered 0 with two plain comparisons as members and a node after it, next_nr is
    // 1 and members is 2, so the node after it is announced as 3.
    if (c->next) next = w.next_nr + members;
  }
  // the flag word is the mark of a condition a database view evaluates;
  // its bit 0x20 marks a hinted one
  P(level, "[%d] %s flag 0%o cost %o next_eval %d next %d\n", nr, (c->taken & 0x20) ? "(hinted)" : "",
    unsigned(c->taken), unsigned(c->cost), list ? w.next_nr : next, next);
  if (!list) {
    condition(w, c, level + 1);
    return;
  }
  // The connector's flag is not read from the node: it is 1 for AND and 2 for OR, and the line
  // below prints it in octal.
  uint32_t flag = c->code == QP_AND ? 1 : 2;
  for (const qc_cond* m = c->members; m; m = m->next) {
    tree(w, m, level + 1);
    // Printed between two members only, so the last member has no connector after it.
    if (m->next) P(level + 1, "%s (0%o)\n", c->code == QP_AND ? "AND" : "OR", flag);
  }
}

// Collects the whole line first and traces it in one call, because its parts depend on the kind
// and on several flags.
void item_line(const qc_item* it, int32_t level) {
  std::string line = "Name ";
  // A piece formatted here is cut at 159 characters; the names appended directly to the line are
  // not.
  char buf[160];
  // The update and function bits share the word with the kind, so they are masked off before the
  // comparisons.
  int32_t kind = it->kind & QC_ITEM_KIND_MASK;
  // A column item whose reference is not set falls through to the last branch and shows its bare
  // name.
  if (kind == 0x8 && it->ref) {
    snprintf(buf, sizeof buf, "%s ", it->name ? it->name : "");
    line += buf;
    snprintf(buf, sizeof buf, "Col %s.%s ", it->ref->table ? it->ref->table->alias : "?",
             it->ref->column ? column_part(it->ref->column) : "?");
    line += buf;
    snprintf(buf, sizeof buf, "[type %d size %d] ", it->type, it->size);
    line += buf;
  } else if (kind == 0x10) {
    snprintf(buf, sizeof buf, "%s.*", it->table ? it->table->alias : it->name ? it->name : "?");
    line += buf;
  } else if (kind == 0x18) {
    line += "All Tables ";
  } else if (it->name) {
    line += std::string(it->name) + " ";
  }
  // These additions do not depend on the kind: a column item can carry the update mark, a function
  // and a host variable at once.
  if (it->kind & QC_ITEM_FOR_UPDATE) line += "(with update) ";
  if (it->kind & QC_ITEM_AGG_MASK) line += std::string(qp_item_function_name(it->kind)) + "() ";
  if (it->hostvar) line += "Extern " + std::string(it->hostvar) + " ";
  P(level, "%s\n", line.c_str());
}

// A statement asks for the columns as well; a database view passes false and gets the table's own
// line alone.
void table_line(const qc_table* t, int32_t level, bool columns) {
  P(level, "%s (dd: %s) flag %o cost %o\n", t->alias ? t->alias : "?", t->dd ? t->dd->name : t->name,
    unsigned(t->flags), unsigned(t->cost));
  if (!columns) return;
  if (t->refcol) P(level + 1, "RefCol: %s\n", t->refcol->name);
  P(level + 1, "Columns\n");
  for (const qc_colref* r = t->cols; r; r = r->next) {
    std::string line = std::string(t->alias ? t->alias : "?") + "." + (r->column ? column_part(r->column) : "_index");
    // The key part is shown only for a key number above 0.
    if (r->key > 0) {
      char buf[64];
      snprintf(buf, sizeof buf, " [key %d mode %d eq %d]", r->key, r->mode, r->nparts);
      line += buf;
    }
    P(level + 2, "%s\n", line.c_str());
  }
}

// Serves both ORDER BY and GROUP BY lists, which have the same element type.
void order_list(const qc_order* o, int32_t level) {
  for (; o; o = o->next)
    P(level, "%s%s\n", o->name ? o->name : "?", o->desc ? " DESC" : "");
}

// Prints one block in one of two forms. With a client result in its plan, the conditions and
// HAVING come from there; otherwise the block's own WHERE, HAVING, ORDER BY and GROUP BY are
// shown.
void statement(tree_walk& w, const qc_ctx* ctx, int32_t level) {
  P(level, "Select list of %p:\n", static_cast<const void*>(ctx));
  for (const qc_item* it = ctx->items; it; it = it->next) item_line(it, level + 1);
  P(level, "Table list\n");
  if (!ctx->tables) P(level + 1, "(NIL)\n");
  for (const qc_table* t = ctx->tables; t; t = t->next) table_line(t, level + 1, true);
  if (ctx->set) {
    P(level, "Update clause\n");
    for (const qc_setcol* s = ctx->set; s; s = s->next) {
      // The dictionary's full name is preferred; a column not resolved yet shows the name held in
      // the clause.
      P(level + 1, "%s = \n", s->ref && s->ref->column ? s->ref->column->name : s->name);
      operand(w, s->value, level + 2);
    }
  }
  // Before planning there is no plan, and a plan may have no result; both cases lead to the second
  // form below.
  const qp_client_result* r = ctx->plan ? ctx->plan->result : nullptr;
  if (r) {
    P(level, "Evaluation View\n");
    if (r->set) qp_rds_full_info(r->set, level + 1);
    // The client conditions are an array closed by a null pointer, and the array itself may be
    // missing.
    for (qc_cond** c = ctx->plan->client; c && *c; c++) tree(w, *c, level + 1);
    if (r->having) {
      P(level, "Having Expression\n");
      tree(w, r->having, level + 1);
    }
  } else {
    if (ctx->where) {
      P(level, "Where Expression\n");
      tree(w, ctx->where, level + 1);
      // The end line uses up a number too. After a WHERE of one plain comparison numbered 0 it is
      // 1, and the HAVING tree starts at 2.
      P(level + 1, "[%d] End of Query\n", w.next_nr++);
    }
    if (ctx->having) {
      P(level, "Having Expression\n");
      tree(w, ctx->having, level + 1);
    }
    if (ctx->order) {
      P(level, "Order By\n");
      order_list(ctx->order, level + 1);
    }
    if (ctx->group) {
      P(level, "Group By\n");
      order_list(ctx->group, level + 1);
    }
  }
  P(0, "\n");
}

void hostvar_value(const qc_hostvar* h) {
  // Bit 1 of the flags tells that the variable has a value; without it the value fields are not
  // looked at.
  if (!(h->flags & 1)) {
    P(0, "NULL (unref)\n");
  } else if (h->kind == QP_STRING) {
    P(0, "'%s'\n", h->str ? h->str : "");
  } else if (h->kind == QP_LONG) {
    P(0, "'%d'\n", h->lval);
  } else if (h->kind == QP_DOUBLE && h->num) {
    P(0, "'%f' (diga %d rnd %d)\n", h->num->value, h->num->digits, h->num->mark);
  } else {
    P(0, "??\n");
  }
}

// One row of a set as "%d ", "%f ", "%.*s " per column, or the state.
std::string row_line(const RDS* s, const uint8_t* row, const uint8_t* states) {
  std::string line;
  char buf[64];
  for (uint16_t c = 0; c < s->nr_cols; c++) {
    const rds_col& d = s->cols[c];
    // Without a state array the columns all count as plain values, which is how rows() calls this.
    uint8_t st = states ? states[c] : uint8_t(RDS_VALUE);
    // A state of 0 is treated as a value as well. The text for a missing value is chosen in the
    // order null, unref, clear.
    if (!(st & RDS_VALUE) && st) {
      line += (st & RDS_NULL) ? "<null> " : (st & RDS_UNREF) ? "<unref> " : "<clear> ";
      continue;
    }
    uint32_t kind = rds_value_kind(d.type);
    if (kind == QP_STRING) {
      // Texts are appended with their full column width, as they need no closing zero; any padding
      // is therefore visible in the dump.
      line.append(reinterpret_cast<const char*>(row + d.offset), d.width());
      line += " ";
    } else if (kind == QP_DOUBLE) {
      snprintf(buf, sizeof buf, "%f ", rds_get_double(s, c, row));
      line += buf;
    } else {
      // Kinds other than text and double are read as a long, and the cast makes the argument fit
      // %lld.
      snprintf(buf, sizeof buf, "%lld ", static_cast<long long>(rds_get_long(s, c, row)));
      line += buf;
    }
  }
  return line;
}

void reduction(const RDS* s, int32_t level) {
  // Only delta sets are stored reduced, and position is a divisor below, so a set standing at 0 is
  // left out.
  if ((s->flags & RDS_MODE) != RDS_DELTA || s->position == 0) return;
  P(level, "Reduction at entry %u, total used %u (row size %u, reduce size %u)\n", s->position, s->bytepos,
    unsigned(s->data_size), unsigned(s->full_size));
  // With 100 bytes used at entry 10, a full size of 25 gives 100 / 250 = 0.40 here, and a data
  // size of 20 gives 100 / 200 = 0.50 on the next line.
  P(level, "Total unreduced: %2.2f\n", double(s->bytepos) / (double(s->full_size) * s->position));
  P(level, "Without reduction: %2.2f\n", double(s->bytepos) / (double(s->data_size) * s->position));
}

// The rows from the start; the read state is restored afterwards.
void rows(RDS* s, int32_t level) {
  // A dump may come in the middle of someone's reading. The row buffer is copied along with the
  // positions, because the pass below goes through the same set and its read state.
  uint32_t position = s->position, bytepos = s->bytepos;
  int32_t last_read = s->last_read;
  std::vector<uint8_t> rowbuf = s->rowbuf;
  std::vector<uint8_t> row(s->data_size);
  rds_rewind(s);
  while (rds_next_row(s, row.data()) == 0) P(level, "%s\n", row_line(s, row.data(), nullptr).c_str());
  s->position = position;
  s->bytepos = bytepos;
  s->last_read = last_read;
  s->rowbuf = rowbuf;
}

// Reads big-endian bytes as an unsigned number; the caller narrows it to get the sign. The bytes
// FF FE give 65534, which as int16_t is -2.
uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | p[i];
  return v;
}

// A coded value of a column: numbers by the column's type, texts as
// stored.
void coded_value(std::string& line, const rds_col& c, const uint8_t* v) {
  char buf[64];
  switch (c.type) {
    case RDS_U8: snprintf(buf, sizeof buf, "%d ", int32_t(v[0])); break;
    case RDS_I16: snprintf(buf, sizeof buf, "%d ", int32_t(int16_t(be(v, 2)))); break;
    case RDS_I32: snprintf(buf, sizeof buf, "%d ", int32_t(be(v, 4))); break;
    case RDS_FLOAT: snprintf(buf, sizeof buf, "%f ", double(al_get_float(v))); break;
    case RDS_DOUBLE: snprintf(buf, sizeof buf, "%f ", al_get_double(v)); break;
    default:
      // Texts go straight into the line, without the blank that follows a number; returning here
      // skips the append of buf, which is not filled in this case.
      line.append(reinterpret_cast<const char*>(v), c.width());
      return;
  }
  line += buf;
}

// The rows of a delta set as they are stored: each row's number, then the
// columns that changed against the row before.
void coded_rows(RDS* s, int32_t level) {
  // Other modes, empty sets and sets with more than RDS_IN_MEMORY bytes are left out, since the
  // stored bytes are loaded into one buffer.
  if ((s->flags & RDS_MODE) != RDS_DELTA || s->bytes_used == 0 || s->bytes_used > RDS_IN_MEMORY) return;
  std::vector<uint8_t> buf(s->bytes_used);
  if (rds_read_at(s, 0, buf.data(), s->bytes_used) != 0) return;
  size_t n = 0, end = buf.size();
  // A stored row is a 4-byte number followed by columns: 2 bytes of column number, 1 byte of state
  // and, if the state says so, the value. For a 4-byte long in column 2, the bytes 00 00 00 01, 00
  // 02, a state with RDS_VALUE and RDS_LAST, and 00 00 00 07 print "[1] 2:7 ".
  while (n + 4 <= end) {
    uint32_t nr = be(&buf[n], 4);
    n += 4;
    // Row numbers start at 1 in this form; 0 marks the end of the data.
    if (nr == 0) {
      P(level, "End of RDS\n");
      return;
    }
    std::string line = "[" + std::to_string(nr) + "]";
    // The number of changed columns is not stored: the state with the RDS_LAST bit closes the row.
    for (bool last = false; !last;) {
      if (n + 3 > end) {
        P(level, "%s (cut)\n", line.c_str());
        return;
      }
      uint16_t col = uint16_t(be(&buf[n], 2));
      uint8_t st = buf[n + 2];
      n += 3;
      last = (st & RDS_LAST) != 0;
      line += " " + std::to_string(col) + ":";
      // Column numbers count from 1, so 0 and numbers above nr_cols have no description to decode
      // a value with.
      if (col == 0 || col > s->nr_cols) {
        line += "-";
        continue;
      }
      const rds_col& c = s->cols[col - 1];
      if (st & RDS_VALUE) {
        uint32_t width = c.width();
        // A long text has its own 2-byte length before the bytes, which replaces the width from
        // the column description.
        if (c.type == RDS_LTEXT) {
          if (n + 2 > end) break;
          width = be(&buf[n], 2);
          n += 2;
          if (n + width > end) break;
          line += std::to_string(width) + ":" + std::string(reinterpret_cast<const char*>(&buf[n]), width);
        } else {
          // The width is checked against the end before the value is touched; a value that does
          // not fit is left out and ends the row's line.
          if (n + width > end) break;
          coded_value(line, c, &buf[n]);
        }
        n += width;
      } else if (st & RDS_CLEAR) {
        line += "CLEAR";
      } else if (st & RDS_NULL) {
        line += "NULL";
      } else if (st & RDS_UNREF) {
        line += "UNREF";
      } else {
        line += "-";
      }
    }
    P(level, "%s\n", line.c_str());
  }
}

}  // namespace

// Only the low three bits count, so the item's other flags may be passed along: low bits 5 give
// "AVG", and 0 or 1 the unknown text.
const char* qp_item_function_name(int32_t flags) {
  switch (flags & 7) {
    case 2: return "COUNT";
    case 3: return "MIN";
    case 4: return "MAX";
    case 5: return "AVG";
    case 6: return "SUM";
    case 7: return "EXISTS";
    default: return "Unknown QP function";
  }
}

const char* qp_hostvar_type_name(int32_t type) {
  switch (type) {
    case 2: return "[STRING]";
    case 3: return "[NUMBER]";
    case 4: return "[UNKNOWN]";
    case 5: return "[COMBINED]";
    default: return "??";
  }
}

// Takes the node code of an expression, not its operand code; a node that is not listed, such as
// QP_OR, gives the fixed text.
const char* qp_arith_name(int32_t node) {
  switch (node) {
    case QP_PLUS: return "+";
    case QP_MINUS: return "-";
    case QP_TIMES: return "*";
    case QP_DIVIDE: return "/";
    case QP_IDIV: return "\\";
    case QP_CONCAT: return "&";
    case QP_AND: return "AND";
    case QP_PAREN: return "SUBEXPR";
    case QP_INDEX: return "INDEXING";
    default: return "Unknown operator";
  }
}

// Numbers from 0 in a walk of its own. The end line shows the next free number: 1 after a single
// plain comparison, 0 for a null tree.
void qp_dump_tree(const qc_query* q, const qc_cond* c, int32_t level) {
  tree_walk w{q};
  if (c) tree(w, c, level);
  P(level, "[%d] End of Query\n", w.next_nr);
}

void qp_dump_operand(const qc_query* q, const qc_expr* e, int32_t level) {
  tree_walk w{q};
  operand(w, e, level);
}

void qp_dump_statement(const qc_query* q, const qc_ctx* ctx, int32_t level) {
  tree_walk w{q};
  // The outer statement counts as printed from the start, so a subquery operand that points back
  // to it does not print it again.
  w.printed.push_back(ctx);
  statement(w, ctx, level);
}

void qp_dump_query(const SqlId* id, int32_t level) {
  const qc_query* q = &id->ctx;
  // A query without a main block is still dumped, with flag 0 and its host variables.
  P(level, "Dump of Query - Id : %d - Flag 0%o\n", int32_t(id->main_pool), q->main ? unsigned(q->main->flags) : 0u);
  if (q->main) qp_dump_statement(q, q->main, level);
  P(level, "Host variables:\n");
  for (const qc_hostvar* h = q->hostvars; h; h = h->next) {
    P(level + 1, "Host var: '%s' = ", h->var.name);
    hostvar_value(h);
  }
  // The retry tree is printed by a new walk, so its numbers start at 0 and do not continue those
  // of the statement.
  if (q->main && q->main->retry && q->main->retry->tree) {
    P(level, "Retry Expression\n");
    qp_dump_tree(q, q->main->retry->tree, level + 1);
  }
}

void qp_dump_driver(const dd_server* d, int32_t level) {
  // A null driver and the client marker look the same here: no actual driver can be named yet.
  if (!d || qp_is_client_marker(d)) {
    P(level, "Driver unknown (depends on compnr)\n");
    return;
  }
  P(level, "dr_type '%s' specs '%s' (type 0%o addr %p)\n", d->name ? d->name : "", d->specs ? d->specs : "",
    unsigned(d->type), static_cast<const void*>(d));
}

// Prints the view part by part and skips empty parts. The table, condition, subquery, order and
// group arrays end with a null pointer and may be null themselves, hence the paired tests.
void qp_dump_view(const qc_query* q, const db_view* v, int32_t level) {
  tree_walk w{q};
  P(level, "Database View Id %d Flag 0%o - Drivers:\n", v->id, unsigned(v->flags));
  qp_dump_driver(v->driver, level + 1);
  // A view may have no session, in which case two null pointers are printed.
  const dbv_session* ses = qp_view_session(v);
  P(level + 1, "db_session %p db_server %p\n", ses ? ses->session : nullptr, ses ? ses->server : nullptr);
  P(level, "Database View - Tables:\n");
  for (qc_table** t = v->tables; t && *t; t++) {
    table_line(*t, level + 1, false);
    if ((*t)->compnr) {
      P(level + 1, "Compnr Spec\n");
      for (const qc_compnr_spec* s = (*t)->compnr; s; s = s->next) operand(w, s->value, level + 2);
    }
  }
  if (v->where && v->where[0]) {
    P(level, "Database View - Expression:\n");
    // One walk serves all conditions of the view, so their numbers run on from one array element
    // to the next.
    for (qc_cond** c = v->where; *c; c++) tree(w, *c, level + 1);
  }
  if (q->hostvars) {
    P(level, "Database View - Host Variables:\n");
    for (const qc_hostvar* h = q->hostvars; h; h = h->next)
      P(level + 1, "%s %s\n", h->var.name, qp_hostvar_type_name(h->var.type));
  }
  if (v->subqueries && v->subqueries[0]) {
    P(level, "Database View - SubQuery Results:\n");
    for (qc_ctx** sq = v->subqueries; *sq; sq++) P(level + 1, "SubQuery %p\n", static_cast<const void*>(*sq));
  }
  if (v->order && v->order[0]) {
    P(level, "Database View - Order By:\n");
    for (qc_order** o = v->order; *o; o++) P(level + 1, "%s%s\n", (*o)->name, (*o)->desc ? " DESC" : "");
  }
  if (v->group && v->group[0]) {
    P(level, "Database View - Group By:\n");
    for (qc_order** o = v->group; *o; o++) P(level + 1, "%s\n", (*o)->name);
  }
  if (v->inputs) {
    P(level, "Database View - Input Columns:\n");
    // A group's columns lie one after the other in the view's input set
    // (RdsIn: where the group begins) and come from the source view's
    // output set (RdsOut: where its first column lies there).
    int32_t in_at = 0;
    // With groups of two and three columns, RdsIn is 0 and then 2, and the columns get RdsIdx 0, 1
    // and then 2, 3, 4.
    for (const qp_input_group* g = v->inputs; g; g = g->next) {
      // Only the first column is looked up in the source's output. A negative result, also used
      // for a group without columns, is printed as 0.
      int32_t out_at = g->ncols ? qp_view_out_index(g->source, g->cols[0]) : -1;
      P(level + 1, "View Id %d RdsIn %d RdsOut %d\n", g->source ? g->source->id : 0, in_at, out_at < 0 ? 0 : out_at);
      for (uint16_t i = 0; i < g->ncols; i++) {
        // The line is left open on purpose: column_line adds the column and the line end, at level
        // 0.
        P(level + 2, "Flag %d RdsIdx %d ", 0, in_at + int32_t(i));
        column_line(g->cols[i], 0);
      }
      in_at += g->ncols;
    }
  }
  if (v->nout) {
    P(level, "Database View - Output Columns:\n");
    for (uint16_t i = 0; i < v->nout; i++) {
      const qp_outcol& o = v->out[i];
      // Only a plain value with a column is shown as such. Everything else prints a function name,
      // with its column below if it has one.
      if (o.func == QP_FN_VALUE && o.ref) {
        P(level + 1, "InColumn\n");
        column_line(o.ref, level + 2);
      } else {
        P(level + 1, "%s()\n", out_function_name(o.func));
        if (o.ref) column_line(o.ref, level + 2);
      }
    }
  }
  // The input and output sets are printed only if the view has them; full information includes
  // their rows.
  if (RDS* in = qp_view_input(v)) {
    P(level, "Database View - RDS In:\n");
    qp_rds_full_info(in, level + 1);
  }
  if (RDS* out = qp_view_output(v)) {
    P(level, "Database View - RDS Out:\n");
    qp_rds_full_info(out, level + 1);
  }
}

void qp_dump_plan(const SqlId* id) {
  const qc_query* q = &id->ctx;
  P(0, "Query Distribution Plan (QID : %d)\n", id->qid);
  P(0, "Query: %s\n", id->text ? id->text : "??");
  for (const db_view* v = qp_query_views(q); v; v = v->next_query) {
    const qc_table* first = v->tables ? v->tables[0] : nullptr;
    // The first table's driver stands for the whole view. The view's own driver is used only when
    // there is no table, so a first table without a driver prints "Not known".
    const dd_server* d = first ? static_cast<const dd_server*>(first->driver) : v->driver;
    if (!d) {
      P(1, "Driver: Not known at this stage\n");
    } else {
      P(1, "Driver: ");
      // Level 0, because the driver's text completes the "Driver: " line begun just above.
      qp_dump_driver(d, 0);
    }
    P(1, "Tables:\n");
    for (qc_table** t = v->tables; t && *t; t++)
      P(2, "%s (DD: %s)\n", (*t)->alias ? (*t)->alias : "?", (*t)->dd ? (*t)->dd->name : (*t)->name);
  }
}

// The short form: reduction figures and rows, without the column layout, keys and stored bytes
// that qp_rds_full_info adds.
void qp_rds_info(RDS* s, int32_t level) {
  P(level, "Info on RDS:\n");
  reduction(s, level);
  rows(s, level + 1);
}

void qp_rds_rows(RDS* s, int32_t level) { rows(s, level); }

void qp_rds_full_info(RDS* s, int32_t level) {
  P(level, "Dump Info on RDS:\n");
  // The MalId shown is the constant 0, not a property of the set.
  P(level, "MalId %d - Size %d %d - Flag %d\n", 0, int32_t(s->data_size), int32_t(s->full_size), int32_t(s->flags));
  // Comes before the rows are read, as its figures depend on the set's current position.
  reduction(s, level);
  for (uint16_t c = 0; c < s->nr_cols; c++) {
    const rds_col& d = s->cols[c];
    P(level + 1, "[%2d] type %3d dept %3d size %3d offset %3d\n", int32_t(c), int32_t(d.type), int32_t(d.dept),
      int32_t(d.size), int32_t(d.offset));
  }
  std::string keys = "Index:";
  for (int16_t k : s->sort_keys) keys += " " + std::to_string(k);
  P(level, "%s\n", keys.c_str());
  std::string group = "Group Index:";
  for (int16_t k : s->group.keys) group += " " + std::to_string(k);
  // The line break inside the string makes one trace call print two lines, the group keys and the
  // functions with their columns.
  group += "\nGroup Func: ";
  for (auto& [col, fn] : s->group.funcs) {
    // A function number without a name is shown as "?".
    const char* name = rds_group_func_name(fn);
    group += " " + std::to_string(col) + " (" + (name ? name : "?") + ")";
  }
  P(level, "%s\n", group.c_str());
  rows(s, level + 1);
  // The same data a second time, now as stored; it prints nothing for a set that is not in delta
  // mode.
  coded_rows(s, level + 1);
}

// Formats one external value, given as raw big-endian bytes for the numbers, and writes it to out
// or, when out is null, to the trace at level 0.
void put_extvar(const void* value, int32_t type, int32_t size, FILE* out) {
  auto* b = static_cast<const uint8_t*>(value);
  char buf[64];
  std::string text;
  auto be = [&](int n) {
    // Starting from -1 carries the sign into the upper bits: FF FE gives -1 after the first byte
    // and -2 after the second. A single byte stays unsigned.
    int64_t v = (b[0] & 0x80) && n > 1 ? -1 : 0;
    for (int i = 0; i < n; i++) v = (v << 8) | b[i];
    return v;
  };
  switch (type) {
    // Type 0 writes nothing at all, not even a blank.
    case 0:
      return;
    case 1:
    case 11:
      snprintf(buf, sizeof buf, "%3d ", int32_t(b[0]));
      text = buf;
      break;
    case 2:
      snprintf(buf, sizeof buf, "%5d ", int32_t(int16_t(be(2))));
      text = buf;
      break;
    case 3: case 7: case 8: case 9: case 10: case 12:
      snprintf(buf, sizeof buf, "%7d ", int32_t(be(4)));
      text = buf;
      break;
    case 4:
      snprintf(buf, sizeof buf, "%-4.4f ", al_get_float(b));
      text = buf;
      break;
    case 5:
      snprintf(buf, sizeof buf, "%-4.4f ", al_get_double(b));
      text = buf;
      break;
    case 6:
    case 14:
      // The text need not end with a zero: size bounds the search for one. A negative size counts
      // as 0 and prints an empty pair of quotes.
      text = "'" + std::string(reinterpret_cast<const char*>(b), strnlen(reinterpret_cast<const char*>(b), size_t(size < 0 ? 0 : size))) + "' ";
      break;
    default:
      // The message takes the place of the value, so it goes to the same destination as a value
      // would.
      snprintf(buf, sizeof buf, "Illegal type %d in put_extvar\n", type);
      text = buf;
  }
  if (out) std::fputs(text.c_str(), out);
  else P(0, "%s", text.c_str());
}
