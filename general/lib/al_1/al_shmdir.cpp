// Look-ups in the directory of shared things and the object-version list.
#include "general/lib/al_1/al_shmdir.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_user.h"

static const char KW[] = "shared memory";

static const shm_dir* g_dir;
static const shm_obj_host* g_objs;
static bool g_damage_logged;
// Set when the index was adopted from the segment's slot: every look-up
// then follows the slot, so that an index a later run time made (or grew a
// new root for) is seen by run times started before it.
static bool g_from_slot;

// Reports a damaged index once; the look-up then finds nothing.
static void damaged(const char* what) {
  if (g_damage_logged) return;
  g_damage_logged = true;
  Log_mesg(LOG_HERE, KW, 0, "Damaged shared-memory index (%s); entries beyond it are not used", what);
}

template <class T>
static const T* checked(const T* p, const char* what) {
  if (!p) return nullptr;
  if (shm_contains(p, sizeof(T))) return p;
  damaged(what);
  return nullptr;
}

static bool text_ok(const char* p, const char* what) {
  if (shm_text_ok(p, 4096)) return true;
  damaged(what);
  return false;
}

// Longest chain a walk follows: a cycle in a damaged segment must end.
static size_t walk_limit(size_t node_size) {
  const shm_header* h = shm_header_ptr();
  return h ? h->size / node_size + 1 : 0;
}

bool shm_dir_tools_key(const char* key) {
  return key[0] && key[1] == 't' && (key[0] == 't' || key[2] == 't');
}

// FNV-1a over the bytes from a start that the multiplier seeds, then a
// multiply-xorshift finish so that every byte reaches the low bits that
// the reduction mod n keeps. Letters are lowercased as ASCII, whatever the
// process's locale, so that every run time puts a name in one bucket.
constexpr uint64_t k_fnv_offset = 0xcbf29ce484222325ULL;
constexpr uint64_t k_fnv_prime = 0x100000001b3ULL;

static uint64_t hash_start(uint32_t m) { return k_fnv_offset ^ (uint64_t(m) * 0x9e3779b97f4a7c15ULL); }

static uint64_t hash_text(uint64_t h, const char* s, bool lower) {
  for (; *s; ++s) {
    unsigned char u = static_cast<unsigned char>(*s);
    if (lower && u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u - 'A' + 'a');
    h = (h ^ u) * k_fnv_prime;
  }
  return h;
}

static uint32_t hash_reduce(uint64_t h, uint32_t n) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<uint32_t>(h % n);
}

uint32_t shm_dir_hash_name(const char* name, uint32_t n, uint32_t m) {
  return hash_reduce(hash_text(hash_start(m), name, true), n);
}

uint32_t shm_dir_hash_key(const char* pacc, const char* key, uint32_t n, uint32_t m) {
  const char* s = shm_dir_tools_key(key) ? key : pacc;
  // A NUL between the two texts, which neither holds: ("ab", "c") and
  // ("a", "bc") are different inputs.
  uint64_t h = hash_text(hash_start(m), s, false) * k_fnv_prime;
  return hash_reduce(hash_text(h, key, false), n);
}

void shm_dir_attach(void* const* slot) {
  g_damage_logged = false;
  g_from_slot = false;
  g_dir = slot && *slot ? checked(static_cast<const shm_dir*>(*slot), "directory root") : nullptr;
}

void shm_objlist_attach(const shm_obj_host* head) {
  g_damage_logged = false;
  g_from_slot = false;
  g_objs = head;
}

static void* slot_root() {
  shm_header* h = shm_header_ptr();
  return h ? __atomic_load_n(&h->slots[SHM_SLOT_OBJECTS], __ATOMIC_ACQUIRE) : nullptr;
}

// The index the slot holds now (adopted indexes only).
static void follow_slot() {
  if (!g_from_slot) return;
  void* root = slot_root();
  if (shm_type() == 2) {
    if (root != g_dir) g_dir = root ? checked(static_cast<const shm_dir*>(root), "directory root") : nullptr;
  } else {
    g_objs = static_cast<const shm_obj_host*>(root);
  }
}

