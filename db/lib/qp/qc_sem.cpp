// Semantic layer of the query parser: tables and column names resolved
// against the data dictionary while the grammar runs, and the select list
// completed once the FROM list is known. Every message goes through
// sql_error and counts; the records made so far stay in the query's heap.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qc_int.h"
#include "db/lib/qp/qc_lex.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_plan.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_bytes.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// Memory comes from qc_alloc and no constructor runs. Callers set just the fields that differ from
// zero, so they rely on zeroed memory: append needs a null next in a new record, and qc_col_info
// tests info for null.
template <class T>
T* make(qc_query* q) {
  return static_cast<T*>(qc_alloc(q, sizeof(T)));
}

// Walks to the end, so lists keep the order of entry. The next pointer of the item is left alone,
// which lets a whole chain be appended at once, as complete_select1 does with its sorted classes;
// a single record must arrive with a null next.
template <class T>
void append(T** head, T* item) {
  while (*head) head = &(*head)->next;
  *head = item;
}

bool tracing() { return (qp_trace_mask & QP_TRACE_RULES) != 0; }

// The column part of a dictionary column's name "table.column".
const char* part_of(const dd_column* c) {
  // The result points into the dictionary's own name and is not a copy. A name without a dot is
  // returned whole.
  const char* dot = strchr(c->name, '.');
  return dot ? dot + 1 : c->name;
}

qc_table* table_by_alias(qc_ctx* ctx, const char* alias) {
  for (qc_table* t = ctx->tables; t; t = t->next)
    if (strcmp(t->alias, alias) == 0) return t;
  return nullptr;
}

// There is one record per table and column, so two uses of a column share the same pointer.
// add_part, item_of_column and qc_having_aggregate depend on this, because they compare references
// by address and not by name.
qc_colref* colref(qc_query* q, qc_table* t, dd_column* c) {
  for (qc_colref* r = t->cols; r; r = r->next)
    if (r->column == c) return r;
  auto* r = make<qc_colref>(q);
  r->table = t;
  r->column = c;
  append(&t->cols, r);
  return r;
}

// A null ref stands for a count over no particular column. The pair of reference and aggregate is
// the key: selecting a column twice adds one part, while the plain column and its sum add two.
// Without a table nothing is added and nothing is reported.
void add_part(qc_query* q, qc_table* t, qc_colref* ref, int32_t aggregate) {
  if (!t) return;
  for (qc_part* p = t->parts; p; p = p->next)
    if (p->ref == ref && p->aggregate == aggregate) return;
  auto* p = make<qc_part>(q);
  p->ref = ref;
  p->aggregate = aggregate;
  append(&t->parts, p);
}

// The column of `name` in one block: 1 found (in *out), 0 not there, -1 an
// error already reported.
int32_t find_in_block(qc_query* q, qc_ctx* ctx, const char* name, qc_colref** out) {
  const char* dot = strchr(name, '.');
  if (dot) {
    // A prefix that is an alias of this block settles the search. A missing column is then an
    // error (-1) and not "not there" (0), so qc_resolve_column does not go on to an outer block
    // that may use the same alias.
    std::string prefix(name, static_cast<size_t>(dot - name));
    if (qc_table* t = table_by_alias(ctx, prefix.c_str())) {
      dd_column* c = t->dd ? dd_table_column(t->dd, dot + 1) : nullptr;
      if (!c) {
        sql_error("Table '%s' has no column '%s'", prefix.c_str(), dot + 1);
        return -1;
      }
      *out = colref(q, t, c);
      return 1;
    }
  }
  qc_table* found = nullptr;
  dd_column* col = nullptr;
  // Without an alias match the whole table list is searched, even after a hit, because a second
  // match has to be found to report the ambiguity. With the same dictionary table twice under
  // aliases a and b, its full dictionary name matches both and is refused.
  for (qc_table* t = ctx->tables; t; t = t->next) {
    if (!t->dd) continue;
    dd_column* c = nullptr;
    if (dot) {
      // p.c where p is no alias of the block: the dictionary's own name
      dd_column* cand = dd_table_column(t->dd, dot + 1);
      if (cand && strcmp(cand->name, name) == 0) c = cand;
    } else {
      c = dd_table_column(t->dd, name);
    }
    if (!c) continue;
    if (found) {
      sql_error("Column '%s' not uniquely defined ('%s' and '%s')", name, col->name, c->name);
      return -1;
    }
    found = t;
    col = c;
  }
  if (!found) return 0;
  *out = colref(q, found, col);
  return 1;
}

qc_item* new_item(qc_query* q, const char* name, int32_t kind) {
  auto* it = make<qc_item>(q);
  it->kind = kind;
  it->name = name ? qc_strdup(q, name) : nullptr;
  return it;
}

// The item of that name and kind (flags beyond the kind ignored), or a new
// one appended.
qc_item* find_or_append(qc_query* q, qc_ctx* ctx, const char* name, int32_t kind) {
  // Visibility, resolution and the other flag bits do not take part in the match, so a hidden 0x8
  // column finds a visible 0x48 one and the existing item keeps its bits. An item bound to a host
  // variable is not reused, and a null name matches nothing, so it appends a new item.
  for (qc_item* it = ctx->items; it; it = it->next)
    if ((it->kind & (QC_ITEM_KIND_MASK | QC_ITEM_AGG_MASK)) == (kind & (QC_ITEM_KIND_MASK | QC_ITEM_AGG_MASK)) &&
        !it->hostvar && it->name && name && strcmp(it->name, name) == 0)
      return it;
  qc_item* it = new_item(q, name, kind);
  append(&ctx->items, it);
  return it;
}

std::string qualified(const qc_table* t, const char* part) {
  return std::string(t->alias) + "." + part;
}

// Sets the item's and the table's flags together. QC_T_SELECTED tells expand_table_star that the
// table may already have items in the list, so that it must search before it appends.
void mark_column(qc_item* it, qc_colref* r) {
  it->ref = r;
  it->kind |= QC_ITEM_RESOLVED;
  r->table->flags |= QC_T_SELECTED;
  if (strcmp(part_of(r->column), "_compnr") == 0) {
    it->kind |= QC_ITEM_COMPNR;
    r->table->flags |= QC_T_COMPNR;
  }
}

// t.*: every plain column in dictionary order, then _compnr, and _dlock for
// a FOR UPDATE table.
void expand_table_star(qc_query* q, qc_ctx* ctx, qc_table* t) {
  // If no column of the table has been selected yet there is nothing to find, so the items are
  // appended without a search. Otherwise each column is looked up first, and one that was selected
  // by name is not entered twice.
  bool first = (t->flags & QC_T_SELECTED) == 0;
  bool appended = false;
  auto add = [&](dd_column* c, int32_t kind) {
    std::string n = qualified(t, part_of(c));
    qc_item* it;
    if (first) {
      it = new_item(q, n.c_str(), kind);
      append(&ctx->items, it);
      appended = true;
    } else {
      it = find_or_append(q, ctx, n.c_str(), kind);
    }
    it->ref = colref(q, t, c);
    it->type = c->type;
    it->size = c->size;
    // The resolved bit is needed because these items are appended while complete_select1 is still
    // walking the same list; it reaches them later and skips them by this bit.
    it->kind |= QC_ITEM_RESOLVED;
  };
  for (int32_t i = 0; i < t->dd->ncols; i++) {
    dd_column* c = &t->dd->columns[i];
    // Combined columns are left out because their parts are columns of their own in the same
    // table. Hidden columns and the two reference counter columns are not part of t.* either.
    if (c->type == DD_COMBINED || (c->flags & DDC_HIDDEN) || c == t->dd->refcntu || c == t->dd->refcntd) continue;
    // The kind is 0x48 without 0x40, that is 0x8: a column that is delivered but not visible.
    // ORDER BY positions and the GROUP BY rules skip it, while the t.* item itself stays the
    // visible one.
    add(c, QC_ITEM_COLUMN & ~QC_ITEM_VISIBLE);
  }
  if (dd_column* c = dd_table_column(t->dd, "_compnr")) add(c, 0x8 | QC_ITEM_COMPNR);
  if (t->flags & QC_T_FOR_UPDATE)
    if (dd_column* c = dd_table_column(t->dd, "_dlock")) add(c, 0x8 | QC_ITEM_DLOCK);
  t->flags |= QC_T_COMPNR;
  if (appended) t->flags |= QC_T_SELECTED;
}

