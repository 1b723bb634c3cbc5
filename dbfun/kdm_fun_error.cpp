// The one place where database errors of a 4GL process are judged: handed
// back to the program, rolled back and restarted at retry point 1, or
// reported as a fatal error of the process; a lost driver connection stops
// the run time.
#include <cstdio>
#include <cstring>
#include <string>

#include "dbfun/db_proc.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/kdm_errors.h"
#include "db/lib/qp/qp_handle.h"
#include "dbfun/kdm_fun.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_stop.h"

namespace {

// Decides whether an error may lead to a rollback and a jump to the retry point. That holds for
// SQL, for a commit (transaction action 1), for actions 61 to 63, which are the lock mode 3 forms
// of 21 to 23, and for any row action that runs into an earlier failed buffered update.
bool in_retry_class(int kind, int action, bool pending) {
  if (kind == DBK_SQL) return true;
  if (kind == DBK_ROW && (action == 61 || action == 62 || action == 63 || pending)) return true;
  return kind == DBK_TRANS && action == 1;
}

std::string table_text(const char* table, int32_t company) {
  char buf[32];
  if (!table || !*table) return "<unknwn>";
  // The name is cut at 8 characters and the company padded to 3 digits: "abcdefghij" with company
  // 7 becomes "abcdefgh007". A negative company is left out.
  if (company >= 0) std::snprintf(buf, sizeof buf, "%.*s%03d", 8, table, company);
  else std::snprintf(buf, sizeof buf, "%.*s", 8, table);
  return buf;
}

const char* action_name(int kind, int action) {
  switch (kind) {
    case DBK_ROW: return row_action_name(action);
    case DBK_TABLE: return table_action_name(action);
    case DBK_TRANS: return trans_action_name(action);
    case DBK_BIND: return "db.bind";
    case DBK_PERMISSION: return "db.permission";
    default: return action ? SqlStatementName(action) : "sql statement";
  }
}

// Logs, marks the process as failed and leaves by exception, so code behind a call is never
// reached.
[[noreturn]] void fatal_stop(const char* keyword, const std::string& text) {
  Log_mesg(LOG_HERE, keyword, 1, "%s", text.c_str());
  process_fatal_error("%s", text.c_str());
  throw cpu_jump{};
}

}  // namespace

// Only decides and changes nothing; db_error_handler carries the verdict out and may ask again
// with a substituted error.
db_verdict db_error_verdict(int32_t err, int kind, int action, uint32_t options, bool pending) {
  if (err == 0) return DBV_RETURN;
  if (in_retry_class(kind, action, pending)) {
    // A pending failure belongs to an earlier update, so the bypass option of the present action
    // does not hand it back to the program.
    if ((options & DBO_BYPASS) && !pending) return DBV_RETURN;
    switch (err) {
      case DBC_E_BUFUPD: return kind == DBK_TRANS || kind == DBK_SQL ? DBV_SUBSTITUTE : DBV_REPORT;
      case KDM_E_LOCKED:
      case KDM_E_TABLE_LOCKED:
      case KDM_E_MIRROR_LOCKED:
      case KDM_E_REF_LOCKED:
      case KDM_E_TRANS_ABORTED: return DBV_RETRY;
      case KDM_E_DUPLICATE:
        // The return option is tested before the report option, and with neither set the
        // transaction is retried. The two reference errors below have no retry branch: they are
        // returned on request and otherwise reported.
        return options & DBO_RETURN_DUPLICATE ? DBV_RETURN : options & DBO_REPORT_DUPLICATE ? DBV_REPORT : DBV_RETRY;
      case KDM_E_NOT_FOUND:
        return options & DBO_RETURN_NOT_FOUND ? DBV_RETURN : options & DBO_REPORT_NOT_FOUND ? DBV_REPORT : DBV_RETRY;
      case KDM_E_ROW_CHANGED:
        return options & DBO_RETURN_CHANGED ? DBV_RETURN : options & DBO_REPORT_CHANGED ? DBV_REPORT : DBV_RETRY;
      case KDM_E_REFERRED: return options & DBO_RETURN_REFERRED ? DBV_RETURN : DBV_REPORT;
      case KDM_E_NO_REFERENCE: return options & DBO_RETURN_NO_REFERENCE ? DBV_RETURN : DBV_REPORT;
      default: return DBV_REPORT;
    }
  }
  switch (err) {
    // Outside the retry class a lock conflict goes back to the program for every kind of call,
    // while the next group does so for row actions only.
    case KDM_E_LOCKED:
    case KDM_E_TABLE_LOCKED: return DBV_RETURN;
    case KDM_E_DUPLICATE:
    case KDM_E_END:
    case KDM_E_NOT_FOUND:
    case KDM_E_ROW_CHANGED: return kind == DBK_ROW ? DBV_RETURN : DBV_REPORT;
    case KDM_E_LOST: return DBV_LOST;
    case KDM_E_TRANS_ABORTED: return DBV_ROLLED_BACK;
    case DBC_E_BUFUPD: return DBV_SUBSTITUTE;
    default: return DBV_REPORT;
  }
}

[[noreturn]] void db_connection_lost() {
  const char* text = "Lost connection to database engine.";
  Log_mesg(LOG_HERE, "DB connection lost", 1, "%s", text);
  mr_send_message(proces_header ? proces_header->pid : 0, 4, "%s", text);
  stop_keep_display();
}

