// Error recording and the query trace.
#include "db/lib/qp/qp_err.h"

#include <cstdarg>
#include <cstdio>

#include "db/lib/qp/qp_hooks.h"
#include "general/lib/al_1/al_log.h"

// Zero writes no trace of errors, error numbers or messages; any bit at all makes sql_error echo
// its text.
uint32_t qp_trace_mask = 0;

// Borrowed, not owned: whoever sets a state has to replace it or set null before that state goes
// away.
static qp_err_state* g_current = nullptr;
static qp_error_fn g_error_fn = nullptr;

// The old callback is handed back so that qp_error_scope can restore it; nested scopes therefore
// have to end in reverse order.
qp_error_fn qp_err_exchange_callback(qp_error_fn fn) {
  qp_error_fn old = g_error_fn;
  g_error_fn = fn;
  return old;
}
qp_error_fn qp_error_callback() { return g_error_fn; }
void qp_err_set_current(qp_err_state* q) { g_current = q; }
qp_err_state* qp_err_current() { return g_current; }

namespace {
// The trace is the query engine's standard error output, as the database
// client's traces are: under -server that is the run-time log, never the
// central log's blocks.
void trace_to_stderr(const char* text) { std::fputs(text, stderr); }
// The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
void diag_to_log(const char* text) { Log_mesg(__FILE__, __LINE__, "query types", 0, "%s", text); }
}  // namespace

constexpr qp_trace_hooks qp_trace_defaults = {trace_to_stderr, diag_to_log};
qp_trace_hooks qp_trace_live = qp_trace_defaults;
int32_t qp_scan_line = 0;
bool qp_scan_ready = false;

static void trace_text(const char* text) { qp_sys_trace(text); }

void sql_error(const char* fmt, ...) {
  // Counted before the quiet test, so a quiet query still shows through err_count that it failed.
  if (g_current) g_current->err_count++;
  if (g_current && (g_current->mode & QP_MODE_QUIET)) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (g_error_fn) {
    g_error_fn(qp_scan_ready ? qp_scan_line : 0, buf);
  } else {
    trace_text("Function SQL_FUNC_ERROR not defined\n");
  }
  if (qp_trace_mask) {
    trace_text(buf);
    trace_text("\n");
  }
}

void sql_set_errno(int32_t number) {
  if (!g_current) {
    if (qp_trace_mask & QP_TRACE_ERRNO) sql_trace_printf(0, "Errno %d while no current query\n", number);
    return;
  }
  // Kept before the assignment for the trace: recording 5 and then 9 leaves sql_errno at 5, and
  // the second line reports 5 with original 5.
  int32_t original = g_current->sql_errno;
  if (original == 0) g_current->sql_errno = number;
  if (qp_trace_mask & QP_TRACE_ERRNO)
    sql_trace_printf(0, "Errno %d for query QID : %d (original %d)\n", g_current->sql_errno, g_current->qid, original);
}

void sql_set_errmsg(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (!g_current) {
    if (qp_trace_mask & QP_TRACE_ERRNO) sql_trace_printf(0, "Errmsg '%s' while no current query\n", buf);
    return;
  }
  // Messages are joined with no separator, so each caller brings its own blank or newline.
  g_current->errmsg += buf;
  if (qp_trace_mask & QP_TRACE_ERRNO) sql_trace_printf(0, "Errmsg '%s' for query QID : %d\n", buf, g_current->qid);
}

void sql_trace_printf(int32_t level, const char* fmt, ...) {
  char buf[2048];
  // Counts the blanks written. The indent stops at 63, that is 21 levels, which leaves 1985 of the
  // 2048 bytes for the text and its NUL. No newline is added here.
  int32_t n = 0;
  // three blanks per nesting level
  for (int32_t i = 0; i < level && n < 63; i++) {
    buf[n++] = ' ';
    buf[n++] = ' ';
    buf[n++] = ' ';
  }
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf + n, sizeof buf - static_cast<size_t>(n), fmt, ap);
  va_end(ap);
  trace_text(buf);
}

void qp_illegal_condition(const char* file, int line) {
  const char* base = file;
  for (const char* p = file; *p; p++)
    if (*p == '/') base = p + 1;
  sql_trace_printf(0, "Illegal condition at %s:%d\n", base, line);
}
