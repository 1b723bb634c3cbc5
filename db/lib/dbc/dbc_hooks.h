// The hooks of the database client: the calls that leave it for the query
// engine above it (index-ordered reads, the child searches of references,
// the views on a session, the query trace), and the seams of its own
// checks and of the connections' questions to its table code, which tests
// replace; each one const table.
//
// Installation: dbc_hooks_install takes one pointer per table; a null
// pointer keeps that table's defaults, and so does every null slot of a
// given table. The program's entry calls it once at start-up, and a test
// calls the same function with its fakes. The defaults (dbc_hooks.cpp) are
// the client without a query engine: an index-ordered read fails with
// kdm_errno 215, and so does a reference search that needs a query.
//
// Use: callers call the inline wrappers below, never a table.
#pragma once

#include <cstdint>

struct kdm_ccursor;
struct kdm_state;
struct kdm_ref_args;
struct dd_reference;
struct dd_column;
struct dbc_session;
struct dbc_transaction;

// ---- the query engine ----
struct dbc_qp_hooks {
  // An index-ordered read (every read but one by primary key): 0, or -1
  // with kdm_errno.
  int (*ordered_read)(kdm_ccursor* c, uint8_t* row, int action, uint32_t flags);
  // A cursor state goes, so that the ordered reads close the statements
  // they keep for it; a row of its table and company is written, so that
  // they stop their open sets (a later read starts afresh).
  void (*state_gone)(kdm_state* s);
  void (*state_stop)(kdm_state* s);
  // The child search of one reference as a query: mode 1 tests for a
  // referring row (605 when there is one), 2 deletes the referring rows
  // (row action 61), 3 writes new_key (or, when null, the empty value) into
  // them (row action 63). old_key and new_key hold the referenced key's
  // leaves one after the other. 0, or -1 with kdm_errno.
  int (*ref_query)(kdm_ccursor* child, const dd_reference* ref, dd_column* const* columns, const uint8_t* old_key,
                   const uint8_t* new_key, int mode, uint32_t option);
  // Whether a view is on a session, and dropping the views of a session
  // being detached. Default: none.
  bool (*view_in_use)(const dbc_session* se);
  void (*view_drop)(dbc_session* se);
  // The query trace: the resource tt_sql_trace at logon, and when it
  // changes (a watch is put on it at logon when a trace slot was given).
  void (*sql_trace_at_logon)(int32_t value);
  void (*sql_trace_changed)(int32_t value);
};

// ---- the checks the row and table actions call (tests replace them) ----
// Each answers 0 to go on, or -1 with kdm_errno set. The defaults check the
// row's domains (while `domaincheck` is on) and the user's permissions
// (dbc_check_action); the references are those of dbc_refint.h.
struct kdm_checks {
  // Domain check of the row before an action with flag 0x10000.
  int (*domain)(kdm_ccursor* c, const uint8_t* row);
  // Permission of a buffered action (101 insert, 102 delete, 103 update).
  int (*row_perm)(kdm_ccursor* c, int action, const uint8_t* row);
  // Permission of create, clear, drop and lock table.
  int (*table_perm)(kdm_ccursor* c, int action);
  // Reference handling before and after a buffered action (101-103), and
  // before a read (its row action code). The before phase may change the
  // option word the action carries and hand the cascade to the driver.
  int (*ref_before)(kdm_ccursor* c, int action, uint8_t* row, kdm_ref_args* args);
  int (*ref_after)(kdm_ccursor* c, int action, uint8_t* row, const kdm_ref_args* args);
  // Reference handling before clear_table and drop_table (table actions):
  // 1 when the table was emptied (or dropped) there.
  int (*ref_table)(kdm_ccursor* c, int action, uint32_t* option);
};

// ---- the connections' questions to the table code (tests replace them) ----
struct dbc_table_hooks {
  // A session is busy while a table attachment has an open cursor.
  bool (*session_busy)(const dbc_session* se);
  // Closes what the table code keeps on a session that is being detached:
  // 0, or -1 (the detach goes on and reports -1).
  int (*session_teardown)(dbc_session* se);
  // Releases what the table code keeps for a transaction whose id is
  // released (its delayed locks).
  void (*release)(dbc_transaction* t);
};

struct dbc_hooks {
  const dbc_qp_hooks* qp;
  const kdm_checks* checks;
  const dbc_table_hooks* table;
};

// Installs every table at once (null: the defaults); a second call replaces
// all of them. Cost: a copy of each table.
void dbc_hooks_install(const dbc_hooks& h);

// The live tables: read only through the wrappers below.
struct dbc_hook_tables {
  dbc_qp_hooks qp;
  kdm_checks checks;
  dbc_table_hooks table;
};
extern dbc_hook_tables dbc_hook_live;
// Which services of the query engine were given; the others answer as
// without one.
struct dbc_qp_given {
  bool ordered_read;
  bool ref_query;
  bool sql_trace;
};
extern dbc_qp_given dbc_qp_there;

// ---- wrappers ----
inline int dbc_qp_ordered_read(kdm_ccursor* c, uint8_t* row, int action, uint32_t flags) {
  return dbc_hook_live.qp.ordered_read(c, row, action, flags);
}
inline void dbc_qp_state_gone(kdm_state* s) { dbc_hook_live.qp.state_gone(s); }
inline void dbc_qp_state_stop(kdm_state* s) { dbc_hook_live.qp.state_stop(s); }
inline int dbc_qp_ref_query(kdm_ccursor* child, const dd_reference* ref, dd_column* const* columns,
                            const uint8_t* old_key, const uint8_t* new_key, int mode, uint32_t option) {
  return dbc_hook_live.qp.ref_query(child, ref, columns, old_key, new_key, mode, option);
}
inline bool dbc_qp_view_in_use(const dbc_session* se) { return dbc_hook_live.qp.view_in_use(se); }
inline void dbc_qp_view_drop(dbc_session* se) { dbc_hook_live.qp.view_drop(se); }
inline void dbc_qp_sql_trace_at_logon(int32_t value) { dbc_hook_live.qp.sql_trace_at_logon(value); }
inline void dbc_qp_sql_trace_changed(int32_t value) { dbc_hook_live.qp.sql_trace_changed(value); }
inline int kdm_check_domain(kdm_ccursor* c, const uint8_t* row) { return dbc_hook_live.checks.domain(c, row); }
inline int kdm_check_row_perm(kdm_ccursor* c, int action, const uint8_t* row) {
  return dbc_hook_live.checks.row_perm(c, action, row);
}
inline int kdm_check_table_perm(kdm_ccursor* c, int action) { return dbc_hook_live.checks.table_perm(c, action); }
inline int kdm_check_ref_before(kdm_ccursor* c, int action, uint8_t* row, kdm_ref_args* args) {
  return dbc_hook_live.checks.ref_before(c, action, row, args);
}
inline int kdm_check_ref_after(kdm_ccursor* c, int action, uint8_t* row, const kdm_ref_args* args) {
  return dbc_hook_live.checks.ref_after(c, action, row, args);
}
inline int kdm_check_ref_table(kdm_ccursor* c, int action, uint32_t* option) {
  return dbc_hook_live.checks.ref_table(c, action, option);
}
inline bool dbc_table_session_busy(const dbc_session* se) { return dbc_hook_live.table.session_busy(se); }
inline int dbc_table_session_teardown(dbc_session* se) { return dbc_hook_live.table.session_teardown(se); }
inline void dbc_table_release(dbc_transaction* t) { dbc_hook_live.table.release(t); }
