// Performance counters: the link to the shared block, the checked walk over
// its objects, definitions and instance chains, and the counter references.
#include "general/lib/al_1/al_perf.h"

#include <dlfcn.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_hooks_int.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_perf_int.h"
#include "general/lib/al_1/al_shlib.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/os/os_lock.h"
#include "general/lib/os/os_shm.h"

// Counter words are updated in place with atomic operations on the host's
// words, which are the block's little-endian words only on such a host.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr const char* KW = "kolpedll";

// Field offsets (see the layout of the block in the library's sources).
constexpr size_t FIRST_OBJECT = 0, VERSION = 4, OBJECT_COUNT = 8;
constexpr size_t OBJ_ID = 4, OBJ_IN_USE = 12, OBJ_SLOTS = 16, OBJ_COUNTERS = 20, OBJ_FREE_HEAD = 24,
                 OBJ_USED_HEAD = 28;
constexpr size_t DEF_ID = 4, DEF_TYPE = 24;
constexpr size_t INST_NAME = 4, INST_NAME_SIZE = 32, INST_NEXT = 36, INST_SLOT = 40, INST_REFS = 44,
                 INST_CLOSES = 48;
constexpr size_t ITEM_VALUE = 4;
// Smallest lengths that hold those fields.
constexpr uint32_t MIN_HEADER = 32, MIN_DEF = 28, MIN_INST = 52, MIN_ITEM = 8;
// Bounds that keep every size computation far from overflow.
constexpr uint32_t MAX_COUNT = 1u << 16;

// The objects and counters the run time knows.
struct known_object {
  int32_t object;
  int32_t first, last;  // counter ids
  bool instances;
};
constexpr known_object known[] = {{0, 0, 10, false}, {1, 11, 14, true}};

struct block_view {
  uint8_t* base = nullptr;  // null: not linked
  size_t size = 0;
  int fd = -1;
  uint32_t version = 0, first = 0, count = 0;
  uint32_t header = 0, def = 0, inst = 0, item = 0;  // the common lengths
};
block_view blk;

struct object_info {
  size_t off;
  uint32_t id;
  int32_t slots;  // -1: no instances
  uint32_t counters;
  size_t defs;    // first counter definition
  size_t data;    // data items or first instance slot
  size_t stride;  // bytes of one instance slot with its items
  size_t size;
};
object_info cached_object;
bool cached_valid;

bool link_failure_logged;
char block_name[256];
std::string library_path;
void* library;

// ---- checked access ----

bool rd(size_t off, uint32_t* out) {
  if (!blk.base || off > blk.size || blk.size - off < 4) return false;
  *out = al_get_le32(blk.base + off);
  return true;
}

bool wr(size_t off, uint32_t v) {
  if (!blk.base || off > blk.size || blk.size - off < 4) return false;
  al_put_le32(blk.base + off, v);
  return true;
}

// The object at off, its extent checked against the mapping.
bool object_at(size_t off, object_info* o) {
  uint32_t slots, counters;
  if (!rd(off + OBJ_ID, &o->id) || !rd(off + OBJ_SLOTS, &slots) || !rd(off + OBJ_COUNTERS, &counters)) return false;
  o->off = off;
  o->slots = static_cast<int32_t>(slots);
  o->counters = counters;
  if (counters > MAX_COUNT || o->slots < -1 || o->slots > static_cast<int32_t>(MAX_COUNT)) return false;
  uint64_t defs = uint64_t(off) + blk.header;
  uint64_t data = defs + uint64_t(counters) * blk.def;
  uint64_t end;
  if (o->slots < 0) {
    o->stride = 0;
    end = data + uint64_t(counters) * blk.item;
  } else {
    if (blk.inst < MIN_INST) return false;  // a block without instance lengths
    o->stride = blk.inst + size_t(counters) * blk.item;
    end = data + uint64_t(o->slots) * o->stride;
  }
  if (end > blk.size) return false;
  o->defs = defs;
  o->data = data;
  o->size = end - off;
  return true;
}

bool find_object(uint32_t id, object_info* out) {
  if (cached_valid && cached_object.id == id) {
    *out = cached_object;
    return true;
  }
  size_t off = blk.first;
  for (uint32_t i = 0; i < blk.count && i < MAX_COUNT; i++) {
    object_info o;
    if (!object_at(off, &o)) return false;
    if (o.id == id) {
      cached_object = o;
      cached_valid = true;
      *out = o;
      return true;
    }
    off += o.size;
  }
  return false;
}