bool shm_adopt_index() {
  shm_header* h = shm_header_ptr();
  if (!h) return false;
  void* root = slot_root();
  if (shm_type() == 2) {
    shm_dir_attach(&root);
    g_objs = nullptr;
  } else {
    g_dir = nullptr;
    shm_objlist_attach(static_cast<const shm_obj_host*>(root));
  }
  g_from_slot = true;
  return true;
}

// The bucket array of the directory, checked; null when unusable.
static shm_dir_entry* const* buckets(shm_dir_entry** arr) {
  if (!g_dir || g_dir->nbuckets == 0) return nullptr;
  if (!shm_contains(arr, static_cast<size_t>(g_dir->nbuckets) * sizeof(shm_dir_entry*))) {
    damaged("bucket array");
    return nullptr;
  }
  return arr;
}

static const shm_dir_entry* load_entry(shm_dir_entry* const* link) {
  return checked(__atomic_load_n(const_cast<shm_dir_entry**>(link), __ATOMIC_ACQUIRE), "entry");
}

void* shm_dir_find_path(const char* name) {
  if (!name || strlen(name) > SHM_DIR_NAME_MAX) return nullptr;
  follow_slot();
  if (!g_dir || !checked(g_dir, "directory root")) return nullptr;
  shm_dir_entry* const* b = buckets(g_dir->by_name);
  if (!b) return nullptr;
  size_t limit = walk_limit(sizeof(shm_dir_entry));
  const shm_dir_entry* e = load_entry(&b[shm_dir_hash_name(name, g_dir->nbuckets, g_dir->mult)]);
  for (; e && limit-- > 0; e = load_entry(&e->next)) {
    if (!text_ok(e->name, "entry name")) return nullptr;
    if (strcmp(e->name, name) == 0) return e->value;
  }
  return nullptr;
}

void* shm_dir_find_zre(const char* name) {
  char path[SHM_DIR_NAME_MAX + 2];
  int n = snprintf(path, sizeof path, "%s/%s", zre_dir(), name ? name : "");
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return nullptr;
  return shm_dir_find_path(path);
}

void* shm_dir_find_in(const char* pacc, const char* key) {
  if (!key || !pacc) return nullptr;
  follow_slot();
  if (!g_dir || !checked(g_dir, "directory root")) return nullptr;
  shm_dir_entry* const* b = buckets(g_dir->by_key);
  if (!b) return nullptr;
  bool tools = shm_dir_tools_key(key);
  size_t limit = walk_limit(sizeof(shm_dir_entry));
  const shm_dir_entry* e = load_entry(&b[shm_dir_hash_key(pacc, key, g_dir->nbuckets, g_dir->mult)]);
  for (; e && limit-- > 0; e = load_entry(&e->next)) {
    if (!text_ok(e->key, "entry key")) return nullptr;
    if (strcmp(e->key, key) != 0) continue;
    if (tools || strncmp(e->pacc, pacc, sizeof e->pacc) == 0) return e->value;
  }
  return nullptr;
}

void* shm_dir_find(const char* key) { return shm_dir_find_in(user_pacc(), key); }

// Where a file number belongs among a node's blocks. A node's blocks stand
// in ascending order of their highest file numbers, so the one wanted is the
// first whose bound is at or above the number; a walk from the first block
// costs a step for every 256 files before it. This process keeps a hint: the
// node's blocks, in order, with the bound each had when it was seen. The
// links stay the truth: the block the hint gives is taken only when its own
// links show it in the list and its bound and its predecessor's place the
// number there; otherwise the walk goes on along the links from it, and a
// long walk, or a block the links disown, makes the hint again. Blocks are
// never freed while the segment's contents last, so a block the hint keeps
// is one of the node's until the segment's generation changes (its reset or
// a new segment), which makes the hint again too. A hint that races a
// writer at worst gives a block where the file is not, as a walk that races
// one can: the file is then read from its disk.
struct block_hint {
  const shm_obj_host* node = nullptr;
  uint64_t generation = 0;
  std::vector<const shm_obj_block*> blocks;
  std::vector<uint64_t> bounds;
};
static block_hint g_hint;
constexpr int k_hint_walk = 16;

static uint64_t segment_generation() {
  const shm_header* h = shm_header_ptr();
  return h ? __atomic_load_n(&h->generation, __ATOMIC_ACQUIRE) : 0;
}

static const shm_obj_block* next_block(const shm_obj_block* b) {
  return checked(__atomic_load_n(&b->next, __ATOMIC_ACQUIRE), "block");
}

