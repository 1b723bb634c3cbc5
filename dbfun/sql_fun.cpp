// The SQL built-ins of a 4GL process and the host callbacks of the query
// engine: the process's list of open queries with its retry-point states,
// the binding of program variables to host variables and select items,
// and the conversion of fetched column values into 4GL variables.
#include "dbfun/sql_fun.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbfun/db_proc.h"
#include "builtins/bi_builtins.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/kdm_dlock.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qpd/qpd.h"
#include "dbfun/kdm_fun.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_num.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_handle.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_symbol.h"

namespace {

// Most built-ins here turn a handle into its SqlId, call the engine and hand the program a result
// through ret_lval. Parse, exec and fetch also clear kdm_errno first and publish it last through
// set_e, so the program sees the error of the latest of these three. Parse creates a record and a
// handle together, exec, break and commits move the record's retry state, and close removes both.
// In the other direction the engine reaches program variables through callbacks, which
// sql_fun_install puts into its slots. Process end runs sql_close_all before the transaction is
// ended.
constexpr int32_t k_max_name = 31;

// Returns a reference to the list head, so callers can replace the head by plain assignment.
sql_query*& head_of(process_record* p) { return db_of(p)->sql_queries; }

bool bypassed() { return db_error_bypass() == 1; }

// The error goes to two places, predefined variable 0 for the program and the process's database
// state. The bind, break, error and close built-ins do not call this, so they leave the value of
// the last parse, exec or fetch in place.
void set_e(process_record* p, int32_t err) {
  put_predef_lval(0, err);
  if (p) db_of(p)->error = err;
}

// A message of the host for the program (unless error.bypass is 1).
void host_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void host_message(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // Longer messages are cut at 1023 bytes plus the ending NUL. The finished text is later sent
  // through "%s", so percent signs in it are not interpreted a second time.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  sql_func_error(0, buf);
}

SqlId* query_of(symbol* handle) { return static_cast<SqlId*>(handle_lookup(HANDLE_QUERY, get_ival(handle))); }

// The text of a name argument, at most 31 bytes, ended.
std::string name_of(symbol* s) {
  const char* text = nullptr;
  int32_t len = 0;
  if (get_aval(s, &text, &len, 0) != 0 || !text) return {};
  std::string n(text, static_cast<size_t>(std::min(len, k_max_name)));
  // For a name of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased and the name becomes empty.
  n.erase(n.find_last_not_of(' ') + 1);
  return n;
}

bool is_long(const symbol* s) { return s->flags & SYMF_LONG; }
bool is_double(const symbol* s) { return s->flags & SYMF_DOUBLE; }
bool is_string(const symbol* s) { return s->flags & SYMF_STRING; }

// Errors of an SQL statement go to the database error handler with the
// statement kind, which names it.
void sql_db_error(SqlId* id, int32_t err) {
  // A null query or a kind that is not positive is reported as kind 0.
  int32_t kind = id ? SqlStatementKind(id) : 0;
  db_call_error(nullptr, -1, err, kind > 0 ? kind : 0, 0, DBK_SQL);
}

// Walks the links rather than the records, so the head and a middle record are unlinked by the
// same assignment. Frees just the record; closing the query and releasing its handle stay with the
// caller.
void unlink_record(process_record* p, sql_query* q) {
  for (sql_query** at = &head_of(p); *at; at = &(*at)->next)
    if (*at == q) {
      *at = q->next;
      break;
    }
  mal_free(q);
}

// ---- the built-ins ----

int bi_sql_parse(int argc) {
  process_record* p = proces_header;
  ensure_db_session(p);
  bool silent = argc >= 2 && get_ival(arg(1)) == 1;
  const char* text = nullptr;
  int32_t len = 0;
  // A missing or unreadable argument becomes an empty text, which still goes to SqlParse and gets
  // its error there.
  if (argc < 1 || get_aval(arg(0), &text, &len, 0) != 0 || !text) text = "", len = 0;
  // The text ends at a NUL; trailing blanks (a padded buffer) do not count.
  len = static_cast<int32_t>(strnlen(text, static_cast<size_t>(len)));
  while (len > 0 && text[len - 1] == ' ') len--;
  kdm_errno = 0;
  SqlId* id = nullptr;
  // The limit applies after trimming, so a 10000-byte buffer with 200 bytes of text and blanks
  // behind them is accepted.
  if (len > SQL_MAX_TEXT) {
    // Refused whole: a cut text could keep a DELETE and lose its WHERE.
    kdm_errno = 301;
    if (!silent) host_message("Query text too long, max. %d", SQL_MAX_TEXT);
  } else {
    std::string q(text, static_cast<size_t>(len));
    int32_t trans = db_transaction_id(p);
    int32_t err = 0;
    id = SqlParse(q.c_str(), trans, silent ? uint32_t{SQL_MODE_QUIET} : 0u, &err);
    // A failed parse must leave a nonzero error, because a handle of 0 alone does not tell the
    // program why. The engine's err is used when kdm_errno is still 0, and 301 when both are 0.
    if (!id && !kdm_errno) kdm_errno = err ? err : 301;
  }
  int32_t handle = 0;
  if (id) {
    auto* rec = static_cast<sql_query*>(mal_alloc(sizeof(sql_query), MAL_GROUP | MAL_FREEABLE | MAL_ZERO, p->pool, nullptr));
    // The handle is registered after the record exists, so a failed allocation leaves no handle to
    // take back.
    handle = rec ? handle_register(HANDLE_QUERY, id) : 0;
    if (!handle) {
      // No room for the record or the handle: the query cannot be reached.
      if (rec) mal_free(rec);
      SqlClose(id);
      kdm_errno = 501;
    } else {
      rec->id = id;
      rec->retry_state = SqlIsRetryQuery(id) == 1 ? -2 : -3;
      rec->next = head_of(p);
      head_of(p) = rec;
    }
  }
  if (!handle && !silent) {
    // The error handler may itself change kdm_errno, so the parse error is kept aside and put back
    // before set_e publishes it.
    int32_t err = kdm_errno;
    db_call_error(nullptr, -1, err, 0, 0, DBK_SQL);
    kdm_errno = err;
  }
  set_e(p, kdm_errno);
  ret_lval(handle);
  return 0;
}

int bi_sql_select_bind(int argc) {
  // The comma sets the program's result to -1, while the C++ function still returns 0. The same
  // form is used for early exits below.
  if (argc < 3) return ret_lval(-1), 0;
  SqlId* id = query_of(arg(0));
  std::string name = name_of(arg(1));
  symbol* var = arg(2);
  // The symbol itself is handed to the engine, not its value as in bi_sql_where_bind. Arrays pass
  // this check, since mir_sql_put_extvar can fill them element by element.
  if (!is_long(var) && !is_double(var) && !is_string(var)) {
    process_fatal_error("Unimplemented type %#o for '%s'", var->flags, name.c_str());
    // Leaves the built-in even when process_fatal_error returns, as it can when a hook diverts
    // fatal errors.
    throw cpu_jump{};
  }
  ret_lval(SqlSelectBind(id, name.c_str(), var));
  return 0;
}

int bi_sql_where_bind(int argc) {
  if (argc < 3) return ret_lval(-1), 0;
  SqlId* id = query_of(arg(0));
  std::string name = name_of(arg(1));
  symbol* var = arg(2);
  // Must come before the type tests, because an array carries the flag of its element type as well
  // and would otherwise be bound as a scalar.
  if (var->flags & SYMF_ARRAY) {
    process_fatal_error("Array not implemented");
    throw cpu_jump{};
  }
  int32_t r;
  // The pairs of type code and size (3 with 4 bytes, 5 with 8, 6 with the text length) match those
  // mir_sql_get_extvar reports. Numbers are read into a local here, so a later change of the
  // program variable does not reach the query without a new bind.
  if (is_long(var)) {
    int32_t l = get_ival(var);
    r = SqlBind(id, name.c_str(), 3, 4, &l);
  } else if (is_double(var)) {
    double d = acc_dval(var, "sql.where.bind");
    r = SqlBind(id, name.c_str(), 5, 8, &d);
  } else if (is_string(var)) {
    const char* text = nullptr;
    int32_t len = 0;
    if (get_aval(var, &text, &len, 0) != 0 || !text) text = "", len = 0;
    // Text passes the address of the pointer, where numbers pass the address of the value itself.
    r = SqlBind(id, name.c_str(), 6, len, &text);
  } else {
    process_fatal_error("Unimplemented type %#o for '%s'", var->flags, name.c_str());
    throw cpu_jump{};
  }
  ret_lval(r);
  return 0;
}

int bi_sql_set_rds_full(int argc) {
  ret_lval(argc < 2 ? -1 : SqlSetRdsFull(query_of(arg(0)), get_ival(arg(1))));
  return 0;
}

int bi_sql_exec(int argc) {
  process_record* p = proces_header;
  SqlId* id = argc > 0 ? query_of(arg(0)) : nullptr;
  sql_query* q = id ? sql_find_query(id) : nullptr;
  // A query without a record in the current process's list is refused before kdm_errno is cleared,
  // so the program's error variable keeps its old value.
  if (!q) return ret_lval(-1), 0;
  int32_t company = p->company;
  kdm_errno = 0;
  int32_t r;
  if (q->retry_state == -3) {
    r = SqlExec(id, company);
  } else {
    // Chooses between a fresh run and SqlRetry. A first run at level 1 finds -2, calls SqlExec and
    // stores 1; a repeat at level 1 calls SqlExec again; a run at level 2 then differs from 1,
    // calls SqlRetry and stores 2. After a commit the state is -1, which differs from any level of
    // 0 or more, so the next run goes to SqlRetry too.
    int32_t level = get_retry_level(1);
    if (level < 0) {
      host_message("sql_exec: No RetryPoint specified");
      r = SqlExec(id, company);
      q->retry_state = -1;
    } else if (q->retry_state != -2 && level != q->retry_state) {
      r = SqlRetry(id);
      q->retry_state = level;
    } else {
      r = SqlExec(id, company);
      q->retry_state = level;
    }
  }
  // Code 111 is handed over as a result, not as an error: the program gets 111 with its error
  // variable at 0, and the error handler is not called.
  if (r < 0 && kdm_errno == 111) {
    r = 111;
    kdm_errno = 0;
  }
  if (r != 0 && r != 111) {
    // Kept across the handler call for the same reason as in bi_sql_parse.
    int32_t err = kdm_errno;
    sql_db_error(id, err);
    kdm_errno = err;
  }
  int32_t kind = SqlStatementKind(id);
  // A result of 111 passes the r >= 0 test as well, since it was made positive above.
  if ((kind == 2 || kind == 4) && r >= 0) add_bonus_ticks();
  set_e(p, kdm_errno);
  ret_lval(r);
  return 0;
}

int bi_sql_fetch(int argc) {
  process_record* p = proces_header;
  SqlId* id = argc > 0 ? query_of(arg(0)) : nullptr;
  kdm_errno = 0;
  int32_t r = SqlFetch(id);
  // Both codes become positive results with the error cleared. A fetch that fails with kdm_errno
  // 110 returns 110 to the program and sets its error variable to 0.
  if (r < 0 && (kdm_errno == 110 || kdm_errno == 111)) {
    r = kdm_errno;
    kdm_errno = 0;
  } else if (r < 0) {
    int32_t err = kdm_errno;
    // With the bypass at 1 the message would be dropped by sql_func_error anyway, so its text is
    // not even asked for. The error handler is called in both cases.
    if (!bypassed()) {
      int32_t qerr = 0;
      std::string msg;
      if (SqlGetError(id, &qerr, &msg) == 0 && !msg.empty()) host_message("%s (error %d)", msg.c_str(), err);
    }
    sql_db_error(id, err);
    kdm_errno = err;
  }
  set_e(p, kdm_errno);
  ret_lval(r);
  return 0;
}

int bi_sql_break(int argc) {
  SqlId* id = argc > 0 ? query_of(arg(0)) : nullptr;
  int32_t r = SqlBreak(id);
  // Back to -2 so that the next exec starts afresh with SqlExec instead of SqlRetry. The state -3
  // is left alone, because exec uses it to recognise queries without retry. A failed break changes
  // nothing.
  if (r == 0)
    if (sql_query* q = sql_find_query(id); q && q->retry_state > -3) q->retry_state = -2;
  ret_lval(r);
  return 0;
}

int bi_sql_error(int argc) {
  if (argc < 3) return ret_lval(-1), 0;
  int32_t err = 0;
  std::string msg;
  // On failure both output arguments keep their old values.
  if (SqlGetError(query_of(arg(0)), &err, &msg) != 0) return ret_lval(-1), 0;
  put_lval(arg(1), err);
  put_sval(arg(2), msg.c_str(), static_cast<int32_t>(msg.size()));
  ret_lval(0);
  return 0;
}

int bi_sql_close(int argc) {
  process_record* p = proces_header;
  int32_t h = argc > 0 ? get_ival(arg(0)) : 0;
  auto* id = static_cast<SqlId*>(handle_lookup(HANDLE_QUERY, h));
  int32_t r = SqlClose(id);
  // The record and the handle go whatever SqlClose returned, and that result is still passed on.
  // Looking up the record after the close works because sql_find_query compares the pointer
  // without following it.
  if (id) {
    if (sql_query* q = sql_find_query(id)) unlink_record(p, q);
    handle_release(HANDLE_QUERY, h);
  }
  ret_lval(r);
  return 0;
}

// ---- the callbacks ----

const char* symbol_name_or(const char* name) { return name ? name : "<nil>"; }

// The binding of a table for the current process ("Undefined table %s used"
// when it cannot be made).
pr_table* table_binding(const std::string& table) {
  pr_table* e = find_or_create_pr_table(nullptr, table.c_str(), PRT_COLUMNS);
  if (!e) host_message("Undefined table %s used", table.c_str());
  return e;
}

}  // namespace

