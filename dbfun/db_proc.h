// The database's block of a 4GL process (process_record::db): its session
// with the client, its table bindings, its open SQL queries and the error
// of its last database built-in.
//
// Ownership: the block is the database built-ins' alone. It is made on
// first use (db_of) as one freeable block of the process's pool, or at
// creation when the process takes over its parent's transaction
// (db_process_created); db_process_freed frees it in the second phase of
// the process's end. A process that never touched the database has none.
// What hangs from it (bindings, queries) is described in kdm_fun.h and
// sql_fun.h; the transaction itself is the client's.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_proc.h"

struct dbc_transaction;
struct pr_table_block;
struct sql_query;

struct db_proc_block {
  dbc_transaction* transaction;  // the transaction in use; null until the first need
  pr_table_block* tables;        // the table-binding blocks, newest first
  sql_query* sql_queries;        // open queries of the SQL built-ins, newest first
  uint32_t shares_parent;        // db.set.child.transaction: children use this transaction
  uint32_t mode;                 // 0 own, 1 the run time's global one, 2 the master's
  uint32_t owner;                // pid whose transaction is in use (the master's for mode 2)
  int32_t error;                 // kdm_errno after the last database built-in
};

// The block of p, made on first use: a process's own transaction (mode 0,
// owner its pid). Null only when the pool is exhausted (mal reports it).
// Cost: one test after the first call.
db_proc_block* db_of(process_record* p);
// The block of p, or null when it has none yet.
inline db_proc_block* db_find(const process_record* p) { return p ? p->db : nullptr; }
// The id of the transaction p uses, 0 when it has none yet.
int32_t db_transaction_id(const process_record* p);

// A process has been set up (mr_db_hooks.process_created): a child of a
// parent that shares its transaction with its children (db.set.child.
// transaction) uses the parent's master's, unless its object starts the
// run time's shared transaction (shared_transaction).
void db_process_created(process_record* p, process_record* parent, bool shared_transaction);
// Second phase of a process's end (mr_db_hooks.process_freed): the block
// goes.
void db_process_freed(process_record* p);