// The four common lengths, from the first objects (see the block's layout).
bool read_lengths() {
  blk.header = blk.def = blk.inst = blk.item = 0;
  size_t off = blk.first;
  for (uint32_t i = 0; i < blk.count && i < MAX_COUNT; i++) {
    uint32_t h, slots, counters, d = 0;
    if (!rd(off, &h) || !rd(off + OBJ_SLOTS, &slots) || !rd(off + OBJ_COUNTERS, &counters)) return false;
    if (counters > MAX_COUNT || !rd(uint64_t(off) + h, &d)) return false;
    uint64_t after = uint64_t(off) + h + uint64_t(counters) * d;
    uint32_t item = 0, inst = 0;
    if (static_cast<int32_t>(slots) < 0) {
      if (!rd(after, &item)) return false;
    } else if (!rd(after, &inst) || !rd(after + inst, &item)) {
      return false;
    }
    blk.header = h;
    blk.def = d;
    blk.item = item;
    if (inst) blk.inst = inst;
    if (blk.header && blk.def && blk.inst && blk.item) break;
    if (blk.header < MIN_HEADER || blk.def < MIN_DEF || blk.item < MIN_ITEM) return false;
    object_info o;
    if (!object_at(off, &o)) break;  // the lengths are all that can be had
    off += o.size;
  }
  // The counter words are used atomically: every length keeps them aligned.
  auto fits = [](uint32_t len, uint32_t min) { return len >= min && len % 4 == 0 && len <= (1u << 20); };
  return blk.first % 4 == 0 && fits(blk.header, MIN_HEADER) && fits(blk.def, MIN_DEF) && fits(blk.item, MIN_ITEM) &&
         (blk.inst == 0 || fits(blk.inst, MIN_INST));
}

bool read_header() {
  return rd(FIRST_OBJECT, &blk.first) && rd(VERSION, &blk.version) && rd(OBJECT_COUNT, &blk.count) &&
         blk.first >= 12 && read_lengths();
}

bool in_memory;  // linked by perf_link_memory: neither unmapped nor closed here

void unlink_block() {
  if (blk.base && !in_memory) os_shm_unmap(blk.base, blk.size);
  if (blk.fd >= 0 && !in_memory) close(blk.fd);
  blk = {};
  in_memory = false;
  cached_valid = false;
}

// ---- definitions and instances ----

const known_object* known_of(int32_t object) {
  for (const known_object& k : known)
    if (k.object == object) return &k;
  return nullptr;
}

// The first definition of the counter (its type) and the index of the last.
bool find_definition(const object_info& o, int32_t counter, uint32_t* type, uint32_t* index) {
  bool found = false;
  for (uint32_t i = 0; i < o.counters; i++) {
    uint32_t id, t;
    if (!rd(o.defs + size_t(i) * blk.def + DEF_ID, &id)) return false;
    if (id != static_cast<uint32_t>(counter)) continue;
    if (!found) {
      if (!rd(o.defs + size_t(i) * blk.def + DEF_TYPE, &t)) return false;
      *type = t;
    }
    *index = i;
    found = true;
  }
  return found;
}

size_t slot_off(const object_info& o, int32_t s) { return o.data + size_t(s) * o.stride; }

// A link of a chain: -1, or a slot of the object whose own number is its
// place. False for anything else.
bool chain_link(const object_info& o, int32_t s) {
  if (s == -1) return true;
  uint32_t number;
  return s >= 0 && s < o.slots && rd(slot_off(o, s) + INST_SLOT, &number) && number == static_cast<uint32_t>(s);
}

int32_t next_of(const object_info& o, int32_t s) {
  uint32_t n;
  return rd(slot_off(o, s) + INST_NEXT, &n) ? static_cast<int32_t>(n) : -2;
}

// Walks the in-use chain: calls fn(slot, previous) until it returns true.
// The slot found, -1 at the end, -2 when the chain is broken (logged).
template <class F>
int32_t walk_in_use(const object_info& o, F fn) {
  uint32_t head;
  if (!rd(o.off + OBJ_USED_HEAD, &head)) return -2;
  int32_t s = static_cast<int32_t>(head), prev = -1;
  for (int32_t steps = 0; s != -1; steps++) {
    if (steps > o.slots || !chain_link(o, s)) {
      Log_mesg(LOG_HERE, KW, 0, "Chain of in-use instances not correct");
      return -2;
    }
    if (fn(s, prev)) return s;
    prev = s;
    s = next_of(o, s);
  }
  return -1;
}

