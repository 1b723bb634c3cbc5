// Indexes of the things loaded into the shared-memory segment, rooted in the
// "Objects" slot: the directory of shared things (shm_type 2) found by path
// name or by (package combination, key), and the object-version list
// (shm_type 1) found by host, device, file number, modification time and
// base name, so that a changed file is never taken from shared memory.
//
// Both live in the segment and hold native pointers. The managing tool
// builds them (shm_dir_build, shm_objlist_build) and publishes the root with
// a release store only when everything below it is complete; run times read
// them without the mutex. Every address read from the segment is checked to
// lie inside it, and every text to end inside it, before it is used: a
// damaged segment gives "not found", never a wild read.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

constexpr int32_t SHM_DIR_TYPE_FILE = 6;
constexpr size_t SHM_DIR_NAME_MAX = 255;
constexpr int SHM_OBJ_BLOCK_ENTRIES = 256;

struct shm_dir_entry {
  const char* name;  // path text
  const char* key;   // key text
  char pacc[9];      // package combination, NUL-padded
  void* value;       // the shared thing
  int32_t type;      // SHM_DIR_TYPE_FILE: only in the by-name buckets
  int32_t reserved;
  shm_dir_entry* next;  // next in the same bucket
};

struct shm_dir {
  uint32_t count;     // entries by name
  uint32_t nbuckets;  // 0: empty
  uint32_t mult;      // hash multiplier
  uint32_t reserved1;
  shm_dir_entry** by_name;  // nbuckets chain heads
  shm_dir_entry** by_key;   // nbuckets chain heads
};

// File numbers and device numbers are the full inode and device numbers.
struct shm_obj_entry {
  char name[32];  // base name, terminated
  void* value;    // the loaded copy
  uint64_t fileno;
  int64_t mtime;
};

struct shm_obj_block {
  shm_obj_block* next;
  shm_obj_block* prev;
  uint64_t highest;  // highest file number of the block
  uint32_t count;    // entries used (at most SHM_OBJ_BLOCK_ENTRIES)
  // Odd while a run time moves the entries in place (under the mutex); a
  // reader whose search saw it change searches again.
  uint32_t seq;
  shm_obj_entry entries[SHM_OBJ_BLOCK_ENTRIES];  // ascending by file number
};

struct shm_obj_host {
  shm_obj_block* first;
  shm_obj_host* next;
  uint64_t dev;   // nodes of one host ascend by device number
  char host[32];  // empty for local files
};

// Hashes, as the builder and every reader must compute them: 64-bit
// FNV-1a over the bytes (by name: ASCII letters lowercased) from a start
// seeded by the multiplier m, finished by a multiply-xorshift and reduced
// mod n. By key, a tools key (second character 't', first or third 't')
// hashes the key, a NUL and the key again, any other key the package
// combination, a NUL and the key. n must be > 0. The formula is part of
// the segment's layout (SHM_MAGIC names its version): a weighted sum of
// the characters, as segments of the layout before had it, takes a few
// thousand values for an installation's paths whatever n is.
uint32_t shm_dir_hash_name(const char* name, uint32_t n, uint32_t m);
uint32_t shm_dir_hash_key(const char* pacc, const char* key, uint32_t n, uint32_t m);
bool shm_dir_tools_key(const char* key);

// Adopts the directory the slot holds (null slot or value: none).
void shm_dir_attach(void* const* slot);
void shm_objlist_attach(const shm_obj_host* head);
// Adopts the index of the linked segment's "Objects" slot that shm_type
// selects, and forgets the other. False when not linked. From then on the
// look-ups follow the slot, which later additions may set (an index
// attached by hand stays as it was given).
bool shm_adopt_index();

// Look-ups: the value, or null when not found.
void* shm_dir_find_path(const char* name);
void* shm_dir_find_zre(const char* name);  // "<zre>/<name>"
void* shm_dir_find(const char* key);       // within the pacc setting
void* shm_dir_find_in(const char* pacc, const char* key);
// `st` is the status of the opened file: st_dev, st_ino and st_mtime.
void* shm_find_object(const char* path, const struct stat* st);

// Adding at run time (a linked process; the value lies in the segment).
// shm_dir_add: -1 for a negative type, a missing package (type other than
// 6), name or key, a name of more than 255 or a package of more than 8
// characters, or no segment; 2 when the name is present already (for a
// file, or with the same package); 0 when added. A directory is made (509
// buckets, multiplier 31) when the slot holds none. Once the directory of
// the slot holds more than two entries a bucket, the addition makes one of
// four times the buckets (the same multiplier) with copies of the entries
// and publishes it in the slot, so that a chain stays short at any size;
// the old one stays whole for the readers inside it.
// shm_add_object: 0 when added, 2 when the file of that status is present
// already, -1 without a segment or for a host or base name of more than
// 31 characters. An entry of the same file number with another time or
// base name is replaced (the file changed). A list is made when the slot
// holds none.
// Both change the index under the segment's mutex. Look-ups take no lock:
// a chain or a block is linked only once complete, and a block whose
// entries move (an entry put in between, a full block split) is marked
// meanwhile by its sequence word, so a search that overlapped the move is
// repeated; it sees the index as it was before or after, never between.
int shm_dir_add(const char* pacc, const char* key, const char* name, int32_t type, void* value);
int shm_add_object(const char* path, const struct stat* st, void* value);
// Whether entries can be added: a segment is linked.
bool shm_dir_available();
bool shm_objlist_available();

// ---- building (the managing tool) ----

struct shm_dir_input {
  const char* pacc;  // may be null for type 6
  const char* key;
  const char* name;
  int32_t type;
  void* value;
};
// Builds a directory of `n` buckets and multiplier `m` from the entries in
// the linked segment (shm_brk) and returns its root, or null (logged) on a
// bad entry or a full segment. Later entries stand before earlier ones in
// their chain.
shm_dir* shm_dir_build(const shm_dir_input* in, size_t count, uint32_t n, uint32_t m);

struct shm_obj_input {
  const char* host;  // "" for local files
  uint64_t dev;
  uint64_t fileno;
  int64_t mtime;
  const char* name;  // base name, at most 31 characters
  void* value;
};
// Builds the object-version list (sorted here; at most `per_block` entries
// a block, 1..256) and returns its head, or null (logged) on duplicates,
// overlong names or a full segment.
shm_obj_host* shm_objlist_build(const shm_obj_input* in, size_t count, int per_block);
