// The defaults of the database client's hooks and their installation
// (dbc_hooks.h).
#include "db/lib/dbc/dbc_hooks.h"

#include "db/lib/dbc/dbc_proto.h"
#include "db/lib/dbc/dbc_refint.h"
#include "db/lib/dbc/kdm_dlock.h"
#include "db/lib/dbc/kdm_int.h"
#include "db/lib/dbc/kdm_perm.h"
#include "general/lib/al_1/al_hook.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// Without a query engine: callers look at dbc_qp_there first, so these
// only answer a slot called regardless.
int no_ordered_read(kdm_ccursor*, uint8_t*, int, uint32_t) {
  kdm_errno = DBC_E_INTERNAL;
  return -1;
}
void no_state(kdm_state*) {}
int no_ref_query(kdm_ccursor*, const dd_reference*, dd_column* const*, const uint8_t*, const uint8_t*, int, uint32_t) {
  kdm_errno = DBC_E_INTERNAL;
  return -1;
}
bool no_view(const dbc_session*) { return false; }
void no_views_to_drop(dbc_session*) {}
void no_trace(int32_t) {}
// The slots are filled by position. state_gone and state_stop share a type, as do the two trace
// slots, so a swapped pair would still compile.
constexpr dbc_qp_hooks k_qp = {no_ordered_read, no_state,         no_state, no_ref_query,
                               no_view,         no_views_to_drop, no_trace, no_trace};

constexpr kdm_checks k_checks = {dbc_check_row_domains, dbc_check_action, dbc_check_table_action,
                                 dbc_ref_before,        dbc_ref_after,    dbc_ref_table};

constexpr dbc_table_hooks k_table = {kdm_session_busy, kdm_session_teardown, release_trans_dlocks};

}  // namespace

// Starts as a copy of the defaults, so a wrapper called before dbc_hooks_install finds a function
// in every slot.
dbc_hook_tables dbc_hook_live = {k_qp, k_checks, k_table};
dbc_qp_given dbc_qp_there = {};

void dbc_hooks_install(const dbc_hooks& h) {
  // The defaults are handed in on each call, so a slot set by an earlier installation and left
  // null now goes back to its default.
  al_hook_fill(&dbc_hook_live.qp, h.qp, k_qp);
  al_hook_fill(&dbc_hook_live.checks, h.checks, k_checks);
  al_hook_fill(&dbc_hook_live.table, h.table, k_table);
  // Read from the caller's table, because a live slot holds a function either way and cannot show
  // whether it was given.
  dbc_qp_there.ordered_read = h.qp && h.qp->ordered_read;
  dbc_qp_there.ref_query = h.qp && h.qp->ref_query;
  dbc_qp_there.sql_trace = h.qp && (h.qp->sql_trace_at_logon || h.qp->sql_trace_changed);
}