// Gives the engine the current value of a program variable with its type and size. Returns -1
// after a message for a null symbol, an array or a symbol without a known type flag; value, type
// and size are then not set.
int32_t mir_sql_get_extvar(void* ext, sql_value* value, int32_t* type, int32_t* size) {
  auto* s = static_cast<symbol*>(ext);
  if (!s || (s->flags & SYMF_ARRAY) || !(s->flags & (SYMF_LONG | SYMF_DOUBLE | SYMF_STRING))) {
    host_message("Symbol type %o not (yet) implemented", s ? s->flags : 0u);
    return -1;
  }
  if (is_long(s)) {
    value->l = get_ival(s);
    *type = 3;
    *size = 4;
  } else if (is_double(s)) {
    value->d = acc_dval(s, "mir_sql_get_extvar");
    *type = 5;
    *size = 8;
  } else {
    const char* text = nullptr;
    int32_t len = 0;
    if (get_aval(s, &text, &len, 0) != 0 || !text) text = "", len = 0;
    // This points at the text get_aval supplied; no copy is made here. The length travels in size,
    // so readers should not look for a NUL.
    value->s = text;
    *type = 6;
    *size = len;
  }
  return 0;
}

namespace {

int32_t be32(const uint8_t* b) { return static_cast<int32_t>(al_get_be32(b)); }
uint64_t le_bytes(const uint8_t* b, int n) {
  uint64_t v = 0;
  // Starts at the last byte, which is the most significant. The bytes 01 02 give 02 first, then 02
  // << 8 | 01 = 0x0201, or 513.
  for (int i = n - 1; i >= 0; i--) v = v << 8 | b[i];
  return v;
}

// One fetched value (not a whole record) into a scalar variable or element.
void put_scalar(symbol* s, const uint8_t* b, int32_t type, int32_t size, const sql_put_info* info) {
  switch (type) {
    case 1:
    case 11: put_ival(s, b[0]); break;
    // The cast to int16_t restores the sign: the bytes FF FE make 0xFFFE, which is stored as -2
    // and not as 65534.
    case 2: put_ival(s, static_cast<int16_t>(static_cast<uint16_t>(b[0] << 8 | b[1]))); break;
    case 3:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12: put_ival(s, be32(b)); break;
    case 4: {
      float f;
      uint32_t u = static_cast<uint32_t>(le_bytes(b, 4));
      std::memcpy(&f, &u, sizeof f);
      // Widening a float exposes digits it cannot hold exactly: 0.1 turns into about
      // 0.10000000149. The value is therefore rounded, with the low 16 bits of digits as the
      // precision, or 6 when they are 0 or no info is given.
      int32_t digits = info ? info->digits & 0xFFFF : 0;
      put_dval(s, al_round(f, digits ? digits : 6, 1));
      break;
    }
    case 5: {
      double d;
      uint64_t u = le_bytes(b, 8);
      std::memcpy(&d, &u, sizeof d);
      put_dval(s, d);
      break;
    }
    case 6:
    case 14: put_sval(s, reinterpret_cast<const char*>(b), size); break;
    // Not reached from mir_sql_put_extvar, since the types known_type accepts all have a case
    // above. A type added there needs one here and a width in element_size.
    default: break;
  }
}

// The distance between array elements, which must equal the number of bytes put_scalar reads for
// the type. Text types do not come here; their width is derived from the fetched size.
int32_t element_size(int32_t type) {
  switch (type) {
    case 1:
    case 11: return 1;
    case 2: return 2;
    case 5: return 8;
    default: return 4;
  }
}

// Type 0 is absent because it means a whole record and is handled before this test; 13 is refused.
bool known_type(int32_t type) {
  return (type >= 1 && type <= 12) || type == 14;
}

}  // namespace