static bool hint_build(const shm_obj_host* node) {
  g_hint.node = nullptr;
  g_hint.blocks.clear();
  g_hint.bounds.clear();
  size_t limit = walk_limit(sizeof(shm_obj_block));
  for (const shm_obj_block* b = checked(__atomic_load_n(&node->first, __ATOMIC_ACQUIRE), "block"); b;
       b = next_block(b)) {
    if (limit-- == 0) return false;
    g_hint.blocks.push_back(b);
    g_hint.bounds.push_back(__atomic_load_n(&b->highest, __ATOMIC_ACQUIRE));
  }
  g_hint.node = node;
  g_hint.generation = segment_generation();
  return true;
}

// b is linked where it claims to be: its predecessor (or the node) points
// at it. A hint that fails this is only stale: nothing is reported.
static bool linked_in(const shm_obj_host* node, const shm_obj_block* b) {
  const shm_obj_block* prev = __atomic_load_n(&b->prev, __ATOMIC_ACQUIRE);
  if (prev && !shm_contains(prev, sizeof *prev)) return false;
  return prev ? __atomic_load_n(&prev->next, __ATOMIC_ACQUIRE) == b : __atomic_load_n(&node->first, __ATOMIC_ACQUIRE) == b;
}

// The first of the node's blocks whose bound is at or above ino, or null
// when none is (then *last, when given, is the last block, null for none).
static const shm_obj_block* locate_block(const shm_obj_host* node, uint64_t ino, const shm_obj_block** last) {
  if (last) *last = nullptr;
  for (int pass = 0; pass < 2; pass++) {
    if (g_hint.node != node || g_hint.blocks.empty() || g_hint.generation != segment_generation()) {
      if (!hint_build(node)) return nullptr;
      if (g_hint.blocks.empty()) return nullptr;
    }
    size_t i = size_t(std::lower_bound(g_hint.bounds.begin(), g_hint.bounds.end(), ino) - g_hint.bounds.begin());
    const shm_obj_block* b = g_hint.blocks[std::min(i, g_hint.blocks.size() - 1)];
    if (!linked_in(node, b)) {
      g_hint.node = nullptr;
      continue;
    }
    int steps = 0;
    // Back while the block before also reaches ino, on while this one does not.
    for (const shm_obj_block* p; steps < k_hint_walk &&
                                 (p = checked(__atomic_load_n(&b->prev, __ATOMIC_ACQUIRE), "block")) &&
                                 __atomic_load_n(&p->highest, __ATOMIC_ACQUIRE) >= ino;
         steps++)
      b = p;
    for (const shm_obj_block* n; steps < k_hint_walk && __atomic_load_n(&b->highest, __ATOMIC_ACQUIRE) < ino &&
                                 (n = next_block(b));
         steps++)
      b = n;
    if (steps >= k_hint_walk) {
      g_hint.node = nullptr;
      continue;
    }
    if (__atomic_load_n(&b->highest, __ATOMIC_ACQUIRE) >= ino) return b;
    if (last) *last = b;  // above every block: b has no successor
    return nullptr;
  }
  return nullptr;
}

// One search of ino in the node's blocks: true with *value (null: not
// there) when it did not overlap a move of the block's entries, false when
// it did (the block's sequence word was odd, or changed meanwhile).
static bool search_node(const shm_obj_host* node, uint64_t ino, int64_t mtime, const char* base, void** value) {
  *value = nullptr;
  const shm_obj_block* blk = locate_block(node, ino, nullptr);
  if (!blk) return true;
  // The block's bound is read again behind its sequence word: a split that
  // cut the block after the walk chose it is seen here.
  uint32_t seq = __atomic_load_n(&blk->seq, __ATOMIC_ACQUIRE);
  if ((seq & 1) || __atomic_load_n(&blk->highest, __ATOMIC_ACQUIRE) < ino) return false;
  uint32_t count = __atomic_load_n(&blk->count, __ATOMIC_ACQUIRE);
  if (count > SHM_OBJ_BLOCK_ENTRIES) {
    damaged("block count");
    return true;
  }
  shm_obj_entry hit;
  bool have = false;
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint64_t f = blk->entries[mid].fileno;
    if (f == ino) {
      memcpy(&hit, &blk->entries[mid], sizeof hit);
      have = true;
      break;
    }
    if (f < ino) lo = mid + 1;
    else hi = mid;
  }
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  if (__atomic_load_n(&blk->seq, __ATOMIC_RELAXED) != seq) return false;
  if (!have || hit.fileno != ino || hit.mtime != mtime) return true;
  if (!memchr(hit.name, '\0', sizeof hit.name) || strncmp(hit.name, base, sizeof hit.name) != 0) return true;
  *value = hit.value;
  return true;
}

