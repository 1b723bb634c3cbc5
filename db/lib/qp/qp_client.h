// The client's part of a query: the steps the planner left to the run time
// (qp_views.h), walked depth first over the views' rows. Each block (the
// main SELECT and every subquery) has one client view: it draws rows from
// its database views in order (a view fed by earlier views gets one input
// row per pass, a view of companies spread over drivers runs once per
// company, driver by driver), judges the client's conditions with the
// shared evaluator and delivers its rows one at a time, or collects them
// into the block's result set for sorting and grouping, or gives the value,
// set of values or truth of a subquery.
//
// Ownership: the client views of a query belong to it and go with
// qp_client_close (SqlClose). One thread.
#pragma once

#include <cstdint>

struct qc_query;
struct qc_item;

// Kinds of client views.
enum : int32_t {
  QP_CV_VALUE = 1,   // a subquery compared with "=" and the like: its one value
  QP_CV_SET = 2,     // an IN subquery: the set of its values
  QP_CV_EXISTS = 3,  // an EXISTS subquery: true or false
  QP_CV_ALL = 4,     // a main SELECT evaluated to completion
  QP_CV_STREAM = 5,  // a main SELECT streamed, one row per call
};

// Whether the query's rows come from its client steps (more than one
// view, client conditions, a client result or subqueries).
bool qp_client_needed(const qc_query* q);
// The row limit of the main SELECT (AS SET WITH n ROWS, a number or a
// host variable's value), 0 for none.
uint32_t qp_row_limit(const qc_query* q);
// (Re)starts the client views of an executed query (its number `qid` for
// reports). 0, or -1.
int32_t qp_client_start(qc_query* q, int32_t transaction, int32_t qid);
// The next row of the main SELECT: 0 a row, 1 the end, -1 failure.
int32_t qp_fetch_client_row(qc_query* q);
// The bytes of a select item in the current row and their width, or null
// for an item the client row does not deliver.
const uint8_t* qp_client_item(qc_query* q, const qc_item* it, uint32_t* width);
// The kind of the main client view (for tests), 0 before qp_client_start.
int32_t qp_client_kind(const qc_query* q);
// Initial stack capacity of a client view (tests lower it to see it grow).
void qp_client_set_stack_start(uint32_t n);
// The stack capacity of the main client view (tests).
uint32_t qp_client_stack_capacity(const qc_query* q);
// Forgets the client views of the query.
void qp_client_close(qc_query* q);