void mir_sql_put_extvar(void* ext, const void* value, int32_t type, int32_t size, const sql_put_info* info) {
  auto* s = static_cast<symbol*>(ext);
  const auto* b = static_cast<const uint8_t*>(value);
  if (!s || !b) return;
  // A whole record is copied as raw bytes, limited to the smaller of the symbol's storage and the
  // fetched size. That changes just the record's storage, so record_to_columns follows when the
  // symbol has a table binding.
  if (type == 0) {
    void* at = nullptr;
    int32_t room = 0;
    if (symbol_value_span(s, &at, &room) < 0 || !at) {
      process_fatal_error("mir_sql_put_extvar: no storage for symbol %s", symbol_name_or(s->name));
      throw cpu_jump{};
    }
    std::memcpy(at, b, static_cast<size_t>(std::min(room, size)));
    if (pr_table* e = record_binding(s)) record_to_columns(e);
    return;
  }
  if (!known_type(type)) {
    process_fatal_error("Illegal type %d in mir_sql_put_extvar", type);
    throw cpu_jump{};
  }
  int32_t sizes[8] = {};
  int nd = (s->flags & SYMF_ARRAY) ? get_array_dims(s, sizes) : 0;
  bool text = type == 6 || type == 14;
  // The length of a string counts as a dimension, so an array of strings has two where an array of
  // numbers has one.
  if (nd > (is_string(s) ? 2 : 1)) {
    process_fatal_error("Too many dimensions for symbol %s", symbol_name_or(s->name));
    throw cpu_jump{};
  }
  if (!(s->flags & SYMF_ARRAY)) {
    put_scalar(s, b, type, size, info);
    return;
  }
  // An array takes up to the fetch's element count, element by element.
  int32_t count = std::min(info && info->elements > 0 ? info->elements : 1, sizes[0]);
  int32_t step = text ? size / std::max(count, 1) : element_size(type);
  for (int32_t i = 0; i < count; i++) {
    symbol el{};
    // Program indexes start at 1. The second index matters for strings alone and selects the first
    // character of the element.
    int32_t idx[2] = {i + 1, 1};
    if (array_element_addr(&el, s, idx, is_string(s) ? 2 : 1, -1) != 0) break;
    if (is_string(s) && text) {
      // Copied up to the element's length and padded with blanks.
      std::string t(reinterpret_cast<const char*>(b + i * step), static_cast<size_t>(step));
      // An element of 8 bytes takes "abcde" as those five letters and three blanks. With an
      // element size of 0 the fetched width is kept.
      t.resize(static_cast<size_t>(el.size > 0 ? el.size : step), ' ');
      put_sval(&el, t.data(), static_cast<int32_t>(t.size()));
    } else {
      put_scalar(&el, b + i * step, type, step, info);
    }
  }
}