// The value of the entry of ino in the node's blocks, or null. A search
// that overlapped a move is repeated, giving the writer the processor; a
// writer kept off the processor for longer is waited for on the mutex it
// holds while it moves entries (a block that a writer which died left in
// the middle of a move is not searched: the file is read from disk).
static void* find_in_node(const shm_obj_host* node, uint64_t ino, int64_t mtime, const char* base) {
  void* value = nullptr;
  for (int attempt = 0; attempt < 100; attempt++) {
    if (search_node(node, ino, mtime, base, &value)) return value;
    sched_yield();
  }
  shm_lock();
  bool clean = search_node(node, ino, mtime, base, &value);
  shm_unlock();
  return clean ? value : nullptr;
}

void* shm_find_object(const char* path, const struct stat* st) {
  if (!path || !st) return nullptr;
  follow_slot();
  if (!g_objs) return nullptr;
  char host[32] = "";
  if (const char* bang = strchr(path, '!')) {
    size_t n = static_cast<size_t>(bang - path);
    if (n > sizeof host - 1) n = sizeof host - 1;
    memcpy(host, path, n);
    host[n] = '\0';
  }
  uint64_t dev = static_cast<uint64_t>(st->st_dev);
  uint64_t ino = static_cast<uint64_t>(st->st_ino);
  size_t limit = walk_limit(sizeof(shm_obj_host));
  const shm_obj_host* node = checked(g_objs, "host node");
  for (; node && limit-- > 0; node = checked(__atomic_load_n(&node->next, __ATOMIC_ACQUIRE), "host node"))
    if (strncmp(node->host, host, sizeof node->host) == 0 && node->dev >= dev) break;
  if (!node || node->dev != dev) return nullptr;
  return find_in_node(node, ino, static_cast<int64_t>(st->st_mtime), al_basename(path));
}

// ---- adding at run time ----
//
// Run times add what they loaded from disk, so that later run times take
// it from here. Writers hold the segment's mutex while they link, and
// every change is complete before the pointer that makes it visible is
// stored (release), so readers, which take no lock, see the old index or
// the new one. A block that changes in the middle is copied and the copy
// linked in its place: readers inside the old block finish there. Memory
// comes from the segment's allocator, which takes the mutex itself, so it
// is taken before the mutex; pieces left over stay for the next addition.

static const uint32_t k_dir_buckets = 509;
static const uint32_t k_dir_mult = 31;

static shm_header* linked_header() {
  shm_header* h = shm_header_ptr();
  return h && shm_linked() > 0 ? h : nullptr;
}

// Whether the name is in the directory: by name (and package, for other
// entries than files).
static bool dir_has(const char* pacc, const char* name, int32_t type) {
  if (type == SHM_DIR_TYPE_FILE) return shm_dir_find_path(name) != nullptr;
  if (!g_dir || g_dir->nbuckets == 0) return false;
  shm_dir_entry* const* b = buckets(g_dir->by_name);
  size_t limit = walk_limit(sizeof(shm_dir_entry));
  const shm_dir_entry* e = b ? load_entry(&b[shm_dir_hash_name(name, g_dir->nbuckets, g_dir->mult)]) : nullptr;
  for (; e && limit-- > 0; e = load_entry(&e->next)) {
    if (!text_ok(e->name, "entry name")) return false;
    if (strcmp(e->name, name) == 0 && strncmp(e->pacc, pacc, sizeof e->pacc) == 0) return true;
  }
  return false;
}

static char* seg_text(const char* s) {
  size_t n = strlen(s) + 1;
  auto* p = static_cast<char*>(shm_brk(n));
  if (p) memcpy(p, s, n);
  return p;
}

