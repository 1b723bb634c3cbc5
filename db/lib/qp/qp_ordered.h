// Reads of the table code that become queries: the index-ordered reads of
// a cursor (first, next, gt, ... on its current index) and the child
// searches of the reference code, both run through the call interface on
// the cursor's transaction and company.
//
// Ownership: the statements of a cursor's ordered reads (eight slots, one
// per statement shape) belong to its cursor state and are closed when the
// state goes (dbc_qp_hooks.state_gone). While a read or a search runs, the
// host-variable callbacks of the call interface are swapped for ours and
// the current row buffer is one global pointer; a guard puts both back on
// every way out, so that a search inside a row action of an outer search
// (a cascade several tables deep) finds its caller's state again. One
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc_hooks.h"

struct dd_table;
struct dd_column;
struct dd_reference;
struct kdm_ccursor;
struct kdm_state;
struct SqlId;

// The query engine's table of the database client (dbc_hooks_install): the
// ordered reads and the reference query, the views on a session and the
// query trace.
extern const dbc_qp_hooks qp_dbc_hooks;

// The statement of an ordered read (row action 1-20, 31-40 or 51-60) on
// index k of t, with `rows` rows per round trip: 0, or -1 with kdm_errno
// 215 (logged) for an unknown action or index.
int32_t ssts_statement(const dd_table* t, int k, int action, int32_t rows, std::string* out);
// The text of a child search in mode 1 (test), 2 (delete) or 3 (new key)
// over the referring columns (leaves, null-ended) of t.
std::string ref_query_text(const dd_table* t, dd_column* const* columns, int mode);

// The ordered read of kdm.h's hook; the reference query of dbc_refint.h's.
int ssts_select(kdm_ccursor* c, uint8_t* row, int action, uint32_t flags);
int ref_query(kdm_ccursor* child, const dd_reference* ref, dd_column* const* columns, const uint8_t* old_key,
              const uint8_t* new_key, int mode, uint32_t option);

// Rows per round trip of the ordered reads (ssts_set_rows, read once; 3
// when not above 0).
int32_t ssts_rows();

// The key values of first (low) and last (high) for the leaf columns, each
// into its place in the row: 0, or -1 with kdm_errno 215 (logged) for a
// type without bounds. Strings take the lowest or highest character of the
// sort order; multibyte strings the locale's lowest or highest multibyte
// character of database strings (in single-byte mode: as strings).
int32_t ssts_key_bounds(const std::vector<dd_column*>& columns, bool high, uint8_t* row);

// What the tests look at: the statements executed by ordered reads since
// the last reset, and a fresh start (the rows per round trip read again).
int32_t ssts_executions();
void qp_ordered_reset();

// A column value in row form bound as host variable `name`: bytes as long,
// shorts and longs from big-endian, floats and doubles (native in the row)
// as double, strings of the column's size in place. 0, -1 for a failed
// bind, -2 for a type that cannot be bound.
int32_t ssts_bind_value(SqlId* id, const char* name, const dd_column* c, const uint8_t* value);
