// Building the directory of shared things and the object-version list in the
// linked segment (the managing tool's side). Everything is written before
// the root is handed back, so readers never see a half-built index.
#include <algorithm>
#include <cstring>
#include <vector>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shmdir.h"

// Lays out two index structures with memory taken from shm_brk. The directory builder hashes each
// input into a by-name chain and, unless it is a file entry, puts a second copy into a by-key
// chain. The list builder sorts pointers to its inputs, then cuts the sorted run into host/device
// nodes and blocks in one pass. Both count on shm_brk handing out zeroed memory, since counters,
// links and string ends are not set first. A null return abandons the build, and space already
// taken is not given back here.
static const char KW[] = "shared memory";

// A copy of the text in the segment, or null.
static const char* shm_text(const char* s) {
  size_t n = strlen(s) + 1;
  auto* p = static_cast<char*>(shm_brk(n));
  if (p) memcpy(p, s, n);
  return p;
}

// The link is set before the release store, so whoever loads the new head sees a finished entry.
// There is no compare-and-swap: only one writer may push onto a chain at a time.
static void push_head(shm_dir_entry** chain, shm_dir_entry* e) {
  e->next = *chain;
  __atomic_store_n(chain, e, __ATOMIC_RELEASE);
}

shm_dir* shm_dir_build(const shm_dir_input* in, size_t count, uint32_t n, uint32_t m) {
  auto* d = static_cast<shm_dir*>(shm_brk(sizeof(shm_dir)));
  if (!d) return nullptr;
  d->nbuckets = n;
  d->mult = m;
  // The hashes need n > 0, so zero buckets gives an empty directory and the inputs are not even
  // looked at.
  if (n == 0) return d;
  d->by_name = static_cast<shm_dir_entry**>(shm_brk(sizeof(shm_dir_entry*) * n));
  d->by_key = static_cast<shm_dir_entry**>(shm_brk(sizeof(shm_dir_entry*) * n));
  if (!d->by_name || !d->by_key) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    const shm_dir_input& x = in[i];
    bool file = x.type == SHM_DIR_TYPE_FILE;
    if (x.type < 0 || !x.name || !*x.name || strlen(x.name) > SHM_DIR_NAME_MAX || !x.key || (!file && !x.pacc) ||
        (x.pacc && strlen(x.pacc) > 8)) {
      Log_mesg(LOG_HERE, KW, 0, "Directory entry %zu refused: bad type, name, key or package", i + 1);
      return nullptr;
    }
    auto* e = static_cast<shm_dir_entry*>(shm_brk(sizeof(shm_dir_entry)));
    if (!e) return nullptr;
    e->name = shm_text(x.name);
    e->key = shm_text(x.key);
    if (!e->name || !e->key) return nullptr;
    if (x.pacc) {
      memset(e->pacc, 0, sizeof e->pacc);
      // At most 8 characters are copied, which leaves the ninth byte as the terminator.
      memcpy(e->pacc, x.pacc, std::min(strlen(x.pacc), sizeof e->pacc - 1));
    }
    e->value = x.value;
    e->type = x.type;
    push_head(&d->by_name[shm_dir_hash_name(x.name, n, m)], e);
    d->count++;
    if (!file) {
      // The second chain needs its own link word: a twin of the entry.
      auto* t = static_cast<shm_dir_entry*>(shm_brk(sizeof(shm_dir_entry)));
      if (!t) return nullptr;
      *t = *e;
      t->next = nullptr;
      push_head(&d->by_key[shm_dir_hash_key(e->pacc, x.key, n, m)], t);
    }
  }
  return d;
}

shm_obj_host* shm_objlist_build(const shm_obj_input* in, size_t count, int per_block) {
  if (per_block < 1 || per_block > SHM_OBJ_BLOCK_ENTRIES) per_block = SHM_OBJ_BLOCK_ENTRIES;
  std::vector<const shm_obj_input*> v;
  v.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const shm_obj_input& x = in[i];
    if (!x.host || strlen(x.host) > 31 || !x.name || strlen(x.name) > 31) {
      Log_mesg(LOG_HERE, KW, 0, "Object entry %zu refused: host or base name longer than 31 characters", i + 1);
      return nullptr;
    }
    v.push_back(&x);
  }
  auto order = [](const shm_obj_input* a, const shm_obj_input* b) {
    int c = strcmp(a->host, b->host);
    if (c != 0) return c < 0;
    if (a->dev != b->dev) return a->dev < b->dev;
    return a->fileno < b->fileno;
  };
  std::sort(v.begin(), v.end(), order);
  // After sorting, a neighbour that is not strictly smaller is equal. Time and base name are not
  // compared, so two versions of one file number count as duplicates.
  for (size_t i = 1; i < v.size(); ++i)
    if (!order(v[i - 1], v[i])) {
      Log_mesg(LOG_HERE, KW, 0, "Object entry for file %llu of device %llu given twice",
               static_cast<unsigned long long>(v[i]->fileno), static_cast<unsigned long long>(v[i]->dev));
      return nullptr;
    }
  shm_obj_host* head = nullptr;
  shm_obj_host* tail = nullptr;
  shm_obj_block* blk = nullptr;
  for (size_t i = 0; i < v.size(); ++i) {
    const shm_obj_input& x = *v[i];
    // Comparing with the predecessor is enough, because sorting put equal host and device pairs
    // side by side.
    bool new_node = i == 0 || strcmp(x.host, v[i - 1]->host) != 0 || x.dev != v[i - 1]->dev;
    if (new_node) {
      auto* node = static_cast<shm_obj_host*>(shm_brk(sizeof(shm_obj_host)));
      if (!node) return nullptr;
      node->dev = x.dev;
      strncpy(node->host, x.host, sizeof node->host - 1);
      if (tail) tail->next = node;
      else head = node;
      tail = node;
      // Makes the next entry open a fresh block, so block chains never run across nodes.
      blk = nullptr;
    }
    // With per_block 2, five files of one device fill blocks of 2, 2 and 1.
    if (!blk || blk->count == static_cast<uint32_t>(per_block)) {
      auto* b = static_cast<shm_obj_block*>(shm_brk(sizeof(shm_obj_block)));
      if (!b) return nullptr;
      b->prev = blk;
      if (blk) blk->next = b;
      else tail->first = b;
      blk = b;
    }
    shm_obj_entry& e = blk->entries[blk->count++];
    strncpy(e.name, x.name, sizeof e.name - 1);
    e.value = x.value;
    e.fileno = x.fileno;
    e.mtime = x.mtime;
    // File numbers ascend within a node, so the last one written is the block's highest.
    blk->highest = x.fileno;
  }
  __atomic_thread_fence(__ATOMIC_RELEASE);
  return head;
}