// Copies the chains of `from` into the buckets of `to`, out of `room`;
// false when they hold more entries than the room left or are damaged.
// Entries of one key (or name) share their old chain, and each chain is
// put back from its end, so they keep their order: the one added last is
// found first, as before.
static bool rehash_chains(const shm_dir* from, shm_dir* to, bool by_key, shm_dir_entry** room, size_t* left) {
  shm_dir_entry** in = by_key ? from->by_key : from->by_name;
  shm_dir_entry** out = by_key ? to->by_key : to->by_name;
  size_t limit = walk_limit(sizeof(shm_dir_entry));
  std::vector<const shm_dir_entry*> chain;
  for (uint32_t i = 0; i < from->nbuckets; i++) {
    chain.clear();
    for (const shm_dir_entry* e = load_entry(&in[i]); e; e = load_entry(&e->next)) {
      if (chain.size() >= *left || limit-- == 0) return false;
      if (!text_ok(e->name, "entry name") || !text_ok(e->key, "entry key")) return false;
      chain.push_back(e);
    }
    for (size_t k = chain.size(); k-- > 0;) {
      shm_dir_entry* c = (*room)++;
      --*left;
      *c = *chain[k];
      uint32_t at = by_key ? shm_dir_hash_key(c->pacc, c->key, to->nbuckets, to->mult)
                           : shm_dir_hash_name(c->name, to->nbuckets, to->mult);
      c->next = out[at];
      out[at] = c;
    }
  }
  return true;
}

// A directory of four times the buckets with copies of every entry, for
// the slot's directory once its chains grow long. Memory is taken before
// the mutex (the segment's allocator takes it itself), for the count seen
// then and some more; under the mutex the copy is made only when the slot
// still holds that directory and the entries fit, and published with a
// release store once complete. Readers in the old directory finish there:
// its entries are never changed. Otherwise (another run time grew it, or
// added more meanwhile) the memory stays unused, and the next addition
// tries again.
static void grow_dir(shm_header* h) {
  const shm_dir* old = g_dir;
  if (!old || old->nbuckets == 0 || old->nbuckets > UINT32_MAX / 8) return;
  uint32_t n = old->nbuckets * 4 + 1;
  // Twins of the by-key chains: at most one an entry.
  size_t want = size_t(old->count) * 2 + 64;
  auto* d = static_cast<shm_dir*>(shm_brk(sizeof(shm_dir)));
  auto* by_name = static_cast<shm_dir_entry**>(shm_brk(sizeof(shm_dir_entry*) * n));
  auto* by_key = static_cast<shm_dir_entry**>(shm_brk(sizeof(shm_dir_entry*) * n));
  auto* room = static_cast<shm_dir_entry*>(shm_brk(sizeof(shm_dir_entry) * want));
  if (!d || !by_name || !by_key || !room) return;
  shm_lock();
  if (__atomic_load_n(&h->slots[SHM_SLOT_OBJECTS], __ATOMIC_ACQUIRE) == old && buckets(old->by_name) &&
      buckets(old->by_key)) {
    d->nbuckets = n;
    d->mult = old->mult;
    d->by_name = by_name;
    d->by_key = by_key;
    d->count = old->count;
    size_t left = want;
    if (rehash_chains(old, d, false, &room, &left) && rehash_chains(old, d, true, &room, &left)) {
      __atomic_store_n(&h->slots[SHM_SLOT_OBJECTS], static_cast<void*>(d), __ATOMIC_RELEASE);
      g_dir = d;
    }
  }
  shm_unlock();
}