bool name_equals(const object_info& o, int32_t s, const char* name) {
  size_t at = slot_off(o, s) + INST_NAME;
  if (at + INST_NAME_SIZE > blk.size) return false;
  return std::strncmp(reinterpret_cast<const char*>(blk.base + at), name, INST_NAME_SIZE) == 0;
}

// Takes the head of the free chain for `name`: the slot, or -1 (logged).
int32_t new_instance(const object_info& o, const char* name) {
  uint32_t in_use, free_head;
  if (!rd(o.off + OBJ_IN_USE, &in_use) || !rd(o.off + OBJ_FREE_HEAD, &free_head)) return -1;
  int32_t s = static_cast<int32_t>(free_head);
  if (in_use >= static_cast<uint32_t>(o.slots) || s == -1 || !chain_link(o, s)) {
    Log_mesg(LOG_HERE, KW, LOG_WARN, "no more instances available");
    return -1;
  }
  int32_t next = next_of(o, s);
  int32_t tail = -1;
  if (walk_in_use(o, [&](int32_t slot, int32_t) {
        tail = slot;
        return false;
      }) == -2 ||
      !chain_link(o, next))
    return -1;
  if (tail == -1)
    wr(o.off + OBJ_USED_HEAD, static_cast<uint32_t>(s));
  else
    wr(slot_off(o, tail) + INST_NEXT, static_cast<uint32_t>(s));
  size_t at = slot_off(o, s);
  wr(o.off + OBJ_FREE_HEAD, static_cast<uint32_t>(next));
  wr(at + INST_NEXT, static_cast<uint32_t>(-1));
  wr(o.off + OBJ_IN_USE, in_use + 1);
  wr(at + INST_REFS, 0);
  wr(at + INST_CLOSES, 0);
  char padded[INST_NAME_SIZE] = {};
  std::snprintf(padded, INST_NAME_SIZE, "%s", name);
  std::memcpy(blk.base + at + INST_NAME, padded, INST_NAME_SIZE);
  for (uint32_t i = 0; i < o.counters; i++) wr(at + blk.inst + size_t(i) * blk.item + ITEM_VALUE, 0);
  return s;
}

// Gives slot s back to the free chain (prev: its predecessor in use, -1 when
// it is the head).
void free_instance(const object_info& o, int32_t s, int32_t prev) {
  uint32_t in_use, free_head;
  if (!rd(o.off + OBJ_IN_USE, &in_use) || !rd(o.off + OBJ_FREE_HEAD, &free_head)) return;
  size_t at = slot_off(o, s);
  uint32_t next = static_cast<uint32_t>(next_of(o, s));
  if (prev == -1)
    wr(o.off + OBJ_USED_HEAD, next);
  else
    wr(slot_off(o, prev) + INST_NEXT, next);
  wr(at + INST_NEXT, free_head);
  wr(o.off + OBJ_FREE_HEAD, static_cast<uint32_t>(s));
  wr(o.off + OBJ_IN_USE, in_use ? in_use - 1 : 0);
  wr(at + INST_REFS, 0);
  wr(at + INST_CLOSES, 0);
}

// Instances are shared between processes: their chains and counts change
// only under the block's lock.
struct block_lock {
  bool held;
  block_lock() : held(os_lock(blk.fd, OS_LOCK_EXCLUSIVE, 0, 0, true) == 0) {}
  ~block_lock() {
    if (held) os_lock(blk.fd, OS_LOCK_UNLOCK, 0, 0, false);
  }
};

