// The planner's second half: the driver of each table for the company of an
// execution, and the cutting of each block into database views (the parts a
// driver runs) and the client's list of steps, with the placement of GROUP
// BY and ORDER BY.
//
// Ownership: views, plan records and their arrays live in the query's heap
// group. The driver list (one node per distinct driver definition) is kept
// for the run. A table whose companies lie on several drivers, or whose
// company is computed at run time, gets the client-level marker: the client
// reads it table by table.
//
// A view's driver session and its rows are qp_session.h's.
#pragma once

#include <cstdint>

#include "db/lib/qp/qc_parse.h"

struct dd_server;
struct RDS;

// Output column functions and their trace names.
enum : uint8_t {
  QP_FN_VALUE = 0, QP_FN_MIN = 1, QP_FN_MAX = 2, QP_FN_SUM_L = 3, QP_FN_SUM_D = 4, QP_FN_AVG_L = 5,
  QP_FN_AVG_D = 6, QP_FN_COUNT = 7, QP_FN_ROWNR = 9, QP_FN_EXISTS = 10,
};
const char* qp_function_name(uint8_t fn);
// The output function of an aggregate (2 COUNT .. 7 EXISTS, 0 none) over a
// column of the type (-1 without column), and of a select item.
uint8_t qp_out_function(int32_t aggregate, int32_t coltype);
uint8_t qp_item_function(const qc_item* it);

// View flags.
enum : uint32_t {
  QP_V_FEEDS = 0x1,      // its rows feed input columns of a later view
  QP_V_GROUP_BY = 0x2,
  QP_V_COMPNR = 0x8,
  QP_V_LAST = 0x20,
  QP_V_OPEN_VIEWS = 0x40,
  QP_V_EXISTS = 0x80,
  QP_V_ONLY = 0x100,
  QP_V_COMPANIES = 0x200,
  QP_V_SELECT = 0x400,
};

// Plan-record flags.
enum : uint32_t {
  QP_P_ORDER_VIEW = 0x1,
  QP_P_ORDER_CLIENT = 0x2,
  QP_P_GROUP_PLACED = 0x4,
};

struct qp_outcol {
  qc_colref* ref;  // null for COUNT(*), RowNr and the count column's stand-in
  uint8_t func;
  uint8_t type;
  uint16_t size;
};

struct db_view;

struct qp_input_group {
  qp_input_group* next;
  db_view* source;
  uint16_t ncols;
  qc_colref** cols;
};

struct db_view {
  db_view* next;        // of the block
  db_view* next_query;  // of the query
  qc_table** tables;    // null-ended
  qc_cond** where;      // null-ended: the conditions the view evaluates
  qp_input_group* inputs;
  qc_hostvar** hostvars;  // null-ended: those its conditions use
  qc_ctx** subqueries;    // null-ended: those its conditions use, planned as views of their own
  qc_ctx* owner;
  qp_outcol* out;
  uint16_t nout;
  uint16_t company;
  const dd_server* driver;
  qc_order** order;     // null-ended, when the view orders
  qc_order** group;     // null-ended, when the view groups
  qc_cond* having;
  uint32_t fetch_status;
  uint32_t send_state;
  uint32_t flags;
  int32_t id;
  struct dbv_run* run;  // the run state on the driver session (qp_session.h), or null
};

// The block's client-level result: what the client collects when a view
// cannot (ORDER BY, grouping, AS PREPARED SET, a subquery's rows).
struct qp_client_result {
  uint32_t mode;      // 1 a subquery's value, 2 a subquery's set, 4 the statement
  int32_t kind;       // a subquery's result operand: 36 set, 34 row count or long, 33, 35
  qp_outcol* out;
  uint16_t nout;
  qc_cond* having;    // with grouping at client level
  RDS* set;           // sorted by ORDER BY, grouped by GROUP BY
};

struct qp_plan_rec {
  qc_cond** client;   // null-ended: the client's steps in order (conditions and view markers)
  db_view* views;     // of the block, the last made first
  uint32_t flags;
  qp_client_result* result;  // null when the views deliver the rows as they are
  int32_t max_rows;   // the row limit of AS SET WITH n ROWS (statement block), 0 when none
};

// Frees the result data sets of the query's plans (before a rebuild and
// when the query goes).
void qp_free_plan_sets(qc_query* q);

// Whether a driver serves open views of queries other than the query's own
// (those of its last plan go with the rebuild) is qp_sys_open_views
// (qp_hooks.h).

// The client-level marker.
const dd_server* qp_client_marker();
bool qp_is_client_marker(const dd_server* d);

// Chooses the table's driver for the logical company. 1 when it changed
// since the last execution, 0 when not, -1 after "No database specified ..."
// or a bad company-number clause.
int32_t qp_table_driver(qc_query* q, qc_table* t, uint16_t company);
// Chooses the drivers and builds the views of every block: 0 built, 1 the
// views of the last execution still fit, -1 on failure.
int32_t qp_build_views(qc_query* q, uint16_t company);
// The views of the whole query, the first made first.
db_view* qp_query_views(const qc_query* q);
// A count of the times select items were linked to output columns (any
// query's): what was decided from the links holds while it stays.
uint64_t qp_link_generation();
// A readable form of a block's plan: views, their tables, conditions,
// output columns and inputs, then the client's steps (tests, trace).
std::string qp_plan_dump(const qc_query* q);
