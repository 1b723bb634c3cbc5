// The query handle and the parse half of the call interface: SqlParse,
// SqlGetError, SqlClose and the host callback slots.
//
// Ownership: a handle is taken from its own heap group (the main pool); at
// parse the execution pool is the same group. SqlClose destroys both; a
// failed parse releases them before SqlParse returns null. Open handles are
// kept in one list, newest first.
#pragma once

#include <cstdint>
#include <string>

#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_err.h"

constexpr uint8_t SQL_ID_MAGIC = 166;

// Mode bits given at parse.
enum : uint32_t {
  SQL_MODE_QUIET = QP_MODE_QUIET,  // errors are not handed to the host (parse only)
};

struct SqlId {
  SqlId* next;        // open queries, newest first
  qc_query ctx;       // the parsed statement
  uint32_t main_pool;
  uint32_t exec_pool;
  int32_t qid;
  int32_t status;     // 2 after a successful parse
  int32_t transaction;
  uint16_t company;   // 65535 after parse
  qp_err_state err;   // error number, message, mode, parse error count
  char* text;         // the query text without trailing blanks, or null
  uint8_t magic;
  struct qp_fetch_times* times;  // with trace bit 0x80, else null
  int32_t rds_full;   // rows per round trip, 0 when not set
  const uint8_t* row; // the row the last fetch delivered (in its view's output set), or null
};

// Host callback slots.
enum : int32_t {
  SQL_FUNC_ERROR = 1,
  SQL_FUNC_RECORD = 3,
  SQL_CRT_EXTVAR = 5,
  SQL_GET_EXTVAR = 6,
  SQL_PUT_EXTVAR = 7,
  SQL_WHERE_USED = 8,
  SQL_FOR_UPDATE = 9,
};
using sql_func = void (*)();
// Sets a slot and returns the function that was there (null for none). An
// unknown code writes "Unknown function code %d in sql_init_func\n" to the
// trace and returns null. Slot 1 is the error callback of qp_err.h.
sql_func sql_init_func(int32_t code, sql_func fn);
// The function of a slot (null for none or an unknown code), unchanged.
sql_func sql_slot_func(int32_t code);

// SqlParse reads the dbcinit setting through qp_sys_dbcinit (qp_hooks.h).

// Parses a query text for a transaction. The text is kept without its
// trailing blanks as the dbcinit rule above says; trace 0x20 prints it. Returns the handle, or null after
// reporting "Found %d errors during scanning/parsing .. Stopped." (unless
// mode bit 1) with the query's error number (KDM_E_QUERY when none was set) in
// *errnum, when given.
SqlId* SqlParse(const char* text, int32_t transaction, uint32_t mode, int32_t* errnum = nullptr);
// 0 with the error number and message (empty when none); -1 for an invalid
// handle.
int32_t SqlGetError(SqlId* id, int32_t* errnum, std::string* message);
// Unlinks the handle and gives back both pools; -1 for an invalid handle.
int32_t SqlClose(SqlId* id);
// Validates a handle (non-null, parsed, magic 166) and makes it the current
// query; else "Undefined SqlId (%p) .. can't continue" and false.
bool sql_valid_handle(SqlId* id);
// The number of open queries.
int32_t sql_open_count();