// This installation's instance of object 1, taken from the free chain when
// it has none yet; its reference count raised. The slot, or -1.
int32_t own_instance(int32_t object) {
  const char* name = object == 1 ? al_install_name() : nullptr;
  if (!name) {
    Log_mesg(LOG_HERE, KW, 0, "unknown object type");
    name = "unknown object type";
  }
  block_lock lock;
  object_info o;
  if (!lock.held) return -1;
  if (!find_object(static_cast<uint32_t>(object), &o) || o.slots < 0) {
    Log_mesg(LOG_HERE, KW, 0, "Incorrect object specification");
    return -1;
  }
  int32_t s = walk_in_use(o, [&](int32_t slot, int32_t) { return name_equals(o, slot, name); });
  if (s == -2) return -1;
  if (s == -1) s = new_instance(o, name);
  if (s < 0) return -1;
  uint32_t refs;
  if (!rd(slot_off(o, s) + INST_REFS, &refs)) return -1;
  wr(slot_off(o, s) + INST_REFS, refs + 1);
  return s;
}

void release_instance(int32_t object, int32_t instance) {
  block_lock lock;
  object_info o;
  if (!lock.held || !find_object(static_cast<uint32_t>(object), &o) || o.slots < 0) return;
  int32_t prev = -1;
  int32_t s = walk_in_use(o, [&](int32_t slot, int32_t before) {
    prev = before;
    return slot == instance;
  });
  if (s < 0) return;
  uint32_t refs, closes;
  if (!rd(slot_off(o, s) + INST_REFS, &refs) || !rd(slot_off(o, s) + INST_CLOSES, &closes)) return;
  closes++;
  wr(slot_off(o, s) + INST_CLOSES, closes);
  if (closes >= refs) free_instance(o, s, prev);
}

bool supported(int32_t object, int32_t counter) {
  const known_object* k = known_of(object);
  if (!k || counter < k->first || counter > k->last) return false;
  if (blk.version >= 2) return true;
  object_info o;
  uint32_t type, index;
  if (find_object(static_cast<uint32_t>(object), &o) && find_definition(o, counter, &type, &index)) return true;
  Log_mesg(LOG_HERE, KW, LOG_WARN, "Counter type not supported, old version of the performance DLL");
  return false;
}

void store(uint32_t* word, uint32_t v) { __atomic_store_n(word, v, __ATOMIC_SEQ_CST); }

// The part of a close that touches the counter.
void close_value(perf_counter_ref* ref) {
  if (!(ref->type & 2) && (ref->type & (1 | 4)) && ref->value) store(ref->value, 0);
}

}  // namespace

// ---- linking ----

const char* perf_block_name() {
  if (!block_name[0]) {
    const char* v = std::getenv("ZRE_PERF_DATA");
    const char* n = v && *v ? v : "VESK_PERFORMANCE_DATA";
    std::snprintf(block_name, sizeof block_name, "%s%s", n[0] == '/' ? "" : "/", n);
  }
  return block_name;
}

int perf_link(int create) {
  if (blk.base) return 1;
  int fd = os_shm_open(perf_block_name(), false, 0, nullptr);
  if (fd >= 0) {
    int64_t size = os_shm_size(fd);
    void* map = size >= 12 ? os_shm_map(fd, static_cast<size_t>(size), nullptr) : nullptr;
    if (map) {
      blk.base = static_cast<uint8_t*>(map);
      blk.size = static_cast<size_t>(size);
      blk.fd = fd;
      if (read_header()) return 1;
      unlink_block();
      fd = -1;
    }
    // A block that cannot be mapped or does not hold its layout.
    Log_mesg(LOG_HERE, KW, 0, "unable to map Vesk Performance Data in process space");
    if (fd >= 0) close(fd);
  }
  if (!create) return 0;
  return perf_create();
}

int perf_create() {
  using create_fn = int32_t (*)();
  if (!library) {
    if (library_path.empty()) library_path = sli_find("libkolpedll.so");
    library = library_path.empty() ? nullptr : ::dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      Log_mesg(LOG_HERE, KW, 0, "Could not load Vesk Performance DLL!");
      return 0;
    }
  }
  auto fn = reinterpret_cast<create_fn>(::dlsym(library, "CreateVeskPerformanceData"));
  if (!fn) {
    Log_mesg(LOG_HERE, KW, 0, "Could not refer to Vesk Performance Data creation function!");
    ::dlclose(library);
    library = nullptr;
    return 0;
  }
  if (!fn()) {
    Log_mesg(LOG_HERE, KW, 0, "Could not create Vesk Performance Data structure!");
    return 0;
  }
  return perf_link(0);
}

// ---- references ----

