// The plan matrix and the order of a query's tables, with the report of a
// cross dependency, and the search mode of a column.
#include "db/lib/qp/qp_planner.h"

#include <cstring>
#include <string>
#include <vector>

#include "db/lib/qp/qc_int.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_plan.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/dbc/kdm_errors.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// Only weights 4 to 6 have words: qp_order_tables breaks a wait at level 2 or 3 by cost and
// reports a cycle only above that.
const char* weight_word(int32_t w) {
  switch (w) {
    case QP_DEP_REFERS: return "Refers to";
    case QP_DEP_SUBQUERY: return "Subquery";
    case QP_DEP_COMPNR: return "Compnr";
    default: return "-";
  }
}

int32_t index_of(const qp_matrix* m, const qc_table* t) {
  for (int32_t i = 0; i < m->n; i++)
    if (m->entries[i].table == t) return i;
  return -1;
}

void trace_matrix(const char* title, const qp_matrix* m) {
  if (!(qp_trace_mask & QP_TRACE_PLAN)) return;
  sql_trace_printf(0, "%s", title);
  // The dump holds table aliases, so it is passed as an argument and never as the format, where a
  // percent sign would be interpreted.
  sql_trace_printf(0, "%s", qp_matrix_dump(m).c_str());
}

// The level of a row is its strongest remaining dependency: cells 0 3 2 give 3, and 0 means that
// the table waits for nothing. Cells of tables already ordered count as 0 because order() clears
// their columns.
int32_t level_of(qp_matrix* m, int32_t i) {
  int32_t level = 0;
  for (int32_t j = 0; j < m->n; j++)
    if (m->at(i, j) > level) level = m->at(i, j);
  return level;
}

// Orders table i in the step; the rows that depended on it have their
// levels to compute again (`stale`).
void order(qp_matrix* m, int32_t i, int32_t step, std::vector<bool>& stale) {
  qc_table* t = m->entries[i].table;
  m->entries[i].level = QP_LEVEL_ORDERED;
  t->plan_nr = static_cast<uint16_t>(step);
  t->flags |= QP_T_ORDERED;
  // Clearing column i releases the tables that waited for this one. Only rows that had a value
  // there are marked, since the maximum of the others cannot have changed.
  for (int32_t k = 0; k < m->n; k++) {
    if (m->at(k, i)) stale[size_t(k)] = true;
    m->at(k, i) = 0;
  }
  if (qp_trace_mask & QP_TRACE_PLAN) {
    sql_trace_printf(0, "New Matrix after handling Table: %s\n", t->alias);
    sql_trace_printf(0, "%s", qp_matrix_dump(m).c_str());
  }
}

// The cheapest unordered table of a level (by the cost walk of its block),
// the first in matrix order on equal cost; -1 when none has the level, -2
// when a cost walk failed (reported).
int32_t cheapest(qp_matrix* m, const std::vector<int32_t>& levels, int32_t level) {
  // The start value lies above the costs 0 to 8 that qp_table_cost gives, so the first candidate
  // is taken; the strict comparison below then keeps the earlier table on a tie.
  int32_t best = -1, best_cost = 9999;
  for (int32_t i = 0; i < m->n; i++) {
    if (m->entries[i].level == QP_LEVEL_ORDERED || levels[i] != level) continue;
    qc_table* t = m->entries[i].table;
    int32_t c = qp_table_cost(t->owner, t);
    if (c < 0) return -2;
    if (c < best_cost) {
      best = i;
      best_cost = c;
    }
  }
  return best;
}

// A cycle through i over cells of at least `level`, as matrix indexes.
bool find_cycle(qp_matrix* m, int32_t i, int32_t level, std::vector<int32_t>& state, std::vector<int32_t>& path) {
  // States: 0 not visited, 1 on the current path, 2 finished without a cycle. Meeting a table in
  // state 1 closes a cycle.
  state[i] = 1;
  path.push_back(i);
  for (int32_t j = 0; j < m->n; j++) {
    if (m->at(i, j) < level) continue;
    if (state[j] == 1) {
      // keep the part of the path from j on
      size_t from = 0;
      while (path[from] != j) from++;
      // Tables before j only lead into the cycle. With path 0, 1, 2 and an edge from 2 back to 1,
      // what stays is 1, 2.
      path.erase(path.begin(), path.begin() + static_cast<long>(from));
      return true;
    }
    if (state[j] == 0 && find_cycle(m, j, level, state, path)) return true;
  }
  // A finished table is not entered again, so the search expands each table at most once.
  state[i] = 2;
  path.pop_back();
  return false;
}