int shm_dir_add(const char* pacc, const char* key, const char* name, int32_t type, void* value) {
  if (type < 0 || (type != SHM_DIR_TYPE_FILE && (!pacc || !*pacc)) || !name || !*name || !key || !*key) return -1;
  if (strlen(name) > SHM_DIR_NAME_MAX || (pacc && strlen(pacc) > 8)) return -1;
  follow_slot();
  if (dir_has(pacc, name, type)) return 2;
  shm_header* h = linked_header();
  if (!h || !value) return -1;
  bool file = type == SHM_DIR_TYPE_FILE;
  // Everything the addition may need, before the mutex.
  shm_dir* fresh = nullptr;
  if (!g_dir && !(fresh = shm_dir_build(nullptr, 0, k_dir_buckets, k_dir_mult))) return -1;
  auto* e = static_cast<shm_dir_entry*>(shm_brk(sizeof(shm_dir_entry)));
  auto* twin = file ? nullptr : static_cast<shm_dir_entry*>(shm_brk(sizeof(shm_dir_entry)));
  if (!e || (!file && !twin)) return -1;
  e->name = seg_text(name);
  e->key = seg_text(key);
  if (!e->name || !e->key) return -1;
  if (pacc) strncpy(e->pacc, pacc, sizeof e->pacc - 1);
  e->value = value;
  e->type = type;
  int rc = 0;
  shm_lock();
  void* root = h->slots[SHM_SLOT_OBJECTS];
  if (!root && fresh && g_from_slot) {
    __atomic_store_n(&h->slots[SHM_SLOT_OBJECTS], static_cast<void*>(fresh), __ATOMIC_RELEASE);
    root = fresh;
  }
  if (g_from_slot) g_dir = root ? checked(static_cast<const shm_dir*>(root), "directory root") : nullptr;
  else if (!g_dir) g_dir = fresh;
  auto* d = const_cast<shm_dir*>(g_dir);
  if (!d || d->nbuckets == 0 || !buckets(d->by_name) || !buckets(d->by_key)) {
    rc = -1;
  } else if (dir_has(pacc, name, type)) {
    rc = 2;
  } else {
    shm_dir_entry** by_name = &d->by_name[shm_dir_hash_name(name, d->nbuckets, d->mult)];
    e->next = *by_name;
    __atomic_store_n(by_name, e, __ATOMIC_RELEASE);
    if (twin) {
      *twin = *e;
      shm_dir_entry** by_key = &d->by_key[shm_dir_hash_key(e->pacc, key, d->nbuckets, d->mult)];
      twin->next = *by_key;
      __atomic_store_n(by_key, twin, __ATOMIC_RELEASE);
    }
    d->count++;
  }
  bool grow = rc == 0 && g_from_slot && d->count / 2 > d->nbuckets;
  shm_unlock();
  if (grow) grow_dir(h);
  return rc;
}

static void fill_entry(shm_obj_entry* e, const char* base, uint64_t ino, int64_t mtime, void* value) {
  memset(e, 0, sizeof *e);
  strncpy(e->name, base, sizeof e->name - 1);
  e->value = value;
  e->fileno = ino;
  e->mtime = mtime;
}

// Moves entries of a block in place: readers see the sequence word odd
// meanwhile and search again.
static void begin_move(shm_obj_block* b) { __atomic_store_n(&b->seq, b->seq + 1, __ATOMIC_RELEASE); }
static void end_move(shm_obj_block* b) {
  __atomic_thread_fence(__ATOMIC_RELEASE);
  __atomic_store_n(&b->seq, b->seq + 1, __ATOMIC_RELEASE);
}

// Puts e into b at `at` (b has room), or over the entry there (replace).
static void put_entry(shm_obj_block* b, uint32_t at, bool replace, const shm_obj_entry& e) {
  begin_move(b);
  if (!replace) {
    memmove(&b->entries[at + 1], &b->entries[at], sizeof(shm_obj_entry) * (b->count - at));
    b->count++;
  }
  b->entries[at] = e;
  end_move(b);
}

// A full block b gives its upper half to `upper`, which is linked behind
// it; the entry then goes into the half it belongs to.
static void split_block(shm_obj_block* b, shm_obj_block* upper, uint32_t at, const shm_obj_entry& e) {
  uint32_t half = b->count / 2;
  upper->count = b->count - half;
  memcpy(upper->entries, &b->entries[half], sizeof(shm_obj_entry) * upper->count);
  upper->highest = b->highest;
  upper->prev = b;
  upper->next = b->next;
  if (b->next) b->next->prev = upper;
  // Until b is cut down, the upper half is found in b as before.
  __atomic_store_n(&b->next, upper, __ATOMIC_RELEASE);
  begin_move(b);
  b->count = half;
  b->highest = b->entries[half - 1].fileno;
  end_move(b);
  if (at < half) put_entry(b, at, false, e);
  else put_entry(upper, at - half, false, e);
}