void trace_items(const char* title, const qc_ctx* ctx) {
  if (!tracing()) return;
  sql_trace_printf(0, "%s", title);
  for (const qc_item* it = ctx->items; it; it = it->next)
    sql_trace_printf(1, "0x%x %s\n", static_cast<uint32_t>(it->kind), it->name ? it->name : "-");
}

bool is_integer(int32_t type) { return type == DD_BYTE || type == DD_SHORT || type == DD_LONG; }
bool is_floating(int32_t type) { return type == DD_FLOAT || type == DD_DOUBLE; }

// Resolves one named item, plain or under an aggregate, in this block alone; a table prefix may
// bring a new table into the block. After a report the item stays without the resolved bit and no
// part is added for it.
void column_item(qc_query* q, qc_ctx* ctx, qc_item* it) {
  int32_t agg = it->kind & QC_ITEM_AGG_MASK;
  qc_colref* r = qc_resolve_column(q, ctx, it->name, false, true);
  if (!r) return;
  dd_column* c = r->column;
  if (c->type == DD_COMBINED) {
    if (agg) {
      sql_error("Can not apply aggregate function to combined column '%s'", it->name);
      return;
    }
    // the combined column stands for its parts
    bool own = strcmp(r->table->alias, r->table->dd->name) == 0;
    // The first part takes over the item itself and the others are linked in right behind it, so
    // the parts stand where the combined column stood. With parts a and b, the list "comb, x"
    // becomes "a, b, x". The new items copy the kind word and with it the visibility.
    qc_item* at = it;
    bool firstpart = true;
    for (dd_column** p = c->children; p && *p; p++) {
      std::string n = own ? std::string((*p)->name) : qualified(r->table, part_of(*p));
      qc_item* pi;
      if (firstpart) {
        it->name = qc_strdup(q, n.c_str());
        pi = it;
        firstpart = false;
      } else {
        pi = new_item(q, n.c_str(), it->kind);
        pi->next = at->next;
        at->next = pi;
      }
      at = pi;
      qc_colref* pr = colref(q, r->table, *p);
      pi->type = (*p)->type;
      pi->size = (*p)->size;
      mark_column(pi, pr);
      add_part(q, r->table, pr, 0);
    }
    return;
  }
  // The result type depends on the aggregate. None, 3 and 4 keep the column's own type and size. 5
  // and 6 widen: byte, short and long give a 4-byte long, float and double an 8-byte double, and
  // other types are refused. What remains is delivered as a long.
  if (!agg) {
    it->type = c->type;
    it->size = c->size;
  } else if (c->flags & DDC_ARRAY) {
    sql_error("Can not apply aggregate function to array column '%s'", it->name);
    return;
  } else if (agg == 3 || agg == 4) {
    it->type = c->type;
    it->size = c->size;
  } else if (agg == 5 || agg == 6) {
    if (is_integer(c->type)) {
      it->type = DD_LONG;
      it->size = 4;
    } else if (is_floating(c->type)) {
      it->type = DD_DOUBLE;
      it->size = 8;
    } else {
      sql_error("Type incompatibility for %s (type %d expected [NUMBER])", it->name, c->type);
      return;
    }
  } else {
    it->type = DD_LONG;
    it->size = 4;
  }
  // The part is entered after all the checks, so a refused item asks nothing of its table.
  add_part(q, r->table, r, agg);
  mark_column(it, r);
}

void table_star_item(qc_query* q, qc_ctx* ctx, qc_item* it) {
  // Mode 7 is 1 + 2 + 4: look for the alias, else add the table from the dictionary, else report
  // it. The item's name serves as both table name and alias.
  qc_table* t = qc_add_table(q, ctx, it->name, it->name, 7);
  if (!t) return;
  if (it->hostvar) {
    sql_error("'%s.*' can not be bound to external variable", it->name);
    return;
  }
  // A table is expanded once. A second t.* item for it returns here and adds no columns.
  if (t->flags & QC_T_EXPANDED) return;
  t->flags |= QC_T_EXPANDED;
  it->table = t;
  it->size = t->dd->int_len;
  it->kind |= QC_ITEM_RESOLVED;
  expand_table_star(q, ctx, t);
}

// Decides whether a bare name in the select list means a table. An alias of the block is tried
// first; the dictionary is asked just for names of exactly eight characters, the length its table
// names have.
bool is_table_name(qc_ctx* ctx, const char* name) {
  if (table_by_alias(ctx, name)) return true;
  return strlen(name) == 8 && dd_read_table(name) != nullptr;
}

// Column items first, then t.*, the lock columns, then "*".
int32_t order_class(const qc_item* it) {
  // The class is the index into the buckets of complete_select1. Masking drops the visible bit, so
  // 0x48 gives 0x8 (a column), 0x50 gives 0x10 (t.*) and 0x58 gives 0x18 ("*", the last class).
  int32_t kind = it->kind & QC_ITEM_KIND_MASK;
  if (kind == 0x8) return (it->kind & QC_ITEM_DLOCK) ? 2 : 0;
  if (kind == 0x10) return 1;
  return 3;
}

qp_col_info* col_info(qc_query* q, dd_column* c) {
  auto* info = make<qp_col_info>(q);
  info->type = c->type;
  info->flags = (c->flags & DDC_ARRAY) ? QP_COL_ARRAY : 0;
  info->name = c->name;
  if (c->type == DD_COMBINED && c->children) {
    int32_t n = 0;
    while (c->children[n]) n++;
    // At least one slot is requested, so a combined column without children does not lead to an
    // allocation of size 0. Each child gets a record of its own by recursion.
    auto** parts = static_cast<const qp_col_info**>(qc_alloc(q, sizeof(qp_col_info*) * static_cast<size_t>(n ? n : 1)));
    for (int32_t i = 0; i < n; i++) parts[i] = col_info(q, c->children[i]);
    info->nparts = n;
    info->parts = parts;
  }
  return info;
}

}  // namespace

// The record is cached in the reference, so repeated checks of a column share one. The reference
// must have a column: the pseudo column made by qc_combined_to_index has none and must not be
// passed here.
qp_col_info* qc_col_info(qc_query* q, qc_colref* r) {
  if (!r->info) r->info = col_info(q, r->column);
  return r->info;
}

qc_table* qc_add_table(qc_query* q, qc_ctx* ctx, const char* name, const char* alias, int32_t mode) {
  // FOR UPDATE on the block applies to each table that passes through here, including one that was
  // found and not added, since the marking below runs in both cases.
  if (ctx->flags & QC_F_FOR_UPDATE) mode |= 8;
  qc_table* t = nullptr;
  if (mode & 1) t = table_by_alias(ctx, alias);
  if (!t && (mode & 2)) {
    // Table names in the dictionary are eight characters long; other lengths fail without a
    // lookup. Failure is silent unless mode 4 is set, which lets qc_resolve_column give its own
    // message about the column.
    dd_table* dd = strlen(name) == 8 ? dd_read_table(name) : nullptr;
    if (!dd) {
      if (mode & 4) sql_error("Unknown table '%s'", alias);
      return nullptr;
    }
    t = make<qc_table>(q);
    t->dd = dd;
    t->name = qc_strdup(q, dd->name);
    t->alias = strcmp(alias, dd->name) == 0 ? t->name : qc_strdup(q, alias);
    t->owner = ctx;
    t->seq = -1;
    append(&ctx->tables, t);
    if (tracing()) sql_trace_printf(0, "Table added: '%s' (DD '%s')\n", t->alias, dd->name);
  }
  if (t && (mode & 8)) {
    t->flags |= QC_T_FOR_UPDATE;
    t->for_update = true;
  }
  return t;
}