namespace {

void install_slot(int32_t code, sql_func fn) { sql_init_func(code, fn); }

// The record hook: the engine never calls it.
int32_t sql_record_hook() { return 0; }

}  // namespace

// ---- queries of a process ----

sql_query* sql_find_query(const SqlId* id) {
  process_record* p = proces_header;
  if (!p || !id) return nullptr;
  for (sql_query* q = head_of(p); q; q = q->next)
    if (q->id == id) return q;
  return nullptr;
}

void sql_close_all(process_record* p) {
  // Null stands for the current process.
  p = p ? p : proces_header;
  if (!p) return;
  while (sql_query* q = head_of(p)) {
    // The record leaves the list before its query is closed, so a search during SqlClose cannot
    // find a query that is half closed. It also makes the loop advance.
    head_of(p) = q->next;
    SqlClose(q->id);
    // The record does not store its handle, so the handle is obtained from the SqlId through the
    // register call and then released in the process given, which need not be the current one.
    if (int32_t h = handle_register_p(p, HANDLE_QUERY, q->id)) handle_release_p(p, HANDLE_QUERY, h);
    mal_free(q);
  }
}

int32_t sql_commit_retry_points() {
  process_record* p = proces_header;
  if (!p || get_retry_level(1) < 0) return -1;
  for (sql_query* q = head_of(p); q; q = q->next)
    if (q->retry_state >= -1) {
      SqlSaveRpoint(q->id);
      q->retry_state = -1;
    }
  return 0;
}

