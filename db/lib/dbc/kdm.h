// Tables of a transaction: a table descriptor (kdm_cursor) binds a
// program's host variables to a table's columns; per company it uses, the
// descriptor has a per-company cursor on a driver session (one per driver
// the table is kept on: the mirror chain, and the audit drivers' cursors
// apart). The cursors of one table and company share a state: the row
// buffer, the primary cursor that reads go to, the pending buffered actions
// and the row-state word.
//
// Ownership: the descriptor belongs to its transaction's list until
// kdm_close. A per-company cursor belongs to its table attachment (on a
// session); the attachment and its interned (table, company) key live until
// the session goes away. A cursor closed while its table still has pending
// actions stays on its attachment as a spare and is given back by the next
// open of that table and company in the transaction. One thread.
#pragma once

#include <cstdint>
#include <string>

#include "db/lib/dbc/kdm_actions.h"

// Company numbers: 0 to KDM_COMPNR_MAX; KDM_NO_COMPANY stands for none (as
// an argument: the descriptor's default company).
constexpr uint16_t KDM_COMPNR_MAX = 999;
constexpr uint16_t KDM_NO_COMPANY = 0xFFFF;

struct dd_table;
struct dd_column;
struct dbc_transaction;
struct dbc_session;
struct RDS;
struct kdm_ccursor;
struct kdm_ref_args;

// Host types of the host column descriptors.
enum : uint16_t {
  KDM_H_BYTE = 1,
  KDM_H_SHORT = 2,
  KDM_H_LONG = 3,
  KDM_H_FLOAT = 4,
  KDM_H_DOUBLE = 5,
  KDM_H_STRING = 6,
  KDM_H_MBSTRING = 14,
};

// One program variable bound to a column: the input of kdm_open. A null
// address ends the list early.
struct kdm_host_column {
  void* address;
  uint16_t length;  // bytes of one element
  uint16_t count;   // elements
  char name[18];    // "table.column"
  uint16_t type;    // KDM_H_*
};

// A bound column.
struct kdm_column {
  void* host;
  uint16_t length;  // for strings the smaller of host length and column size
  uint16_t offset;  // of the column in the row
  uint8_t col_type;
  uint8_t host_type;  // row types 7-10 and 12 count as long, 11 as byte
  uint8_t count;      // the smaller of the host's count and the column's depth
  uint8_t decimals;   // float and double: the domain's decimals and rounding mode
  uint8_t round_mode;
  uint16_t col_size;  // bytes of one element in the row
  uint16_t host_step; // bytes of one element in the host
};

struct kdm_cursor {
  kdm_cursor* next;          // the transaction's descriptors, newest first
  kdm_ccursor* cursors;      // per-company cursors
  dd_table* dd;
  dbc_transaction* trans;
  uint8_t* record;           // the whole row when no columns are bound
  kdm_column* columns;
  int ncolumns;
  kdm_column* company_column;
  uint16_t compnr;           // default company, 0xFFFF none
};

// The interned (table, company) pair.
struct kdm_table_key {
  kdm_table_key* next;
  const dd_table* dd;
  uint16_t compnr;
};

// Pending buffered actions of a table and company in a transaction, shared
// by the descriptors that use them.
struct kdm_pending {
  RDS* actions;   // buffered action rows
  RDS* refcnt;    // reference-count changes
  int refs;
};

// Row-state bits.
enum : uint32_t {
  KDM_RS_CURRENT = 1,
  KDM_RS_LOCKED = 2,
  KDM_RS_DLOCK = 4,
  KDM_RS_POSITION = 8,
};

struct kdm_state {
  kdm_column* columns;
  int ncolumns;
  uint8_t* row;             // row length + 2
  kdm_ccursor* primary;     // the cursor reads go to
  kdm_ccursor* audit;       // cursors on audit drivers
  uint16_t index;           // current index, 1 the primary key
  uint16_t logical;
  uint16_t physical;
  kdm_pending* pending;
  std::string extra;        // extra text of the last driver error
  uint8_t* old_row;         // the row as last read (before-image)
  int32_t dlock_id;
  uint32_t row_state;
  kdm_ccursor* head;   // the first cursor of the mirror chain
  kdm_cursor* owner;   // the descriptor whose list holds head; null for spares
};

struct kdm_attachment;

struct kdm_ccursor {
  kdm_ccursor* next_att;     // in its attachment's open (or spare) list
  kdm_ccursor* next_mirror;  // the cursors of the table and company on other drivers
  kdm_attachment* att;
  kdm_state* state;
  kdm_ccursor* next;         // next per-company cursor of the descriptor
  uint8_t valid;             // 255 while open, 0 once freed
};

enum : uint32_t { KDM_ATT_DELAYED = 2 };

struct kdm_attachment {
  kdm_attachment* next;      // the session's list
  kdm_ccursor* open;
  dbc_session* session;
  const kdm_table_key* key;
  kdm_ccursor* spare;
  uint32_t flags;
  void* dlock;
  bool used;                 // in the transaction's used list
  uint32_t ref_decisions;    // the reference code's driver-side answers (dbc_refint.cpp)
};

// The index-ordered reads (every read but one by primary key) are the query
// engine's, and the integrity, domain and permission checks the actions
// call can be replaced (dbc_qp_hooks and kdm_checks, dbc_hooks.h); without
// the query engine an index-ordered read fails with kdm_errno 215.

// The table of a per-company cursor.
inline const dd_table* kdm_cursor_table(const kdm_ccursor* c) { return c->att->key->dd; }

// 0 or -1 with kdm_errno.
int kdm_open(kdm_cursor** out, const char* table, int compnr, const kdm_host_column* columns, int count,
             int32_t trans_id);
void kdm_close(kdm_cursor* d);
int set_table_compnr(kdm_cursor* d, int compnr);
inline uint16_t cursor_compnr(const kdm_cursor* d) { return d ? d->compnr : KDM_NO_COMPANY; }
kdm_ccursor* get_company_cursor(kdm_cursor* d, uint16_t compnr);
int cursor_check(const kdm_ccursor* c);

// Host conversion between the bound variables (or the record area) and a row.
void kdm_gather(const kdm_cursor* d, uint8_t* row);
void kdm_scatter(const kdm_cursor* d, const uint8_t* row);
uint16_t row_get_compnr(const kdm_cursor* d, const uint8_t* row);
void row_put_compnr(const kdm_cursor* d, uint8_t* row, uint16_t compnr);

// Row actions: 0, or non-zero with kdm_errno. compnr 0xFFFF: the default.
int kdm_row_action(kdm_cursor* d, int action, uint32_t flags, uint16_t compnr);
// Table actions; *arg in and out.
int kdm_table_action(kdm_cursor* d, int action, uint32_t* arg, uint16_t compnr);
// Transaction actions: 0 or -1 with the first error in kdm_errno.
int dbc_trans_action(int action, int32_t trans_id);
// Sends the pending actions of every session of the transaction.
int flush_trans_updates(dbc_transaction* t);

// The delayed-lock copy (the row as it was read) of the row whose id stands
// in the record's hidden header, in the descriptor's default company, into
// the record: 0, or -1 with kdm_errno (519, 206, 517).
int get_old_row(kdm_cursor* d, uint8_t* record);

// The error-detail text of the last row or table action.
void kdm_detail_add(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void kdm_detail_clear();
const std::string& kdm_detail_text();

// Back to the state of a new run (tests): forgets the interned keys and the
// hook.
void kdm_tables_reset();