qc_colref* qc_resolve_column(qc_query* q, qc_ctx* ctx, const char* name, bool outer, bool create, bool* reported) {
  if (reported) *reported = false;
  // The resolved state is set in advance and taken back below when the block lacks the name. A
  // block that is already marked as correlated keeps that mark and does not return to resolved by
  // a later name that is its own.
  if (!(ctx->flags & QC_F_CORRELATED)) ctx->flags |= QC_F_RESOLVED;
  qc_colref* r = nullptr;
  for (qc_ctx* c = ctx; c; c = outer ? c->parent : nullptr) {
    int32_t rc = find_in_block(q, c, name, &r);
    if (rc < 0) {
      if (reported) *reported = true;
      return nullptr;
    }
    if (rc > 0) return r;
    // Each block the search leaves without a match is marked. For a name found two levels up, the
    // inner and the middle block are both marked as correlated, while the block that owns the
    // column is not.
    c->flags = (c->flags & ~QC_F_RESOLVED) | QC_F_CORRELATED;
    if (!outer) break;
  }
  if (!create) return nullptr;
  const char* dot = strchr(name, '.');
  // Each failure from here on gives a message, so the flag is set once in advance. The return
  // above, without create, leaves it false and the message to the caller.
  if (reported) *reported = true;
  if (!dot) {
    sql_error("Unknown column '%s'", name);
    return nullptr;
  }
  std::string prefix(name, static_cast<size_t>(dot - name));
  // Mode 2 alone: find_in_block has already shown that the prefix is no alias, and an unknown
  // table is to be reported as an unknown column below.
  qc_table* t = qc_add_table(q, ctx, prefix.c_str(), prefix.c_str(), 2);
  dd_column* c = t ? dd_table_column(t->dd, dot + 1) : nullptr;
  if (!c) {
    sql_error("Unknown column '%s'", name);
    return nullptr;
  }
  ctx->flags = (ctx->flags | QC_F_RESOLVED) & ~QC_F_CORRELATED;
  return colref(q, t, c);
}

void qc_name_operand(qc_query* q, qc_ctx* ctx, qc_expr* e, bool having) {
  bool reported = false;
  // Called without create, so that an unknown name comes back unreported and can still be tried as
  // an enumeration constant. A column therefore wins over a constant of the same name.
  e->ref = qc_resolve_column(q, ctx, e->str, true, false, &reported);
  // In HAVING the value comes from the table's select part, so the part is added here under no
  // aggregate. A combined column keeps its code as a column.
  if (e->ref && having && e->ref->column->type != DD_COMBINED) {
    e->code = QP_C_HAVING;
    e->aggregate = 0;
    add_part(q, e->ref->table, e->ref, 0);
  }
  // A failure that has been reported, such as an ambiguous column, ends here; trying the name as a
  // constant would add a second message for the same name.
  if (e->ref || reported) return;
  if (strlen(e->str) > 2) dd_read_domain(e->str);  // the package of the name's first two characters
  int32_t value = 0;
  if (dd_domain* d = dd_find_enum_domain(e->str, &value)) {
    e->code = QP_ENUM;
    e->lval = value;
    e->domain = d;
    return;
  }
  sql_error("Unknown column '%s'", e->str);
}

void qc_enum_rule(qc_expr* a, qc_expr* b) {
  // The swap exchanges the local pointers, not the operands of the condition; it merely brings the
  // constant into a. With two constants, b is no column and the next line returns with both
  // unchanged.
  if (b && b->code == QP_ENUM) std::swap(a, b);
  if (!a || a->code != QP_ENUM || !b || b->code != QP_C_COL || !b->ref) return;
  const dd_column* c = b->ref->column;
  if ((c->type == DD_ENUM || c->type == DD_SET) && c->domain != a->domain) {
    char da[16], dc[16];
    sql_error("Incompatible domains %s and %s (column %s)\n", dd_domain_full_name(a->domain, da),
              c->domain ? dd_domain_full_name(c->domain, dc) : "", c->name);
  }
  // The constant becomes a long after a domain mismatch too, so later type checks see an ordinary
  // number. Its value is already in lval. Against a column that is neither enumeration nor set,
  // the domain is not compared at all.
  a->code = QP_LONG;
}

void complete_select1(qc_query* q, qc_ctx* ctx) {
  trace_items("Select after complete_select1(0):\n", ctx);
  // A table read for update needs its t.* item, since expanding that is what brings in _dlock. An
  // existing t.* item is reused and marked, otherwise a new one goes to the end of the list.
  for (qc_table* t = ctx->tables; t; t = t->next)
    if (t->flags & QC_T_FOR_UPDATE) find_or_append(q, ctx, t->alias, QC_ITEM_TABLE_STAR)->kind |= QC_ITEM_FOR_UPDATE;
  // The list grows while it is walked, and the loop relies on reaching what was appended. "*"
  // appends one t.* per table, each t.* reached later appends its columns, and those are skipped
  // because they are already resolved.
  for (qc_item* it = ctx->items; it; it = it->next) {
    int32_t kind = it->kind & QC_ITEM_KIND_MASK;
    int32_t agg = it->kind & QC_ITEM_AGG_MASK;
    if (kind == 0x18) {
      for (qc_table* t = ctx->tables; t; t = t->next) find_or_append(q, ctx, t->alias, QC_ITEM_TABLE_STAR);
      continue;
    }
    // Of a COUNT argument just the table matters here: COUNT(t.c) makes sure that t is in the
    // block and then loses its name. Further down it is handled like a COUNT without argument,
    // with its part on the first table of the block.
    if (kind == 0x8 && agg == 2 && it->name) {
      std::string n = it->name;
      if (size_t dot = n.find('.'); dot != std::string::npos) n.resize(dot);
      qc_add_table(q, ctx, n.c_str(), n.c_str(), 7);
      it->name = nullptr;
    } else if (kind == 0x8 && !agg && it->name && !(it->kind & QC_ITEM_RESOLVED) && is_table_name(ctx, it->name)) {
      // A bare name that turns out to be a table becomes t.*: 0x48 loses its kind bits, leaving
      // 0x40, and gains 0x10, which gives 0x50. The flags outside the kind mask are kept.
      it->kind = (it->kind & ~QC_ITEM_KIND_MASK) | 0x10;
      kind = 0x10;
    }
    if (kind == 0x10) {
      if (!(it->kind & QC_ITEM_RESOLVED)) table_star_item(q, ctx, it);
      continue;
    }
    if (it->kind & QC_ITEM_RESOLVED) continue;
    if (agg == 2 && !it->name) {
      if (!ctx->tables) {
        sql_error("COUNT() requires argument or FROM clause");
        continue;
      }
      it->type = DD_LONG;
      it->size = 4;
      it->kind |= QC_ITEM_RESOLVED;
      add_part(q, ctx->tables, nullptr, 2);
      continue;
    }
    if (it->name) column_item(q, ctx, it);
  }
  // stable reorder by class
  qc_item* heads[4] = {};
  // Each tail points at the link where the next item of its class goes, so one pass sorts the list
  // and keeps the order within a class. The list "*, t.*, a, b" becomes "a, b, t.*, *".
  qc_item** tails[4] = {&heads[0], &heads[1], &heads[2], &heads[3]};
  for (qc_item* it = ctx->items; it;) {
    // The successor is read before the link is cleared. Clearing is needed so that the last item
    // of a class ends its chain and does not still point into the old list.
    qc_item* next = it->next;
    int32_t k = order_class(it);
    it->next = nullptr;
    *tails[k] = it;
    tails[k] = &it->next;
    it = next;
  }
  ctx->items = nullptr;
  for (auto* h : heads)
    if (h) append(&ctx->items, h);
  trace_items("Select after complete_select1(1):\n", ctx);
}