// Reports the query text and one cycle, both through sql_error and in a single log message. Called
// when every unordered table has at least the given level, so following such cells from any of
// them must come back to a table already on the path.
void cross_dependency(qc_query* q, qp_matrix* m, const std::vector<int32_t>& levels, int32_t level) {
  std::string text = "Unsupported cross dependency detected in query:";
  sql_error("%s", text.c_str());
  if (q->text) {
    sql_error("\n%s", q->text);
    text += "\n" + std::string(q->text);
  }
  for (int32_t i = 0; i < m->n; i++) {
    if (m->entries[i].level == QP_LEVEL_ORDERED || levels[i] != level) continue;
    std::vector<int32_t> state(m->n, 0), path;
    if (!find_cycle(m, i, level, state, path)) continue;
    for (size_t k = 0; k < path.size(); k++) {
      // The modulus joins the last table to the first: path 1, 2 prints 1 on 2 and then 2 on 1.
      int32_t a = path[k], b = path[(k + 1) % path.size()];
      char line[256];
      snprintf(line, sizeof line, "\nTable %s depends on table %s (%s)", m->entries[a].table->alias,
               m->entries[b].table->alias, weight_word(m->at(a, b)));
      sql_error("%s", line);
      text += line;
    }
    break;
  }
  Log_mesg(__FILE__, __LINE__, "SQL cross dependency", 0, "%s", text.c_str());
}

}  // namespace

std::string qp_matrix_dump(const qp_matrix* m) {
  std::string o = "Table      Nr Id Cst Dep |";
  char buf[128];
  for (int32_t j = 0; j < m->n; j++) {
    snprintf(buf, sizeof buf, " %2d |", j);
    o += buf;
  }
  // Built after the column heads are appended, so that the rule is as wide as the full heading.
  std::string rule(o.size(), '-');
  o = rule + "\n" + o + "\n" + rule + "\n";
  for (int32_t i = 0; i < m->n; i++) {
    const qc_table* t = m->entries[i].table;
    // A table without an alias shows its dictionary name in parentheses, or "?" when it has no
    // dictionary entry.
    if (t->alias && *t->alias)
      snprintf(buf, sizeof buf, "%-10s", t->alias);
    else
      snprintf(buf, sizeof buf, "(%s)", t->dd ? t->dd->name : "?");
    o += buf;
    uint8_t lv = m->entries[i].level;
    if (lv == QP_LEVEL_ORDERED)
      snprintf(buf, sizeof buf, " %2d %2d %3d   c |", i, t->plan_nr, t->cost);
    else
      snprintf(buf, sizeof buf, " %2d %2d %3d %3d |", i, t->plan_nr, t->cost, lv);
    o += buf;
    for (int32_t j = 0; j < m->n; j++) {
      snprintf(buf, sizeof buf, " %2d |", m->cells[i * m->n + j]);
      o += buf;
    }
    o += "\n";
  }
  return o + rule + "\n";
}

int32_t qp_col_search_mode(qc_colref* r) {
  // Modes start at 1, so 0 marks a reference not yet computed.
  if (r->mode) return r->mode;
  dd_column* cols[2] = {r->column, nullptr};
  int32_t mode = QP_SRCH_NONE, nparts = 0;
  const dd_key* key = nullptr;
  // Without a dictionary table the mode stays QP_SRCH_NONE and the key number 0. When the matcher
  // runs but finds nothing, its default key 1 is recorded, so a key number alone does not prove a
  // match; check the mode.
  if (r->column && r->table && r->table->dd) qp_match_index(r->table->dd, cols, &mode, &nparts, &key);
  r->mode = mode;
  r->nparts = nparts;
  r->key = key ? key->nr : 0;
  if (qp_trace_mask & 0x40)
    sql_trace_printf(0, "Srch mode for %s: index %d mode %d eq %d\n", r->column ? r->column->name : "??", r->key,
                     r->mode, r->nparts);
  return r->mode;
}

bool qp_search_mode(const dd_table* table, dd_column* const* columns) {
  int32_t mode, nparts;
  const dd_key* key;
  return qp_match_index(table, columns, &mode, &nparts, &key) == QP_SRCH_NONE;
}

int32_t qp_build_matrix(qc_query* q) {
  std::vector<qc_table*> tables;
  for (qc_ctx* c = q->contexts; c; c = c->next) {
    // within a block the table named last in FROM comes first
    std::vector<qc_table*> block;
    for (qc_table* t = c->tables; t; t = t->next) block.push_back(t);
    // This order matters later: cheapest() keeps the first of equal costs, so for FROM a, b with
    // equal costs and no dependencies b is ordered ahead of a.
    for (auto it = block.rbegin(); it != block.rend(); ++it) tables.push_back(*it);
  }
  q->matrix = nullptr;
  // With at most one table the matrix stays null, which qp_order_tables takes as its sign to give
  // step 1 without any ordering.
  if (tables.size() <= 1) {
    if (!tables.empty()) tables[0]->plan_nr = 1;
    return 0;
  }
  try {
    auto* m = static_cast<qp_matrix*>(qc_alloc(q, sizeof(qp_matrix)));
    m->n = static_cast<uint16_t>(tables.size());
    m->cells = static_cast<uint8_t*>(qc_alloc(q, tables.size() * tables.size()));
    m->entries = static_cast<qp_matrix_entry*>(qc_alloc(q, sizeof(qp_matrix_entry) * tables.size()));
    for (size_t i = 0; i < tables.size(); i++) {
      m->entries[i].table = tables[i];
      tables[i]->plan_nr = static_cast<uint16_t>(i + 1);
    }
    // Set only when all three allocations have succeeded, so a failure leaves the query with a
    // null matrix and not a partly filled one.
    q->matrix = m;
  } catch (const qc_abort&) {
    return -1;
  }
  for (qc_dependency* d = q->pending; d; d = d->next)
    if (qp_add_dependency(q, q->matrix, d->dependent, d->on, d->weight) < 0) return -1;
  return 0;
}

