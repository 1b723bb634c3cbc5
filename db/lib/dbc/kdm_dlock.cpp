// The store of delayed-lock copies.
#include "db/lib/dbc/kdm_dlock.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>
#include <cstring>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/kdm_int.h"
#include "db/lib/dbc/kdm_print.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/dbc/kdm_errors.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// Stores row copies under growing ids and finds them again by id or by primary key. put_dlock
// appends to blocks of fixed-size entries and links each entry into a hash index; get_dlock
// computes the place straight from the id, and update_dlock moves the link when the key changes.
// The store object lives with the attachment, but its blocks and index lie in the transaction's
// heap. So each store has to drop its pointers before release_trans_dlocks destroys that heap.
constexpr int k_per_block = 10;
// Bucket counts in ascending order, each about twice the one before; rebuild relies on that order.
constexpr uint32_t k_primes[] = {13,      23,      47,       97,       193,      383,       769,       1531,
                                 3067,    6143,    12289,    24571,    49157,    98299,     196613,    393209,
                                 786431,  1572869, 3145721,  6291449,  12582917, 25165813,  50331653,  100663291,
                                 201326611, 402653189, 805306357};

uint32_t crc_table[256];

uint32_t crc32(const uint8_t* p, size_t n) {
  // The table is filled on first use. Entry 1 serves as the mark because entry 0 stays 0 even in a
  // filled table.
  if (!crc_table[1]) {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      crc_table[i] = c;
    }
  }
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

int fail(int32_t err) {
  kdm_errno = err;
  return -1;
}

const dd_table* table_of(const kdm_ccursor* c) { return kdm_cursor_table(c); }

// An entry is the id at byte 0, the key hash at byte 4 and the row from byte 8; memcpy reads the
// numbers without asking for alignment.
int32_t entry_id(const uint8_t* e) {
  int32_t id;
  std::memcpy(&id, e, 4);
  return id;
}
uint32_t entry_hash(const uint8_t* e) {
  uint32_t h;
  std::memcpy(&h, e + 4, 4);
  return h;
}

// Has to compare the same columns that dlock_key_hash hashes, key 1 or else the whole real_len, or
// a row read again would miss its older copy.
bool same_key(const kdm_ccursor* c, const uint8_t* a, const uint8_t* b) {
  const dd_key* key = dd_find_key(table_of(c), 1);
  if (!key) return std::memcmp(a, b, table_of(c)->real_len) == 0;
  return dd_compare_keys(a, b, key) == 0;
}

// Memory for the store of a cursor's attachment, zero-filled, from its
// transaction's heap (made on first use); null when there is none.
void* heap_alloc(const kdm_ccursor* c, size_t size) {
  dbc_session* se = c->att->session;
  dbc_transaction* t = se ? se->trans : nullptr;
  // mal_alloc takes a signed 32-bit size, so anything larger is refused before the cast.
  if (!t || size > 0x7FFFFFFF) return nullptr;
  if (!t->dlock_heap && !(t->dlock_heap = mal_heap_create(0, 4096))) return nullptr;
  // The zero fill is relied on: new buckets start empty, and the new half of a grown block array
  // reads as null.
  return mal_alloc(int32_t(size), MAL_GROUP | MAL_ZERO, t->dlock_heap, nullptr);
}

void insert_in_bucket(kdm_dlock_link** bucket, kdm_dlock_link* l) {
  // Walks by the address of the link pointer, so the head of the bucket needs no special case.
  // Putting 5 between 3 and 8 gives 3, 5, 8.
  kdm_dlock_link** at = bucket;
  while (*at && entry_id((*at)->entry) < entry_id(l->entry)) at = &(*at)->next;
  l->next = *at;
  *at = l;
}

// nbuckets must not be 0 here; put_dlock makes the index before it asks for a bucket.
kdm_dlock_link** bucket_of(kdm_dlock_store* s, uint32_t hash) { return &s->buckets[hash % s->nbuckets]; }

// The index with the next prime of buckets; the links move over. A failed
// allocation keeps the old index, only slower.
void rebuild(const kdm_ccursor* c, kdm_dlock_store* s) {
  size_t next = 0;
  while (next < std::size(k_primes) && k_primes[next] <= s->nbuckets) next++;
  // At the largest prime the index stays as it is and the chains just grow longer.
  if (next == std::size(k_primes)) return;
  auto** fresh = static_cast<kdm_dlock_link**>(heap_alloc(c, sizeof(kdm_dlock_link*) * k_primes[next]));
  if (!fresh) return;
  kdm_dlock_link** old = s->buckets;
  uint32_t old_n = s->nbuckets;
  s->buckets = fresh;
  s->nbuckets = k_primes[next];
  for (uint32_t i = 0; i < old_n; i++)
    for (kdm_dlock_link* l = old[i]; l;) {
      // insert_in_bucket overwrites l->next, so the rest of the old chain is saved first. The hash
      // kept in the entry spares hashing the row again.
      kdm_dlock_link* n = l->next;
      insert_in_bucket(bucket_of(s, entry_hash(l->entry)), l);
      l = n;
    }
}