namespace {

// Matches just while the operand is still a plain column. qc_compnr_condition changes the code of
// an accepted column, so a finished clause is not recognised a second time.
bool is_compnr(const qc_expr* e) {
  return e && e->code == QP_C_COL && e->ref && strcmp(part_of(e->ref->column), "_compnr") == 0;
}

// The company-number check of one table over a where list (the walk's
// mode 15): 2 for a company-number clause of the table, 1 for anything else, -1
// after an error.
int32_t compnr_walk(const qc_cond* c, const qc_table* t) {
  if (c->code != QP_AND && c->code != QP_OR)
    return c->code == QP_COMPNR && c->left && c->left->ref && c->left->ref->table == t ? 2 : 1;
  // Under AND at most one member may be a clause for the table; under OR the members must agree,
  // all clauses or none. So "t._compnr = 1 or t._compnr = 2" gives 2, the same two joined by AND
  // are refused, and "t._compnr = 1 or t.a = 3" is refused as a mix.
  int32_t result = 0, twos = 0;
  for (const qc_cond* m = c->members; m; m = m->next) {
    int32_t r = compnr_walk(m, t);
    if (r < 0) return -1;
    if (c->code == QP_AND) {
      if (r == 2 && ++twos > 1) {
        sql_error("Multiple AND's for %s.%s not allowed", t->alias, "_compnr");
        return -1;
      }
      result = twos ? 2 : 1;
    } else {
      if (result && r != result) {
        sql_error("Incorrect usage of OR for %s.%s", t->alias, "_compnr");
        return -1;
      }
      result = r;
    }
  }
  // An empty list leaves the result at 0 and counts as no clause.
  return result ? result : 1;
}

}  // namespace

void qc_compnr_condition(qc_query* q, qc_cond* c) {
  bool l = is_compnr(c->left), r = is_compnr(c->right);
  if (!l && !r) return;
  if (l && r) {
    sql_error("Illegal usage of companynr specification");
    return;
  }
  // Brings the _compnr column to the left. Exchanging the sides needs no change of operator,
  // because what passes the next check is = or IN; an operator such as less-than would have to be
  // mirrored.
  if (r) std::swap(c->left, c->right);
  if (c->code != QP_EQ && c->code != QP_IN) {
    sql_error("Illegal operator %s for companynr specification", qp_code_name(c->code));
    return;
  }
  // IN keeps its values in the list and not in the right operand, so the first list element stands
  // for the value, with the others behind it through next.
  qc_expr* value = c->code == QP_IN ? c->list : c->right;
  if (value && value->code == QP_C_COMBINED) {
    sql_error("Illegal operand %s for companynr specification", "'combined'");
    return;
  }
  qc_table* t = c->left->ref->table;
  c->left->code = QP_C_COMPNR_TBL;
  auto* spec = make<qc_compnr_spec>(q);
  spec->value = value;
  spec->cond = c;
  append(&t->compnr, spec);
  // The first clause of a table sets QC_T_COMPNR_SPEC, and a second or later one adds
  // QC_T_COMPNR_MORE, so both bits together mean several clauses.
  t->flags |= (t->flags & QC_T_COMPNR_SPEC) ? QC_T_COMPNR_MORE : QC_T_COMPNR_SPEC;
  // The value moves under an operator node on the right, for = and IN alike, and the list is
  // cleared so that it is reachable in one place. The new code QP_COMPNR is what compnr_walk looks
  // for, so conditions must pass through here before qc_end_select checks them.
  qc_expr* oper = make<qc_expr>(q);
  oper->code = QP_COMPNR_OPER;
  oper->op[0] = value;
  c->right = oper;
  c->list = nullptr;
  c->code = QP_COMPNR;
}

int32_t qc_end_select(qc_query* q, qc_ctx* ctx) {
  // The rule is checked table by table, because a list may be a proper clause for one table and an
  // ordinary condition for another. Tables without a clause need no walk.
  for (const qc_table* t = ctx->tables; t; t = t->next)
    if (t->compnr && ctx->where && compnr_walk(ctx->where, t) < 0) return -1;
  bool avg = false, count = false;
  for (const qc_item* it = ctx->items; it; it = it->next) {
    int32_t agg = it->kind & QC_ITEM_AGG_MASK;
    avg |= agg == 5;
    count |= agg == 2;
  }
  // The hidden count goes to the first table, like that of a COUNT without argument. If the select
  // list has a COUNT of its own, its part already serves the average.
  if (avg && !count && ctx->tables) {
    // the average is computed from the sum and the count
    add_part(q, ctx->tables, nullptr, 2);
    if (tracing()) sql_trace_printf(0, "Select COUNT() added\n");
  }
  return 0;
}

// ---- restrictions of UPDATE and DELETE

namespace {

// A reference the statement must not bypass: modes 1 and 2 of the first
// character, checked by the run time (bit 0x100 clear).
bool checked_reference(uint16_t mode) { return (mode & 3) < 3 && !(mode & 0x100); }

// Looks into combined columns at any depth, so a column that is just one part of a combined key is
// found as well. A null list contains nothing.
bool in_columns(dd_column* const* list, const dd_column* c) {
  for (; list && *list; list++) {
    if (*list == c) return true;
    if ((*list)->type == DD_COMBINED && in_columns((*list)->children, c)) return true;
  }
  return false;
}

bool is_foreign_key(const dd_table* t, const dd_column* c) {
  // A quick test by column flags before the references are walked: the column refers itself, or it
  // carries both child flags. One child flag alone is not enough. The loop below then confirms it,
  // because the flags do not tell whether the reference is a checked one.
  if (!(c->flags & DDC_REFERS) && (c->flags & (DDC_CHILD | DDC_REF_CHILD)) != (DDC_CHILD | DDC_REF_CHILD)) return false;
  for (int32_t i = 0; i < t->nrefs; i++) {
    const dd_reference& r = t->refs[i];
    if (!checked_reference(r.mode) || !r.column) continue;
    if (r.column == c) return true;
    if (r.column->type == DD_COMBINED && in_columns(r.column->children, c)) return true;
  }
  return false;
}

}  // namespace

int32_t qc_check_update(qc_query* q) {
  qc_ctx* c = q->main;
  if (!c || !(c->flags & (QC_F_UPDATE | QC_F_DELETE)) || !c->tables || !c->tables->dd) return 0;
  const dd_table* t = c->tables->dd;
  if (c->flags & QC_F_DELETE) {
    // References that point at the table. A checked one blocks the delete unless its bits 0xE0
    // equal 0xA0: mode 0xA1 passes, mode 0x21 is refused. The next loop does the same for the
    // table's own references, without that exception.
    for (int32_t i = 0; i < t->nrefc; i++) {
      uint16_t m = t->refcs[i].mode;
      if (checked_reference(m) && (m & 0xE0) != 0xA0) {
        sql_error("Deletes on referenced tables are not supported yet.");
        return -1;
      }
    }
    for (int32_t i = 0; i < t->nrefs; i++)
      if (checked_reference(t->refs[i].mode)) {
        sql_error("Deletes of foreign keys are not supported yet.");
        return -1;
      }
    return 0;
  }
  const dd_key* pk = dd_find_key(t, 1);
  // An update is judged by its SET columns alone. Key number 1 is the primary key, and a column
  // inside a combined part of it counts too. dbc_norefs lifts the foreign key rule but leaves the
  // primary key rule in force.
  for (const qc_setcol* s = c->set; s; s = s->next) {
    if (!s->ref) continue;
    const dd_column* col = s->ref->column;
    if (pk && in_columns(pk->parts, col)) {
      sql_error("Updates on primary key are not allowed.");
      return -1;
    }
    if (!dbc_norefs && is_foreign_key(t, col)) {
      sql_error("Updates on foreign keys are not supported yet.");
      return -1;
    }
  }
  return 0;
}

