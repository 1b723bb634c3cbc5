// Query handles: parse, error read-out and close.
#include "db/lib/qp/qp_sql.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/qp/qc_lex.h"
#include "db/lib/qp/qp_client.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_hooks.h"
#include "db/lib/qp/qp_planner.h"
#include "db/lib/qp/qp_session.h"
#include "db/lib/qp/qp_viewmsg.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/dbc/kdm_errors.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_logon.h"

namespace {
// Head of a singly linked list threaded through SqlId::next. SqlParse pushes a handle only after
// its last failure exit, so a handle whose parse failed is never found here, and SqlClose must
// unlink a handle before its memory goes.
SqlId* g_open = nullptr;
// Incremented before use, so the first handle gets 1. A parse that fails after its handle is set
// up still uses up a number.
int32_t g_qid = 0;
// Indexed directly by function code, so the size must stay above the highest code, 9. The entry
// for SQL_FUNC_ERROR is not used, since that callback is held by the error module.
sql_func g_slots[10];

bool valid(SqlId* id) { return sql_valid_handle(id); }


// Takes the handle apart in dependency order. The handle itself lies in the main pool, so both
// pool numbers are copied out first and the main pool goes last. The error state was built with
// placement new and needs its destructor called by hand. The comparison keeps a shared pool from
// being destroyed twice.
void release(SqlId* id) {
  qp_free_plan_sets(&id->ctx);
  uint32_t main = id->main_pool, exec = id->exec_pool;
  id->magic = 0;
  qc_release_sets(&id->ctx);
  id->err.~qp_err_state();
  if (exec != main) mal_heap_destroy(exec);
  mal_heap_destroy(main);
}
}  // namespace

bool sql_valid_handle(SqlId* id) {
  if (!id || id->magic != SQL_ID_MAGIC || !id->ctx.main) {
    sql_error("Undefined SqlId (%p) .. can't continue", static_cast<void*>(id));
    return false;
  }
  qp_err_set_current(&id->err);
  return true;
}

SqlId* sql_open_queries() { return g_open; }


sql_func sql_init_func(int32_t code, sql_func fn) {
  switch (code) {
    case SQL_FUNC_ERROR: {
      // The cast only carries the pointer through the common slot type; a caller must cast the
      // result back to qp_error_fn before calling it.
      return reinterpret_cast<sql_func>(qp_err_exchange_callback(reinterpret_cast<qp_error_fn>(fn)));
    }
    case SQL_FUNC_RECORD:
    case SQL_CRT_EXTVAR:
    case SQL_GET_EXTVAR:
    case SQL_PUT_EXTVAR:
    case SQL_WHERE_USED:
    case SQL_FOR_UPDATE: {
      sql_func old = g_slots[code];
      g_slots[code] = fn;
      return old;
    }
    default:
      sql_trace_printf(0, "Unknown function code %d in sql_init_func\n", code);
      return nullptr;
  }
}

sql_func sql_slot_func(int32_t code) {
  if (code == SQL_FUNC_ERROR) return reinterpret_cast<sql_func>(qp_error_callback());
  // Codes inside the array that sql_init_func does not accept, such as 2 or 4, give null because
  // nothing is ever stored there.
  return code > 0 && code < int32_t(std::size(g_slots)) ? g_slots[code] : nullptr;
}

