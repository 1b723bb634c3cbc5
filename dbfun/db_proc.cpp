// The database's block of a 4GL process (db_proc.h).
#include "dbfun/db_proc.h"

#include "db/lib/dbc/dbc.h"
#include "general/lib/al_1/mal.h"

namespace {
db_proc_block* make_block(process_record* p) {
  auto* b = static_cast<db_proc_block*>(
      mal_alloc(int32_t(sizeof(db_proc_block)), MAL_GROUP | MAL_ZERO | MAL_FREEABLE, p->pool, nullptr));
  if (!b) return nullptr;
  b->owner = uint32_t(p->pid);
  p->db = b;
  return b;
}
}  // namespace

db_proc_block* db_of(process_record* p) {
  if (!p) return nullptr;
  return p->db ? p->db : make_block(p);
}

int32_t db_transaction_id(const process_record* p) {
  const db_proc_block* d = db_find(p);
  return d && d->transaction ? d->transaction->id : 0;
}

void db_process_created(process_record* p, process_record* parent, bool shared_transaction) {
  // The run time's shared transaction is started by the client on first
  // use; the child's own block waits for its first database built-in.
  const db_proc_block* from = db_find(parent);
  if (shared_transaction || !from || !from->shares_parent) return;
  db_proc_block* b = db_of(p);
  if (!b) return;
  b->shares_parent = 1;
  b->mode = 2;
  b->owner = from->owner;
}

void db_process_freed(process_record* p) {
  if (!p || !p->db) return;
  mal_free(p->db);
  p->db = nullptr;
}
