// The intrusive hash table and list.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "general/lib/al_1/mal.h"
#include "ui/lib/ds_1/ds_list.h"

namespace {

// An element that sits in a table and a list at once.
struct item {
  item* table_next;
  item* table_prev;
  int32_t key;
  char tag[4];
  item* list_next;
  item* list_prev;
};

int released;
void count_release(void*) { released++; }

DsLhashTable* table(int32_t buckets, ds_release_fn rel = nullptr) {
  return DsHashCreate(buckets, offsetof(item, key), offsetof(item, table_next), offsetof(item, table_prev), rel);
}

std::vector<item*> walk(DsLhashTable* t) {
  std::vector<item*> v;
  for (void* e = DsHashFirst(t); e; e = DsHashNext(t, e)) v.push_back(static_cast<item*>(e));
  return v;
}

TEST(DsHash, InsertAtTheHeadWalkInBucketOrder) {
  DsLhashTable* t = table(4);
  item a{nullptr, nullptr, 5, "a"}, b{nullptr, nullptr, 2, "b"}, c{nullptr, nullptr, 5, "c"}, d{nullptr, nullptr, -3, "d"};
  for (item* e : {&a, &b, &c, &d}) DsHashInsert(t, e);
  EXPECT_EQ(t->count, 4);
  // Two of key 5: the one inserted last is found.
  EXPECT_EQ(DsHashLookup(t, 5), &c);
  // Chain 1 holds d, c, a (head insertion; -3 as unsigned is 1 modulo 4),
  // chain 2 holds b.
  EXPECT_EQ(walk(t), (std::vector<item*>{&d, &c, &a, &b}));
  EXPECT_EQ(DsHashNext(t, &a), &b);
  EXPECT_EQ(DsHashNext(t, &b), nullptr);  // the last element of the last non-empty chain
  EXPECT_EQ(DsHashFindBytes(t, "b", offsetof(item, tag), 2), &b);
  EXPECT_EQ(DsHashFindBytes(t, "z", offsetof(item, tag), 2), nullptr);
  DsHashDestroy(t);  // no release function: the elements are untouched
  EXPECT_EQ(c.key, 5);
}

TEST(DsHash, RemovingTheCachedElementLeavesNoStaleHit) {
  DsLhashTable* t = table(3);
  item a{nullptr, nullptr, 4, "a"}, b{nullptr, nullptr, 7, "b"};
  DsHashInsert(t, &a);
  DsHashInsert(t, &b);  // same chain: 7 % 3 == 4 % 3
  EXPECT_EQ(DsHashLookup(t, 7), &b);
  DsHashRemove(t, &b);
  EXPECT_EQ(t->last_hit, &a);  // the successor in the chain
  EXPECT_EQ(DsHashLookup(t, 7), nullptr);
  EXPECT_EQ(DsHashLookup(t, 4), &a);
  EXPECT_EQ(b.table_next, nullptr);
  EXPECT_EQ(t->count, 1);
  DsHashDestroy(t);
}

TEST(DsHash, ForEachMayRemoveAndDestroyReleases) {
  released = 0;
  DsLhashTable* t = table(2, count_release);
  item e[5]{};
  for (int i = 0; i < 5; i++) {
    e[i].key = i;
    DsHashInsert(t, &e[i]);
  }
  DsHashForEach(
      t, [](void* el, void* arg) {
        auto* tb = static_cast<DsLhashTable*>(arg);
        if (static_cast<item*>(el)->key % 2 == 0) DsHashRemove(tb, el);
      },
      t);
  EXPECT_EQ(t->count, 2);
  DsHashDestroy(t);
  EXPECT_EQ(released, 2);
  // noop_callback is stored as none.
  DsLhashTable* n = table(2, noop_callback);
  EXPECT_EQ(n->release, nullptr);
  DsHashDestroy(n);
}

TEST(DsHash, PoolTablesLiveInTheProcessPool) {
  uint32_t pool = mal_heap_create(0, 0);
  ASSERT_NE(pool, 0u);
  DsLhashTable* t = DsHashCreatePool(8, offsetof(item, key), offsetof(item, table_next), offsetof(item, table_prev), pool);
  item a{nullptr, nullptr, 9, "a"};
  DsHashInsert(t, &a);
  EXPECT_EQ(DsHashLookup(t, 9), &a);
  EXPECT_EQ(t->release, nullptr);
  DsHashDestroy(t);  // unlinks; the memory goes with the pool
  EXPECT_EQ(mal_heap_destroy(pool), 0);
}

DsLlist* list(ds_release_fn rel = nullptr) {
  return DsListCreate(offsetof(item, list_next), offsetof(item, list_prev), rel);
}

TEST(DsList, OneElementRemovedLeavesNothing) {
  DsLlist* l = list();
  item a{};
  DsListAppend(l, &a);
  EXPECT_EQ(l->head, &a);
  EXPECT_EQ(l->current, &a);
  DsListRemove(l, &a);
  EXPECT_EQ(l->head, nullptr);
  EXPECT_EQ(l->tail, nullptr);
  EXPECT_EQ(l->current, nullptr);
  EXPECT_EQ(l->count, 0);
  DsListDestroy(l);
}

TEST(DsList, OrderFindDeleteAndDestroy) {
  released = 0;
  DsLlist* l = list(count_release);
  item a{nullptr, nullptr, 1, "a"}, b{nullptr, nullptr, 2, "b"}, c{nullptr, nullptr, 3, "c"};
  DsListAppend(l, &b);
  DsListPrepend(l, &a);
  DsListAppend(l, &c);
  EXPECT_EQ(l->current, &c);
  std::vector<item*> order;
  for (item* e = static_cast<item*>(l->head); e; e = e->list_next) order.push_back(e);
  EXPECT_EQ(order, (std::vector<item*>{&a, &b, &c}));
  EXPECT_EQ(c.list_prev, &b);
  EXPECT_EQ(DsListFind(l, "b", offsetof(item, tag), 2), &b);
  DsListDelete(l, &b);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(a.list_next, &c);
  EXPECT_EQ(c.list_prev, &a);
  EXPECT_EQ(l->current, &c);  // not the deleted one: kept
  DsListDestroy(l);
  EXPECT_EQ(released, 3);
  // Without a release function the elements stay as they are.
  DsLlist* k = list();
  item d{};
  d.key = 4;
  DsListAppend(k, &d);
  DsListDestroy(k);
  EXPECT_EQ(d.key, 4);
}

}  // namespace