SqlId* SqlParse(const char* text, int32_t transaction, uint32_t mode, int32_t* errnum) {
  if (errnum) *errnum = 0;
  qp_err_set_current(nullptr);
  uint32_t pool = mal_heap_create(0, 1024);
  if (!pool) {
    if (errnum) *errnum = 501;
    return nullptr;
  }
  void* mem = mal_alloc(sizeof(SqlId), MAL_GROUP, pool, nullptr);
  if (!mem) {
    mal_heap_destroy(pool);
    if (errnum) *errnum = 501;
    return nullptr;
  }
  memset(mem, 0, sizeof(SqlId));
  auto* id = static_cast<SqlId*>(mem);
  // The zero fill does not construct err, so it is built in place here; release() runs the
  // matching destructor.
  new (&id->err) qp_err_state();
  id->main_pool = id->exec_pool = pool;
  id->ctx.heap = pool;
  id->transaction = transaction;
  id->err.mode = mode;
  id->magic = SQL_ID_MAGIC;
  id->company = 65535;
  id->qid = ++g_qid;
  id->err.qid = id->qid;
  qp_err_set_current(&id->err);
  id->err.err_count = 0;

  if (qp_trace_mask & QP_TRACE_CALLS) {
    qp_trace_header(id, "SqlParse: before parse");
    sql_trace_printf(0, "Trans %d (%s) Mode %u Query:\n%s\n", transaction, "< unknown >", mode, text);
  }
  // The scanner writes into the text it reads: it gets a copy.
  size_t n = strlen(text);
  auto* copy = static_cast<char*>(mal_alloc(static_cast<int32_t>(n + 1), MAL_GROUP, pool, nullptr));
  if (copy) memcpy(copy, text, n + 1);
  // Without a copy nothing is parsed and ctx.main stays null, which leads into the common failure
  // branch below.
  if (!copy) sql_set_errno(501);
  if (copy) qc_parse_text(copy, &id->ctx);
  // what a driver's reader would refuse is refused here, before it is
  // sent; the bounds also bound the planner's work
  if (id->err.err_count == 0 && id->ctx.main) {
    // Counts over every compile context, not just the main one. A query with exactly
    // DBV_MAX_TABLES tables passes, and the depth is measured only when the table count is
    // accepted.
    uint32_t tables = 0;
    for (const qc_ctx* c = id->ctx.contexts; c; c = c->next)
      for (const qc_table* t = c->tables; t; t = t->next) tables++;
    if (tables > DBV_MAX_TABLES) sql_error("Query uses more than %u tables", DBV_MAX_TABLES);
    else if (qp_message_depth(&id->ctx) > DBV_MAX_DEPTH) sql_error("Query nested deeper than %u levels", DBV_MAX_DEPTH);
  }
  // Set when the UPDATE/DELETE rules refuse the statement, so that the "Found %d errors" line does
  // not follow that message.
  bool refused = false;
  if (id->err.err_count == 0 && id->err.sql_errno == 0 && id->ctx.main && qc_check_update(&id->ctx) != 0) {
    sql_error("Restrictions on UPDATE/DELETE statements violated.");
    refused = true;
  }

  if (id->err.err_count > 0 || id->err.sql_errno != 0 || !id->ctx.main) {
    if (!(mode & SQL_MODE_QUIET) && id->err.err_count > 0 && !refused)
      sql_error("Found %d errors during scanning/parsing .. Stopped.", id->err.err_count);
    sql_set_errno(KDM_E_QUERY);
    // The number must be read before release(), which frees the handle holding it.
    if (errnum) *errnum = id->err.sql_errno;
    kdm_errno = id->err.sql_errno;
    if (qp_trace_mask & QP_TRACE_CALLS) sql_trace_printf(0, "SqlParse failed: e = %d\n", id->err.sql_errno);
    qp_err_set_current(nullptr);
    release(id);
    return nullptr;
  }
  // The kept text: a copy without trailing blanks. With bit 1 of dbcinit
  // it is kept only while a trace that prints it is on.
  bool keep = !(qp_sys_dbcinit() & 1) ||
              (qp_trace_mask & (QP_TRACE_TEXT | QP_TRACE_TIMES | QP_TRACE_DISTRIBUTION)) != 0;
  if (copy && keep) {
    // The scanner may have changed the copy, so the caller's text is copied in again before
    // trimming. Only blanks and tabs at the very end go; a final newline stops the loop and stays.
    memcpy(copy, text, n + 1);
    while (n > 0 && (copy[n - 1] == ' ' || copy[n - 1] == '\t')) copy[--n] = 0;
    id->text = copy;
  }
  id->ctx.text = id->text;
  // The handle is not yet in the open list, so a failure here needs no unlinking.
  if (qp_build_matrix(&id->ctx) != 0) {
    qp_err_set_current(nullptr);
    release(id);
    if (errnum) *errnum = 501;
    return nullptr;
  }
  if (qp_trace_mask >= QP_TRACE_TIMES) {
    id->times = static_cast<qp_fetch_times*>(mal_alloc(sizeof(qp_fetch_times), MAL_GROUP | MAL_ZERO, pool, nullptr));
    if (id->times) *id->times = qp_fetch_times{};
  }
  qp_err_set_current(nullptr);
  id->next = g_open;
  g_open = id;
  id->status = 2;
  if (qp_trace_mask & QP_TRACE_CALLS) {
    char label[48];
    snprintf(label, sizeof label, "SqlParse: after parse (e = %d)", id->err.err_count);
    qp_trace_header(id, label);
  }
  if (qp_trace_mask & QP_TRACE_TEXT)
    sql_trace_printf(0, "Evaluated Query (QID : %d)\n%s\n", id->qid, id->text ? id->text : "< unknown >");
  // Quiet mode covers the parse only; errors of later calls on this handle reach the host again.
  id->err.mode &= ~SQL_MODE_QUIET;
  id->err.sql_errno = 0;
  kdm_errno = 0;
  return id;
}

// The validity check also makes this handle the current query, so even reading an error switches
// the current one.
int32_t SqlGetError(SqlId* id, int32_t* errnum, std::string* message) {
  if (!valid(id)) return -1;
  if (errnum) *errnum = id->err.sql_errno;
  if (message) *message = id->err.errmsg;
  return 0;
}

int32_t SqlClose(SqlId* id) {
  if (!valid(id)) return -1;
  if (qp_trace_mask & QP_TRACE_CALLS) qp_trace_header(id, "SqlClose");
  if (qp_trace_mask & QP_TRACE_TIMES) qp_fetch_time_report(id, "SqlClose");
  // Walks the links rather than the handles, so removing the head needs no special case.
  for (SqlId** at = &g_open; *at; at = &(*at)->next)
    if (*at == id) {
      *at = id->next;
      break;
    }
  // valid() made this error state current, and release() destroys it, so it must be detached
  // first.
  if (qp_err_current() == &id->err) qp_err_set_current(nullptr);
  // Views and client state are closed while the parsed statement still exists; release() then
  // takes its memory away.
  qp_close_views(&id->ctx);
  qp_client_close(&id->ctx);
  release(id);
  return 0;
}

int32_t sql_open_count() {
  int32_t n = 0;
  for (SqlId* q = g_open; q; q = q->next) n++;
  return n;
}