// What an addition to the object-version list does, worked out without
// the mutex and checked again under it: the words it read must still hold.
enum obj_step { OBJ_NEW_NODE, OBJ_FIRST_BLOCK, OBJ_APPEND, OBJ_APPEND_BLOCK, OBJ_PUT, OBJ_SPLIT, OBJ_PRESENT, OBJ_BAD };
struct obj_plan {
  obj_step step = OBJ_BAD;
  shm_obj_host** node_link = nullptr;  // OBJ_NEW_NODE: where the node goes
  shm_obj_host* node_next = nullptr;   // and what that word held
  shm_obj_host* node = nullptr;
  shm_obj_block** blk_link = nullptr;  // the word that points at blk
  shm_obj_block* blk = nullptr;        // the block changed (OBJ_APPEND*: the last one)
  uint32_t count = 0;
  uint32_t seq = 0;
  uint64_t highest = 0;
  shm_obj_block* blk_next = nullptr;
  uint32_t at = 0;
  bool same = false;  // an entry of that file number is replaced
  int blocks = 0;     // new blocks needed
};

static obj_plan plan_object(shm_obj_host** head, const char* host, uint64_t dev, uint64_t ino, int64_t mtime,
                            const char* base) {
  obj_plan p;
  shm_obj_host** link = head;
  size_t limit = walk_limit(sizeof(shm_obj_host));
  for (shm_obj_host* x = __atomic_load_n(link, __ATOMIC_ACQUIRE); x;
       link = &x->next, x = __atomic_load_n(link, __ATOMIC_ACQUIRE)) {
    if (limit-- == 0 || !checked(x, "host node")) return p;
    if (strncmp(x->host, host, sizeof x->host) == 0 && x->dev >= dev) {
      if (x->dev == dev) p.node = x;
      break;
    }
  }
  if (!p.node) {
    p.step = OBJ_NEW_NODE;
    p.node_link = link;
    p.node_next = __atomic_load_n(link, __ATOMIC_ACQUIRE);
    p.blocks = 1;
    return p;
  }
  // The word that links b in: its predecessor's, or the node's.
  auto link_of = [&p](shm_obj_block* b) {
    shm_obj_block* prev = __atomic_load_n(&b->prev, __ATOMIC_ACQUIRE);
    return prev ? &prev->next : &p.node->first;
  };
  auto count_of = [](const shm_obj_block* b) {
    uint32_t count = __atomic_load_n(&b->count, __ATOMIC_ACQUIRE);
    if (count > SHM_OBJ_BLOCK_ENTRIES || count == 0) {
      damaged("block count");
      return uint32_t(0);
    }
    return count;
  };
  const shm_obj_block* found_last = nullptr;
  if (auto* b = const_cast<shm_obj_block*>(locate_block(p.node, ino, &found_last))) {
    uint32_t count = count_of(b);
    if (!count) return p;
    p.blk_link = link_of(b);
    p.blk = b;
    p.count = count;
    p.seq = b->seq;
    p.highest = b->highest;
    p.blk_next = b->next;
    while (p.at < count && b->entries[p.at].fileno < ino) p.at++;
    p.same = p.at < count && b->entries[p.at].fileno == ino;
    if (p.same && b->entries[p.at].mtime == mtime &&
        strncmp(b->entries[p.at].name, base, sizeof b->entries[p.at].name) == 0) {
      p.step = OBJ_PRESENT;
      return p;
    }
    p.step = !p.same && count == SHM_OBJ_BLOCK_ENTRIES ? OBJ_SPLIT : OBJ_PUT;
    p.blocks = p.step == OBJ_SPLIT ? 1 : 0;
    return p;
  }
  auto* last = const_cast<shm_obj_block*>(found_last);
  if (last && !count_of(last)) return p;
  if (!last) {
    p.step = OBJ_FIRST_BLOCK;
    p.blk_link = &p.node->first;
    p.blocks = 1;
    return p;
  }
  shm_obj_block** last_link = link_of(last);
  // Above every block: appended when the last block has room.
  p.blk_link = last_link;
  p.blk = last;
  p.count = __atomic_load_n(&last->count, __ATOMIC_ACQUIRE);
  p.seq = last->seq;
  p.highest = last->highest;
  p.at = p.count;
  p.step = p.count < SHM_OBJ_BLOCK_ENTRIES ? OBJ_APPEND : OBJ_APPEND_BLOCK;
  p.blocks = p.step == OBJ_APPEND_BLOCK ? 1 : 0;
  return p;
}