// ---- reference conditions

namespace {

// Counts on across queries and is not reset here, so each intermediate table gets an alias of its
// own. Two chains through the same dictionary table therefore use two separate query tables.
int32_t g_ref_tables = 0;  // numbers the intermediate tables of the run

qc_expr* column_expr(qc_query* q, qc_table* t, dd_column* c) {
  auto* e = make<qc_expr>(q);
  e->code = QP_C_COL;
  e->ref = colref(q, t, c);
  e->str = qc_strdup(q, qualified(t, part_of(c)).c_str());
  return e;
}

// A column as a reference operand: a combined column stands for its parts.
qc_expr* parts_expr(qc_query* q, qc_table* t, dd_column* c) {
  if (c->type != DD_COMBINED) return column_expr(q, t, c);
  // The buffer holds the flattened single columns and a closing null. The count kept beside the
  // items must match them, since qc_combined_to_index uses it to guard an array of the same size.
  dd_column* buf[DD_MAX_LIST + 1];
  dd_single_column_list(c, buf);
  auto* e = make<qc_expr>(q);
  e->code = QP_C_COMBINED;
  for (dd_column** p = buf; *p; p++) {
    append(&e->items, column_expr(q, t, *p));
    e->count++;
  }
  return e;
}

int32_t ref_operator(uint16_t mode) {
  switch (mode & 3) {
    case 1: return QP_REF_SETUNREF;
    case 2: return QP_REF_CLRUNREF;
    case 3: return QP_REF_CLEAR;
    default: return 0;
  }
}

// The route search sees loaded tables only: load those that the references
// of `t` reach within `depth` steps.
void load_referenced(const dd_table* t, int32_t depth) {
  // References can form a circle and visited tables are not remembered, so the depth is what ends
  // the recursion. The caller passes 3, the same number of steps that it allows dd_match_key.
  if (!t || depth <= 0) return;
  for (int32_t i = 0; i < t->nrefs; i++) {
    char name[9];
    load_referenced(dd_read_table(dd_table_name(t->refs[i].to, name)), depth - 1);
  }
}

// The source of a reference: the query table (when the operand or FROM
// names one), its dictionary table and the column the chain starts from.
struct ref_source {
  // Null when the source is known to the dictionary but is not a table of the query.
  qc_table* table;
  const dd_table* dd;
  dd_column* column;
  std::string name;  // for messages
};

// Sets the column through which the reference reaches `target`; a second,
// different one is an error.
bool set_refcol(qc_table* target, dd_column* c) {
  if (tracing()) sql_trace_printf(0, "Refcol for '%s': '%s'\n", target->alias, c->name);
  // Reaching the table again through the same column is accepted; the field has room for one
  // column, so a different one is refused.
  if (target->refcol && target->refcol != c) {
    sql_error("Multiple reference not allowed (table '%s')", target->alias);
    return false;
  }
  target->refcol = c;
  return true;
}

// Enters the dependency of a reference step: the referenced table on the
// referencing one, the other way round for REFERRED BY.
void ref_dependency(qc_query* q, bool referred, qc_table* referencing, qc_table* referenced) {
  // A chain that starts from a plain value has no referencing table, and then there is no order
  // between tables to record.
  if (!referencing || !referenced) return;
  if (referred)
    qp_add_dependency(q, nullptr, referencing, referenced, 4);
  else
    qp_add_dependency(q, nullptr, referenced, referencing, 4);
}

qc_cond* leaf(qc_query* q, int32_t op, qc_expr* left, qc_expr* right) {
  auto* c = make<qc_cond>(q);
  c->code = op;
  c->left = left;
  c->right = right;
  return c;
}

// FROM: a table (of the query or the dictionary) or a table.column. False
// after a report.
bool from_source(qc_ctx* ctx, const char* name, ref_source* src) {
  std::string tname = name;
  const char* dot = strchr(name, '.');
  if (dot) tname.resize(static_cast<size_t>(dot - name));
  // Aliases of the query, outer blocks included, go before the dictionary, so an alias hides a
  // dictionary table of the same name.
  src->table = qc_ref_table(ctx, tname.c_str());
  src->dd = src->table ? src->table->dd : (tname.size() == 8 ? dd_read_table(tname.c_str()) : nullptr);
  if (!src->dd) {
    sql_error("Unknown table '%s'", tname.c_str());
    return false;
  }
  src->column = nullptr;
  if (dot && !(src->column = dd_table_column(src->dd, dot + 1))) {
    sql_error("Unknown column '%s'", name);
    return false;
  }
  src->name = name;
  return true;
}

// The PATH columns after the source column; false after a report.
bool path_columns(qc_ctx* ctx, const qc_cond* c, const ref_source& src, dd_column** out) {
  for (int32_t i = 0; i < c->npath; i++) {
    const char* n = c->path[i];
    const char* dot = strchr(n, '.');
    dd_column* col = nullptr;
    // A name with a prefix is looked up in the table it names, one without in the source table. A
    // bare name that is a table gets a message of its own, as the option needs a column there.
    if (dot) {
      std::string tname(n, static_cast<size_t>(dot - n));
      qc_table* t = qc_ref_table(ctx, tname.c_str());
      const dd_table* dd = t ? t->dd : (tname.size() == 8 ? dd_read_table(tname.c_str()) : nullptr);
      col = dd ? dd_table_column(dd, dot + 1) : nullptr;
    } else {
      col = src.dd ? dd_table_column(src.dd, n) : nullptr;
      if (!col && (qc_ref_table(ctx, n) || (strlen(n) == 8 && dd_read_table(n)))) {
        sql_error("Column required for PATH option");
        return false;
      }
    }
    if (!col) {
      sql_error("Unknown column '%s' in PATH option", n);
      return false;
    }
    *out++ = col;
  }
  *out = nullptr;
  return true;
}

// The dictionary's chain from the source to the target table. Null with
// *reported false when there is none; `c` itself after a report.
qc_cond* dictionary_reference(qc_query* q, qc_ctx* ctx, qc_cond* c, const ref_source& src, bool* reported) {
  *reported = true;
  qc_table* target = qc_add_table(q, ctx, c->target, c->target, 7);
  if (!target) return c;
  target->flags |= QC_T_REF_TARGET;
  // Room for the source column, QC_MAX_PATH path columns and the closing null, that is 1 + 10 + 1
  // = 12 entries.
  dd_column* path[QC_MAX_PATH + 2];
  int32_t n0 = 0;
  if (src.column) path[n0++] = src.column;
  if (!path_columns(ctx, c, src, path + n0)) return c;
  dd_match_step steps[3];
  load_referenced(src.dd, 3);
  // path_columns has written the closing null, so path[0] can be read even when there is neither a
  // source column nor a path; the matcher then gets no path at all. The limit of 3 steps is also
  // the size of the steps array.
  int32_t n = dd_match_key(src.dd, target->dd, path[0] ? path : nullptr, steps, 1, 3);
  if (n <= 0) {
    if (tracing()) sql_trace_printf(0, "No DD reference from '%s' to '%s'\n", src.name.c_str(), target->dd->name);
    // A written PATH asks for a particular chain, so its absence is an error. Without one, the
    // null result with reported false lets qc_reference go on to the index form.
    if (c->npath) {
      sql_error("Unknown reference from '%s' to '%s'", src.name.c_str(), target->dd->name);
      return c;
    }
    *reported = false;
    return nullptr;
  }
  if (tracing()) {
    sql_trace_printf(0, "Found reference from %s to %s in %d step(s)\n", src.name.c_str(), target->dd->name, n);
    for (int32_t k = 0; k < n; k++)
      sql_trace_printf(1, "[%d] %s -> %s\n", k, steps[k].column->name, steps[k].table ? steps[k].table->name : "?");
  }
  if (!set_refcol(target, steps[n - 1].column)) return c;
  bool referred = c->direction == 298;
  // a value with FROM starts the chain itself; a column of the query its own table
  bool value_source = !src.table || !((c->left->code == QP_C_COL && c->left->ref) || c->left->code == QP_C_REFTABLE);
  qc_cond* first = nullptr;
  qc_table* referencing = src.table;
  const dd_table* referencing_dd = src.dd;
  for (int32_t k = 0; k < n; k++) {
    qc_table* referenced = target;
    // The steps before the last go through tables that the query does not name. Of 3 steps, 0 and
    // 1 add such a table and step 2 ends at the target. Mode 2 skips the alias search, so a new
    // table is made for each.
    if (k < n - 1) {
      if (!steps[k].table) return c;
      std::string alias = std::string(steps[k].table->name) + "#" + std::to_string(++g_ref_tables);
      referenced = qc_add_table(q, ctx, steps[k].table->name, alias.c_str(), 2);
      if (!referenced) return c;
    }
    // An operator written in the query goes first and holds for each step. Otherwise REFERRED BY
    // compares with =, and REFERS TO takes the operator from the low two bits of the step's mode,
    // where 0 has none and is reported.
    int32_t op = c->code ? c->code : referred ? QP_EQ : ref_operator(steps[k].mode);
    if (!op) {
      sql_error("Unknown refmode %d for reference from '%s' to '%s'", steps[k].mode, steps[k].column->name,
                referenced->dd->name);
      return c;
    }
    dd_column* from_col = dd_table_column(referencing_dd, part_of(steps[k].column));
    if (!from_col || !referenced->dd->pk_column) return c;  // a chain the tables do not bear out
    qc_expr* left = k == 0 && value_source ? c->left : parts_expr(q, referencing, from_col);
    // One leaf per step compares the referencing column with the primary key of the next table,
    // and that table then becomes the referencing one. Two steps from a to t give "a.x = b#1.key"
    // and "b#1.y = t.key", joined by AND below.
    append(&first, leaf(q, op, left, parts_expr(q, referenced, referenced->dd->pk_column)));
    ref_dependency(q, referred, k == 0 && value_source ? nullptr : referencing, referenced);
    referencing = referenced;
    referencing_dd = referenced->dd;
  }
  if (!first->next) return first;
  auto* all = make<qc_cond>(q);
  all->code = QP_AND;
  all->members = first;
  return all;
}

// The index form: the operand compared with a unique key of the target
// (t or t.c). `c` itself after a report.
qc_cond* index_reference(qc_query* q, qc_ctx* ctx, qc_cond* c) {
  std::string tname = c->target;
  const char* dot = strchr(c->target, '.');
  if (dot) tname.resize(static_cast<size_t>(dot - c->target));
  qc_table* t = qc_add_table(q, ctx, tname.c_str(), tname.c_str(), 7);
  if (!t) return c;
  dd_column* col = nullptr;
  if (dot) {
    col = dd_table_column(t->dd, dot + 1);
    if (!col) {
      sql_error("Table '%s' has no column '%s'", tname.c_str(), dot + 1);
      return c;
    }
  } else {
    // the table's own key: its column, or the index column of a combined one
    col = t->dd->pk_column;
    if (!col || col->type == DD_COMBINED) {
      col = dd_table_column(t->dd, "_index1");
      if (!col) {
        sql_error("Table '%s' has no column '%s'", tname.c_str(), (tname + "._index1").c_str());
        return c;
      }
    }
  }
  // The matcher takes a column list that ends in null. Just a unique match will do, since a
  // reference has to lead to a single row of the target.
  dd_column* one[2] = {col, nullptr};
  int32_t mode = QP_SRCH_NONE, nparts = 0;
  const dd_key* key = nullptr;
  qp_match_index(t->dd, one, &mode, &nparts, &key);
  if (mode != QP_SRCH_UNIQUE) {
    sql_error("REFERENCE allowed for (non-duplicate) index only");
    return c;
  }
  t->flags |= QC_T_REF_TARGET;
  if (!set_refcol(t, col)) return c;
  bool referred = c->direction == 298;
  // Without a written operator the index form uses QP_REF_SETUNREF, because there is no dictionary
  // reference whose mode could choose one. REFERRED BY affects the dependency here, not the
  // operator.
  qc_cond* l = leaf(q, c->code ? c->code : QP_REF_SETUNREF, c->left, parts_expr(q, t, col));
  if (c->left->code == QP_C_COL && c->left->ref) ref_dependency(q, referred, c->left->ref->table, t);
  if (!qc_operands_match(q, l->left, l->right, 0)) {
    sql_error("Type incompatibility in REFERENCE");
    return c;
  }
  return l;
}

}  // namespace

