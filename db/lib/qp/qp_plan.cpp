// The parse half of the planner: index matching, the count column and the
// pending dependencies.
#include "db/lib/qp/qp_plan.h"

#include <cstdlib>
#include <cstring>

#include "db/lib/qp/qc_int.h"
#include "db/lib/qp/qp_planner.h"
#include "db/lib/qpd/qpd.h"

namespace {

// The leaves of a key's parts, combined parts expanded, into out (room
// entries); their number.
int32_t key_leaves(dd_column* const* parts, dd_column** out, int32_t room, int32_t n = 0) {
  // The running count n goes through the recursion, so room bounds the whole expansion and not one
  // level of it; leaves past room are dropped, and a null list returns n unchanged.
  for (; parts && *parts && n < room; parts++) {
    if ((*parts)->type == DD_COMBINED)
      n = key_leaves((*parts)->children, out, room, n);
    else
      out[n++] = *parts;
  }
  return n;
}

// The column name after its first dot, or the whole name when it has none.
const char* part_of(const dd_column* c) {
  const char* dot = strchr(c->name, '.');
  return dot ? dot + 1 : c->name;
}

}  // namespace

int32_t qp_match_index(const dd_table* table, dd_column* const* columns, int32_t* mode, int32_t* nparts,
                       const dd_key** key) {
  int32_t ncols = 0;
  while (columns && columns[ncols]) ncols++;
  *mode = QP_SRCH_NONE;
  *nparts = 0;
  *key = dd_find_key(table, 1);
  // For "_index2" the number after the six letters picks key 2; a number without a key returns
  // QP_SRCH_NONE with key 1 still in *key.
  if (ncols == 1 && columns[0]->type == DD_COMBINED && strncmp(part_of(columns[0]), "_index", 6) == 0) {
    const dd_key* k = dd_find_key(table, atoi(part_of(columns[0]) + 6));
    if (k) {
      dd_column* leaves[DD_MAX_LIST];
      *key = k;
      *nparts = key_leaves(k->parts, leaves, DD_MAX_LIST);
      *mode = k->dupl ? QP_SRCH_DUPLICATE : QP_SRCH_UNIQUE;
    }
    return *mode;
  }
  for (int32_t i = 0; i < table->nkeys; i++) {
    const dd_key* k = &table->keys[i];
    dd_column* leaves[DD_MAX_LIST];
    int32_t n = key_leaves(k->parts, leaves, DD_MAX_LIST);
    // Leaves are compared by address, so the columns must be the dictionary's own objects, in key
    // order. With key parts a, b, c the columns a, b give m = 2 and a prefix; a, x give m = 1 and
    // a partial match.
    int32_t m = 0;
    while (m < n && m < ncols && leaves[m] == columns[m]) m++;
    if (m == 0) continue;
    int32_t cand, parts;
    // No mode ranks below QP_SRCH_UNIQUE, so the remaining keys need no look.
    if (m == n && !k->dupl) {
      *mode = QP_SRCH_UNIQUE;
      *nparts = m;
      *key = k;
      return *mode;
    }
    if (m == n) {
      cand = QP_SRCH_DUPLICATE;
      parts = ncols;
    } else {
      cand = m == ncols ? QP_SRCH_PREFIX : QP_SRCH_PARTIAL;
      parts = m;
    }
    // A lower mode number wins. Between two prefixes or two partial matches the one with more
    // parts wins; on a full tie the earlier key stays.
    if (cand < *mode || (cand == *mode && (cand == QP_SRCH_PREFIX || cand == QP_SRCH_PARTIAL) && parts > *nparts)) {
      *mode = cand;
      *nparts = parts;
      *key = k;
    }
  }
  return *mode;
}

dd_column* qp_count_column(const qc_table* table) {
  const dd_table* t = table ? table->dd : nullptr;
  if (!t) return nullptr;
  if (dd_column* c = dd_table_column(t, "Refcntu")) return c;
  if (dd_column* c = dd_table_column(t, "Refcntd")) return c;
  const dd_key* k = dd_find_key(t, 1);
  if (!k || !k->parts || !k->parts[0]) return nullptr;
  return k->parts[0];
}

int32_t qp_add_dependency(qc_query* q, qp_matrix* matrix, qc_table* dependent, qc_table* on, int32_t weight) {
  // Once the matrix exists the pending list is bypassed; qp_build_matrix relies on this when it
  // replays that list through this function.
  if (matrix) return qp_matrix_enter(matrix, dependent, on, weight);
  for (qc_dependency* d = q->pending; d; d = d->next)
    if (d->dependent == dependent && d->on == on) {
      if (weight > d->weight) d->weight = weight;
      return 0;
    }
  // qc_alloc reports exhausted memory by throwing qc_abort, which is turned into -1 here. The
  // entry is linked at the tail only after its fields are set, so a failure leaves the list as it
  // was.
  try {
    auto* d = static_cast<qc_dependency*>(qc_alloc(q, sizeof(qc_dependency)));
    d->dependent = dependent;
    d->on = on;
    d->weight = weight;
    qc_dependency** at = &q->pending;
    while (*at) at = &(*at)->next;
    *at = d;
  } catch (const qc_abort&) {
    return -1;
  }
  return 0;
}
