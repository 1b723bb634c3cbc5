// Tests of the intrusive hash tables.
#include "general/lib/al_1/al_hash.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "general/lib/al_1/mal.h"

namespace {

struct rec {
  int id;
  // The table chains records through this field, so a record can be in only one such table at a
  // time.
  rec* link;
  char name[24];
};

struct prec {
  const char* name;
  int id;
  prec* link;
};

const char* rec_name(const void* r) { return static_cast<const rec*>(r)->name; }

// MAL_ZERO supplies the terminator: strncpy copies at most 23 bytes and leaves the last byte of
// name alone. The record must come from mal_alloc because hash_destroy_records frees it.
rec* make(const char* name, int id) {
  auto* r = static_cast<rec*>(mal_alloc(sizeof(rec), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  std::strncpy(r->name, name, sizeof r->name - 1);
  r->id = id;
  return r;
}

// The sample record dies on return while the table lives on, so only the distances of link and
// name from its start can matter, not its contents.
hash_table* inline_table(uint32_t buckets, uint32_t flags = 0) {
  rec t{};
  return hash_create(&t, &t.link, t.name, buckets, flags | HASH_KEY_INLINE);
}

// Records in the order hash_next gives them.
std::vector<rec*> all(const hash_table* t) {
  std::vector<rec*> out;
  // A junk start value: passing a null record must begin a new walk whatever the cursor holds.
  uint32_t cursor = 99;
  for (void* r = hash_next(t, nullptr, &cursor); r; r = hash_next(t, r, &cursor)) out.push_back(static_cast<rec*>(r));
  return out;
}

TEST(Hash, BucketsOfKnownKeys) {
  struct {
    const char* key;
    uint32_t buckets;
    uint32_t flags;
    // Ordinary tables reduce the hash modulo the bucket count, so 194 in 31 buckets gives 8. With
    // HASH_FIRST_BYTE the requested 7 plays no part: the first byte modulo 128 is the bucket, so
    // 0xc3 (195) gives 67.
    uint32_t bucket;
  } cases[] = {
      {"", 31, 0, 0},
      {"a", 31, 0, 194 % 31},
      {"ab", 31, 0, 19012 % 31},
      {"abc", 211, 0, 121},
      {"db.eq", 1999, 0, 1351},
      {"mmen00000000", 797, 0, 643},
      {"zzzzzzzzzzzzzzzz", 257, 0, 33},  // wraps around 32 bits
      {"\xc3\xa9t\xe9", 59, 0, 44},      // bytes count unsigned
      {"", 7, HASH_FIRST_BYTE, 0},
      {"abc", 7, HASH_FIRST_BYTE, 'a'},
      {"\xc3xyz", 7, HASH_FIRST_BYTE, 0xc3 % 128},
  };
  for (auto& c : cases) {
    hash_table* t = inline_table(c.buckets, c.flags);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(hash_bucket(t, c.key), c.bucket) << c.key;
    hash_destroy(t);
  }
}

TEST(Hash, FirstByteTablesHave128Buckets) {
  hash_table* t = inline_table(7, HASH_FIRST_BYTE);
  EXPECT_EQ(t->bucket_count, 128u);
  rec* a = make("apple", 1);
  rec* b = make("avocado", 2);
  rec* c = make("banana", 3);
  // "apple" and "avocado" share bucket 97 and are chained in key order, while "banana" goes to
  // bucket 98.
  for (rec* r : {a, b, c}) hash_insert(t, r);
  EXPECT_EQ(t->buckets[unsigned{'a'}], a);
  EXPECT_EQ(a->link, b);
  EXPECT_EQ(t->buckets[unsigned{'b'}], c);
  EXPECT_EQ(hash_find(t, "avocado"), b);
  hash_destroy_records(t, nullptr);
}

TEST(Hash, EqualKeysNewestFirst) {
  hash_table* t = inline_table(19);
  rec* first = make("k", 1);
  rec* second = make("k", 2);
  // "k" is a prefix of "kk", so this record shows that a find compares whole keys.
  rec* other = make("kk", 3);
  hash_insert(t, first);
  hash_insert(t, other);
  hash_insert(t, second);
  EXPECT_EQ(hash_find(t, "k"), second);
  EXPECT_EQ(hash_find_next(t, second), first);
  EXPECT_EQ(hash_find_next(t, first), nullptr);
  EXPECT_EQ(hash_find(t, "kk"), other);
  hash_remove(t, second);
  EXPECT_EQ(hash_find(t, "k"), first);
  hash_remove(t, second);  // not in the table any more: nothing happens
  EXPECT_EQ(hash_find(t, "k"), first);
  // Removing a record does not free it, and hash_destroy_records no longer reaches it. The free
  // has to come after the second hash_remove, which is still handed this pointer.
  mal_free(second);
  hash_destroy_records(t, nullptr);
}

// The stamp moves with every insert and remove (a find may then answer
// otherwise) and with nothing else; no two tables share one, also a table
// made where a freed one was.
TEST(Hash, StampChangesWithEveryInsertAndRemove) {
  hash_table* t = inline_table(19);
  rec* a = make("a", 1);
  // Holds the stamps met so far, across all tables of this test; insert().second is false when a
  // stamp repeats.
  std::set<uint64_t> seen{hash_stamp(t)};
  hash_insert(t, a);
  EXPECT_TRUE(seen.insert(hash_stamp(t)).second) << "insert";
  uint64_t now = hash_stamp(t);
  EXPECT_EQ(hash_find(t, "a"), a);
  uint32_t cursor = 0;
  EXPECT_EQ(hash_next(t, nullptr, &cursor), a);
  EXPECT_EQ(hash_stamp(t), now) << "finds and walks leave it";
  hash_remove(t, a);
  EXPECT_TRUE(seen.insert(hash_stamp(t)).second) << "remove";
  now = hash_stamp(t);
  hash_remove(t, a);  // not in the table: nothing changes
  EXPECT_EQ(hash_stamp(t), now);
  hash_insert(t, a);
  EXPECT_TRUE(seen.insert(hash_stamp(t)).second) << "the same record again";
  hash_destroy_records(t, nullptr);
  for (int i = 0; i < 3; i++) {
    hash_table* u = inline_table(19);
    EXPECT_TRUE(seen.insert(hash_stamp(u)).second) << "a new table " << i;
    hash_insert(u, make("a", 2));
    EXPECT_TRUE(seen.insert(hash_stamp(u)).second) << "a new table's insert " << i;
    hash_destroy_records(u, nullptr);
  }
}

TEST(Hash, ChainsAreSortedAndLookupsStopEarly) {
  // A single bucket puts every record in one chain, so the walk shows the order of that chain.
  hash_table* t = inline_table(1);
  for (const char* k : {"m", "c", "x", "a", "cc"}) hash_insert(t, make(k, 0));
  std::vector<std::string> order;
  for (rec* r : all(t)) order.push_back(r->name);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "cc", "m", "x"}));
  // The absent keys cover three places in the chain: "b" falls between "a" and "c", "z" after the
  // last record and "" before the first.
  EXPECT_EQ(hash_find(t, "b"), nullptr);
  EXPECT_EQ(hash_find(t, "z"), nullptr);
  EXPECT_EQ(hash_find(t, ""), nullptr);
  EXPECT_STREQ(static_cast<rec*>(hash_find(t, "cc"))->name, "cc");
  hash_destroy_records(t, nullptr);
}

