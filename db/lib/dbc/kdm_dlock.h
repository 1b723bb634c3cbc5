// Delayed locks: a table attachment keeps a copy of every row read without
// a lock in delayed mode (the "before copy"), numbered by an id that
// travels in the row's hidden header, so that a later update or delete can
// send the row as it was read. The copies live in blocks of 10 entries
// {u32 id, u32 key hash, the row}; a hash table over the primary key finds
// the copy of a row read again. Ids only grow: a release moves the start
// past every id given out, so an id is never reused in the attachment's
// life. The store belongs to its attachment; its blocks, a grown block
// array and the key index come from the heap of the attachment's
// transaction, made on the first copy and destroyed when the transaction's
// locks are released, which first drops every store's pointers into it.
// One thread.
#pragma once

#include <cstdint>

struct kdm_ccursor;
struct kdm_cursor;
struct kdm_attachment;
struct dbc_transaction;

// A link of the key index: an entry in its bucket, buckets in id order.
struct kdm_dlock_link {
  kdm_dlock_link* next;
  uint8_t* entry;
};

struct kdm_dlock_store {
  int32_t start = 0;      // ids of the store are start + 1 ... start + count
  int32_t count = 0;
  int32_t capacity = 8;   // block pointers
  uint16_t row_len = 0;
  uint16_t entry_size = 0;
  bool reset = false;
  kdm_dlock_link** buckets = nullptr;  // the key index; null until the first copy
  uint32_t nbuckets = 0;
  uint32_t nr_entries = 0;
  uint8_t** blocks = inline_blocks;
  uint8_t* inline_blocks[8] = {};
};

int32_t put_dlock(kdm_ccursor* c, const uint8_t* row);
// The entry of an id (its row follows the id and hash), or null with 206.
uint8_t* get_dlock(kdm_ccursor* c, int32_t id);
// Replaces an entry's row (the "after copy"): 0, or -1 with 215.
int update_dlock(kdm_ccursor* c, uint8_t* entry, const uint8_t* row);
int32_t put_or_update_dlock(kdm_ccursor* c, const uint8_t* row, int32_t id);
// The copy whose id stands in the row's hidden header.
int get_dlock_row(kdm_ccursor* c, const uint8_t* row, uint8_t** entry);
void set_dlock_start(kdm_attachment* a, int32_t id);
// The per-company cursor of the record's company (the company column, else
// the descriptor's default), or null with 519.
kdm_ccursor* dlock_cursor(kdm_cursor* d, const uint8_t* record);
void release_dlocks(kdm_attachment* a);
void release_trans_dlocks(dbc_transaction* t);
void free_dlock_store(kdm_attachment* a);
// The hash of a row: CRC-32 over its primary-key columns.
uint32_t dlock_key_hash(const kdm_ccursor* c, const uint8_t* row);