void db_process_ended(process_record* p) {
  sql_close_all(p);
  end_transactions(p);
  // Sessions the process left idle are detached after their idle passes.
  dbc_schedule();
}

// ---- callbacks ----

void sql_func_error(int32_t, const char* text) {
  if (bypassed()) return;
  process_record* p = proces_header;
  if (p) proc_log_message(p, text);
  mr_send_message(p ? p->pid : 0, 3, "%s", text);
}

void* mir_sql_var(const char* name, uint8_t* kind, const void*, void* out, uint32_t) {
  if (!name || !kind) return nullptr;
  auto** binding = static_cast<pr_table**>(out);
  // The kind is kept aside because *kind may be changed to 6 below, while the closing message must
  // still show the kind that was asked for.
  int k = *kind;
  symbol* s = nullptr;
  switch (k) {
    case 1: {
      s = find_symbol(name);
      // An existing symbol is enough when the caller wants no binding. Otherwise the part before
      // the dot names the table, "ab001" in "ab001.item", and the symbol is looked up again
      // because making the binding can create it.
      if (!s || binding) {
        const char* dot = std::strchr(name, '.');
        if (!dot) {
          Log_mesg(LOG_HERE, "mir_sql_var", 0, "Illegal column name '%s'\n", name);
          return nullptr;
        }
        pr_table* e = table_binding(std::string(name, static_cast<size_t>(dot - name)));
        if (!e) return nullptr;
        if (binding) *binding = e;
        s = find_symbol(name);
      }
      break;
    }
    case 2: {
      if (dd_read_table(name)) {
        pr_table* e = table_binding(name);
        if (!e) return nullptr;
        *kind = 6;
        if (binding) *binding = e;
        // The prefix takes 5 characters, the table name at most 8 and the NUL 1, so 14 of the 16
        // bytes are used.
        char rname[16];
        std::snprintf(rname, sizeof rname, "rcd.t%.8s", name);
        s = find_symbol(rname);
        break;
      }
      // A name the dictionary does not know may be a program variable that holds a table handle.
      // The record symbol is then built from the name of the bound table, not from the variable's
      // name.
      symbol* v = find_symbol(name);
      if (!v) break;
      auto* e = static_cast<pr_table*>(handle_lookup(HANDLE_TABLE, get_ival(v)));
      if (!e) {
        host_message("Undefined table %s", name);
        return nullptr;
      }
      *kind = 6;
      if (binding) *binding = e;
      char rname[16];
      std::snprintf(rname, sizeof rname, "rcd.t%.8s", e->table->name);
      s = find_symbol(rname);
      break;
    }
    case 3: s = find_symbol(name); break;
    case 4: {
      s = find_symbol(name);
      if (s && binding) *binding = static_cast<pr_table*>(handle_lookup(HANDLE_TABLE, get_ival(s)));
      break;
    }
    default: Log_mesg(LOG_HERE, "mir_sql_var", 0, "Unexpected type %d in mir_sql_var\n", k); return nullptr;
  }
  if (!s) host_message("Undefined symbol %s (type %d) used in query", name, k);
  return s;
}

