// The transaction of a 4GL process (its own, the run time's global one or
// its master's), the transaction built-ins and the end of a process's
// transaction and bindings.
#include <cstring>

#include "dbfun/db_proc.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/kdm.h"
#include "dbfun/kdm_fun.h"
#include "dbfun/sql_fun.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_handle.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"

namespace {

// Id of the transaction shared through db_main_transaction. Zero means that none has been started
// yet.
int32_t global_trans = 0;

bool kdmact() { return dbg_flags & DBG_dbgkdmact; }

// The length is bounded by the field because a name that fills it completely has no terminating
// zero.
std::string session_of(const process_record* p) {
  return std::string(p->session, strnlen(p->session, sizeof p->session));
}

}  // namespace

// Starts the shared transaction on first use, and starts a new one when get_transaction no longer
// knows the stored id. An id kept from an earlier call can therefore be out of date.
int32_t db_main_transaction() {
  if (!global_trans || !get_transaction(global_trans)) global_trans = dbc_start_transaction("tolvex(main)");
  return global_trans;
}

// Binds the process (null: the current one) to a transaction and answers 0, or -1 when it gets
// none. Mode 1 takes the shared transaction, mode 2 borrows the master's, and other modes start
// their own. A process that is already bound returns at once, so a later change of mode has no
// effect while the pointer is set.
int ensure_db_session(process_record* p) {
  p = p ? p : proces_header;
  if (!p) return -1;
  db_proc_block* d = db_of(p);
  if (d->transaction) return 0;
  process_record* master = d->mode == 2 ? find_process(static_cast<int32_t>(d->owner)) : nullptr;
  // The master is gone, so the process becomes its own owner and falls through to the last branch,
  // which starts a transaction of its own.
  if (d->mode == 2 && !master) {
    d->mode = 0;
    d->owner = static_cast<uint32_t>(p->pid);
  }
  int32_t id = 0;
  if (d->mode == 1) {
    id = db_main_transaction();
  } else if (d->mode == 2) {
    // The master is bound first. If it is a slave too, the recursion climbs further, and the whole
    // chain ends up with the same transaction pointer.
    if (ensure_db_session(master) != 0) return -1;
    if (kdmact()) Log_mesg(LOG_HERE, "kdm_fun", 0, "Child (pid = %d) uses session of parent (pid = %d\n", p->pid, master->pid);
    d->transaction = db_of(master)->transaction;
    return d->transaction ? 0 : -1;
  } else {
    std::string name = session_of(p);
    if (name.empty()) name = std::string(p->object, strnlen(p->object, sizeof p->object));
    id = dbc_start_transaction(name.c_str());
  }
  d->transaction = id > 0 ? get_transaction(id) : nullptr;
  return d->transaction ? 0 : -1;
}

