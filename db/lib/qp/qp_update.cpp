// UPDATE and DELETE from the client: SET value checks and the update view.
#include "db/lib/qp/qp_update.h"

#include <cstring>
#include <vector>

#include "db/lib/dbc/dbc_domain.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/qp/qc_int.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_dump.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_session.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qp/qp_viewmsg.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_float.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// Largest magnitude accepted for a DD_FLOAT column, checked on both sides of zero. It lies well
// below the IEEE single limit of about 3.4e38.
constexpr double FLOAT_LIMIT = 9.999999999999e31;

// Reports the error and also stores number 205 and the text, so the message can be read back from
// the query. `fmt` must take exactly one string argument.
void value_error(const char* fmt, const dd_column* column) {
  const char* name = column ? column->name : "?";
  sql_error(fmt, name);
  kdm_errno = 205;
  sql_set_errno(205);
  sql_set_errmsg(fmt, name);
}

// Both bounds are inclusive.
template <class T>
int32_t in_range(T value, T min, T max, const dd_column* column) {
  if (value > max) {
    value_error("Value too large for column %s", column);
    return 0;
  }
  if (value < min) {
    value_error("Value too small for column %s", column);
    return 0;
  }
  return 1;
}

// Writes the low n bytes, highest first, in two's complement: -2 with n = 2 gives FF FE. This is
// the order in which kdmcol_to_iqcol reads integer columns.
void put_be(uint8_t* at, int64_t v, int n) {
  for (int i = 0; i < n; i++) at[i] = uint8_t(uint64_t(v) >> (8 * (n - 1 - i)));
}

// The value a SET operand stands for: a constant, or a bound host variable.
struct set_value {
  int32_t kind = 0;  // QP_LONG, QP_DOUBLE, QP_STRING, or 0 for anything else
  int64_t l = 0;
  double d = 0;
  const char* s = nullptr;
};

// A host variable without flag bit 1, or a string or double whose pointer is null, leaves kind at
// 0. The callers take that as nothing to check and do not report an error.
set_value value_of(const qc_expr* e) {
  set_value v;
  if (!e) return v;
  if (e->code == QP_C_HOSTVAR) {
    const qc_hostvar* h = e->hv;
    if (!h || !(h->flags & 1)) return v;
    if (h->kind == QP_LONG) v = {QP_LONG, h->lval, 0, nullptr};
    else if (h->kind == QP_DOUBLE && h->num) v = {QP_DOUBLE, 0, h->num->value, nullptr};
    else if (h->kind == QP_STRING && h->str) v = {QP_STRING, 0, 0, h->str};
    return v;
  }
  if (e->code == QP_LONG || e->code == QP_ENUM) v = {QP_LONG, e->lval, 0, nullptr};
  else if (e->code == QP_DOUBLE && e->num) v = {QP_DOUBLE, 0, e->num->value, nullptr};
  else if (e->code == QP_STRING && e->str) v = {QP_STRING, 0, 0, e->str};
  return v;
}

// An integer column of n bytes: a long in [min, max], a double in the same
// range, truncated.
int32_t put_integer(const dd_column* c, const set_value& v, int64_t min, int64_t max, int n, uint8_t* at) {
  int64_t x;
  if (v.kind == QP_LONG) {
    if (!qc_check_long_range(v.l, min, max, c)) return 0;
    x = v.l;
  } else if (v.kind == QP_DOUBLE) {
    // The range is tested before the fraction is dropped: for a byte column 126.9 is stored as
    // 126, but 127.5 is refused. Testing first also keeps the cast within its defined range.
    if (!qc_check_double_range(v.d, double(min), double(max), c)) return 0;
    x = int64_t(v.d);
  } else {
    // A string or an unknown value passes and leaves the image bytes unchanged.
    return 1;
  }
  put_be(at, x, n);
  return 1;
}

// The tables of every compile context of the statement, null-ended.
qc_table** all_tables(qc_query* q) {
  std::vector<qc_table*> list;
  for (qc_ctx* c = q->contexts; c; c = c->next)
    for (qc_table* t = c->tables; t; t = t->next) list.push_back(t);
  // the statement's own table first: the driver changes its rows
  for (size_t i = 0; i < list.size(); i++)
    if (list[i] == q->main->tables && i) std::swap(list[0], list[i]);
  // The list is copied into memory taken through qc_alloc because the view keeps the array after
  // the vector is gone.
  auto** a = static_cast<qc_table**>(qc_alloc(q, sizeof(qc_table*) * (list.size() + 1)));
  for (size_t i = 0; i < list.size(); i++) a[i] = list[i];
  a[list.size()] = nullptr;
  return a;
}

// The top-level conditions of the WHERE, null-ended.
qc_cond** top_conditions(qc_query* q, qc_cond* where) {
  // A WHERE of a AND b yields two entries, while any other condition, such as an OR, stays one
  // entry. Without a WHERE the array holds just the terminator.
  std::vector<qc_cond*> list;
  if (where && where->code == QP_AND) {
    for (qc_cond* m = where->members; m; m = m->next) list.push_back(m);
  } else if (where) {
    list.push_back(where);
  }
  auto** a = static_cast<qc_cond**>(qc_alloc(q, sizeof(qc_cond*) * (list.size() + 1)));
  for (size_t i = 0; i < list.size(); i++) a[i] = list[i];
  a[list.size()] = nullptr;
  return a;
}

