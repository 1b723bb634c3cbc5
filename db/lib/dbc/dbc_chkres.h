// Restriction checks: whether a row may be deleted or have its key changed
// while rows of other tables refer to it, answered without changing
// anything. When every child table is read by the table's own driver the
// driver judges (the check codes 3-8 of a by-key request); otherwise the
// counters are asked of the driver and the restricted children are
// searched with the reference query (until the query engine installs it,
// such a search fails with 215 and a log line).
//
// A cache of the last 10 (table, physical company) pairs, most recently
// used first, keeps what the child lists said; it lives for the run.
#pragma once

#include <cstdint>
#include <memory>

struct kdm_cursor;
struct kdm_ccursor;
struct compnr_entry;
struct dd_server;

struct chkres_state {
  bool same_driver = false;
  bool restricted = false;
  bool counted = false;
  bool all_refs = false;  // mode 1: every child reference is searched
  int action = 0;         // 1 delete, 2 update
  const compnr_entry* mapping = nullptr;
  int16_t physical = 0;
  int16_t logical = 0;
  kdm_cursor* table = nullptr;
  kdm_ccursor* cursor = nullptr;
  const dd_server* driver = nullptr;
};

// A zero-filled state (never null here: the allocation throws).
std::unique_ptr<chkres_state> chkres_new();
// action 1 delete or 2 update, company -1 the descriptor's, mode 1 all
// references or 2 the restricting ones: 0, -1 with kdm_errno, or 102 for
// bad arguments (the state is then not to be checked).
int chkres_start(chkres_state* st, kdm_cursor* table, int action, int company, int mode);
// The record's row: 1 restricted (text: the table's restriction text for
// the action), 0 free (text empty), -1 with kdm_errno (text empty).
int chkres_check(chkres_state* st, uint8_t* record, const char** text);
// The client's own use: start in mode 2 and check.
int check_restricted(kdm_cursor* table, int action, int company, uint8_t* record, const char** text);

// Cache statistics and reset (tests).
int chkres_cache_misses();
void chkres_cache_reset();