TEST(Hash, NextEnumeratesEveryRecordOnce) {
  hash_table* t = inline_table(31);
  uint32_t cursor = 5;
  EXPECT_EQ(hash_next(t, nullptr, &cursor), nullptr);
  std::set<rec*> in;
  for (int i = 0; i < 200; i++) {
    // 200 records share 150 names: n0 to n49 occur twice, so records with equal keys must each be
    // visited.
    rec* r = make(("n" + std::to_string(i % 150)).c_str(), i);
    in.insert(r);
    hash_insert(t, r);
  }
  std::vector<rec*> seen = all(t);
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(std::set<rec*>(seen.begin(), seen.end()), in);
  // The walk goes through the buckets in ascending order, so bucket numbers never fall from one
  // record to the next.
  for (size_t i = 1; i < seen.size(); i++)
    EXPECT_LE(hash_bucket(t, seen[i - 1]->name), hash_bucket(t, seen[i]->name));
  hash_destroy_records(t, nullptr);
}

TEST(Hash, WalkMayFreeEachRecord) {
  // The callback is passed as a plain function, which cannot capture, so what it uses has to be
  // static.
  static hash_table* t;
  static int visits;
  t = inline_table(7);
  visits = 0;
  for (int i = 0; i < 50; i++) hash_insert(t, make(std::to_string(i % 10).c_str(), i));
  hash_walk(t, [](void* r) {
    visits++;
    // Unlink before freeing, as the table still refers to the record until then. The walk must
    // already know its next record when it calls this, because r and its link are gone afterwards.
    hash_remove(t, r);
    mal_free(r);
  });
  EXPECT_EQ(visits, 50);
  EXPECT_TRUE(all(t).empty());
  hash_walk(t, nullptr);
  hash_destroy(t);
}

