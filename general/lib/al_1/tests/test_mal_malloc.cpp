// Tests of the malloc mapping of the allocator (mal_m_*), built in every
// build, and of the public entry points in whichever mode this build uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "general/lib/al_1/mal_int.h"

namespace {

// The header sits directly before the payload, so stepping back one mal_block reaches it. Use it
// only on pointers that came from a tracked block, not on a slot inside a pool array.
mal_block* hdr(void* p) { return static_cast<mal_block*>(p) - 1; }

// Counts by walking the heap's used list. The lookup result is dereferenced unchecked, so the
// group must be a live heap.
size_t used_len(uint32_t group) {
  size_t n = 0;
  for (mal_block* b = mal_find_heap(group)->used; b; b = b->next) n++;
  return n;
}

TEST(MallocMapping, HeapsTrackTheirBlocks) {
  uint32_t g = mal_heap_create(0, 0);
  void* a = mal_m_alloc(100, MAL_GROUP, g, nullptr);
  void* b = mal_m_alloc(50, MAL_GROUP | MAL_FREEABLE | MAL_ZERO, g, nullptr);
  char* s = mal_m_strsave("text", MAL_GROUP, g);
  ASSERT_TRUE(a && b && s);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_STREQ(s, "text");
  EXPECT_EQ(used_len(g), 3u);
  // Usage is the requested sizes plus one header per block, without rounding: 100 + 50 + 5, where
  // 5 is "text" with its terminator.
  EXPECT_EQ(mal_m_heap_used(g), static_cast<int32_t>(3 * MAL_BLOCK_HDR + 100 + 50 + 5));
  mal_m_free(b);
  EXPECT_EQ(used_len(g), 2u);
  EXPECT_EQ(mal_m_heap_reset(g), 0);  // frees the rest: the leak checker sees none
  EXPECT_EQ(mal_m_heap_used(g), 0);
  // Leaves a block live so that destroy has something to release.
  mal_m_alloc(10, MAL_GROUP, g, nullptr);
  EXPECT_EQ(mal_m_heap_destroy(g), 0);
  EXPECT_EQ(mal_m_heap_destroy(g), -1);
  EXPECT_EQ(mal_m_heap_destroy(0), -1);
  EXPECT_EQ(mal_m_heap_reset(0), -1);
  EXPECT_EQ(mal_m_heap_used(0xDEAD), -1);
}

TEST(MallocMapping, SameResultsForEdgeRequests) {
  EXPECT_EQ(mal_m_alloc(0, MAL_STATIC | MAL_ZERO, 0, nullptr), nullptr);
  EXPECT_EQ(mal_m_alloc(-1, MAL_GENERAL | MAL_FREEABLE, 0, nullptr), nullptr);
  EXPECT_EQ(mal_m_alloc(8, MAL_GROUP, 0xBADBAD, nullptr), nullptr);
  // Unlike the zero-size static request above, a zero-size freeable request yields a real pointer
  // that must be freed.
  void* z = mal_m_alloc(0, MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr);
  ASSERT_NE(z, nullptr);
  mal_m_free(z);
  // Non-freeable empty strings share one pointer, while a freeable one gets its own block because
  // the caller will free it.
  EXPECT_EQ(mal_m_strsave("", MAL_GENERAL, 0), mal_m_strsave("", MAL_STATIC, 0));
  char* f = mal_m_strsave("", MAL_GENERAL | MAL_FREEABLE, 0);
  EXPECT_NE(f, mal_empty_string);
  mal_m_free(f);
}

TEST(MallocMapping, ReallocMovesAndKeepsTheContents) {
  auto* p = static_cast<char*>(mal_m_realloc(nullptr, 10));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 10; i++) EXPECT_EQ(p[i], 0);
  std::memcpy(p, "123456789", 10);
  auto* q = static_cast<char*>(mal_m_realloc(p, 1000));
  EXPECT_STREQ(q, "123456789");
  // Growth zero-fills the tail, here bytes 10 to 999.
  for (int i = 10; i < 1000; i++) ASSERT_EQ(q[i], 0);
  auto* r = static_cast<char*>(mal_m_realloc(q, 4));
  // Shrinking to 4 bytes cuts off the terminator, so a string comparison would read past the
  // block.
  EXPECT_EQ(std::memcmp(r, "1234", 4), 0);
  // A rejected size leaves the old block intact and still owned by the caller, hence the free
  // below.
  EXPECT_EQ(mal_m_realloc(r, -1), nullptr);
  mal_m_free(r);
}

