// The execution half of the call interface: binding host variables,
// execution for a company, fetching, break, retry points and close, and the
// query trace (TT_SQL_TRACE) with its handle headers, the dump of the open
// queries and the fetch times.
//
// Every call validates its handle first ("Undefined SqlId (%p) .. can't
// continue", -1) and makes it the current query for error recording.
// Status: 2 parsed, 3 executed, 4 fetching, 7 broken off.
//
// A query whose rows come from one database view alone is fetched through
// its driver session (qp_session.h). Until the client's evaluation exists,
// the other parts (UPDATE and DELETE, client steps, views fed by others)
// answer -1 with kdm_errno 215 and a log line naming the step.
#pragma once

#include <cstdint>
#include <string>

#include "db/lib/qp/qp_sql.h"

// Handle mode bits beside SQL_MODE_QUIET.
enum : uint32_t {
  SQL_MODE_NO_PUT = 0x2,      // fetched values are not handed to SQL_PUT_EXTVAR
  SQL_MODE_RETRY_EXEC = 0x4,  // a retry re-execution is pending
  SQL_MODE_SAVED = 0x8,       // a retry point has been saved
  SQL_MODE_SAME_COMPANY = 0x10,
};

// Trace bits of the call interface.
enum : uint32_t {
  QP_TRACE_BINDS = 0x2,
  QP_TRACE_DUMP = 0x4,  // the full dump of a query after execution
  QP_TRACE_TEXT = 0x20,
  QP_TRACE_TIMES = 0x80,
  QP_TRACE_NO_EFFECT = 0x100,  // removed from every configured mask
  QP_TRACE_CALLS = 0x400,
  QP_TRACE_DISTRIBUTION = 0x10000,  // the distribution plan after execution
  QP_TRACE_STAMP = 0x20000,
};

// Milliseconds of one query's fetches.
struct qp_fetch_times {
  int32_t first_row;
  int32_t longest;
  int32_t total;
  int32_t rows;
};

// Host callbacks of the slots (sql_init_func), typed.
using sql_crt_extvar_fn = void* (*)(const char* name, uint8_t* kind, const void* table, void* out, uint32_t pool);
union sql_value {
  int32_t l;
  double d;
  const char* s;
};
// *type: 3 long, 5 double, 6 string (size in bytes).
using sql_get_extvar_fn = int32_t (*)(void* ext, sql_value* value, int32_t* type, int32_t* size);
// What SQL_PUT_EXTVAR learns of a column beside its bytes: its depth, its
// number of array elements (1 for an item without column), and for float
// and double columns the domain's digit counts (high and low half).
struct sql_put_info {
  int32_t depth;
  int32_t elements;
  int32_t digits;
};
// The fetched value: the column's bytes in its record form, the item's
// dictionary type and the size in bytes.
using sql_put_extvar_fn = void (*)(void* ext, const void* value, int32_t type, int32_t size, const sql_put_info* info);
// The handle SQL_CRT_EXTVAR gives for a select item whose value has
// nowhere to go: the item is never handed to SQL_PUT_EXTVAR (a text column
// of it without value still counts for 303).
void* sql_ext_nowhere();

// Binds a value: type 3 long (value points to an int32_t), 5 double, 6
// string (value points to the text pointer; size in bytes). 0, or -1.
int32_t SqlBind(SqlId* id, const char* name, int32_t type, int32_t size, const void* value);
int32_t SqlBindValue(SqlId* id, const char* name, int32_t type, int32_t size, const void* value);
int32_t SqlSelectBind(SqlId* id, const char* name, void* ext);
int32_t SqlSetRdsFull(SqlId* id, int32_t rows);
int32_t SqlExec(SqlId* id, int32_t company);
int32_t SqlFetch(SqlId* id);
int32_t SqlBreak(SqlId* id);
int32_t SqlRetry(SqlId* id);
int32_t SqlSaveRpoint(SqlId* id);
// 1 select, 2 update, 4 delete, 0 other, -1 for an invalid handle; its name.
int32_t SqlStatementKind(SqlId* id);
const char* SqlStatementName(int32_t kind);
// 1 for a WITH RETRY query, 0 otherwise, -1 for an invalid handle.
int32_t SqlIsRetryQuery(SqlId* id);

// ---- the query trace ----
// What logon reads of tt_sql_trace and its change callback (slots of
// qp_dbc_hooks, qp_ordered.h).
void qp_trace_at_logon(int32_t value);
void qp_trace_changed(int32_t value);
// The header line of a handle ("%s[%s] SqlId : %p - QID : %d - Status : %d").
void qp_trace_header(const SqlId* id, const char* label);
// The fetch-time report of a query under trace bit 0x80 (nothing when no
// time and no row was counted); the counters are reset.
void qp_fetch_time_report(SqlId* id, const char* label);
// Records one fetch that took `ms` milliseconds.
void qp_fetch_time_add(SqlId* id, int32_t ms);
// Creates or resets the fetch-time record of every open query. 0, or -1
// with kdm_errno 501 and bit 0x80 dropped.
int32_t qp_init_fetch_times();
// The fetch times' clock and records come from qp_sys_clock and
// qp_sys_times_alloc (qp_hooks.h).
// The open queries, newest first.
SqlId* sql_open_queries();