// Runs a transaction action for the current process; 1 is commit and 3 is rollback. The error is
// returned and also kept in predefined variable 0 and in the process's db block.
int32_t db_trans_op(int action, int bonus) {
  process_record* p = proces_header;
  kdm_detail_clear();
  ensure_db_session(p);
  // A slave leaves the end of the transaction to its master, so it returns before dbc_trans_action
  // and before the error is stored.
  if (db_of(p)->mode == 2) {
    if (kdmact() && action != 2)
      Log_mesg(LOG_HERE, "kdm_fun", 0, action == 1 ? "Global Transaction (slave) commit suppressed\n"
                                                   : "Global Transaction (slave) abort suppressed\n");
    return kdm_errno;
  }
  // Forced retries: with db_test_retry 2, a commit at level 0 or 1 is rolled back and jumps to the
  // retry point, while at level 2 it goes on to the real commit.
  if (action == 1 && db_test_retry > 0 && db_test_state > 0) {
    int32_t level = get_retry_level(1);
    char buf[256];
    if (level == -1) {
      std::snprintf(buf, sizeof buf, "No retry point specified TEST_RETRY (%d)\n", db_test_retry);
      Log_mesg(LOG_HERE, "DB error", 1, "%s", buf);
      process_fatal_error("%s", buf);
      throw cpu_jump{};
    }
    if (level < db_test_retry) {
      if (kdmact()) Log_mesg(LOG_HERE, "kdm_fun", 0, "RetryPointCount %d test_retry %d\n", level, db_test_retry);
      if (bonus == 2) del_bonus_ticks();
      if (dbc_trans_action(3, db_transaction_id(p)) < 0) {
        std::snprintf(buf, sizeof buf, "%s: Automatic rollback for retry.point failed (error %d %s)",
                      session_of(p).c_str(), kdm_errno, kdm_error_text(kdm_errno));
        process_fatal_error("%s", buf);
        throw cpu_jump{};
      }
      if (jump_retry_point(0, 1) == 0) throw cpu_jump{};
      std::snprintf(buf, sizeof buf, "Retry failed during TEST_RETRY (%d)", level);
      Log_mesg(LOG_HERE, "DB error", 1, "%s", buf);
      process_fatal_error("%s", buf);
      throw cpu_jump{};
    }
    reset_retry_level(1);
    // The value -1 keeps the block above from running again until a commit succeeds, which sets
    // the state back to 0.
    db_test_state = -1;
  }
  // Cleared first because success is judged by kdm_errno below and not by the result of the call.
  kdm_errno = 0;
  dbc_trans_action(action, db_transaction_id(p));
  if (kdmact())
    Log_mesg(LOG_HERE, "kdm_fun", 0, "%s stree %d err %d\n", trans_action_name(action), db_transaction_id(p), kdm_errno);
  // kdm_errno is read again after this call, so the value it leaves there is the one stored and
  // returned.
  if (kdm_errno) db_call_error(nullptr, -1, kdm_errno, action, 0, DBK_TRANS);
  if (kdm_errno == 0 && action == 1) {
    if (get_retry_level(1) >= 0) reset_retry_level(1);
    if (db_test_state == -1) db_test_state = 0;
    // Open retry queries go on from their current row after a later jump.
    sql_commit_retry_points();
  }
  int32_t err = kdm_errno;
  put_predef_lval(0, err);
  db_of(p)->error = err;
  if (bonus == 2) del_bonus_ticks();
  return err;
}

// Action 5 only asks for the state, and error 203 is the answer for an active transaction. A slave
// answers false even while its master's transaction is active.
bool db_transaction_is_on() {
  process_record* p = proces_header;
  ensure_db_session(p);
  if (db_of(p)->mode == 2) return false;
  kdm_errno = 0;
  dbc_trans_action(5, db_transaction_id(p));
  return kdm_errno == 203;
}

void end_transactions(process_record* p) {
  if (!proces_header) proces_header = p;
  p = p ? p : proces_header;
  if (!p) return;
  if (!db_find(p) || !db_find(p)->tables) return;
  ensure_db_session(p);
  if (db_of(p)->mode != 2) {
    std::string session = session_of(p);
    kdm_errno = 0;
    int32_t id = db_transaction_id(p);
    // A nonzero answer means there may be work to end: 203 is rolled back with a message, 213 is
    // committed, and any other error is only logged.
    if (dbc_trans_action(5, id) != 0) {
      int action = 0;
      if (kdm_errno == 203) {
        action = 3;
        mr_send_message(p->pid, 3, "%s: A not terminated transaction is aborted", session.c_str());
      } else if (kdm_errno == 213) {
        action = 1;
      } else {
        Log_mesg(LOG_HERE, session.c_str(), 1, "error %d for TRANS_NOT_ACTIVE", kdm_errno);
      }
      if (action) {
        kdm_errno = 0;
        if (dbc_trans_action(action, id) < 0)
          mr_send_message(p->pid, 3, "%s: Automatic %s failed (error %d)", session.c_str(), trans_action_name(action),
                          kdm_errno);
        if (kdmact())
          Log_mesg(LOG_HERE, "kdm_fun", 0, "System %s on stree %d err %d\n", trans_action_name(action), id, kdm_errno);
      }
    }
  } else if (kdmact()) {
    Log_mesg(LOG_HERE, "kdm_fun", 0, " slave process %d (Master %u) Automatic rollback suppressed\n", p->pid, db_of(p)->owner);
  }
  for (auto* b = db_of(p)->tables; b; b = b->next)
    for (pr_table& e : b->entries)
      if (e.table && !e.parked) {
        // The handle is registered under the entry's address, so it is released before the entry
        // is freed.
        if (int32_t h = handle_register_p(p, 2, &e)) handle_release_p(p, 2, h);
        free_pr_table(p, &e);
      } else if (e.parked && e.cursor) {
        kdm_close(e.cursor);
        e.cursor = nullptr;
      }
  // With the list gone, a second call for the same process returns at the check on tables above.
  db_of(p)->tables = nullptr;
}
