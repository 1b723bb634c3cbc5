// Diagnostic dumps of the query engine: a parsed query with its trees, its
// database views and result data sets, and the distribution plan that says
// which driver runs which tables. Every line goes through the query trace
// (sql_trace_printf); a nesting level puts 3 blanks per level before the
// line. Nothing here changes state: a dumped set keeps its read position
// and byte position.
#pragma once

#include <cstdint>
#include <cstdio>

struct SqlId;
struct RDS;
struct db_view;
struct dd_server;
struct qc_query;
struct qc_ctx;
struct qc_cond;
struct qc_expr;
struct qc_hostvar;

// "Dump of Query - Id : %d - Flag 0%o", the statement, its host variables
// and its retry tree.
void qp_dump_query(const SqlId* id, int32_t level);
// The statement dump of one compile context (also of a sub-query).
void qp_dump_statement(const qc_query* q, const qc_ctx* ctx, int32_t level);
// A condition tree, its nodes numbered; "End of Query" closes it.
void qp_dump_tree(const qc_query* q, const qc_cond* tree, int32_t level);
// One operand by its code.
void qp_dump_operand(const qc_query* q, const qc_expr* e, int32_t level);
// A database view: drivers, tables, conditions, columns and sets.
void qp_dump_view(const qc_query* q, const db_view* v, int32_t level);
// "dr_type '%s' specs '%s' (type 0%o addr %p)", or the company-dependent
// form for the client-level marker or no driver.
void qp_dump_driver(const dd_server* d, int32_t level);
// The distribution plan: each database view, oldest first, with its
// driver and tables.
void qp_dump_plan(const SqlId* id);

// Result data sets: the full info (columns, keys, group functions, rows,
// coded delta rows), the short info, and the rows alone.
void qp_rds_full_info(RDS* s, int32_t level);
void qp_rds_info(RDS* s, int32_t level);
void qp_rds_rows(RDS* s, int32_t level);

// A fetched value by dictionary column type, to the trace (out null) or to
// the stream.
void put_extvar(const void* value, int32_t type, int32_t size, FILE* out);

// Name helpers.
const char* qp_item_function_name(int32_t flags);  // COUNT, MIN, ... of a select item
const char* qp_hostvar_type_name(int32_t type);    // [STRING], [NUMBER], ...
const char* qp_arith_name(int32_t node);           // +, -, *, ...
