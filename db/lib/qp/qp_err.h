// Error recording and the query trace of the query engine. A parse reports
// through sql_error, which counts every message against the current query
// and hands it, with the scanner's line number, to the host's error
// callback. The error number of a query is the first one recorded.
//
// The query handle here carries the error state only; the rest of the
// handle (pools, host variables, compile contexts) lives with the parse.
#pragma once

#include <cstdint>
#include <string>

// Trace mask bits of the query trace (tt_sql_trace).
enum : uint32_t {
  QP_TRACE_TOKENS = 0x1,  // every token the scanner returns
  QP_TRACE_RULES = 0x2,   // the grammar's actions
  QP_TRACE_ERRNO = 0x40,  // error numbers and messages set on a query
};

// Mode bits of a query handle.
enum : uint32_t {
  QP_MODE_QUIET = 0x1,  // count errors, hand none to the host
};

// Error state of one query; qp_err_current points at the one being parsed.
struct qp_err_state {
  int32_t qid = 0;
  uint32_t mode = 0;
  int32_t err_count = 0;   // errors of the current parse
  int32_t sql_errno = 0;   // the first number recorded stays
  std::string errmsg;      // appended messages
};

// The host's error callback (SQL_FUNC_ERROR): the line of the text being
// parsed (0 outside a parse) and the message; none set writes a trace line.
// The host installs it through sql_init_func (qp_sql.h), the one path of
// its slots, which exchanges it here; code that wants the errors of one
// parse or evaluation opens a qp_error_scope instead.
using qp_error_fn = void (*)(int32_t line, const char* text);
qp_error_fn qp_error_callback();
qp_error_fn qp_err_exchange_callback(qp_error_fn fn);

// Routes the errors to fn while it lives, then restores the callback it
// found (null fn: none, the trace line).
class qp_error_scope {
 public:
  explicit qp_error_scope(qp_error_fn fn) : previous_(qp_err_exchange_callback(fn)) {}
  ~qp_error_scope() { qp_err_exchange_callback(previous_); }
  qp_error_scope(const qp_error_scope&) = delete;
  qp_error_scope& operator=(const qp_error_scope&) = delete;

 private:
  qp_error_fn previous_;
};

// The scanner's line counter, kept here below the scanner (qc_lex.cpp):
// sql_error passes it on once the scanner's keywords are in, 0 before.
extern int32_t qp_scan_line;
extern bool qp_scan_ready;

// The query whose errors are recorded; null outside a query.
void qp_err_set_current(qp_err_state* q);
qp_err_state* qp_err_current();

// The query trace mask.
extern uint32_t qp_trace_mask;

// Formats a message (at most 1023 characters), counts it, and unless the
// query is quiet hands it to the error callback; echoed to the trace when
// any trace bit is on.
void sql_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Records an error number on the current query when it has none yet.
void sql_set_errno(int32_t number);
// Appends a message to the current query's message text.
void sql_set_errmsg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A line of the query trace, indented by 3 blanks per `level`.
void sql_trace_printf(int32_t level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The query trace goes to qp_sys_trace (qp_hooks.h): standard error unless
// a test or a stand-alone program installs another.

// The "Illegal condition at %s:%d\n" trace line that marks a state the
// callers never produce.
void qp_illegal_condition(const char* file, int line);
#define QP_ILLEGAL_CONDITION() qp_illegal_condition(__FILE__, __LINE__)