// Forgets the blocks and the index; their memory is the heap's.
void drop_blocks(kdm_dlock_store* s) {
  for (int i = 0; i < 8; i++) s->inline_blocks[i] = nullptr;
  // A grown array lies in the heap, so the pointer must return to the array inside the store.
  s->blocks = s->inline_blocks;
  s->capacity = 8;
  s->buckets = nullptr;
  s->nbuckets = 0;
  s->nr_entries = 0;
}

// The store comes from new, not from the transaction's heap, so start survives from one
// transaction to the next.
kdm_dlock_store* new_store(kdm_attachment* a) {
  auto* s = new (std::nothrow) kdm_dlock_store();
  if (!s) return nullptr;
  s->row_len = uint16_t(a->key->dd->int_len);
  // Rounds id, hash and row up to a multiple of 4: a row of 21 bytes needs 29 and gets 32.
  s->entry_size = uint16_t((s->row_len + 8 + 3) / 4 * 4);
  a->dlock = s;
  return s;
}

void trace_row(const kdm_ccursor* c, const uint8_t* row) {
  print_row(table_of(c), row, "   ");
}

}  // namespace

// Only key columns go into the hash, so a row whose other columns changed still finds its earlier
// copy. Without a primary key the whole row counts.
uint32_t dlock_key_hash(const kdm_ccursor* c, const uint8_t* row) {
  const dd_table* t = table_of(c);
  const dd_key* key = dd_find_key(t, 1);
  if (!key) return crc32(row, size_t(t->real_len));
  uint8_t buf[4096];
  uint8_t* end = dd_gather_columns(buf, row, key);
  return crc32(buf, size_t(end - buf));
}

// Returns the id of the copy, or -1 with 517 when memory runs out. A row whose key is already
// stored replaces that copy and keeps its id; otherwise the next slot is used. The slot is claimed
// only when count goes up near the end, so an earlier return leaves it for the next call.
int32_t put_dlock(kdm_ccursor* c, const uint8_t* row) {
  kdm_attachment* a = c->att;
  auto* s = static_cast<kdm_dlock_store*>(a->dlock);
  const dd_table* t = table_of(c);
  if (!s) {
    s = new_store(a);
    if (!s) {
      Log_mesg(LOG_HERE, "dlock", 0, "Allocating Dlock_hdr failed (%d)", 64);
      return fail(517);
    }
  } else if (s->reset) {
    drop_blocks(s);
    s->count = 0;
    // While reset is set, get_dlock treats the store as empty and release_dlocks passes it by;
    // from here on both see it again.
    s->reset = false;
  }
  int32_t index = s->count;
  // With 23 copies stored, the next goes to block 2, slot 3.
  int32_t block = index / k_per_block, slot = index % k_per_block;
  if (block >= 2 * s->capacity) {
    Log_mesg(LOG_HERE, "dlock", 0, "Illegal blocknr %d, nr_block %d.", block, s->capacity);
    return fail(517);
  }
  if (!s->buckets) {
    s->buckets = static_cast<kdm_dlock_link**>(heap_alloc(c, sizeof(kdm_dlock_link*) * k_primes[0]));
    if (!s->buckets) {
      Log_mesg(LOG_HERE, "dlock", 0, "Allocating Dlock index failed (%d)", int(k_primes[0]));
      return fail(517);
    }
    s->nbuckets = k_primes[0];
  }
  // Copy 81 has index 80 and block 8, which no longer fits 8 pointers, so the array doubles to 16.
  // count grows by one at a time, so one doubling is enough.
  if (block >= s->capacity) {
    auto** grown = static_cast<uint8_t**>(heap_alloc(c, sizeof(uint8_t*) * size_t(s->capacity) * 2));
    if (!grown) {
      Log_mesg(LOG_HERE, "dlock", 0, "Allocating Dlock array failed (%d)", s->capacity * 2);
      return fail(517);
    }
    std::memcpy(grown, s->blocks, sizeof(uint8_t*) * size_t(s->capacity));
    // The old array is not freed; it is either inside the store or goes with the heap.
    s->blocks = grown;
    s->capacity *= 2;
  }
  if (!s->blocks[block]) {
    s->blocks[block] = static_cast<uint8_t*>(heap_alloc(c, size_t(s->entry_size) * k_per_block));
    if (!s->blocks[block]) {
      Log_mesg(LOG_HERE, "dlock", 0, "Allocating Dlock block failed (%d)", s->entry_size * k_per_block);
      return fail(517);
    }
  }
  uint8_t* e = s->blocks[block] + size_t(slot) * s->entry_size;
  // With start 100 and 4 copies this is 105; it is dropped if the key turns up below.
  int32_t id = s->start + s->count + 1;
  uint32_t hash = dlock_key_hash(c, row);
  std::memcpy(e + 8, row, s->row_len);
  kdm_dlock_link** bucket = bucket_of(s, hash);
  for (kdm_dlock_link* l = *bucket; l; l = l->next)
    if (uint8_t* x = l->entry; entry_hash(x) == hash && same_key(c, x + 8, row)) {
      // The older entry takes the row as it was just read, and its position in the index stays
      // right because the key is the same.
      std::memcpy(x + 8, row, s->row_len);
      id = entry_id(x);
      if (dbc_debug & DBC_DBG_DLOCK) {
        std::fprintf(stderr, "Put dlock id %d (start %d) for %s%03d cursor %p\n", id, s->start, t->name,
                     c->state->logical, static_cast<void*>(c));
        trace_row(c, row);
      }
      return id;
    }
  // Allocated before the id and hash are written and count is raised, so a failure leaves no entry
  // without a link.
  auto* link = static_cast<kdm_dlock_link*>(heap_alloc(c, sizeof(kdm_dlock_link)));
  if (!link) {
    Log_mesg(LOG_HERE, "dlock", 0, "Allocating Dlock index failed (%d)", int(sizeof(kdm_dlock_link)));
    return fail(517);
  }
  std::memcpy(e, &id, 4);
  std::memcpy(e + 4, &hash, 4);
  link->entry = e;
  insert_in_bucket(bucket, link);
  s->count++;
  // Keeps fewer entries than buckets where it can: the 13th entry moves the index from 13 to 23
  // buckets. If rebuild gets no memory, the next new entry tries again.
  if (++s->nr_entries >= s->nbuckets) rebuild(c, s);
  if (dbc_debug & DBC_DBG_DLOCK) {
    std::fprintf(stderr, "Put dlock id %d (start %d) for %s%03d cursor %p\n", id, s->start, t->name,
                 c->state->logical, static_cast<void*>(c));
    trace_row(c, row);
  }
  return id;
}