TEST(MallocMapping, PoolsOverflowToTrackedBlocks) {
  uint32_t g = mal_heap_create(0, 0);
  char array[4 * 16];
  mal_pool pool{array, 4, 16, UINT32_MAX, g};
  for (int i = 0; i < 4; i++) mal_m_pool_alloc(&pool);
  // The four slots are taken, so the fifth element comes from heap g and has a header.
  void* over = mal_m_pool_alloc(&pool);
  EXPECT_EQ(hdr(over)->group, g);
  EXPECT_EQ(used_len(g), 1u);
  EXPECT_EQ(mal_m_pool_free(&pool, over), 0);
  EXPECT_EQ(used_len(g), 0u);
  EXPECT_EQ(mal_m_pool_free(&pool, array + 16), 0);
  // Only the slot just returned is free, so it must be handed out again.
  EXPECT_EQ(mal_m_pool_alloc(&pool), array + 16);
  EXPECT_EQ(mal_m_heap_destroy(g), 0);
}

TEST(MallocMapping, FreeOfANonFreeableBlockIsABadFree) {
  uint32_t g = mal_heap_create(0, 0);
  void* p = mal_m_alloc(32, MAL_GROUP, g, nullptr);
  // The exit happens in a child process; p stays allocated here until the heap is destroyed.
  EXPECT_EXIT(mal_m_free(p), ::testing::ExitedWithCode(1), "");
  mal_m_heap_destroy(g);
}

// Whichever mapping this build uses, the public functions keep their contract.
TEST(PublicEntryPoints, HeapLifecycle) {
  uint32_t g = mal_heap_create(0, 0);
  ASSERT_NE(g, 0u);
  std::string big(70000, 'b');
  for (int i = 0; i < 100; i++) {
    ASSERT_NE(mal_alloc(i + 1, MAL_GROUP | MAL_ZERO, g, nullptr), nullptr);
    // The first pass asks for 0 bytes and must still get a pointer.
    void* f = mal_alloc(i * 3, MAL_GROUP | MAL_FREEABLE, g, nullptr);
    ASSERT_NE(f, nullptr);
    // Frees the odd passes only, leaving 50 freeable blocks for the reset to reclaim.
    if (i % 2) mal_free(f);
  }
  EXPECT_EQ(big, mal_strsave(big.c_str(), MAL_GROUP, g));
  EXPECT_GT(mal_heap_used(g), 70000);
  auto* r = static_cast<char*>(mal_realloc(mal_strsave("abc", MAL_GROUP | MAL_FREEABLE, g), 100));
  EXPECT_STREQ(r, "abc");
  mal_free(r);
  EXPECT_EQ(mal_heap_reset(g), 0);
  // An upper bound, since a mapping may keep up to one chunk header after a reset.
  EXPECT_LE(mal_heap_used(g), static_cast<int32_t>(MAL_CHUNK_HDR));
  char arr[2 * 8];
  mal_pool pool{arr, 2, 8, UINT32_MAX, 0};
  // The third element overflows the two slots.
  void* e[3] = {mal_pool_alloc(&pool), mal_pool_alloc(&pool), mal_pool_alloc(&pool)};
  for (void* p : e) EXPECT_EQ(mal_pool_free(&pool, p), 0);
  EXPECT_EQ(mal_heap_destroy(g), 0);
  EXPECT_EQ(mal_heap_used(g), -1);
}

}  // namespace