static bool plan_holds(const obj_plan& p) {
  switch (p.step) {
    case OBJ_NEW_NODE: return *p.node_link == p.node_next;
    case OBJ_FIRST_BLOCK: return *p.blk_link == nullptr;
    case OBJ_APPEND:
    case OBJ_APPEND_BLOCK:
      return *p.blk_link == p.blk && p.blk->count == p.count && p.blk->seq == p.seq && p.blk->highest == p.highest &&
             !p.blk->next;
    case OBJ_PUT:
    case OBJ_SPLIT:
      return *p.blk_link == p.blk && p.blk->count == p.count && p.blk->seq == p.seq && p.blk->highest == p.highest &&
             p.blk->next == p.blk_next;
    default: return false;
  }
}

static shm_obj_block* single_block(shm_obj_block* b, const shm_obj_entry& e, shm_obj_block* prev) {
  b->entries[0] = e;
  b->count = 1;
  b->highest = e.fileno;
  b->prev = prev;
  return b;
}

int shm_add_object(const char* path, const struct stat* st, void* value) {
  shm_header* h = linked_header();
  if (!path || !st || !value || !h) return -1;
  char host[32] = "";
  if (const char* bang = strchr(path, '!')) {
    size_t n = static_cast<size_t>(bang - path);
    if (n > sizeof host - 1) return -1;
    memcpy(host, path, n);
  }
  const char* base = al_basename(path);
  if (!base || strlen(base) > 31) return -1;
  uint64_t dev = static_cast<uint64_t>(st->st_dev);
  uint64_t ino = static_cast<uint64_t>(st->st_ino);
  int64_t mtime = static_cast<int64_t>(st->st_mtime);
  shm_obj_entry e;
  fill_entry(&e, base, ino, mtime, value);
  shm_obj_host** head = g_from_slot ? reinterpret_cast<shm_obj_host**>(&h->slots[SHM_SLOT_OBJECTS])
                                    : const_cast<shm_obj_host**>(&g_objs);
  // A writer that got in between makes the plan stale: worked out again,
  // a few times at most (what was made for a stale plan stays unused).
  for (int attempt = 0; attempt < 4; attempt++) {
    obj_plan p = plan_object(head, host, dev, ino, mtime, base);
    if (p.step == OBJ_BAD) {
      damaged("object-version list");
      return -1;
    }
    if (p.step == OBJ_PRESENT) return 2;
    shm_obj_host* node = p.step == OBJ_NEW_NODE ? static_cast<shm_obj_host*>(shm_brk(sizeof(shm_obj_host))) : nullptr;
    shm_obj_block* b[1] = {nullptr};
    if (p.blocks && !(b[0] = static_cast<shm_obj_block*>(shm_brk(sizeof(shm_obj_block))))) return -1;
    if (p.step == OBJ_NEW_NODE && !node) return -1;
    shm_lock();
    if (!plan_holds(p)) {
      shm_unlock();
      continue;
    }
    switch (p.step) {
      case OBJ_NEW_NODE:
        node->dev = dev;
        memcpy(node->host, host, sizeof node->host);  // NUL-padded
        node->first = single_block(b[0], e, nullptr);
        node->next = p.node_next;
        __atomic_store_n(p.node_link, node, __ATOMIC_RELEASE);
        break;
      case OBJ_FIRST_BLOCK: __atomic_store_n(p.blk_link, single_block(b[0], e, nullptr), __ATOMIC_RELEASE); break;
      case OBJ_APPEND:
        // Nothing moves: the entry is complete before the count covers it,
        // and the bound is raised last.
        p.blk->entries[p.count] = e;
        __atomic_store_n(&p.blk->count, p.count + 1, __ATOMIC_RELEASE);
        __atomic_store_n(&p.blk->highest, ino, __ATOMIC_RELEASE);
        break;
      case OBJ_APPEND_BLOCK: __atomic_store_n(&p.blk->next, single_block(b[0], e, p.blk), __ATOMIC_RELEASE); break;
      case OBJ_PUT: put_entry(p.blk, p.at, p.same, e); break;
      default: split_block(p.blk, b[0], p.at, e); break;
    }
    shm_unlock();
    return 0;
  }
  return -1;
}

bool shm_dir_available() { return linked_header() != nullptr; }
bool shm_objlist_available() { return linked_header() != nullptr; }
