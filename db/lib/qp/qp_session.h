// Driver sessions of database views: one record per driver, client session
// and connection, with the queued BREAK and CLOSE ids that travel with the
// next view message on it; the run-time state of each view (its output and
// input sets, its host variables, the row being read); sending a view's
// message and reading its rows.
//
// Ownership: session records live for the run (a record whose client
// session is detached is emptied and never matched again); the run state of
// a view belongs to its query and goes with qp_close_views. One thread.
#pragma once

#include <cstdint>
#include <vector>

#include "db/lib/qp/qp_viewmsg.h"

struct qc_query;
struct db_view;
struct dbc_session;

// The run state of a view, made when it is first prepared.
struct dbv_run;

// Attaches the view to the session of its driver for the transaction: 0, or
// -1 (kdm_errno 505 when no session can be had and nothing else was set).
int32_t dbv_attach_session(db_view* v, int32_t transaction);
// Queues the view for BREAK (state 5); sends at once on flush or a full
// queue. 0, or -1 when the request failed.
int32_t dbv_queue_break(db_view* v, bool flush);
// Queues the view (or none) for CLOSE on the given record or the view's.
int32_t dbv_queue_close(db_view* v, dbv_session* ses, bool flush);
// The view leaves its session: its id is queued for CLOSE, send state 1.
int32_t dbv_detach_session(db_view* v);
// Fetch status 2, the output set emptied; a ready view with input rows is
// queued for BREAK and goes back to send state 3.
void dbv_reset_view(db_view* v);

// A new output set shaped by the view's output columns, or null.
RDS* dbv_make_output_set(const db_view* v);
// The companies of a view's first table when they lie on several drivers:
// the expression's companies are evaluated once, then handed out driver by
// driver.
struct dbv_compnr_spec {
  uint8_t state = 2;                // 2 not evaluated, 3 evaluated
  std::vector<uint16_t> companies;  // selected for the current driver
  std::vector<uint16_t> remaining;  // sorted, not yet handed out
  // the company expression: fills the companies, 0 or -1
  int32_t (*eval)(std::vector<uint16_t>* into, void* arg) = nullptr;
  // the driver of a company, null when it has none
  const dd_server* (*driver_of)(uint16_t company, void* arg) = nullptr;
  void* arg = nullptr;
};
// Chooses the next driver's companies into spec->companies and points the
// view at that driver (a prepared view moves its session): 0 chosen, 1 no
// company left (the set is evaluated again next time), -1 failure.
int32_t dbv_select_companies(db_view* v, dbv_compnr_spec* spec, int32_t transaction);

// Makes the run state of a database view of the query (output set, host
// variables) and attaches its session: 0, or -1.
int32_t qp_prepare_view(qc_query* q, db_view* v, int32_t transaction);
// The next row of a view, fetching from the driver when its rows are used
// up: 0 with *row pointing at the row (valid until the next call), 1 at the
// end of rows, -1 on failure (the driver's error is the query's).
int32_t qp_view_next_row(db_view* v, const uint8_t** row);
// Sends the message of a prepared view whose action needs no rows back
// (an UPDATE or DELETE: its EXEC) and reads the reply item: 0 with the
// view's fetch status set (8 when the driver refused), or -1 when the
// request failed.
int32_t qp_view_exec(db_view* v);
// The view's input row from the current rows of the views that feed it;
// a ready view is queued for BREAK and sends its new input next. 0, or -1.
int32_t dbv_add_input_row(db_view* v);
// A new pass over the view's rows: the driver runs it again (a ready view
// is queued for BREAK), the rows fetched so far are dropped.
void dbv_restart(db_view* v);
// The current row of a prepared view, or null before its first row and
// after its last.
const uint8_t* qp_view_current(const db_view* v);
// The company list a view of spread companies sends with its inputs.
void qp_view_set_companies(db_view* v, const uint16_t* companies, uint16_t n);
// Rows per round trip of a prepared view (0: the driver's own); a change
// goes with the next message.
void qp_view_set_rows(db_view* v, uint32_t rows);
// The row limit a prepared view sends with its statement (0: none); a
// change sends the statement again.
void qp_view_set_limit(db_view* v, uint32_t rows);
// The session record of a prepared view, or null.
dbv_session* qp_view_session(const db_view* v);
// The output set of a prepared view (column descriptors of *row).
RDS* qp_view_output(const db_view* v);
// What a caller decided once for the rows of a prepared view (the row
// delivery's item plan, qp_handle.cpp): kept with the run state and freed
// with it, so that it never outlives the output set it was made for. Null
// when the view has no run state.
struct qp_view_memo {
  void* data = nullptr;
  void (*free)(void*) = nullptr;
};
qp_view_memo* qp_view_caller_memo(const db_view* v);
// The input set of a prepared view fed by others, or null.
RDS* qp_view_input(const db_view* v);
// Where a view's output set carries the column's value, or -1.
int32_t qp_view_out_index(const db_view* v, const qc_colref* r);
// Queues CLOSE for every view the query ever prepared and frees their run
// states (SqlClose).
void qp_close_views(qc_query* q);

// Whether any view is attached to the client session (the connection
// layer's busy question), and the views of a session being detached: they
// lose their record and start again on their next message.
bool sql_session_in_use(const dbc_session* se);
void qp_drop_session_views(dbc_session* se);
// Whether a view of another query than `except` is open on a session of
// the driver.
bool qp_driver_has_open_views(const dd_server* driver, const qc_query* except);
