// Intrusive hash tables: the table never owns its records. Each record has a
// link field (pointer to the next record of its chain) and a key, found by
// their offsets inside the record. Keys are NUL-terminated byte texts; each
// chain is sorted by key (strcmp order), and among equal keys the newest
// record comes first. A record must be removed before its key changes.
#pragma once

#include <cstdint>

enum : uint32_t {
  HASH_FIRST_BYTE = 0x1,  // hash only the first byte, 128 buckets
  HASH_KEY_PTR = 0x2,     // the key field points to the key text
  HASH_KEY_INLINE = 0x4,  // the key text lies in the record
  HASH_KEY_FN = 0x8,      // a callback gives the key text
  HASH_ALLOC = 0x10,      // the table comes from the given allocation function
};

using hash_key_fn = const char* (*)(const void* record);
using hash_alloc_fn = void* (*)(int32_t size);
using hash_record_fn = void (*)(void* record);

// The header; the bucket array follows it in the same block.
struct hash_table {
  uint32_t flags;
  uint32_t link_offset;
  uint32_t bucket_count;
  uint32_t key_offset;
  hash_key_fn key_fn;
  void** buckets;
  bool foreign;  // memory of the caller's allocation function: not freed here
  uint64_t stamp;  // see hash_stamp
};

// Creates a table for records shaped like `tmpl`, whose link field lies at
// `link` and key field at `key` (a pointer to the text with HASH_KEY_PTR,
// the text itself otherwise). The table is one zero-filled freeable block of
// the general heap, or comes from `alloc` with HASH_ALLOC (and then lives as
// long as that memory: hash_destroy leaves it alone). Returns null, after a
// report, for a bucket count of 0 or a field outside the record's start.
hash_table* hash_create(const void* tmpl, const void* link, const void* key, uint32_t buckets, uint32_t flags,
                        hash_alloc_fn alloc = nullptr);
// The same with a key callback (HASH_KEY_FN is implied).
hash_table* hash_create(const void* tmpl, const void* link, hash_key_fn key, uint32_t buckets, uint32_t flags,
                        hash_alloc_fn alloc = nullptr);

// The bucket of a key text among n buckets (HASH_FIRST_BYTE: the first
// byte alone). h starts as the first byte; then, pair by pair, h += first,
// h *= second (so the first byte counts twice), in 32 bits. constexpr, so
// that a table of fixed keys can be laid out by the compiler.
constexpr uint32_t hash_text_bucket(const char* key, uint32_t n, uint32_t flags) {
  auto byte = [](char c) { return static_cast<uint32_t>(static_cast<unsigned char>(c)); };
  uint32_t h = byte(key[0]);
  if (!(flags & HASH_FIRST_BYTE)) {
    for (; key[0]; key += 2) {
      h += byte(key[0]);
      if (!key[1]) break;
      h *= byte(key[1]);
    }
  }
  return h % n;
}
// The bucket of a key text.
uint32_t hash_bucket(const hash_table* t, const char* key);
void hash_insert(hash_table* t, void* record);
// Unlinks exactly this record; nothing happens when it is not in the table.
void hash_remove(hash_table* t, void* record);
// The first record with an equal key, or null. The _ptrkey form reads every
// record's key field as a pointer to its key, whatever the flags.
void* hash_find(const hash_table* t, const char* key);
void* hash_find_ptrkey(const hash_table* t, const char* key);
// The next record of the chain when its key equals that of `record`.
void* hash_find_next(const hash_table* t, const void* record);
// Enumerates the whole table: start with a null record (the cursor is then
// reset to bucket 0); null at the end.
void* hash_next(const hash_table* t, const void* record, uint32_t* bucket);
// Calls `fn` for every record; the next record is read first, so `fn` may
// unlink or free its record.
void hash_walk(const hash_table* t, hash_record_fn fn);
void hash_destroy(hash_table* t);
// A value that changes whenever a find in the table could answer otherwise
// (every insert and remove), and that no other table made in this process
// has had: a caller may keep what it found while (table, stamp) stay the
// same. Records changed in place are the caller's to know of.
uint64_t hash_stamp(const hash_table* t);
// Calls `fn` (when given) and then mal_free for every record, then frees the table.
void hash_destroy_records(hash_table* t, hash_record_fn fn);