qc_table* qc_ref_table(qc_ctx* ctx, const char* name) {
  // Goes from the inner block outwards, so an inner alias hides an outer one of the same name.
  for (qc_ctx* c = ctx; c; c = c->parent)
    if (qc_table* t = table_by_alias(c, name)) return t;
  return nullptr;
}

qc_cond* qc_reference(qc_query* q, qc_ctx* ctx, qc_cond* c) {
  if (!c->target || !c->left) return c;
  if (c->left->code == QP_C_COL && !c->left->ref) return c;  // the name has been reported
  ref_source src{};
  const qc_expr* e = c->left;
  // The source is taken from FROM if it was written, else from a column operand, else from a table
  // operand. Another operand without FROM, such as a constant, leaves the source empty and goes to
  // the index form.
  if (c->source) {
    if (!from_source(ctx, c->source, &src)) return c;
  } else if (e->code == QP_C_COL && e->ref && e->ref->column) {
    src = {e->ref->table, e->ref->table->dd, e->ref->column, e->ref->column->name};
  } else if (e->code == QP_C_REFTABLE && e->table) {
    src = {e->table, e->table->dd, nullptr, e->table->alias};
  }
  // A target with a column names the key to compare with, so no chain is searched for it. A PATH
  // makes sense just for a chain, and is therefore refused on the other branch.
  if (!strchr(c->target, '.') && src.dd) {
    bool reported = false;
    if (qc_cond* r = dictionary_reference(q, ctx, c, src, &reported)) return r;
    if (reported) return c;
  } else if (c->npath) {
    sql_error("Unknown reference from '%s' to '%s'", src.dd ? src.name.c_str() : "?", c->target);
    return c;
  }
  if (e->code == QP_C_REFTABLE) {
    // a table has no value of its own to compare with a key
    sql_error("Unknown reference from '%s' to '%s'", src.name.c_str(), c->target);
    return c;
  }
  return index_reference(q, ctx, c);
}

// ---- ORDER BY, GROUP BY and HAVING

namespace {

bool is_plain_column_item(const qc_item* it) { return (it->kind & (QC_ITEM_KIND_MASK | QC_ITEM_DLOCK)) == 0x8; }

qc_item* item_of_column(qc_ctx* ctx, const qc_colref* r) {
  // Compares references by address, which works because colref makes one record per table and
  // column. Aggregates, lock columns and unresolved items do not match, but a hidden column from
  // t.* does.
  for (qc_item* it = ctx->items; it; it = it->next)
    if (it->ref == r && is_plain_column_item(it) && (it->kind & QC_ITEM_RESOLVED) && !(it->kind & QC_ITEM_AGG_MASK))
      return it;
  return nullptr;
}

// The column of an ORDER BY or GROUP BY name in this block; null after a report.
qc_colref* block_column(qc_query* q, qc_ctx* ctx, const char* name) {
  bool reported = false;
  // Neither outer blocks nor new tables are tried: the name must belong to a table that is already
  // in this block.
  qc_colref* r = qc_resolve_column(q, ctx, name, false, false, &reported);
  if (!r && !reported) sql_error("Unknown column '%s'", name);
  return r;
}

}  // namespace