// Chooses the driver of every table for the company: 1 when one changed
// since the last execution, 0 when none did, -1 after a report. The
// statement runs on one driver.
int32_t choose_drivers(qc_query* q, uint16_t company) {
  // Collected over all tables, so one changed driver is enough to make qc_exec_update close the
  // old view.
  bool changed = false;
  const void* first = nullptr;
  for (qc_ctx* c = q->contexts; c; c = c->next)
    for (qc_table* t = c->tables; t; t = t->next) {
      int32_t r = qp_table_driver(q, t, company);
      if (r < 0) return -1;
      changed |= r == 1;
      // Tested before the driver is taken as the reference, so the marker for companies on several
      // databases never becomes `first`.
      if (qp_is_client_marker(static_cast<const dd_server*>(t->driver))) {
        sql_error("UPDATE/DELETE on %s: its companies lie on more than one database", t->alias);
        kdm_errno = 215;
        sql_set_errno(215);
        return -1;
      }
      if (!t->driver) {
        sql_error("No database specified for '%s' (company %03d)", t->alias, company);
        kdm_errno = 505;
        sql_set_errno(505);
        return -1;
      }
      if (!first) first = t->driver;
      if (t->driver != first) {
        sql_error("UPDATE/DELETE on %s: table %s is on another database", q->main->tables->alias, t->alias);
        kdm_errno = 215;
        sql_set_errno(215);
        return -1;
      }
    }
  return changed ? 1 : 0;
}

// Relies on choose_drivers having succeeded: every table then has the same non-null driver, and
// the view can take its driver from tables[0], the statement's own table. Each table is also
// pointed back at the view.
db_view* new_update_view(qc_query* q, uint16_t company) {
  auto* v = static_cast<db_view*>(qc_alloc(q, sizeof(db_view)));
  std::memset(v, 0, sizeof *v);
  v->flags = (q->main->flags & QC_F_DELETE) ? DBV_V_DELETE : DBV_V_UPDATE;
  v->tables = all_tables(q);
  v->where = top_conditions(q, q->main->where);
  v->owner = q->main;
  v->company = company;
  v->driver = static_cast<const dd_server*>(v->tables[0]->driver);
  v->send_state = DBV_S_STATEMENT;
  v->fetch_status = DBV_F_RESET;
  for (qc_table** t = v->tables; *t; t++) (*t)->view = v;
  return v;
}

// Whether the view's session is one of the driver that serves the view's
// company (the driver was chosen for it).
bool session_serves(const db_view* v) {
  // Two different driver records with the same name count as one driver, so the names are compared
  // when the pointers differ.
  const dbv_session* ses = qp_view_session(v);
  if (!ses || !ses->session || !ses->driver || !v->driver) return false;
  if (ses->driver == v->driver) return true;
  const char* a = ses->driver->name;
  const char* b = v->driver->name;
  return a && b && std::strcmp(a, b) == 0;
}

// The fallback applies only if no number has been set yet. That works because qc_exec_update
// clears kdm_errno before anything can fail.
int32_t failed(int32_t fallback) {
  if (!kdm_errno) kdm_errno = fallback;
  sql_set_errno(kdm_errno);
  return -1;
}

}  // namespace

int32_t qc_check_long_range(int64_t value, int64_t min, int64_t max, const dd_column* column) {
  return in_range(value, min, max, column);
}

int32_t qc_check_double_range(double value, double min, double max, const dd_column* column) {
  return in_range(value, min, max, column);
}

int32_t qc_put_set_value(const dd_column* c, const qc_expr* value, uint8_t* image) {
  // A column that is missing or does not fit into the image is passed unchecked. `image` must
  // therefore hold QC_ROW_IMAGE bytes.
  if (!c || c->offset + c->size > QC_ROW_IMAGE) return 1;
  uint8_t* at = image + c->offset;
  set_value v = value_of(value);
  switch (c->type) {
    case DD_BYTE:
    case DD_ENUM:
      // byte columns take 0 to 127
      return put_integer(c, v, 0, 127, 1, at);
    case DD_SHORT:
      return put_integer(c, v, -32768, 32767, 2, at);
    case DD_LONG:
    case DD_DATE:
    case DD_K:
    case DD_U:
    case DD_V:
    case DD_SET:
      if (v.kind == QP_LONG) {
        put_be(at, v.l, 4);
        return 1;
      }
      return put_integer(c, v, INT32_MIN, INT32_MAX, 4, at);
    case DD_FLOAT: {
      if (v.kind != QP_LONG && v.kind != QP_DOUBLE) return 1;
      double d = v.kind == QP_LONG ? double(v.l) : v.d;
      if (!qc_check_double_range(d, -FLOAT_LIMIT, FLOAT_LIMIT, c)) return 0;
      al_put_float(d, at);
      return 1;
    }
    case DD_DOUBLE:
      if (v.kind == QP_LONG) al_put_double(double(v.l), at);
      else if (v.kind == QP_DOUBLE) al_put_double(v.d, at);
      return 1;
    case DD_STRING:
    case DD_MBSTRING: {
      if (v.kind != QP_STRING) return 1;
      // With dept above 1 the size is shared among the elements and one element is checked: size
      // 20 with dept 4 leaves 5 bytes, so a string of 6 is refused.
      size_t room = c->dept > 1 ? c->size / c->dept : c->size;
      size_t n = std::strlen(v.s);
      if (n > room) {
        value_error("Value too large for column %s", c);
        return 0;
      }
      // Clears what the default row or an earlier value left, so a shorter string has no old bytes
      // behind it.
      std::memset(at, 0, room);
      std::memcpy(at, v.s, n);  // a value of exactly the size has no NUL
      return 1;
    }
    default:
      return 1;  // combined columns and other kinds pass unchecked
  }
}

