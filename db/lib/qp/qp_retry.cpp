// Retry-point conditions: from the ORDER BY list, a condition that selects
// exactly the rows after a saved row, and the saving of that row's values.
#include "db/lib/qp/qp_retry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/qp/qc_int.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_planner.h"
#include "db/lib/qp/qp_type.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/qpd/qpd.h"

namespace {

// Turns the ORDER BY list of a SELECT block into a condition tree for resuming after a saved row,
// and later writes that row's values into the tree in place. qc_make_retry_condition must run
// first: it splits the order entries into groups, builds the comparisons from them and leaves the
// result in ctx->retry. qc_set_retry_values then walks the value records and rewrites the operands
// registered there, so a new saved row needs no new tree. The last functions clear planner state
// before a plan is used again.
constexpr uint32_t TRACE_RETRY = 0x40;

template <class T>
T* make(qc_query* q) {
  // Callers set only some fields and later read others, such as a value record's next and nuses,
  // so this relies on qc_alloc handing out zeroed memory.
  return static_cast<T*>(qc_alloc(q, sizeof(T)));
}

qc_expr* column_of(qc_query* q, const qc_item* it) {
  auto* e = make<qc_expr>(q);
  e->code = QP_C_COL;
  e->str = it->name;
  e->ref = it->ref;
  return e;
}

// The value record of an item, made on first use.
qc_retry_value* value_of(qc_query* q, qc_retry* r, qc_item* it) {
  // Walking the address of the link lets one assignment at the end serve both an empty list and an
  // append.
  qc_retry_value** at = &r->values;
  for (; *at; at = &(*at)->next)
    if ((*at)->item == it) return *at;
  auto* v = make<qc_retry_value>(q);
  v->item = it;
  v->value = make<qc_expr>(q);
  v->value->code = kdmtype_to_qpctype(it->type);
  if (v->value->code == QP_STRING) {
    // One byte more than the item's size leaves room for a terminator. The buffer is made once,
    // and copies of the operand share it by pointer.
    v->value->str = static_cast<const char*>(qc_alloc(q, static_cast<size_t>(it->size) + 1));
  } else if (v->value->code == QP_DOUBLE) {
    v->value->num = make<qp_number>(q);
    v->value->num->mark = 1;
  } else if (v->value->code != QP_LONG) {
    QP_ILLEGAL_CONDITION();
    // An item of any other type keeps a record, but qc_set_retry_values passes over it.
    v->value->code = QP_NULL_VALUE;
  }
  *at = v;
  return v;
}

// A copy of the value operand for one leaf, registered with its record.
qc_expr* use_of(qc_query* q, qc_retry_value* v) {
  if (v->nuses == v->room) {
    // Room grows 4, 8, 16 and so on; the pointers move to the new array while the operands stay
    // where the tree refers to them.
    int32_t room = v->room ? v->room * 2 : 4;
    auto** uses = static_cast<qc_expr**>(qc_alloc(q, sizeof(qc_expr*) * static_cast<size_t>(room)));
    if (v->nuses) memcpy(uses, v->uses, sizeof(qc_expr*) * static_cast<size_t>(v->nuses));
    v->uses = uses;
    v->room = room;
  }
  auto* e = make<qc_expr>(q);
  *e = *v->value;
  // The copy starts unlinked because side() chains operands through next.
  e->next = nullptr;
  v->uses[v->nuses++] = e;
  return e;
}

// One operand for a run of entries: the column (or value) itself, or a
// combined list of them.
qc_expr* side(qc_query* q, qc_retry* r, const std::vector<qc_order*>& entries, bool values) {
  // Operands are made anew on each call, since next can link an operand into only one list.
  std::vector<qc_expr*> parts;
  for (qc_order* o : entries) parts.push_back(values ? use_of(q, value_of(q, r, o->item)) : column_of(q, o->item));
  if (parts.size() == 1) return parts[0];
  auto* c = make<qc_expr>(q);
  c->code = QP_C_COMBINED;
  c->count = static_cast<int32_t>(parts.size());
  c->items = parts[0];
  for (size_t i = 1; i < parts.size(); i++) parts[i - 1]->next = parts[i];
  return c;
}

qc_cond* leaf(qc_query* q, int32_t op, qc_expr* l, qc_expr* r) {
  auto* c = make<qc_cond>(q);
  c->code = op;
  c->left = l;
  c->right = r;
  return c;
}

qc_cond* list_of(qc_query* q, int32_t kind, std::vector<qc_cond*> members) {
  auto* l = make<qc_cond>(q);
  l->code = kind;
  // Needs at least one member. Linking overwrites next in all but the last member, so a condition
  // can belong to only one list.
  l->members = members[0];
  for (size_t i = 1; i < members.size(); i++) members[i - 1]->next = members[i];
  return l;
}

std::string tree_text(const qc_query* q, const qc_cond* c);

}  // namespace