int32_t qc_order_by_item(qc_query* q, qc_ctx* ctx, qc_order* o) {
  // A position counts visible items, so hidden columns of t.* in between do not shift it. With
  // visible a, hidden b and visible c, position 2 is c. An aggregate can be ordered by position
  // but not by its column's name, because item_of_column passes over aggregates.
  if (o->name[0] >= '0' && o->name[0] <= '9') {
    int32_t n = atoi(o->name);
    if (n < 1) {
      sql_error("Illegal ORDER BY argument: %s\n", o->name);
      return -1;
    }
    qc_item* it = ctx->items;
    for (int32_t seen = 0; it; it = it->next)
      if ((it->kind & QC_ITEM_VISIBLE) && ++seen == n) break;
    if (!it) {
      sql_error("Illegal ORDER BY <nr> argument: %s", o->name);
      return -1;
    }
    if ((it->kind & QC_ITEM_KIND_MASK) != 0x8) {
      sql_error("Illegal type of ORDER BY argument: %s", o->name);
      return -1;
    }
    o->item = it;
    return 0;
  }
  qc_colref* r = block_column(q, ctx, o->name);
  if (!r) return -1;
  if (r->column->type != DD_COMBINED) {
    o->item = item_of_column(ctx, r);
    if (!o->item) {
      sql_error("Illegal ORDER BY argument: %s", o->name);
      return -1;
    }
    return 0;
  }
  // a combined column orders by its parts, each in turn
  qc_order* at = o;
  bool first = true;
  for (dd_column** p = r->column->children; p && *p; p++) {
    qc_item* it = item_of_column(ctx, colref(q, r->table, *p));
    if (!it) {
      sql_error("Illegal ORDER BY argument: %s", o->name);
      return -1;
    }
    // The first part reuses the entry; the others are linked behind it with the same direction, in
    // front of what followed. "comb DESC, x" with parts a and b becomes "a DESC, b DESC, x".
    qc_order* e = first ? o : make<qc_order>(q);
    e->name = it->name;
    if (!first) {
      e->desc = o->desc;
      e->next = at->next;
      at->next = e;
    }
    e->item = it;
    at = e;
    first = false;
  }
  return 0;
}

int32_t qc_group_by_item(qc_query* q, qc_ctx* ctx, qc_order* g) {
  qc_item* it = nullptr;
  // Positions are not accepted in GROUP BY: a number leaves the item null and is reported below.
  // So does a combined column, whose select item has been replaced by items for its parts.
  if (!(g->name[0] >= '0' && g->name[0] <= '9')) {
    qc_colref* r = block_column(q, ctx, g->name);
    if (!r) return -1;
    it = item_of_column(ctx, r);
  }
  if (!it || !(it->kind & QC_ITEM_VISIBLE)) {
    sql_error("Illegal GROUP BY argument: %s", g->name);
    return -1;
  }
  if (it->kind & QC_ITEM_GROUPED) {
    sql_error("Duplicate entry '%s' in GROUP BY", g->name);
    return -1;
  }
  // Adds the plain column as an output of its table.
  add_part(q, it->ref->table, it->ref, 0);
  it->kind |= QC_ITEM_GROUPED;
  g->item = it;
  return 0;
}

void qc_check_group_by(qc_ctx* ctx) {
  // Returns at once, because qc_add_table marks tables for update when the block has this flag,
  // and the loop below would repeat the complaint for them.
  if (ctx->flags & QC_F_FOR_UPDATE) {
    sql_error("FOR UPDATE not allowed in GROUP BY query.");
    return;
  }
  for (const qc_table* t = ctx->tables; t; t = t->next)
    if (t->flags & QC_T_FOR_UPDATE) sql_error("FOR UPDATE (table %s) not allowed in GROUP BY query.", t->alias);
  for (const qc_item* it = ctx->items; it; it = it->next) {
    // Hidden items are columns brought in by t.*; the visible t.* item is reported itself, so its
    // columns need no message each. The loop does not stop at the first offence.
    if (!(it->kind & QC_ITEM_VISIBLE)) continue;
    int32_t kind = it->kind & QC_ITEM_KIND_MASK;
    if (kind == 0x8 && !(it->kind & QC_ITEM_AGG_MASK) && !(it->kind & QC_ITEM_GROUPED))
      sql_error("Column '%s' is not used as group identifier", it->name);
    else if (kind == 0x10)
      sql_error("SELECT %s.* prohibited in GROUP BY query", it->name);
    else if (kind == 0x18)
      sql_error("SELECT * prohibited in GROUP BY query");
  }
}

int32_t qc_having_aggregate(qc_query* q, qc_ctx* ctx, qc_expr* e) {
  qc_colref* r = nullptr;
  if (e->str) {
    bool reported = false;
    r = qc_resolve_column(q, ctx, e->str, false, false, &reported);
    if (!r) {
      // a HAVING aggregate over no column would leave its condition without operand
      if (!reported) sql_error("Unknown column '%s'", e->str);
      return -1;
    }
  }
  // COUNT (2) passes at once. Another aggregate needs some aggregate over the same column in the
  // select list, not necessarily the same one: with aggregate 6 over x selected, aggregate 5 over
  // x is accepted, and its part is added below.
  bool ok = e->aggregate == 2;
  for (const qc_item* it = ctx->items; it && !ok; it = it->next)
    if ((it->kind & QC_ITEM_AGG_MASK) && r && it->ref == r) ok = true;
  if (!ok) {
    sql_error("Illegal column for HAVING: '%s'", e->str ? e->str : "*");
    return -1;
  }
  e->ref = r;
  add_part(q, r ? r->table : ctx->tables, r, e->aggregate);
  return 0;
}

// ---- subqueries as operands

int32_t qc_check_subquery_operator(qc_query* q, qc_ctx* sub, int32_t op) {
  // Lock and company-number columns do not count. A resolved t.* is counted through its expanded
  // columns and not itself. "*" stays unresolved and counts as one, so together with a single
  // expanded column it already makes 2 and is refused.
  if ((op >= QP_EQ && op <= 10) || op == QP_IN || op == QP_NOT_IN) {
    int32_t n = 0;
    for (const qc_item* it = sub->items; it; it = it->next)
      if ((it->kind & QC_ITEM_KIND_MASK) == 0x8 ? !(it->kind & (QC_ITEM_DLOCK | QC_ITEM_COMPNR))
                                                : !(it->kind & QC_ITEM_RESOLVED))
        n++;
    if (n != 1) {
      sql_error("Subquery may return only one column for operator '%s'", qp_code_name(op));
      return -1;
    }
    return 0;
  }
  if (op == QP_EXISTS || op == QP_NOT_EXISTS) {
    // one counted column of the table named last in the FROM list
    qc_table* last = sub->tables;
    while (last && last->next) last = last->next;
    // The whole select list is replaced, since existence does not depend on the values. 0x14F
    // holds the column kind 0x8, the visible bit 0x40, the resolved bit 0x100 and aggregate bits
    // of 7, a value outside the aggregates 2 to 6.
    qc_item* it = new_item(q, nullptr, QC_ITEM_EXISTS_CONST);
    dd_column* c = qp_count_column(last);
    if (c) {
      it->ref = colref(q, last, c);
      it->name = it->ref->column->name;
    }
    it->type = DD_LONG;
    it->size = 4;
    sub->items = it;
    return 0;
  }
  sql_error("Invalid operator %d for subquery", op);
  return -1;
}

// ---- combined comparisons

