// The SQL built-ins of a 4GL process (sql.parse ... sql.close) and the host
// callbacks through which the query engine reads and writes 4GL variables.
//
// Ownership: each parsed query of a process has one record in the
// process's pool, in the list process_record::sql_queries (newest first),
// and a handle of type 1 that stands for its SqlId. sql.close and
// sql_close_all close the query, unlink and free the record and release
// the handle.
//
// Retry states of a record: -3 a query without WITH RETRY; -2 a retry query
// not executed since parse or its last break; -1 its retry point was saved
// at a commit, or it ran without a retry point; 0 or more the retry-point
// level at which it last ran. One thread.
#pragma once

#include <cstdint>

struct SqlId;
struct dd_table;
struct kdm_cursor;
struct process_record;

struct sql_query {
  sql_query* next;
  SqlId* id;
  int32_t retry_state;
};

// The longest query text sql.parse takes; a longer one is refused whole
// (a cut text could drop the end of a WHERE clause).
inline constexpr int32_t SQL_MAX_TEXT = 8191;

// Closes every query of a process (first phase of its end).
void sql_close_all(process_record* p);
// After a committed transaction: when the current process has a retry
// point, each query with a retry state of -1 or more saves its current row
// as its retry point and gets the state -1. -1 without a retry point, else 0.
int32_t sql_commit_retry_points();
// The current process's record of a query, or null.
sql_query* sql_find_query(const SqlId* id);

// Registers the host callbacks with the query engine, in the order 1, 3,
// 5, 7, 6, 9 (code 8 keeps the engine's default).
void sql_fun_install();

// What a 4GL process's end does with its database work: its queries are
// closed, then its transaction ended (end_transactions).
void db_process_ended(process_record* p);

// ---- host callbacks (exposed for the tests) ----
void sql_func_error(int32_t line, const char* text);
void* mir_sql_var(const char* name, uint8_t* kind, const void* table, void* out, uint32_t pool);
union sql_value;
struct sql_put_info;
int32_t mir_sql_get_extvar(void* ext, sql_value* value, int32_t* type, int32_t* size);
void mir_sql_put_extvar(void* ext, const void* value, int32_t type, int32_t size, const sql_put_info* info);
// The record SQL_FOR_UPDATE works on.
struct sql_for_update_rec {
  dd_table* table;
  int32_t transaction;
  kdm_cursor* cursor;
  int32_t error;
};
int32_t mir_sql_for_update(sql_for_update_rec* rec, uint8_t* row, int32_t start);

struct builtin_impl;
extern const builtin_impl sql_builtins[];