int32_t qc_make_retry_condition(qc_query* q, qc_ctx* ctx, bool repeat_last_row) {
  if (ctx->group) {
    sql_error("Generating RetryPoint Condition not yet implemented for GROUP BY");
    return -1;
  }
  std::vector<std::vector<qc_order*>> groups;
  for (qc_order* o = ctx->order; o; o = o->next) {
    if (!o->item || !o->item->ref) return -1;  // reported by the ORDER BY check
    // Only neighbours with the same ref and direction merge: refs X, X, Y in one direction give
    // {X, X} and {Y}, while X, Y, X give three groups.
    if (!groups.empty()) {
      qc_order* head = groups.back().front();
      if (head->item->ref == o->item->ref && head->desc == o->desc) {
        groups.back().push_back(o);
        continue;
      }
    }
    groups.push_back({o});
  }
  if (groups.empty()) return -1;
  try {
    auto* r = make<qc_retry>(q);
    ctx->retry = r;
    ctx->flags |= QC_F_RETRY | (repeat_last_row ? uint32_t(QC_F_RETRY_LAST) : 0u);
    std::vector<qc_cond*> alternatives;  // latest group first
    std::vector<qc_order*> before;
    // For a ascending, then b descending, with the last row repeated, the passes build a > va,
    // then a = va AND b <= vb. The second goes in front, giving (a = va AND b <= vb) OR a > va.
    for (size_t g = 0; g < groups.size(); g++) {
      bool desc = groups[g].front()->desc != 0;
      // Only the last group takes the saved row itself: an earlier group
      // with ">=" would take again every row equal to it in that column.
      bool inclusive = repeat_last_row && g + 1 == groups.size();
      int32_t op = desc ? (inclusive ? QP_LE : QP_LT) : (inclusive ? QP_GE : QP_GT);
      qc_expr* cols = side(q, r, groups[g], false);
      if (groups[g].size() > 1) qc_combined_to_index(q, cols);
      qc_cond* cmp = leaf(q, op, cols, side(q, r, groups[g], true));
      if (g == 0) {
        alternatives.insert(alternatives.begin(), cmp);
      } else {
        // Equality covers every entry of the earlier groups with fresh operands. With three
        // groups, an item of the first one is used three times: once in its own comparison and
        // twice here.
        qc_cond* eq = leaf(q, QP_EQ, side(q, r, before, false), side(q, r, before, true));
        alternatives.insert(alternatives.begin(), list_of(q, QP_AND, {eq, cmp}));
      }
      // Added only after the comparison is built, so a group never appears in its own equality.
      before.insert(before.end(), groups[g].begin(), groups[g].end());
    }
    std::vector<qc_cond*> top{list_of(q, QP_OR, alternatives)};
    // The WHERE tree is linked in, not copied. As the last member it keeps its own next.
    if (ctx->where) top.push_back(ctx->where);
    r->tree = list_of(q, QP_AND, top);
    if (qp_trace_mask & TRACE_RETRY) {
      sql_trace_printf(0, "After Generate...\n");
      sql_trace_printf(0, "1. Original part\n%s\n", tree_text(q, ctx->where).c_str());
      sql_trace_printf(0, "2. Generated part\n%s\n", tree_text(q, r->tree).c_str());
    }
  } catch (const qc_abort&) {
    return -1;
  }
  return 0;
}

int32_t qc_set_retry_values(qc_query* q, qc_retry* r, qc_item_data_fn data, void* row) {
  if (!r) return -1;
  for (qc_retry_value* v = r->values; v; v = v->next) {
    const qc_item* it = v->item;
    const uint8_t* bytes = data(row, it);
    // Without bytes, the record and its operands keep the values they had.
    if (!bytes) continue;
    qp_operand out{};
    // Strings and doubles are converted straight into the record's own storage; a long has no
    // buffer and comes back in out.
    void* buffer = v->value->code == QP_STRING ? const_cast<char*>(v->value->str)
                   : v->value->code == QP_DOUBLE ? static_cast<void*>(v->value->num)
                                                 : nullptr;
    int32_t digits = it->size;
    if (v->value->code == QP_DOUBLE) digits = 6;  // the item's digits: the dictionary's default
    // A failed conversion skips this item only, and the result is still 0; -1 means there was no
    // retry record.
    if (v->value->code == QP_NULL_VALUE ||
        kdmcol_to_iqcol(bytes, it->type, digits, buffer, v->value->code, &out, q->heap) != 0) {
      QP_ILLEGAL_CONDITION();
      continue;
    }
    if (out.code == QP_LONG) v->value->lval = out.lval;
    for (int32_t i = 0; i < v->nuses; i++) {
      // The struct copy would overwrite next and cut the chain of a combined operand, so the link
      // is saved and put back. The copy matters for longs, whose value sits in the operand itself.
      qc_expr* next = v->uses[i]->next;
      *v->uses[i] = *v->value;
      v->uses[i]->next = next;
    }
    if (qp_trace_mask & TRACE_RETRY) {
      const char* name = it->ref && it->ref->column ? it->ref->column->name : "??";
      std::string val = v->value->code == QP_STRING ? "'" + std::string(v->value->str) + "'"
                        : v->value->code == QP_LONG ? std::to_string(v->value->lval)
                                                    : std::to_string(v->value->num->value);
      sql_trace_printf(0, "Set retry value for vcol %s: %s\n", name, val.c_str());
    }
  }
  return 0;
}

void qc_clear_table_marks(qc_ctx* ctx) {
  for (qc_table* t = ctx->tables; t; t = t->next) t->flags &= ~QP_T_PLAN_MASK;
}

void qc_reset_plan(qc_query* q) {
  qp_free_plan_sets(q);
  for (qc_ctx* c = q->contexts; c; c = c->next) {
    qc_clear_table_marks(c);
    qp_clear_taken(c, false);  // every block in turn
  }
}

namespace {
std::string tree_text(const qc_query* q, const qc_cond* c) {
  // A block without WHERE has no tree and shows as a dash in the trace.
  if (!c) return "-";
  return qc_dump_cond(q, c);
}
}  // namespace
