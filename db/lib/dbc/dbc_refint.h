// Referential integrity on the client's side of the driver protocol: the
// references of a table to its parents (its from-references) and of its
// children to it (the dictionary's incoming references), checked before a
// buffered insert, delete or update and kept after it (reference counters
// in the parents, cascades, nullified and restricted children), and the
// clearing of a table whose references need it.
//
// Who does the work: before each action the client asks whether the driver
// of the table reads every table involved as well (and the table has no
// audit-driver cursors). Then the action carries 0x200000 (the driver
// checks and counts the parents), 0x100000 (the driver refuses a delete or
// key change while restricted children exist) or goes as kind 6 / 7 (the
// driver cascades), and the client does that part no more. Otherwise the
// client does it: parent checks and counters through row action 64 on the
// parent (buffered action 104, sent as key-refresh rows), child searches
// through the reference query that the query engine installs. Until that is
// installed, an action that needs a child search is refused before anything
// is sent (kdm_errno 215 and a log line).
//
// No lists are kept between actions: each is built from the loaded
// dictionary when needed. A reference whose referring table is not loaded
// is not seen (the dictionary links it once both are loaded). One thread;
// the excluded reference of a child cursor lives for one child action.
#pragma once

#include <cstdint>
#include <vector>

struct kdm_ccursor;
struct dd_table;
struct dd_column;
struct dd_reference;

// Per-action options of the reference code (the caller's option word, as
// the driver will see it, and whether the driver performs the cascade).
struct kdm_ref_args {
  uint32_t flags;
  bool driver_cascade;
  const uint8_t* old_row;  // delete and update: the row as it was read
};

enum : uint32_t {
  REF_OPT_AT_ONCE = 0x10,      // the reference check at once (see REF_OPT_NO_PARENT)
  REF_OPT_FLAG8 = 0x10000,     // also references with flag bit 8
  REF_OPT_NO_CHILD = 0x100000, // the driver handles the restricted children
  REF_OPT_NO_PARENT = 0x200000,// the driver handles the parents
  REF_OPT_ADD = 0x100,
  REF_OPT_SUB = 0x200,
  REF_OPT_UPD_COUNTER = 0x400,
  REF_OPT_DEL_COUNTER = 0x800,
};

// The child search of one reference as a query is the query engine's
// (dbc_qp_hooks.ref_query, dbc_hooks.h).

// The checks the row and table actions call (installed as the defaults of
// kdm_checks): 0, or -1 with kdm_errno; dbc_ref_table answers 1 when it
// emptied (or dropped) the table itself.
int dbc_ref_before(kdm_ccursor* c, int action, uint8_t* row, kdm_ref_args* args);
int dbc_ref_after(kdm_ccursor* c, int action, uint8_t* row, const kdm_ref_args* args);
int dbc_ref_table(kdm_ccursor* c, int action, uint32_t* option);

// db.ref.handle.mode: 1 when a child that cascades, nullifies or restricts
// for the action (21 delete, 23 update) has no index that leads with its
// referring column, 0 when every such child has one, -1 for another action
// or a child whose dictionary or column is missing.
int check_ref_handle_mode(const dd_table* t, int action);
// The number of the first key of t whose leaves begin with the given
// leaves (null-ended), or 0 when none does. The query engine's matcher
// uses the same rule for its search mode.
int dd_key_leading_with(const dd_table* t, dd_column* const* leaves);

// 1 when some leaf of the list is filled in the key buffer (the leaves one
// after the other), 0 when all are empty, -1 (215, logged) for an unknown
// type.
int dbc_chk_key_filled(dd_column* const* list, const uint8_t* key);
// Writes the empty value of each leaf; the end of what was written, or
// null (215, logged) for an unknown type.
uint8_t* nullify_key(dd_column* const* list, uint8_t* buf);

// Builds the reference message of an error (the number's text around the
// caller's), keeps it as the last reference error, adds it to the
// error-detail text and sets kdm_errno (107 is kept as 601). Always -1.
int ref_error(kdm_ccursor* c, int32_t err, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The message of the last ref_error, and its reset (before each row action
// of the database built-ins).
const char* ref_last_error();
void ref_clear_last_error();

// ---- shared with the restriction checks ----

struct dd_server;
// The driver that reads a table for a logical company (null when none;
// kdm_errno is left as it was).
const dd_server* ref_read_driver(const char* table, uint16_t company);

// One reference of a child list: the child's reference and the child's
// company (skip: never processed for this company).
struct ref_entry {
  const dd_reference* ref;
  uint16_t company;
  bool skip;
};
// The incoming references of a table in a physical company, one entry per
// child company (the referring table must be loaded).
void ref_child_list(const dd_table* t, uint16_t physical, std::vector<ref_entry>* out);
// Searches the entry's child table for a row referring to the parent row:
// 0 none, 1 found (605), -1 with kdm_errno (KDM_E_NO_TABLE counts as none).
int ref_child_search(kdm_ccursor* c, const ref_entry& e, const uint8_t* parent_row, uint32_t option);