int perf_ref_init(perf_counter_ref* ref, int32_t object, int32_t counter) {
  *ref = {};
  ref->object = object;
  ref->counter = counter;
  const known_object* k = known_of(object);
  if (k && k->instances) {
    int32_t s = own_instance(object);
    if (s < 0) {
      Log_mesg(LOG_HERE, KW, 0, "Out of instances for object %d", object);
      return 0;
    }
    ref->instance = s;
  }
  object_info o;
  uint32_t type = 0, index = 0;
  bool ok = find_object(static_cast<uint32_t>(object), &o) && find_definition(o, counter, &type, &index);
  if (ok) {
    size_t item = o.slots < 0 ? o.data + size_t(index) * blk.item
                              : (k && k->instances && ref->instance < o.slots
                                     ? slot_off(o, ref->instance) + blk.inst + size_t(index) * blk.item
                                     : blk.size);
    size_t at = item + ITEM_VALUE;
    ok = at + 4 <= blk.size && at % 4 == 0;
    if (ok) ref->value = reinterpret_cast<uint32_t*>(blk.base + at);
    ref->type = type;
  }
  if (!ok) {
    Log_mesg(LOG_HERE, KW, 0, "Counter reference not initialized properly!");
    perf_ref_release(ref);
    return 0;
  }
  return 1;
}

void perf_ref_release(perf_counter_ref* ref) {
  const known_object* k = known_of(ref->object);
  if (k && k->instances && blk.base) release_instance(ref->object, ref->instance);
  ref->value = nullptr;
}

perf_counter_ref* perf_counter_open(int32_t object, int32_t counter) {
  if (!perf_link(1)) {
    if (!link_failure_logged) Log_mesg(LOG_HERE, KW, 0, "could not link to Vesk Performance Data structure");
    link_failure_logged = true;
    return nullptr;
  }
  if (!supported(object, counter)) {
    Log_mesg(LOG_HERE, KW, 0, "Unable to initialize counter %d in object %d\n", counter, object);
    return nullptr;
  }
  auto* ref = static_cast<perf_counter_ref*>(mal_alloc(sizeof(perf_counter_ref), MAL_STATIC | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!ref) {
    Log_mesg(LOG_HERE, KW, 0, "out of memory");
    return nullptr;
  }
  if (!perf_ref_init(ref, object, counter)) {
    mal_free(ref);
    return nullptr;
  }
  return ref;
}

void perf_counter_set(perf_counter_ref* ref, uint32_t value) {
  if (!ref || !ref->value) return;
  if (ref->type & 2) {
    __atomic_fetch_add(ref->value, value, __ATOMIC_SEQ_CST);
  } else if (ref->type & 4) {
    if (value == 1)
      store(ref->value, static_cast<uint32_t>(std::time(nullptr)));
    else if (value == 0)
      store(ref->value, 0);
  } else if (ref->type & 1) {
    store(ref->value, value);
  }
}

void perf_counter_close(perf_counter_ref* ref) {
  if (!ref) return;
  close_value(ref);
  perf_ref_release(ref);
  mal_free(ref);
}

// ---- the run time's use ----

// The exit handlers count the exit once perf_startup ran.
static bool exit_counters_on = false;

void perf_exit_counters() {
  // Runs in the crash filter as well: only when the block is linked, and
  // only with references of its own storage.
  if (!blk.base) return;
  for (int32_t counter : {8, 9}) {
    static perf_counter_ref ref;
    if (!supported(0, counter) || !perf_ref_init(&ref, 0, counter)) continue;
    perf_counter_set(&ref, 1);
    close_value(&ref);
    perf_ref_release(&ref);
  }
}

void perf_startup() {
  // Without a block and without the library nothing is said: counters are
  // then simply not kept.
  if (!perf_link(0) && !sli_find("libkolpedll.so").empty()) perf_link(1);
  exit_counters_on = true;
}

void perf_exit_counters_if_started() {
  if (exit_counters_on) perf_exit_counters();
}

int perf_link_memory(uint8_t* base, size_t size, int lock_fd) {
  unlink_block();
  blk.base = base;
  blk.size = size;
  blk.fd = lock_fd;
  in_memory = true;
  if (read_header()) return 1;
  unlink_block();
  return 0;
}

void perf_reset_for_tests() {
  unlink_block();
  link_failure_logged = false;
  block_name[0] = '\0';
  library_path.clear();
  if (library) ::dlclose(library);
  library = nullptr;
}