TEST(Hash, DestroyRecordsCallsTheFunctionThenFrees) {
  static int calls;
  calls = 0;
  hash_table* t = inline_table(3);
  for (int i = 0; i < 10; i++) hash_insert(t, make("x", i));
  // The function only looks at the record, which must still be intact here; freeing it is left to
  // the table.
  hash_destroy_records(t, [](void* r) {
    EXPECT_STREQ(static_cast<rec*>(r)->name, "x");
    calls++;
  });
  EXPECT_EQ(calls, 10);
}

TEST(Hash, PointerAndCallbackKeys) {
  prec p1{"alpha", 1, nullptr}, p2{"beta", 2, nullptr}, p3{nullptr, 3, nullptr};
  // With HASH_KEY_PTR the key argument is the address of the pointer field, not the text it points
  // to.
  hash_table* t = hash_create(&p1, &p1.link, &p1.name, 59, HASH_KEY_PTR);
  ASSERT_NE(t, nullptr);
  for (prec* p : {&p1, &p2, &p3}) hash_insert(t, p);
  EXPECT_EQ(hash_find(t, "beta"), &p2);
  EXPECT_EQ(hash_find_ptrkey(t, "alpha"), &p1);
  EXPECT_EQ(hash_find(t, ""), &p3);  // a null key reads as empty
  EXPECT_EQ(hash_find(t, "gamma"), nullptr);
  // These records live on the stack, so only the table may go; hash_destroy_records would try to
  // free them.
  hash_destroy(t);

  rec r{};
  // No key flag is passed: giving a function as the key argument is what sets HASH_KEY_FN.
  hash_table* c = hash_create(&r, &r.link, rec_name, 19, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->flags & HASH_KEY_FN);
  rec* a = make("cb", 1);
  hash_insert(c, a);
  EXPECT_EQ(hash_find(c, "cb"), a);
  hash_destroy_records(c, nullptr);
}

TEST(Hash, TableFromTheCallersAllocator) {
  static uint32_t group;
  static int calls;
  group = mal_heap_create(0, 0);
  calls = 0;
  rec t{};
  hash_table* h = hash_create(&t, &t.link, t.name, 911, HASH_KEY_INLINE | HASH_ALLOC, [](int32_t n) {
    calls++;
    return mal_alloc(n, MAL_GROUP | MAL_ZERO, group, nullptr);
  });
  ASSERT_NE(h, nullptr);
  // One call has to supply all the memory of the table, its 911 buckets included.
  EXPECT_EQ(calls, 1);
  // HASH_ALLOC only tells hash_create to use the allocator and is not kept in the table's flags.
  EXPECT_EQ(h->flags & HASH_ALLOC, 0u);
  rec r{};
  std::strcpy(r.name, "held");
  hash_insert(h, &r);
  EXPECT_EQ(hash_find(h, "held"), &r);
  hash_destroy(h);  // the memory belongs to the heap: left alone
  EXPECT_EQ(mal_heap_destroy(group), 0);
}

TEST(Hash, BadShapesAreRefused) {
  rec t{};
  EXPECT_EQ(hash_create(&t, &t.link, t.name, 0, 0), nullptr);
  EXPECT_EQ(hash_create(&t.link, &t.id, t.name, 5, 0), nullptr);  // link before the record
  // HASH_ALLOC without an allocator function is refused.
  EXPECT_EQ(hash_create(&t, &t.link, t.name, 5, HASH_ALLOC), nullptr);
  // The cast selects the overload that takes a key function, so that a null function is what gets
  // tested.
  EXPECT_EQ(hash_create(&t, &t.link, static_cast<hash_key_fn>(nullptr), 5, 0), nullptr);
  hash_destroy(nullptr);
}

}  // namespace
