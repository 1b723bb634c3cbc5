// The planner's view of a parsed query: the plan matrix of table
// dependencies, the order in which the tables are read, and the walks over
// WHERE trees that answer its questions (costs, dependencies, which
// conditions a view can take, whether a subquery runs on a view's driver).
//
// Ownership: the matrix lives in the query's heap group and dies with it.
// The walks write only the cost and taken marks of conditions and the
// planner fields of tables (cost, plan number, flags below).
//
// Table order: qp_build_matrix numbers every table of every block (index
// from 1); qp_order_tables turns the numbers into steps, tables of one step
// having no dependency between them. Failure leaves kdm_errno at 215 ("No
// cheapest table") or KDM_E_QUERY (a cross dependency, reported with its cycle).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/lib/qp/qc_parse.h"

// Planner flags of query tables, beside those of the semantic layer.
enum : uint32_t {
  QP_T_ORDERED = 0x4,
  QP_T_PLACED = 0x200,  // placed in a view
  QP_T_TAKEN = 0x400,   // taken for the view being built
  QP_T_FIXED = 0x800,   // the driver is fixed for every execution
  QP_T_SPREAD = 0x1000, // the company numbers lie on several drivers
  QP_T_RUNTIME = 0x2000, // the company number is computed at run time
  QP_T_PLAN_MASK = QP_T_ORDERED | QP_T_PLACED | QP_T_TAKEN,
};

// Trace bits of the planner.
enum : uint32_t {
  QP_TRACE_PLAN = 0x200,  // the matrix and the dependencies
};

// Dependency weights and their level letter once ordered.
enum : uint8_t {
  QP_DEP_JOIN = 2,
  QP_DEP_ORDERED = 3,
  QP_DEP_REFERS = 4,
  QP_DEP_SUBQUERY = 5,
  QP_DEP_COMPNR = 6,
  QP_LEVEL_ORDERED = 'c',
};

struct qp_matrix_entry {
  qc_table* table;
  uint16_t spare;
  uint8_t level;
};

struct qp_matrix {
  uint16_t n;
  uint8_t* cells;  // n x n: row i, column j = the dependency of table i on table j
  qp_matrix_entry* entries;
  uint8_t& at(int32_t i, int32_t j) { return cells[i * n + j]; }
};

// Builds the matrix of the query (none for a single table, whose plan number
// becomes 1) and enters the pending dependencies. 0, or -1 (501) without memory.
int32_t qp_build_matrix(qc_query* q);
// Enters a dependency into the matrix, keeping the stronger weight of a
// pair (trace bit 0x200). 0, or -1 for a table the matrix does not hold.
int32_t qp_matrix_enter(qp_matrix* m, qc_table* dependent, qc_table* on, int32_t weight);
// Orders the tables: 0, or -1 with kdm_errno DBC_E_INTERNAL or KDM_E_QUERY.
int32_t qp_order_tables(qc_query* q);
// The matrix dump of the trace (also for tests).
std::string qp_matrix_dump(const qp_matrix* m);

// The search mode of a column reference, computed once and kept in the
// reference (key number, mode, parts).
int32_t qp_col_search_mode(qc_colref* r);
// True when the index matcher finds no key for the null-ended columns.
bool qp_search_mode(const dd_table* table, dd_column* const* columns);

// What one planning of views (qp_build_views) learns of a sub-query's
// whole tree, which every block around it would walk again: the tables and
// the columns of outer blocks it uses, and whether it runs on a driver.
// The tree and the tables' drivers stay as they are while it is used.
struct qp_walk_memo {
  std::unordered_map<const qc_ctx*, std::vector<qc_table*>> outer_tables;
  std::unordered_map<const qc_ctx*, std::vector<qc_colref*>> outer_columns;
  std::map<std::pair<const qc_ctx*, const void*>, int32_t> on_driver;
};

// ---- where-tree walks ----
// Mode 1: stores (and returns) the table's access cost 0-8 under its
// block's WHERE tree; -1 after "Illegal usage of companynr specification".
int32_t qp_table_cost(qc_ctx* ctx, qc_table* t);
// Mode 2: enters the dependencies of the table's conditions into the
// matrix; 0, or -1.
int32_t qp_table_dependencies(qc_query* q, qc_ctx* ctx, qc_table* t);
// Mode 2 for every table of the plan matrix in its order (trace "Dependencies
// for table ..."), the tables each sub-query names gathered once for all;
// 0, or -1.
int32_t qp_query_dependencies(qc_query* q);
// Mode 3: whether an operand concerns the table (a column of it, its
// company-number table, or a subquery that refers to it).
bool qp_concerns_table(const qc_expr* e, const qc_table* t);
// Marks of a condition (member of a block's tree) while views are built.
enum : uint8_t {
  QP_COND_VIEW = 1,    // taken: a database view evaluates it
  QP_COND_CLIENT = 2,  // placed in the client's list of steps
};
// Mode 6: the members of the block's tree, not yet marked, that a view of
// the null-ended tables can evaluate: every column belongs to one of them
// or to a table placed in an earlier view, at least one to them; a subquery
// qualifies when planned as views of its own, or when all its tables are
// among them and its tree qualifies. They are appended in order, marked
// taken; returns their number.
int32_t qp_view_conditions(qc_ctx* ctx, const qc_table* const* tables, std::vector<qc_cond*>* out);
// Mode 4: what the view of the tables needs for the null-ended nodes: the
// columns of other tables (its input columns, each once), the host
// variables and the subqueries planned as views of their own.
void qp_view_inputs(qc_cond* const* nodes, const qc_table* const* tables, std::vector<qc_colref*>* inputs,
                    std::vector<qc_hostvar*>* hostvars, std::vector<qc_ctx*>* subqueries);
// Mode 5: the columns of the tables that members of the block's tree not
// taken by a view use (the view delivers them for the client), each once.
void qp_client_columns(qc_ctx* ctx, const qc_table* const* tables, std::vector<qc_colref*>* out,
                       qp_walk_memo* memo = nullptr);
// Mode 8: the first member of a list (the list itself for a leaf) that
// contains the subquery, or null.
qc_cond* qp_find_subquery_node(const qc_ctx* sub, qc_cond* first);
// Mode 9: 1 when every table the condition uses has the driver.
int32_t qp_same_driver(const qc_cond* c, const void* driver, qp_walk_memo* memo = nullptr);
// Mode 13: clears the taken marks of the block's tree and of its subqueries,
// whose tables lose the planner flags 0x604. A caller that clears every
// block of the query in turn passes `nested` false: each block once.
void qp_clear_taken(qc_ctx* ctx, bool nested = true);
// The tree the walks use for the block: the retry tree while the query runs
// in retry mode, else the WHERE tree.
qc_cond* qp_block_tree(const qc_ctx* ctx);
