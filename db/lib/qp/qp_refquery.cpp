// The child searches of the reference code as queries: one query per
// reference and parent row on the child table's cursor, which either tests
// whether a referring row exists or fetches every referring row for update
// and deletes it or writes the new key into it through the row actions
// (which run the child's own reference handling, a level deeper).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/kdm_dlock.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_ordered.h"
#include "db/lib/qp/qp_ordered_int.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/dbc/kdm_errors.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

int fail(int32_t err) {
  kdm_errno = err;
  return -1;
}

// Binds the parts of the old key ("1", "2", ...): 0, or -1.
int bind_parts(SqlId* id, dd_column* const* columns, const uint8_t* key) {
  size_t off = 0;
  for (int i = 0; columns[i]; i++) {
    const dd_column* c = columns[i];
    char name[12];
    std::snprintf(name, sizeof name, "%d", i + 1);
    int32_t rc = ssts_bind_value(id, name, c, key + off);
    if (rc == -2) {
      Log_mesg(LOG_HERE, "Bind_variable", 0, "Illegal kdm_type : %d", c->type);
      return fail(215);
    }
    if (rc != 0) {
      Log_mesg(LOG_HERE, "Bind_variable", 0, "Binding of variable %d failed", i + 1);
      return fail(kdm_errno ? kdm_errno : KDM_E_QUERY);
    }
    off += c->size;
  }
  return 0;
}

// Deletes (mode 2) or rewrites (mode 3) each fetched row of the query with
// the child's row actions: 0 at the end of the rows, or -1.
int apply_rows(SqlId* id, kdm_ccursor* child, dd_column* const* columns, const uint8_t* new_key, int mode,
               uint32_t option, uint8_t* row) {
  kdm_state* s = child->state;
  kdm_cursor* d = s->owner;
  const dd_table* t = kdm_cursor_table(child);
  if (!d || !d->record || d->columns) {
    Log_mesg(LOG_HERE, "ref_query", 0, "The cursor on '%s' has no record of its own", t->name);
    return fail(215);
  }
  for (;;) {
    kdm_errno = 0;
    if (SqlFetch(id) != 0) {
      if (kdm_errno == 110 || kdm_errno == 111) return kdm_errno = 0, 0;
      return -1;
    }
    // The row as read is the before-image of the action.
    int32_t lock = put_dlock(child, row);
    if (lock < 0) return -1;
    std::memcpy(d->record, row, size_t(t->real_len));
    if (mode == 3) {
      size_t off = 0;
      for (int i = 0; columns[i]; i++) {
        std::memcpy(d->record + columns[i]->offset, new_key + off, columns[i]->size);
        off += columns[i]->size;
      }
    }
    s->dlock_id = lock;
    al_put_be32(d->record + t->real_len, uint32_t(lock));
    s->row_state |= KDM_RS_DLOCK | KDM_RS_CURRENT | KDM_RS_POSITION;
    if (kdm_row_action(d, mode == 2 ? 61 : 63, option, s->logical) != 0) return -1;
  }
}

int run_query(SqlId* id, kdm_ccursor* child, dd_column* const* columns, const uint8_t* old_key,
              const uint8_t* new_key, int mode, uint32_t option, uint8_t* row) {
  if (bind_parts(id, columns, old_key) != 0) return -1;
  // The search sees what the transaction wrote before it.
  if (flush_trans_updates(child->att->session->trans) != 0) return -1;
  kdm_errno = 0;
  if (SqlExec(id, child->state->logical) != 0) {
    if (!kdm_errno) kdm_errno = KDM_E_QUERY;
    if (kdm_errno != 520) Log_mesg(LOG_HERE, "Sql_exec", 0, "Sql_exec returns error: %d", kdm_errno);
    return -1;
  }
  if (mode != 1) return apply_rows(id, child, columns, new_key, mode, option, row);
  kdm_errno = 0;
  if (SqlFetch(id) == 0) return fail(605);
  if (kdm_errno == 110 || kdm_errno == 111) return kdm_errno = 0, 0;
  return -1;
}

}  // namespace

std::string ref_query_text(const dd_table* t, dd_column* const* columns, int mode) {
  std::string s;
  if (mode == 1) {
    dd_column* first[DD_MAX_LIST + 1] = {};
    const char* name = dd_key_column_list(t, 1, first) && first[0] ? first[0]->name : columns[0]->name;
    s = s + "SELECT " + name;
  } else {
    s = s + "SELECT FOR UPDATE " + t->name + ".*";
  }
  s = s + " FROM " + t->name + " " + " WHERE ";
  s = s + "{ " + columns[0]->name;
  for (int i = 1; columns[i]; i++) s = s + " ," + columns[i]->name;
  s += " }";
  s += " = {";
  s += " :1";
  for (int i = 1; columns[i]; i++) s += " ,:" + std::to_string(i + 1);
  s += " }";
  if (mode == 1) s += " AS SET WITH 1 ROWS ";
  return s;
}

int ref_query(kdm_ccursor* child, const dd_reference*, dd_column* const* columns, const uint8_t* old_key,
              const uint8_t* new_key, int mode, uint32_t option) {
  if (!columns || !columns[0] || mode < 1 || mode > 3 || (mode == 3 && !new_key)) {
    Log_mesg(LOG_HERE, "ref_query", 0, "Illegal reference query (mode %d)", mode);
    return fail(215);
  }
  const dd_table* t = kdm_cursor_table(child);
  // The function's own row buffer: nested searches have theirs.
  std::vector<uint8_t> row(size_t(DD_MAX_ROW) + 8, 0);
  row_sink sink(row.data(), size_t(t->real_len));
  std::string text = ref_query_text(t, columns, mode);
  int32_t err = 0;
  SqlId* id = SqlParse(text.c_str(), child->att->session->trans->id, SQL_MODE_QUIET, &err);
  if (!id) {
    Log_mesg(LOG_HERE, "Sql_parse", 0, "Sql_parse returns error: %d", err);
    return fail(err ? err : KDM_E_QUERY);
  }
  // Closed on every way out, a jump through the row actions included; a
  // close that sets no error keeps the one from before it.
  struct closer {
    SqlId* id;
    ~closer() {
      int32_t e = kdm_errno;
      kdm_errno = 0;
      SqlClose(id);
      if (kdm_errno == 0) kdm_errno = e;
    }
  } close_query{id};
  return run_query(id, child, columns, old_key, new_key, mode, option, row.data());
}