int32_t qc_check_set_values(SqlId* id) {
  if (!dd_check_enabled()) return 1;
  qc_ctx* c = id->ctx.main;
  if (!c || !c->tables || !c->tables->dd) return 1;
  const dd_table* t = c->tables->dd;
  // One image serves all SET columns. It starts as zeros overlaid with the default row, and each
  // value is written into it before dd_check_column runs, so a later check sees the columns set
  // earlier. The copy is limited to the image size if the default row is longer.
  std::vector<uint8_t> image(QC_ROW_IMAGE, 0);
  if (t->defrow) std::memcpy(image.data(), t->defrow, std::min<size_t>(t->defrow_len, image.size()));
  for (const qc_setcol* s = c->set; s; s = s->next) {
    const dd_column* col = s->ref ? s->ref->column : nullptr;
    if (!col) continue;
    if (!qc_put_set_value(col, s->value, image.data())) return 0;
    if (col->type != DD_COMBINED && !dd_check_column(col, image.data())) {
      sql_error("Value not in range");
      kdm_errno = 205;
      sql_set_errno(205);
      sql_set_errmsg("Value not in range");
      return 0;
    }
  }
  return 1;
}

// Chooses the drivers, then either sends the view of the last execution again or prepares a full
// statement, and finally runs it. Returns 0, or -1 with kdm_errno set.
int32_t qc_exec_update(SqlId* id, int32_t company) {
  qc_query* q = &id->ctx;
  uint16_t comp = uint16_t(company);
  // Must be computed before q->company is overwritten below.
  bool same = q->company == company;
  if (same) id->err.mode |= SQL_MODE_SAME_COMPANY;
  else id->err.mode &= ~SQL_MODE_SAME_COMPANY;
  q->same_company = same && q->views;
  q->company = company;
  id->company = comp;
  kdm_errno = 0;
  int32_t changed = choose_drivers(q, comp);
  if (changed < 0) return -1;
  db_view* v = q->views;
  if (v && changed == 0) {
    // the view of the last execution goes again
    v->send_state = DBV_S_PARAMS;
    v->fetch_status = DBV_F_RESET;
    if (v->company != comp) {
      v->company = comp;
      v->flags |= QP_V_COMPNR;
    } else {
      v->flags &= ~uint32_t(QP_V_COMPNR);
    }
    // Only the local pointer is cleared. q->views stays, so the branch below prepares the existing
    // view again instead of allocating one, unlike after a driver change.
    if (!qp_view_session(v)) v = nullptr;  // sent anew, as a new view is
  } else if (v) {
    qp_close_views(q);  // its driver changed: CLOSE goes with the next message
    q->views = nullptr;
    v = nullptr;
  }
  if (!v) {
    if (!q->views) q->views = new_update_view(q, comp);
    v = q->views;
    v->company = comp;
    v->flags |= QP_V_COMPNR;
    v->fetch_status = DBV_F_RESET;
    if (qp_prepare_view(q, v, id->transaction) != 0) return failed(505);
    // Can be asked only after preparing, which is where a new view gets its session. A session
    // belonging to another driver ends the call with 520.
    if (!session_serves(v)) return failed(520);
    // A view that lost its session was set to DBV_S_PARAMS above, so the state is put back to send
    // the whole statement.
    v->send_state = DBV_S_STATEMENT;
  } else {
    // One bound host variable is enough to set the flag on a view that is sent again.
    for (qc_hostvar* h = q->hostvars; h; h = h->next)
      if (h->flags & 1) v->flags |= DBV_V_HOSTVARS;
  }
  if (qp_trace_mask & QP_TRACE_DUMP) {
    sql_trace_printf(0, "Update statement:\n");
    qp_dump_statement(q, q->main, 0);
  }
  if (qp_view_exec(v) != 0) return failed(505);
  // The call can succeed while the view reports an error. The statement's own error number then
  // takes precedence, and 215 is used only when no number is known.
  if (v->fetch_status == DBV_F_ERROR) {
    if (id->err.sql_errno) kdm_errno = id->err.sql_errno;
    return failed(215);
  }
  v->fetch_status = DBV_F_SUCCESS;
  return 0;
}
