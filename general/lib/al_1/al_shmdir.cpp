// Look-ups in the directory of shared things and the object-version list.
#include "general/lib/al_1/al_shmdir.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_user.h"

static const char KW[] = "shared memory";

static const shm_dir* g_dir;
static const shm_obj_host* g_objs;
static bool g_damage_logged;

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

static uint32_t add_text(uint32_t h, const char* s, uint32_t n, uint32_t m, bool lower) {
  uint32_t i = 1;
  for (; *s; ++s, ++i) {
    unsigned char u = static_cast<unsigned char>(*s);
    if (lower) u = static_cast<unsigned char>(tolower(u));
    uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(u)));
    h = (h + i * m * c) % n;
  }
  return h;
}

uint32_t shm_dir_hash_name(const char* name, uint32_t n, uint32_t m) { return add_text(0, name, n, m, true); }

uint32_t shm_dir_hash_key(const char* pacc, const char* key, uint32_t n, uint32_t m) {
  const char* s = shm_dir_tools_key(key) ? key : pacc;
  return add_text(add_text(0, s, n, m, false), key, n, m, false);
}

void shm_dir_attach(void* const* slot) {
  g_damage_logged = false;
  g_dir = slot && *slot ? checked(static_cast<const shm_dir*>(*slot), "directory root") : nullptr;
}

void shm_objlist_attach(const shm_obj_host* head) {
  g_damage_logged = false;
  g_objs = head;
}

bool shm_adopt_index() {
  shm_header* h = shm_header_ptr();
  if (!h) return false;
  void* const* slot = &h->slots[SHM_SLOT_OBJECTS];
  void* root = __atomic_load_n(const_cast<void**>(slot), __ATOMIC_ACQUIRE);
  if (shm_type() == 2) {
    shm_dir_attach(&root);
    g_objs = nullptr;
  } else {
    g_dir = nullptr;
    shm_objlist_attach(static_cast<const shm_obj_host*>(root));
  }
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

void* shm_find_object(const char* path, const struct stat* st) {
  if (!path || !st || !g_objs) return nullptr;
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
  limit = walk_limit(sizeof(shm_obj_block));
  const shm_obj_block* blk = checked(__atomic_load_n(&node->first, __ATOMIC_ACQUIRE), "block");
  for (; blk && limit-- > 0; blk = checked(__atomic_load_n(&blk->next, __ATOMIC_ACQUIRE), "block"))
    if (blk->highest >= ino) break;
  if (!blk) return nullptr;
  uint32_t count = __atomic_load_n(&blk->count, __ATOMIC_ACQUIRE);
  if (count > SHM_OBJ_BLOCK_ENTRIES) {
    damaged("block count");
    return nullptr;
  }
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const shm_obj_entry& e = blk->entries[mid];
    if (e.fileno == ino) {
      if (e.mtime != static_cast<int64_t>(st->st_mtime)) return nullptr;
      if (strncmp(e.name, al_basename(path), sizeof e.name) != 0 || !memchr(e.name, '\0', sizeof e.name))
        return nullptr;
      return e.value;
    }
    if (e.fileno < ino) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

int shm_dir_add(const char* pacc, const char* key, const char* name, int32_t type, void* value) {
  if (type < 0 || (type != SHM_DIR_TYPE_FILE && (!pacc || !*pacc)) || !name || !*name || !key || !*key) return -1;
  if (type == SHM_DIR_TYPE_FILE) {
    if (shm_dir_find_path(name)) return 2;
  } else if (g_dir && g_dir->nbuckets > 0) {
    shm_dir_entry* const* b = buckets(g_dir->by_name);
    size_t limit = walk_limit(sizeof(shm_dir_entry));
    const shm_dir_entry* e = b ? load_entry(&b[shm_dir_hash_name(name, g_dir->nbuckets, g_dir->mult)]) : nullptr;
    for (; e && limit-- > 0; e = load_entry(&e->next)) {
      if (!text_ok(e->name, "entry name")) break;
      if (strcmp(e->name, name) == 0 && strncmp(e->pacc, pacc, sizeof e->pacc) == 0) return 2;
    }
  }
  return -1;  // the run time has no allocator for the directory
}

int shm_add_object(const char*, const struct stat*, void*) { return 0; }
bool shm_dir_available() { return false; }
bool shm_objlist_available() { return false; }