// No search is needed, since ids follow the slots. With start 100, id 112 is the 12th copy: index
// 11, block 1, slot 1. Ids from before a release fall at or below start and are refused.
uint8_t* get_dlock(kdm_ccursor* c, int32_t id) {
  auto* s = static_cast<kdm_dlock_store*>(c->att->dlock);
  int32_t start = s ? s->start : 0, count = s && !s->reset ? s->count : 0;
  int32_t off = id - start;
  if (!s || off < 1 || off > count) {
    std::fprintf(stderr, "Illegal id %d (start %d) for dlock %p (max %d)\n", id, start, static_cast<void*>(s), count);
    kdm_errno = 206;
    return nullptr;
  }
  int32_t index = off - 1;
  uint8_t* block = s->blocks[index / k_per_block];
  if (!block) {
    std::fprintf(stderr, "Undefined block found (%d)\n", index / k_per_block);
    kdm_errno = 206;
    return nullptr;
  }
  uint8_t* e = block + size_t(index % k_per_block) * s->entry_size;
  if (entry_id(e) != id) {
    // A slot left unused: the row was read again into an older entry.
    std::fprintf(stderr, "Illegal id %d (start %d) for dlock %p (max %d)\n", id, start, static_cast<void*>(s), count);
    kdm_errno = 206;
    return nullptr;
  }
  if (dbc_debug & DBC_DBG_DLOCK) {
    std::fprintf(stderr, "Get dlock id %d (start %d) from %s%03d cursor %p\n", id, s->start, table_of(c)->name,
                 c->state->logical, static_cast<void*>(c));
    trace_row(c, e + 8);
  }
  return e;
}

int update_dlock(kdm_ccursor* c, uint8_t* e, const uint8_t* row) {
  auto* s = static_cast<kdm_dlock_store*>(c->att->dlock);
  // Read before the entry is overwritten, because the link still sits in the bucket of the old
  // hash.
  uint32_t old_hash = entry_hash(e);
  uint32_t hash = dlock_key_hash(c, row);
  std::memcpy(e + 8, row, s->row_len);
  std::memcpy(e + 4, &hash, 4);
  kdm_dlock_link** from = bucket_of(s, old_hash);
  kdm_dlock_link** to = bucket_of(s, hash);
  // In the same bucket the link can stay where it is: the order goes by id, and the id does not
  // change.
  if (from != to) {
    kdm_dlock_link** at = from;
    while (*at && (*at)->entry != e) at = &(*at)->next;
    if (!*at) {
      Log_mesg(LOG_HERE, "dlock", 0, "Failed to update dlock_row");
      return fail(215);
    }
    kdm_dlock_link* l = *at;
    *at = l->next;
    insert_in_bucket(to, l);
  }
  if (dbc_debug & DBC_DBG_DLOCK) {
    std::fprintf(stderr, "Dlock after copy on table %s%03d\n", table_of(c)->name, c->state->logical);
    trace_row(c, row);
  }
  return 0;
}