// Puts a delayed lock on one fetched row and returns its id, or -1. The cursor is opened for the
// first row and stays in rec, so later rows reuse it.
int32_t mir_sql_for_update(sql_for_update_rec* rec, uint8_t* row, int32_t start) {
  process_record* p = proces_header;
  if (!rec || !row || !rec->table || ensure_db_session(p) != 0) return -1;
  if (!rec->cursor) {
    kdm_host_column whole{};
    whole.address = row;
    kdm_errno = 0;
    if (kdm_open(&rec->cursor, rec->table->name, p->company, &whole, 0, rec->transaction) != 0) {
      rec->cursor = nullptr;
      rec->error = kdm_errno;
      if (rec->error) return -1;
    }
    // Covers an open that failed while kdm_errno stayed 0, which the test above lets through.
    if (!rec->cursor) return -1;
  }
  kdm_ccursor* c = dlock_cursor(rec->cursor, row);
  if (!c) return -1;
  if (start) set_dlock_start(c->att, start);
  int32_t id = put_dlock(c, row);
  if (id < 0) return -1;
  // The id goes into the hidden header behind the row data.
  al_put_be32(row + rec->table->real_len, static_cast<uint32_t>(id));
  return id;
}

// The casts hide the callbacks' real signatures from the compiler, so a changed parameter list
// here must be matched by the engine's call for that code.
void sql_fun_install() {
  install_slot(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(sql_func_error));
  install_slot(SQL_FUNC_RECORD, reinterpret_cast<sql_func>(sql_record_hook));
  install_slot(SQL_CRT_EXTVAR, reinterpret_cast<sql_func>(mir_sql_var));
  install_slot(SQL_PUT_EXTVAR, reinterpret_cast<sql_func>(mir_sql_put_extvar));
  install_slot(SQL_GET_EXTVAR, reinterpret_cast<sql_func>(mir_sql_get_extvar));
  install_slot(SQL_FOR_UPDATE, reinterpret_cast<sql_func>(mir_sql_for_update));
}

// Both sql.where.bind and sql.bind.input run the same function. The null entry ends the table for
// code that walks it by name.
const builtin_impl sql_builtins[] = {
    {"sql.parse", bi_sql_parse},
    {"sql.select.bind", bi_sql_select_bind},
    {"sql.where.bind", bi_sql_where_bind},
    {"sql.bind.input", bi_sql_where_bind},
    {"sql.set.rds.full", bi_sql_set_rds_full},
    {"sql.exec", bi_sql_exec},
    {"sql.fetch", bi_sql_fetch},
    {"sql.break", bi_sql_break},
    {"sql.error", bi_sql_error},
    {"sql.close", bi_sql_close},
    {nullptr, nullptr},
};