int32_t qp_matrix_enter(qp_matrix* m, qc_table* dependent, qc_table* on, int32_t weight) {
  int32_t i = index_of(m, dependent), j = index_of(m, on);
  if (i < 0 || j < 0) {
    QP_ILLEGAL_CONDITION();
    return -1;
  }
  if (qp_trace_mask & QP_TRACE_PLAN)
    sql_trace_printf(0, "Table '%s' depends on '%s' val %d\n", dependent->alias, on->alias, weight);
  // The cell only grows: entering 2, 4 and then 3 leaves 4.
  if (weight > m->at(i, j)) m->at(i, j) = static_cast<uint8_t>(weight);
  return 0;
}

int32_t qp_order_tables(qc_query* q) {
  qp_matrix* m = q->matrix;
  if (!m) {
    // a single table is step 1
    for (qc_ctx* c = q->contexts; c; c = c->next)
      for (qc_table* t = c->tables; t; t = t->next) {
        t->plan_nr = 1;
        t->flags |= QP_T_ORDERED;
      }
    return 0;
  }
  trace_matrix("Initial Matrix\n", m);
  // Must come before the loop below, which takes its levels from the cells this fills.
  if (qp_query_dependencies(q) < 0) return -1;
  // ORDERED: each table depends on the one named before it in FROM
  for (qc_ctx* c = q->contexts; c; c = c->next) {
    if (!c->hints || !qp_hint_isset(c->hints, QP_HINT_ORDERED)) continue;
    qc_table* prev = nullptr;
    for (qc_table* t = c->tables; t; t = t->next) {
      // FROM a, b, c makes b depend on a and c on b. Entered at weight 3, this overrides a plain
      // join but leaves a stronger dependency in place.
      if (prev && qp_add_dependency(q, m, t, prev, QP_DEP_ORDERED) < 0) return -1;
      prev = t;
    }
  }
  trace_matrix("After Calculating Dependencies\n", m);
  std::vector<int32_t> levels(m->n, 0);
  std::vector<bool> stale(m->n, true);  // a row's level changes only when a table it depends on is ordered
  for (int32_t step = 1;; step++) {
    // 99 lies above the dependency weights; it remains when no unordered table is left, which ends
    // the loop.
    int32_t lowest = 99;
    for (int32_t i = 0; i < m->n; i++) {
      if (m->entries[i].level == QP_LEVEL_ORDERED) continue;
      if (stale[size_t(i)]) levels[i] = level_of(m, i);
      stale[size_t(i)] = false;
      m->entries[i].level = static_cast<uint8_t>(levels[i]);
      if (levels[i] < lowest) lowest = levels[i];
    }
    if (lowest == 99 || lowest == 1) break;
    // All tables free at the start of the round share this step, cheapest first. The levels are
    // not recomputed inside the inner loop, so a table released here waits for the next round: if
    // b depends on a, then a gets step 1 and b step 2.
    if (lowest == 0) {
      int32_t i;
      while ((i = cheapest(m, levels, 0)) >= 0) order(m, i, step, stale);
      if (i == -2) return -1;
      continue;
    }
    // Nothing is free, but joins and the ORDERED hint may be broken: one table, the cheapest of
    // this level, goes first although it still depends on others. Two tables joined both ways at
    // weight 2 get steps 1 and 2, since ordering the cheaper one drops the other to level 0.
    if (lowest == 2 || lowest == 3) {
      int32_t i = cheapest(m, levels, lowest);
      if (i == -2) return -1;
      if (i < 0) {
        kdm_errno = 215;
        Log_mesg(__FILE__, __LINE__, "Illegal", 0, "No cheapest table");
        return -1;
      }
      order(m, i, step, stale);
      continue;
    }
    // Every table left waits on a dependency of weight 4 or more, which cannot be broken by cost,
    // so the query is refused.
    cross_dependency(q, m, levels, lowest);
    kdm_errno = KDM_E_QUERY;
    sql_set_errno(KDM_E_QUERY);
    return -1;
  }
  trace_matrix("After Ordering Tables\n", m);
  return 0;
}