int32_t put_or_update_dlock(kdm_ccursor* c, const uint8_t* row, int32_t id) {
  // An id below 1 means there is no copy yet. Otherwise the id is kept, and a failure gives -1
  // with the error set by get_dlock or update_dlock.
  if (id < 1) return put_dlock(c, row);
  uint8_t* e = get_dlock(c, id);
  if (!e || update_dlock(c, e, row) != 0) return -1;
  return id;
}

int get_dlock_row(kdm_ccursor* c, const uint8_t* row, uint8_t** entry) {
  // The id stands right behind the real_len bytes of the row, big-endian. A negative one gives
  // 517, one the store does not hold gives 206 from get_dlock.
  int32_t id = int32_t(al_get_be32(row + table_of(c)->real_len));
  if (id < 0) {
    Log_mesg(LOG_HERE, "Delayed lock", 0, "get dlock_id failed (id = %d, cursor = %p)", id, static_cast<void*>(c));
    return fail(517);
  }
  *entry = get_dlock(c, id);
  if (!*entry) {
    Log_mesg(LOG_HERE, "Delayed lock", 0, "get dlock failed (id = %d, cursor = %p)", id, static_cast<void*>(c));
    return -1;
  }
  return 0;
}

void set_dlock_start(kdm_attachment* a, int32_t id) {
  auto* s = static_cast<kdm_dlock_store*>(a->dlock);
  if (!s && !(s = new_store(a))) return;
  // Makes the next copy get exactly this id: 501 sets start to 500. With copies present start must
  // not move, since their places are computed from it.
  if (s->reset || s->count == 0) s->start = id - 1;
}

void release_dlocks(kdm_attachment* a) {
  auto* s = static_cast<kdm_dlock_store*>(a->dlock);
  if (!s || s->reset) return;
  // With start 100 and 23 copies, start becomes 123 and the next id is 124. A second call does
  // nothing, because reset is already set.
  s->start += s->count;
  s->count = 0;
  s->reset = true;
  drop_blocks(s);
}

// Clears the lock state of the cursors in the transaction's sessions, empties the stores and only
// then destroys the heap. The cursors are cleared even if no copy was ever made and there is no
// heap.
void release_trans_dlocks(dbc_transaction* t) {
  for (dbc_session* se = t->sessions; se; se = se->next_trans) {
    bool broken = false;
    for (auto* a = static_cast<kdm_attachment*>(se->tables); a; a = a->next) {
      for (kdm_ccursor* c = a->open; c && !broken; c = c->next_att) {
        if (c->valid != 255) {
          std::fprintf(stderr, "Cursor check in server %p fails (cursor %p)\n", static_cast<void*>(se->server),
                       static_cast<void*>(c));
          broken = true;
          break;
        }
        c->state->dlock_id = 0;
        c->state->row_state &= ~uint32_t(KDM_RS_LOCKED | KDM_RS_DLOCK);
      }
      // A broken cursor ends the reset of the session's cursors, but every
      // store lets go of the heap that goes next.
      if (t->dlock_heap) release_dlocks(a);
    }
  }
  if (t->dlock_heap) mal_heap_destroy(t->dlock_heap);
  // Lets heap_alloc make a new heap at the next copy.
  t->dlock_heap = 0;
}

void free_dlock_store(kdm_attachment* a) {
  auto* s = static_cast<kdm_dlock_store*>(a->dlock);
  if (!s) return;
  // Blocks and index belong to the heap, so only the store object is deleted. A store made later
  // for this attachment starts again at id 1 unless set_dlock_start says otherwise.
  delete s;
  a->dlock = nullptr;
}

kdm_ccursor* dlock_cursor(kdm_cursor* d, const uint8_t* record) {
  uint16_t compnr = record ? row_get_compnr(d, record) : KDM_NO_COMPANY;
  // A number above KDM_COMPNR_MAX falls through to the next source, so get_company_cursor is only
  // called with one in range.
  if (compnr > KDM_COMPNR_MAX) compnr = d->compnr;
  if (compnr > KDM_COMPNR_MAX) {
    Log_mesg(LOG_HERE, "No Compnr", 0, "Unknown compnr for dlock on '%s'.", d->dd->name);
    kdm_errno = DBC_E_COMPNR;
    return nullptr;
  }
  return get_company_cursor(d, compnr);
}