int db_error_handler(const char* table, int32_t company, int32_t err, int action, uint32_t options, int32_t bypass,
                     int kind) {
  process_record* p = proces_header;
  // Read up front, before the rollback further down. It is -1 when retry point 1 was not set and
  // is later held against db_max_retry.
  int32_t level = get_retry_level(1);
  // Returning 0 leaves kdm_errno as it was, so with the bypass on the caller still sees the error.
  if (err == 0 || bypass) return 0;
  int32_t id = db_transaction_id(p);
  char failed[16] = {};
  uint16_t failed_co = 0xFFFF;
  uint32_t buffered = id ? get_trans_info(id, failed, &failed_co, nullptr) : 0;
  // The client marks a failed buffered update with 520 once it has handed
  // the update's own number back. A write the program issued is sent at
  // once, so its failure is its own error, not an earlier pending one.
  bool own_write = kind == DBK_ROW && (action == 21 || action == 22 || action == 23 || action == 41 || action == 42);
  bool pending = buffered == DBC_E_BUFUPD && !own_write;
  std::string tname = table ? table : "";
  // From here on the messages name the table of the failed update, not the one the present action
  // was called for.
  if (pending) tname = failed, company = failed_co == 0xFFFF ? -1 : failed_co;
  // Does not return: it ends in cpu_jump or, for a lost connection, in the stop of the run time.
  // The specification is added only on request and when there is detail text.
  auto report = [&](int32_t e, const char* keyword, bool spec) {
    char buf[512];
    if (!tname.empty())
      std::snprintf(buf, sizeof buf, "Error %d (%s) on %s in %s", e, kdm_error_text(e),
                    table_text(tname.c_str(), company).c_str(), action_name(kind, action));
    else
      std::snprintf(buf, sizeof buf, "Error %d (%s) on %s", e, kdm_error_text(e), action_name(kind, action));
    std::string text = buf;
    if (spec && !kdm_detail_text().empty()) text += "\n\tSpecification: [" + kdm_detail_text() + "]";
    Log_mesg(LOG_HERE, keyword, 1, "%s", text.c_str());
    process_fatal_error("%s", text.c_str());
    if (e == KDM_E_LOST) db_connection_lost();
    throw cpu_jump{};
  };
  bool substituted = false;
  for (;;) {
    db_verdict v = db_error_verdict(err, kind, action, options, pending);
    bool retry_class = in_retry_class(kind, action, pending);
    if (v == DBV_SUBSTITUTE) {
      // Substitution happens at most once, and only if the transaction holds a real error number.
      // Otherwise the buffered-update error itself is reported, which also keeps the loop from
      // running on.
      if (substituted || buffered == 0 || buffered == DBC_E_BUFUPD) report(err, retry_class ? "DB error" : "Table io error", !retry_class);
      // The real error gets its own verdict in the next pass. A commit that fails with
      // DBC_E_BUFUPD while the transaction recorded KDM_E_LOCKED thus ends in a retry.
      err = static_cast<int32_t>(buffered);
      tname = failed;
      company = failed_co == 0xFFFF ? -1 : failed_co;
      substituted = true;
      if (!retry_class) report(err, "Table io error", true);
      continue;
    }
    if (v == DBV_RETURN) return 0;
    if (v == DBV_LOST) db_connection_lost();
    if (v == DBV_ROLLED_BACK) {
      char buf[128];
      std::snprintf(buf, sizeof buf, "Transaction rolled back, please try again. (%s)",
                    table_text(tname.c_str(), company).c_str());
      fatal_stop("Table io error", buf);
    }
    if (v == DBV_REPORT) report(err, retry_class ? "DB error" : "Table io error", !retry_class);
    break;  // retry
  }
  char buf[512];
  std::string tt = table_text(tname.c_str(), company);
  // A process in mode 2 works in the transaction of another one, its owner, and must not roll that
  // back. The error is left to its caller.
  if (p && db_of(p)->mode == 2) {
    if (dbg_flags & DBG_dbgkdmact)
      Log_mesg(LOG_HERE, "kdm_fun", 0, "slave: %d (Master: %d) Abort + Jump to RetryPoint supressed (e = %d)\n", p->pid,
               db_of(p)->owner, err);
    return 0;
  }
  // With no retry point there is nowhere to restart, so the process ends before this function
  // attempts a rollback.
  if (level == -1) {
    std::snprintf(buf, sizeof buf, "Error %d (%s) on %s (No retry point specified)", err, kdm_error_text(err), tt.c_str());
    fatal_stop("DB error", buf);
  }
  if (dbg_flags & DBG_dbgkdmact) Log_mesg(LOG_HERE, "kdm_fun", 0, "Abort + Jump to RetryPoint (e = %d)\n", err);
  // The rollback must come before the jump, or the restarted code would run on top of the
  // half-finished transaction.
  if (dbc_trans_action(3, id) < 0) {
    // One byte longer than the field and zeroed, so the copied session name is terminated even
    // when it fills the field.
    char session[sizeof p->session + 1] = {};
    std::memcpy(session, p->session, sizeof p->session);
    std::snprintf(buf, sizeof buf, "%s: Automatic rollback for retry.point failed (error %d %s)", session, kdm_errno,
                  kdm_error_text(kdm_errno));
    process_fatal_error("%s", buf);
    throw cpu_jump{};
  }
  // Tested after the rollback, so the work is undone even when no retries are left. With the
  // default of 10, level 11 stops here and the message speaks of 10 retries.
  if (level > db_max_retry) {
    std::snprintf(buf, sizeof buf, "Error %d (%s) on %s (Max retries (%d) exceeded)", err, kdm_error_text(err),
                  tt.c_str(), level - 1);
    fatal_stop("DB error", buf);
  }
  // The rollback may have overwritten kdm_errno; the restarted code should find the error that
  // caused the retry.
  kdm_errno = err;
  if (jump_retry_point(0, 1) == 0) throw cpu_jump{};
  std::snprintf(buf, sizeof buf, "Retry failed (during error %d (%s) on %s)", err, kdm_error_text(err), tt.c_str());
  fatal_stop("DB error", buf);
}