void qc_combined_to_index(qc_query* q, qc_expr* e) {
  if (!e || e->code != QP_C_COMBINED || !e->items || e->count > DD_MAX_LIST) return;
  qc_table* t = nullptr;
  dd_column* cols[DD_MAX_LIST + 1];
  int32_t n = 0;
  for (const qc_expr* x = e->items; x; x = x->next) {
    // One element that is no resolved column, or that belongs to a second table, leaves the list
    // as it is, without a message.
    if (x->code != QP_C_COL || !x->ref || (t && x->ref->table != t)) return;
    t = x->ref->table;
    cols[n++] = x->ref->column;
  }
  cols[n] = nullptr;
  int32_t mode, nparts;
  const dd_key* key;
  qp_match_index(t->dd, cols, &mode, &nparts, &key);
  if (mode == QP_SRCH_NONE || !key) return;
  // This reference is made directly and not through colref: it has no column and is not linked
  // into the table's list, so searches by column do not meet it. The items stay on the operand,
  // where qc_check_where_operand still checks them.
  auto* r = make<qc_colref>(q);
  r->table = t;
  r->key = key->nr;
  r->mode = mode;
  r->nparts = nparts;
  e->code = QP_C_COMBCOL;
  e->ref = r;
}

// ---- IN sets

namespace {

void put_be32(uint8_t* p, int32_t v) { al_put_be32(p, static_cast<uint32_t>(v)); }

void put_le_double(uint8_t* p, double v) {
  uint64_t u;
  memcpy(&u, &v, 8);
  // Writes the lowest byte first by shifting, so the stored form does not depend on the byte order
  // of the machine.
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// The value kind and element width of a set whose left operand is `e`; 0
// after reporting an operand that cannot head a set.
int32_t set_shape(const qc_expr* e, int32_t* width) {
  switch (e->code) {
    case QP_STRING:
      *width = static_cast<int32_t>(strlen(e->str));
      return QP_STRING;
    case QP_LONG:
      *width = 4;
      return QP_LONG;
    case QP_DOUBLE:
      *width = 8;
      return QP_DOUBLE;
    // Relies on the caller having turned away an unresolved name, as the reference is used without
    // a test. A combined column has no single value kind and falls through to the report, under
    // the code QP_C_COMBCOL.
    case QP_C_COL: {
      const dd_column* c = e->ref->column;
      if (c->type == DD_COMBINED) break;
      int32_t kind = kdmtype_to_qpctype(c->type);
      // the stored forms: a big-endian long, a little-endian double, the text
      *width = kind == QP_LONG ? 4 : kind == QP_DOUBLE ? 8 : c->size;
      return kind;
    }
    default:
      break;
  }
  int32_t code = e->code == QP_C_COL ? QP_C_COMBCOL : e->code;
  sql_error("Illegal operand (type %d) in set predicate", code);
  return 0;
}

}  // namespace

void qc_add_set_element(qc_query* q, qc_cond* c, uint32_t token, const char* text) {
  qc_expr* left = c->left;
  if (!left || (left->code == QP_C_COL && !left->ref)) return;  // a name already reported
  // An empty right operand marks the first element. The operand is attached before the shape is
  // judged, so that after a refusal the later elements find a QP_SET without a set and return
  // quietly; the message comes once.
  if (!c->right) {
    int32_t width = 0;
    int32_t kind = set_shape(left, &width);
    auto* e = make<qc_expr>(q);
    c->right = e;
    e->code = QP_SET;
    if (!kind) return;  // no set: the elements are not checked
    // An empty string as left operand has length 0, but a row needs at least one byte.
    if (width < 1) width = 1;
    e->lval = kind;
    e->count = width;
    e->set = rds_create_single(static_cast<uint16_t>(width), static_cast<uint32_t>(kind), 0, 0);
    if (!e->set) {
      sql_set_errno(501);
      throw qc_abort{};
    }
    // The data set does not live in the query's heap, so it is entered in a list for
    // qc_release_sets at once, before an insertion can throw and leave the parse.
    auto* own = make<qc_owned_set>(q);
    own->set = e->set;
    own->next = q->sets;
    q->sets = own;
  }
  qc_expr* set = c->right;
  if (set->code != QP_SET || !set->set) return;
  int32_t kind = set->lval;
  size_t width = static_cast<size_t>(set->count);
  std::string row(width, '\0');
  auto* r = reinterpret_cast<uint8_t*>(row.data());
  switch (token) {
    case TK_NAME: {
      if (strlen(text) > 2) dd_read_domain(text);  // the package of the name's first two characters
      int32_t value = 0;
      dd_domain* d = dd_find_enum_domain(text, &value);
      if (!d) {
        sql_error("Invalid set element: '%s'", text);
        return;
      }
      // A constant fits just a column of the same domain whose values are stored as longs; a
      // number or string on the left does not take one.
      if (left->code != QP_C_COL || left->ref->column->domain != d || kind != QP_LONG) {
        sql_error("Invalid enum set elt: '%s'", text);
        return;
      }
      put_be32(r, value);
      break;
    }
    case TK_STRING:
      if (kind != QP_STRING) {
        sql_error("Type incompatibility for %s (type %d expected [STRING])", "set", kind);
        return;
      }
      // blanks fill a shorter text; a longer one is cut to the width
      row.assign(width, ' ');
      memcpy(r, text, std::min(width, strlen(text)));
      break;
    case TK_INTEGER:
    case TK_NUMBER: {
      if (kind != QP_LONG && kind != QP_DOUBLE) {
        sql_error("Type incompatibility for %s (type %d expected [NUMBER])", "set", kind);
        return;
      }
      double v = strtod(text, nullptr);
      if (kind == QP_DOUBLE) {
        put_le_double(r, v);
      } else if (v < -2147483648.0 || v >= 2147483648.0) {
        sql_error("Integer constant %s out of range", text);
        return;
      } else {
        put_be32(r, static_cast<int32_t>(v));  // truncated toward zero
      }
      break;
    }
    default:
      sql_error("Invalid set element: '%s'", text);
      return;
  }
  if (rds_insert_sorted(set->set, r) < 0) {
    sql_set_errno(501);
    throw qc_abort{};
  }
}

void qc_release_sets(qc_query* q) {
  // The list records lie in the query's heap, so this must run while that heap still exists.
  // Clearing the list makes a second call harmless, but the QP_SET operands keep their old
  // pointers and must not be used afterwards.
  for (qc_owned_set* o = q->sets; o; o = o->next) rds_free(o->set);
  q->sets = nullptr;
}

// ---- what WHERE and HAVING allow

int32_t qc_check_where_operand(const qc_expr* e, bool having) {
  if (!e) return 1;
  int32_t ok = 1;
  switch (e->code) {
    case QP_C_COL:
      if (!e->ref) return 1;
      break;
    case QP_SUBEXPR:
      // The results are combined with &=, which still calls the check for each operand after a
      // failure, so several offending operands are each reported. Unused node operands are null
      // and pass.
      for (const qc_expr* o : e->op) ok &= qc_check_where_operand(o, having);
      break;
    case QP_C_COMBINED:
    case QP_C_COMBCOL:
      for (const qc_expr* i = e->items; i; i = i->next) ok &= qc_check_where_operand(i, having);
      break;
    default:
      break;
  }
  // The node's own code is checked after its operands. If it is refused the result is 0, whatever
  // the operands gave.
  if (having ? qp_code_having_ok(e->code) : qp_code_where_ok(e->code)) return ok;
  sql_error(having ? "Operand %s not allowed in HAVING" : "Operand %s not allowed in WHERE", qp_code_name(e->code));
  return 0;
}

int32_t qc_check_where_operator(int32_t op, bool having) {
  if (having ? qp_code_having_ok(op) : qp_code_where_ok(op)) return 1;
  // one text for both clauses
  sql_error("Operator %s not allowed in WHERE", qp_code_name(op));
  return 0;
}
