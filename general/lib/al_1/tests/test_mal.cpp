// Tests of the heap allocator itself (the mal_r_* entry points), whatever the
// public functions are mapped onto in this build.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/mal_int.h"
#include "general/lib/al_1/tests/al_seams.h"

namespace {

mal_block* hdr(void* p) { return static_cast<mal_block*>(p) - 1; }

// A fixed pseudo-random sequence for the random traces: a number below n.
struct trace_rng {
  uint32_t x;
  uint32_t operator()(uint32_t n) {
    x = x * 1103515245 + 12345;
    return (x >> 8) % n;
  }
};

size_t free_list_len(const mal_heap* h) {
  size_t n = 0;
  for (mal_block* b = h->free; b; b = b->next) n++;
  return n;
}

// The region list must stay sorted by address with no two regions touching.
void expect_regions_sound() {
  for (mal_chunk* r = mal_g.regions; r && r->next; r = r->next)
    EXPECT_LT(reinterpret_cast<char*>(r) + r->size, reinterpret_cast<char*>(r->next));
}

// Each test gets its own heap; chunk size 4096 unless the test sets another.
class Heap : public ::testing::Test {
 protected:
  void SetUp() override {
    group = mal_heap_create(0, 0);
    ASSERT_NE(group, 0u);
    h = mal_find_heap(group);
  }
  void TearDown() override {
    if (group) {
      EXPECT_EQ(mal_r_heap_destroy(group), 0);
    }
    expect_regions_sound();
  }
  void* fb(int32_t n) { return mal_r_alloc(n, MAL_GROUP | MAL_FREEABLE, group, nullptr); }
  void* bp(int32_t n) { return mal_r_alloc(n, MAL_GROUP, group, nullptr); }
  uint32_t group = 0;
  mal_heap* h = nullptr;
};

TEST_F(Heap, RequestsThatYieldNull) {
  struct {
    int32_t size;
    uint32_t flags;
    uint32_t group;
    bool null;
  } cases[] = {
      {0, MAL_STATIC | MAL_ZERO, 0, true},
      {-1, MAL_STATIC, 0, true},
      {-1, MAL_GENERAL | MAL_FREEABLE, 0, true},
      {8, MAL_GROUP, 0xBADBAD, true},
      {8, MAL_FREEABLE | MAL_ZERO, 0, true},  // no heap flag at all
      {8, MAL_HEAP | MAL_FREEABLE, 0, true},  // flag 8 without a heap record
      {0, MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, false},
      {1, MAL_STATIC | MAL_ZERO, 0, false},
  };
  for (auto& c : cases) {
    void* p = mal_r_alloc(c.size, c.flags, c.group, nullptr);
    EXPECT_EQ(p == nullptr, c.null) << c.size << " flags " << c.flags;
    if (p && (c.flags & MAL_FREEABLE)) mal_r_free(p);
  }
  mal_r_free(nullptr);
}

TEST_F(Heap, PointersAreAlignedAndBumpBlocksPacked) {
  for (int32_t n : {1, 15, 16, 17, 100, 4000, 70000}) {
    auto* p = static_cast<char*>(bp(n));
    auto* next = static_cast<char*>(bp(1));
    auto* q = static_cast<char*>(fb(n));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
    EXPECT_EQ(hdr(q)->size, (n + 15) / 16 * 16 + MAL_BLOCK_HDR);
    if (n <= 100) {
      EXPECT_EQ(next - p, (n + 15) / 16 * 16) << "bump blocks are cut back to back";
    }
  }
}

TEST_F(Heap, ZeroFlagClearsRecycledMemory) {
  auto* p = static_cast<unsigned char*>(fb(200));
  std::memset(p, 0xAB, 200);
  mal_r_free(p);  // back to the bump area
  auto* q = static_cast<unsigned char*>(mal_r_alloc(200, MAL_GROUP | MAL_FREEABLE | MAL_ZERO, group, nullptr));
  ASSERT_EQ(q, p);
  for (int i = 0; i < 200; i++) ASSERT_EQ(q[i], 0) << i;
  std::memset(q, 0xCD, 200);
  ASSERT_EQ(mal_r_heap_reset(group), 0);
  auto* r = static_cast<unsigned char*>(mal_r_alloc(200, MAL_GROUP | MAL_ZERO, group, nullptr));
  for (int i = 0; i < 200; i++) ASSERT_EQ(r[i], 0) << i;
}

// A zero-filled request served from memory just taken from the system is
// not written: its pages stay out of memory until the caller uses them.
TEST_F(Heap, ZeroFilledBlockOfFreshMemoryLeavesItsPagesUntouched) {
  const size_t size = 1 << 20;
  for (uint32_t flags : {0u, uint32_t{MAL_FREEABLE}}) {
    auto* p = static_cast<char*>(mal_r_alloc(int32_t(size), MAL_GROUP | MAL_ZERO | flags, group, nullptr));
    ASSERT_NE(p, nullptr);
    long page = sysconf(_SC_PAGESIZE);
    char* first = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + page - 1) / page * page);
    size_t pages = (size - size_t(first - p)) / page - 1;
    std::vector<unsigned char> in(pages);
    ASSERT_EQ(mincore(first, pages * page, in.data()), 0);
    size_t resident = 0;
    for (unsigned char c : in) resident += c & 1;
    EXPECT_EQ(resident, 0u) << "flags " << flags;
    for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(p[i], 0) << i;
  }
}

// Every way that written bytes go back to a fresh chunk's bump area: the
// next zero-filled block there is zero all the same.
TEST(ZeroFill, WrittenBytesBackInTheBumpArea) {
  auto zero = [](const char* p, size_t n) { return std::all_of(p, p + n, [](char c) { return c == 0; }); };
  struct {
    const char* way;
    void (*back)(uint32_t group, mal_heap* h);
  } cases[] = {
      {"the newest block freed",
       [](uint32_t g, mal_heap*) {
         void* p = mal_r_alloc(1000, MAL_GROUP | MAL_FREEABLE, g, nullptr);
         std::memset(p, 0xA5, 1000);
         mal_r_free(p);
       }},
      {"a compaction",
       [](uint32_t g, mal_heap* h) {
         void* b[20];
         for (auto& p : b) {
           p = mal_r_alloc(480, MAL_GROUP | MAL_FREEABLE, g, nullptr);
           std::memset(p, 0xA5, 480);
         }
         for (int start : {0, 1})  // the top block last: the others wait on the free list
           for (int i = start; i < 20; i += 2) mal_r_free(b[i]);
         mal_compact(h);
         EXPECT_EQ(h->free, nullptr);
       }},
      {"the tail of a block cut shorter, then a compaction",
       [](uint32_t g, mal_heap* h) {
         void* p = mal_r_alloc(4000, MAL_GROUP | MAL_FREEABLE, g, nullptr);
         std::memset(p, 0xA5, 4000);
         ASSERT_EQ(mal_r_realloc(p, 100), p);
         mal_compact(h);
       }},
      {"a heap reset",
       [](uint32_t g, mal_heap*) {
         std::memset(mal_r_alloc(3000, MAL_GROUP, g, nullptr), 0xA5, 3000);
         ASSERT_EQ(mal_r_heap_reset(g), 0);
       }},
  };
  for (const auto& c : cases) {
    // A chunk larger than any region left behind comes fresh from the system.
    size_t largest = 0;
    for (mal_chunk* r = mal_g.regions; r; r = r->next) largest = std::max(largest, r->size);
    uint32_t g = mal_heap_create(0, uint32_t(largest + (1u << 20)));
    mal_heap* h = mal_find_heap(g);
    ASSERT_NE(mal_r_alloc(16, MAL_GROUP | MAL_ZERO, g, nullptr), nullptr);
    ASSERT_NE(h->clean, nullptr) << c.way << ": the chunk is not fresh";
    c.back(g, h);
    for (uint32_t flags : {0u, uint32_t{MAL_FREEABLE}}) {
      auto* p = static_cast<char*>(mal_r_alloc(4000, MAL_GROUP | MAL_ZERO | flags, g, nullptr));
      EXPECT_TRUE(zero(p, 4000)) << c.way << ", flags " << flags;
    }
    EXPECT_EQ(mal_r_heap_destroy(g), 0);
  }
}

// Zero-filled blocks are zero whatever their memory held before: blocks cut
// from fresh and from recycled chunks, from chunks that grow into the
// region behind them, after frees that move the bump pointer down, after
// compactions, resets and destroyed heaps.
TEST(ZeroFill, BlocksAreZeroWhateverTheMemoryHeld) {
  trace_rng rnd{61};
  uint32_t ids[3] = {mal_heap_create(0, 0), mal_heap_create(0, 1024), mal_heap_create(0, 65536)};
  struct live {
    char* p;
    uint32_t size;
    int heap;
    bool freeable;
  };
  std::vector<live> blocks;
  auto drop_heap = [&](int k) {
    std::erase_if(blocks, [&](const live& b) { return b.heap == k; });
  };
  for (int step = 0; step < 20000; step++) {
    uint32_t op = rnd(1000);
    if (op < 520 || blocks.empty()) {
      live b{};
      b.heap = int(rnd(3));
      b.freeable = rnd(3) != 0;
      b.size = rnd(10) == 0 ? 1 + rnd(200000) : 1 + rnd(600);
      uint32_t flags = MAL_GROUP | MAL_ZERO | (b.freeable ? uint32_t{MAL_FREEABLE} : 0u);
      b.p = static_cast<char*>(mal_r_alloc(int32_t(b.size), flags, ids[b.heap], nullptr));
      ASSERT_NE(b.p, nullptr);
      for (uint32_t i = 0; i < b.size; i++) ASSERT_EQ(b.p[i], 0) << "step " << step << " byte " << i << " of " << b.size;
      std::memset(b.p, 0xA5, b.size);
      blocks.push_back(b);
    } else if (op < 960) {
      size_t i = rnd(uint32_t(blocks.size()));
      live b = blocks[i];
      blocks[i] = blocks.back();
      blocks.pop_back();
      if (b.freeable) mal_r_free(b.p);
    } else if (op < 980) {
      int k = int(rnd(3));
      drop_heap(k);
      ASSERT_EQ(mal_r_heap_reset(ids[k]), 0);
    } else {
      int k = int(rnd(3));
      drop_heap(k);
      ASSERT_EQ(mal_r_heap_destroy(ids[k]), 0);
      ids[k] = mal_heap_create(0, k == 0 ? 0 : k == 1 ? 1024 : 65536);
      ASSERT_NE(ids[k], 0u);
    }
  }
  for (uint32_t id : ids) EXPECT_EQ(mal_r_heap_destroy(id), 0);
  expect_regions_sound();
}

TEST_F(Heap, FreeingTheNewestBlockReturnsItToTheBumpArea) {
  fb(64);
  char* bump = h->bump;
  size_t room = h->room;
  int32_t used = mal_r_heap_used(group);
  void* p = fb(100);
  EXPECT_EQ(reinterpret_cast<char*>(hdr(p)), bump);
  mal_r_free(p);
  EXPECT_EQ(h->bump, bump);
  EXPECT_EQ(h->room, room);
  EXPECT_EQ(h->free, nullptr);
  EXPECT_EQ(mal_r_heap_used(group), used);
}

TEST_F(Heap, EmptiedChunkGoesToTheRegionList) {
  void* a = fb(100);
  void* b = fb(200);
  mal_chunk* c = h->chunks;
  ASSERT_NE(c, nullptr);
  mal_r_free(a);  // not at the bump pointer: free list
  EXPECT_EQ(h->free, hdr(a));
  mal_r_free(b);  // at the bump pointer, but a still lies below it
  EXPECT_EQ(h->chunks, c);
  EXPECT_NE(h->bump, nullptr);

  ASSERT_EQ(mal_r_heap_reset(group), 0);
  size_t free_before = mal_g.free;
  size_t size = c->size;
  void* p = fb(64);
  void* q = fb(64);
  mal_r_free(q);
  mal_r_free(p);  // the chunk is empty now
  EXPECT_EQ(h->chunks, nullptr);
  EXPECT_EQ(h->bump, nullptr);
  EXPECT_EQ(mal_g.free, free_before + size);
  EXPECT_EQ(mal_r_heap_used(group), 0);
  void* again = fb(64);  // a new chunk comes back from the region list
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(mal_g.free, free_before);
}

TEST(StaticChunks, AreNeverReleased) {
  mal_heap* g = &mal_general_heap;
  if (g->chunks != &mal_static_chunks[1].hdr || g->used || g->free || g->room != MAL_STATIC_AREA)
    GTEST_SKIP() << "general heap already in use";
  void* p = mal_r_alloc(64, MAL_GENERAL | MAL_FREEABLE, 0, nullptr);
  mal_r_free(p);
  EXPECT_EQ(g->chunks, &mal_static_chunks[1].hdr);
  EXPECT_EQ(g->room, MAL_STATIC_AREA);
  EXPECT_NE(g->bump, nullptr);
}

TEST_F(Heap, AdjacentBlocksMergeOnlyWithTheListHead) {
  void* a = fb(64);
  void* b = fb(64);
  void* c = fb(64);
  void* d = fb(64);
  fb(16);  // keeps d away from the bump pointer
  const size_t one = 64 + MAL_BLOCK_HDR;
  mal_r_free(a);
  mal_r_free(c);  // head is a: not adjacent
  EXPECT_EQ(free_list_len(h), 2u);
  mal_r_free(b);  // head is c, right behind b: b takes c in; a (next on the list) is left alone
  ASSERT_EQ(free_list_len(h), 2u);
  EXPECT_EQ(h->free, hdr(b));
  EXPECT_EQ(h->free->size, 2 * one);
  EXPECT_EQ(h->free->next, hdr(a));
  mal_r_free(d);  // head is b..c, right before d: it takes d in
  ASSERT_EQ(free_list_len(h), 2u);
  EXPECT_EQ(h->free, hdr(b));
  EXPECT_EQ(h->free->size, 3 * one);
}

// A free block of 240 bytes (200 user bytes) serves smaller requests whole
// or split, by how much larger it is than needed.
TEST_F(Heap, FitAndSplitByExcess) {
  struct {
    int32_t request;
    size_t taken;
    size_t tail;
  } cases[] = {
      {200, 240, 0},  // exact
      {192, 240, 0},  // needed + 16: taken at once, whole
      {176, 240, 0},  // needed + 32: best fit, not split
      {160, 192, 48}, // needed + 48: split, a 48-byte free block is left
      {100, 144, 96},
  };
  for (auto& c : cases) {
    void* a = fb(200);
    void* guard = fb(16);
    mal_r_free(a);
    void* p = fb(c.request);
    EXPECT_EQ(p, a) << c.request;
    EXPECT_EQ(hdr(p)->size, c.taken) << c.request;
    if (c.tail) {
      ASSERT_NE(h->free, nullptr);
      EXPECT_EQ(h->free->size, c.tail);
      EXPECT_EQ(reinterpret_cast<char*>(h->free), reinterpret_cast<char*>(hdr(p)) + c.taken);
    } else {
      EXPECT_EQ(h->free, nullptr) << c.request;
    }
    mal_r_free(p);
    mal_r_free(guard);
    ASSERT_EQ(mal_r_heap_reset(group), 0);
  }
}

TEST_F(Heap, BestFitTakesTheSmallestBlockThatFits) {
  // Free blocks of 512, 272 and 384 bytes, each behind a guard.
  void* big = fb(480);
  fb(16);
  void* mid = fb(240);
  fb(16);
  void* other = fb(352);
  fb(16);
  mal_r_free(big);
  mal_r_free(mid);
  mal_r_free(other);
  EXPECT_EQ(fb(208), mid);  // needs 240: 272 is the smallest that fits
  EXPECT_EQ(hdr(mid)->size, 272u);
  EXPECT_EQ(fb(352), other);
  EXPECT_EQ(fb(480), big);
  EXPECT_EQ(h->free, nullptr);
}

// Twenty 512-byte blocks freed so that none merges on the way.
class Compaction : public Heap {
 protected:
  void SetUp() override {
    Heap::SetUp();
    ASSERT_EQ(mal_set_blocksize(group, 65536), 0);
    for (auto& p : blocks) p = fb(480);
  }
  void free_interleaved(std::initializer_list<int> keep) {
    auto kept = [&](int i) { return std::find(keep.begin(), keep.end(), i) != keep.end(); };
    for (int start : {0, 1})
      for (int i = start; i < 20; i += 2)
        if (!kept(i)) mal_r_free(blocks[i]);
  }
  void* blocks[20];
};

TEST_F(Compaction, MergesTouchingBlocksIntoRunsInAddressOrder) {
  free_interleaved({10, 19});
  ASSERT_EQ(free_list_len(h), 18u);
  EXPECT_EQ(h->free_count, 18);
  ASSERT_EQ(mal_set_blocksize(group, 1024), 0);  // lowers the compaction threshold
  void* p = fb(2000);                            // needs 2032: no single block serves it
  // Runs 0-9 (5120 bytes) and 11-18 (4096 bytes); the smaller one fits.
  EXPECT_EQ(p, blocks[11]);
  ASSERT_EQ(free_list_len(h), 2u);
  EXPECT_EQ(h->free->size, 4096u - 2032u);  // the split tail, pushed at the head
  EXPECT_EQ(h->free->next, hdr(blocks[0]));
  EXPECT_EQ(h->free->next->size, 5120u);
  EXPECT_EQ(h->free_count, 1);
}

TEST_F(Compaction, GivesBlocksBelowTheBumpPointerBack) {
  free_interleaved({19});
  mal_r_free(blocks[19]);  // at the bump pointer; 0-18 now end there too
  ASSERT_EQ(free_list_len(h), 19u);
  size_t room = h->room;
  ASSERT_EQ(mal_set_blocksize(group, 1024), 0);
  void* p = fb(2000);
  EXPECT_EQ(p, blocks[0]);
  EXPECT_EQ(h->free, nullptr);
  EXPECT_EQ(h->room, room + 19 * 512 - 2032);
}

// Longer free lists than the on-stack sort array take the in-place sort.
TEST_F(Heap, CompactionOfLongFreeLists) {
  for (int count : {2048, 2049, 5000}) {
    SCOPED_TRACE(count);
    ASSERT_EQ(mal_set_blocksize(group, 1 << 20), 0);
    std::vector<void*> blocks(count);
    for (auto& p : blocks) p = fb(16);
    fb(16);  // guard
    for (int start : {0, 1})
      for (int i = start; i < count; i += 2) mal_r_free(blocks[i]);
    ASSERT_EQ(free_list_len(h), static_cast<size_t>(count));
    ASSERT_EQ(mal_set_blocksize(group, 1024), 0);
    void* p = fb(count * 48 - 2048 - MAL_BLOCK_HDR);  // fits only the merged run
    EXPECT_EQ(p, blocks[0]);
    ASSERT_EQ(free_list_len(h), 1u);
    EXPECT_EQ(h->free->size, 2048u);
    ASSERT_EQ(mal_r_heap_reset(group), 0);
  }
}

TEST_F(Heap, NoCompactionWithFewFrees) {
  void* a = fb(100);
  fb(16);
  void* b = fb(100);
  fb(16);
  mal_r_free(a);
  mal_r_free(b);
  mal_set_blocksize(group, 1024);
  fb(2000);
  EXPECT_EQ(free_list_len(h), 2u);
  EXPECT_EQ(h->free_count, 2);
}

TEST_F(Heap, Realloc) {
  auto* p = static_cast<char*>(fb(100));  // a 144-byte block
  for (int i = 0; i < 100; i++) p[i] = static_cast<char>(i);
  fb(16);
  EXPECT_EQ(mal_r_realloc(p, 68), p);  // 32 bytes smaller: unchanged
  EXPECT_EQ(hdr(p)->size, 144u);
  EXPECT_EQ(h->free, nullptr);
  EXPECT_EQ(mal_r_realloc(p, 36), p);  // 64 smaller: the tail is split off
  EXPECT_EQ(hdr(p)->size, 80u);
  ASSERT_NE(h->free, nullptr);
  EXPECT_EQ(h->free->size, 64u);
  auto* q = static_cast<char*>(mal_r_realloc(p, 1000));
  EXPECT_NE(q, p);
  EXPECT_EQ(hdr(q)->group, group);
  for (int i = 0; i < 36; i++) ASSERT_EQ(q[i], static_cast<char>(i));
  for (int i = 48; i < 1000; i++) ASSERT_EQ(q[i], 0) << i;
  EXPECT_EQ(hdr(p)->state, MAL_FREED);
  EXPECT_EQ(mal_r_realloc(q, -1), nullptr);
  mal_r_free(q);

  auto* g = static_cast<unsigned char*>(mal_r_realloc(nullptr, 50));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(hdr(g)->group, 0u);
  for (int i = 0; i < 50; i++) ASSERT_EQ(g[i], 0);
  mal_r_free(g);
}

TEST_F(Heap, StrsaveCopiesIntoTheStringArea) {
  char* a = mal_r_strsave("alpha", MAL_GROUP, group);
  char* b = mal_r_strsave("be", MAL_GROUP, group);
  EXPECT_STREQ(a, "alpha");
  EXPECT_STREQ(b, "be");
  EXPECT_EQ(b, a + 6);
  EXPECT_EQ(h->str_room, 256 - 6 - 3);
  char* f = mal_r_strsave("freeable", MAL_GROUP | MAL_FREEABLE, group);
  EXPECT_STREQ(f, "freeable");
  EXPECT_EQ(hdr(f)->state, MAL_USED);
  mal_r_free(f);
  EXPECT_EQ(mal_r_strsave("x", 0, 0), nullptr);
  EXPECT_EQ(mal_r_strsave(nullptr, MAL_GROUP, group), nullptr);
}

TEST_F(Heap, StrsaveOfAnEmptyTextIsOneSharedString) {
  char* s = mal_r_strsave("", MAL_STATIC, 0);
  EXPECT_EQ(mal_r_strsave("", MAL_GENERAL, 0), s);
  EXPECT_EQ(mal_r_strsave("", MAL_GROUP, group), s);
  EXPECT_STREQ(s, "");
  char* f = mal_r_strsave("", MAL_GROUP | MAL_FREEABLE, group);
  EXPECT_NE(f, s);
  mal_r_free(f);
}

TEST_F(Heap, StrsaveOfLongTextsKeepsTheRoomCount) {
  for (size_t len : {65278u, 65279u, 100000u}) {
    std::string text(len, 'q');
    char* s = mal_r_strsave(text.c_str(), MAL_GROUP, group);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::strlen(s), len);
    EXPECT_EQ(text, s);
    char* after = mal_r_strsave("tail", MAL_GROUP, group);
    EXPECT_STREQ(after, "tail");
    EXPECT_LT(h->str_room, 65535);
    EXPECT_EQ(text, s) << "the next text overwrote the long one";
    ASSERT_EQ(mal_r_heap_reset(group), 0);
  }
}

TEST(HeapIds, CreateDestroyResetAndUsed) {
  EXPECT_EQ(mal_heap_create(5, 0), 5u);
  EXPECT_EQ(mal_heap_create(5, 0), 0u);
  uint32_t fresh = mal_heap_create(0, 0);
  EXPECT_NE(fresh, 0u);
  EXPECT_NE(fresh, 5u);
  EXPECT_EQ(mal_r_heap_destroy(0), -1);
  EXPECT_EQ(mal_r_heap_reset(0), -1);
  EXPECT_EQ(mal_r_heap_destroy(0xDEAD), -1);
  EXPECT_EQ(mal_r_heap_reset(0xDEAD), -1);
  EXPECT_EQ(mal_r_heap_used(0xDEAD), -1);
  EXPECT_EQ(mal_set_blocksize(0xDEAD, 0), -1);
  EXPECT_GE(mal_r_heap_used(0), 0);
  EXPECT_EQ(mal_r_heap_destroy(5), 0);
  EXPECT_EQ(mal_r_heap_destroy(5), -1);
  EXPECT_EQ(mal_r_alloc(8, MAL_GROUP, 5, nullptr), nullptr);
  EXPECT_EQ(mal_heap_create(5, 0), 5u);  // the id is free again
  EXPECT_EQ(mal_r_heap_destroy(5), 0);
  EXPECT_EQ(mal_r_heap_destroy(fresh), 0);
}

TEST(HeapIds, ChunkSizeRounding) {
  struct {
    uint32_t given, chunk;
  } cases[] = {{0, 4096}, {1, 1024}, {1024, 1024}, {1025, 2048}, {16384, 16384}, {0xFFFFFFFF, 0xFFFFFC00}};
  for (auto& c : cases) {
    uint32_t g = mal_heap_create(0, c.given);
    EXPECT_EQ(mal_find_heap(g)->chunk_size, c.chunk) << c.given;
    EXPECT_EQ(mal_set_blocksize(g, 3000), 0);
    EXPECT_EQ(mal_find_heap(g)->chunk_size, 3072u);
    mal_r_heap_destroy(g);
  }
}

TEST(HeapIds, ManyHeapsOutliveTheSpareRecords) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 40; i++) {
    ids.push_back(mal_heap_create(0, 1024));
    ASSERT_NE(ids.back(), 0u);
    char* s = mal_r_strsave(std::to_string(i).c_str(), MAL_GROUP, ids.back());
    ASSERT_NE(s, nullptr);
  }
  for (int i = 0; i < 40; i++) {
    mal_heap* h = mal_find_heap(ids[i]);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->group, ids[i]);
  }
  for (uint32_t id : ids) EXPECT_EQ(mal_r_heap_destroy(id), 0);
  for (uint32_t id : ids) EXPECT_EQ(mal_find_heap(id), nullptr);
  expect_regions_sound();
}

// Thousands of heaps, as a run time with thousands of processes has: each
// is found by its id, fresh ids skip those in use, and a destroyed heap's id
// finds nothing while the others are still found.
TEST(HeapIds, ThousandsOfHeapsAreFoundByTheirIds) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 5000; i++) {
    ids.push_back(mal_heap_create(i % 7 == 0 ? 0x40000000u + uint32_t(i) : 0, 16384));
    ASSERT_NE(ids.back(), 0u);
    ASSERT_NE(mal_r_alloc(100, MAL_GROUP, ids.back(), nullptr), nullptr);
  }
  EXPECT_EQ(mal_heap_create(ids[7], 0), 0u) << "an id in use";
  for (size_t i = 0; i < ids.size(); i += 2) ASSERT_EQ(mal_r_heap_destroy(ids[i]), 0);
  for (size_t i = 0; i < ids.size(); i++) {
    mal_heap* h = mal_find_heap(ids[i]);
    if (i % 2 == 0) {
      EXPECT_EQ(h, nullptr) << ids[i];
    } else {
      ASSERT_NE(h, nullptr) << ids[i];
      EXPECT_EQ(h->group, ids[i]);
    }
  }
  // The heap list still runs through every heap alive, newest first.
  size_t alive = 0;
  for (mal_heap* h = mal_general_heap.next; h; h = h->next)
    if (std::find(ids.begin(), ids.end(), h->group) != ids.end()) alive++;
  EXPECT_EQ(alive, ids.size() / 2);
  for (size_t i = 1; i < ids.size(); i += 2) ASSERT_EQ(mal_r_heap_destroy(ids[i]), 0);
  expect_regions_sound();
}

// The region list is also a tree by address (mal_region.cpp); under heaps
// of many sizes made and destroyed, the tree holds exactly the regions of
// the list in its order, each node knows the largest region below it, and
// the first fit and the region at an address are those a walk of the list
// finds.
TEST(Regions, TreeAgreesWithTheListOnARandomTrace) {
  struct walk {
    static void in_order(mal_region* t, std::vector<mal_region*>* out, bool* maxima) {
      if (!t) return;
      in_order(t->left, out, maxima);
      out->push_back(t);
      size_t m = t->hdr.size;
      if (t->left) m = std::max(m, t->left->max);
      if (t->right) m = std::max(m, t->right->max);
      if (m != t->max) *maxima = false;
      in_order(t->right, out, maxima);
    }
  };
  auto check = [](int step) {
    std::vector<mal_region*> list, tree;
    for (mal_chunk* r = mal_g.regions; r; r = r->next) list.push_back(reinterpret_cast<mal_region*>(r));
    bool maxima = true;
    walk::in_order(mal_g.region_tree, &tree, &maxima);
    ASSERT_EQ(tree, list) << "step " << step;
    ASSERT_TRUE(maxima) << "step " << step;
    for (size_t i = 0; i < list.size(); i++) ASSERT_EQ(list[i]->prev, i ? list[i - 1] : nullptr) << "step " << step;
    for (size_t want : {size_t(1024), size_t(5000), size_t(17408), size_t(70000), size_t(300000)}) {
      mal_region* first = nullptr;
      for (mal_region* r : list) {
        if (r->hdr.size >= want) {
          first = r;
          break;
        }
      }
      ASSERT_EQ(mal_region_first_fit(want), first) << "step " << step << " size " << want;
    }
    for (mal_region* r : list) ASSERT_EQ(mal_region_at(r), r);
    if (!list.empty()) {
      ASSERT_EQ(mal_region_at(reinterpret_cast<char*>(list[0]) + 1024), nullptr);
    }
  };
  trace_rng rnd{70};
  std::vector<uint32_t> heaps;
  for (int step = 0; step < 3000; step++) {
    uint32_t op = rnd(10);
    if (op < 6 || heaps.empty()) {
      uint32_t g = mal_heap_create(0, 1024 * (1 + rnd(20)));
      ASSERT_NE(g, 0u);
      for (uint32_t k = rnd(6); k > 0; k--)
        ASSERT_NE(mal_r_alloc(int32_t(1 + (rnd(5) == 0 ? rnd(200000) : rnd(3000))), MAL_GROUP, g, nullptr), nullptr);
      heaps.push_back(g);
    } else {
      size_t i = rnd(uint32_t(heaps.size()));
      uint32_t g = heaps[i];
      heaps[i] = heaps.back();
      heaps.pop_back();
      ASSERT_EQ(op == 9 ? mal_r_heap_reset(g) : mal_r_heap_destroy(g), 0);
      if (op == 9) heaps.push_back(g);
    }
    if (step % 50 == 0) check(step);
  }
  for (uint32_t g : heaps) ASSERT_EQ(mal_r_heap_destroy(g), 0);
  check(-1);
  expect_regions_sound();
}

TEST_F(Heap, DestroyGivesEveryChunkToTheRegionList) {
  for (int i = 0; i < 20; i++) bp(1000);
  size_t chunks = 0;
  for (mal_chunk* c = h->chunks; c; c = c->next) chunks += c->size;
  ASSERT_GT(chunks, 8192u);
  size_t free_before = mal_g.free;
  size_t current = mal_g.current;
  EXPECT_EQ(mal_r_heap_destroy(group), 0);
  group = 0;
  EXPECT_EQ(mal_g.free, free_before + chunks);
  EXPECT_EQ(mal_g.current, current);  // never given back to the system
  expect_regions_sound();
}

TEST_F(Heap, ResetKeepsTheOldestChunkOnly) {
  for (int i = 0; i < 20; i++) bp(1000);
  mal_chunk* oldest = h->chunks;
  while (oldest->next) oldest = oldest->next;
  fb(100);
  mal_r_strsave("text", MAL_GROUP, group);
  ASSERT_EQ(mal_r_heap_reset(group), 0);
  EXPECT_EQ(h->chunks, oldest);
  EXPECT_EQ(oldest->next, nullptr);
  EXPECT_EQ(h->room, oldest->size - MAL_CHUNK_HDR);
  EXPECT_EQ(h->used, nullptr);
  EXPECT_EQ(h->free, nullptr);
  EXPECT_EQ(h->str_room, 0);
  EXPECT_EQ(mal_r_heap_used(group), static_cast<int32_t>(MAL_CHUNK_HDR));
}

TEST_F(Heap, UsedCountsChunksLessRoomAndFreeBlocks) {
  EXPECT_EQ(mal_r_heap_used(group), 0);
  bp(100);
  int32_t base = mal_r_heap_used(group);
  EXPECT_EQ(base, static_cast<int32_t>(MAL_CHUNK_HDR + 112));
  void* a = fb(100);
  fb(16);
  EXPECT_EQ(mal_r_heap_used(group), base + 144 + 48);
  mal_r_free(a);
  EXPECT_EQ(mal_r_heap_used(group), base + 48);
}

TEST_F(Heap, LargeRequestsGetTheirOwnChunk) {
  size_t current = mal_g.current;
  auto* p = static_cast<char*>(bp(1 << 20));
  std::memset(p, 1, 1 << 20);
  EXPECT_GE(h->chunks->size, (1u << 20) + MAL_CHUNK_HDR);
  EXPECT_EQ(h->chunks->size % 1024, 0u);
  EXPECT_GE(mal_g.total, mal_g.current);
  EXPECT_LE(mal_g.current - current, (1u << 20) + MAL_GRANULE);
}

TEST_F(Heap, ChunkGrowsIntoTheRegionBehindIt) {
  // Fill the first chunk; its successor in memory is the tail of the 64 KB
  // reservation, which the chunk absorbs instead of starting a new one.
  bp(1000);
  mal_chunk* c = h->chunks;
  mal_chunk* r = mal_g.regions;
  while (r && reinterpret_cast<char*>(r) != reinterpret_cast<char*>(c) + c->size) r = r->next;
  if (!r || r->size < 2048) GTEST_SKIP() << "no region behind the chunk";
  size_t size = c->size;
  bp(static_cast<int32_t>(h->room));  // uses up the room exactly
  bp(100);
  EXPECT_EQ(h->chunks, c);
  EXPECT_EQ(c->size, size + 1024);  // shortfall 112 rounds to the next 1024 above
}

TEST(Pools, ArrayThenOverflowToTheGeneralHeap) {
  alignas(16) static char array[16 * 56];
  mal_pool pool{array, 16, 56, UINT32_MAX, 0};
  std::vector<char*> got;
  for (int i = 0; i < 16; i++) {
    auto* e = static_cast<char*>(mal_r_pool_alloc(&pool));
    ASSERT_GE(e, array);
    ASSERT_LT(e, array + sizeof array);
    for (int j = 0; j < 56; j++) ASSERT_EQ(e[j], 0);
    std::memset(e, 0x77, 56);
    got.push_back(e);
  }
  EXPECT_EQ(pool.free_head, 0u);
  auto* over = static_cast<char*>(mal_r_pool_alloc(&pool));
  ASSERT_TRUE(over < array || over >= array + sizeof array);
  EXPECT_EQ(hdr(over)->group, 0u);
  EXPECT_EQ(hdr(over)->state, MAL_USED);
  EXPECT_EQ(mal_r_pool_free(&pool, over), 0);
  EXPECT_EQ(hdr(over)->state == MAL_USED, false);
  EXPECT_EQ(mal_r_pool_free(&pool, got[5]), 0);
  EXPECT_EQ(mal_r_pool_free(&pool, got[9]), 0);
  EXPECT_EQ(mal_r_pool_alloc(&pool), got[9]);
  auto* again = static_cast<char*>(mal_r_pool_alloc(&pool));
  EXPECT_EQ(again, got[5]);
  EXPECT_EQ(again[0], 0);
  EXPECT_EQ(mal_r_pool_free(&pool, nullptr), 0);
}

TEST(Pools, TwoByteNumbersAndGroupOverflow) {
  uint32_t g = mal_heap_create(0, 0);
  std::vector<char> array(300 * 4);
  mal_pool pool{array.data(), 300, 4, UINT32_MAX, g};
  std::vector<void*> got;
  for (int i = 0; i < 300; i++) got.push_back(mal_r_pool_alloc(&pool));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
  void* over = mal_r_pool_alloc(&pool);
  EXPECT_EQ(hdr(over)->group, g);
  for (int i = 299; i >= 0; i -= 7) mal_r_pool_free(&pool, got[i]);
  for (int i = 299; i >= 0; i -= 7) EXPECT_NE(mal_r_pool_alloc(&pool), nullptr);
  EXPECT_EQ(pool.free_head, 0u);
  mal_r_heap_destroy(g);
}

TEST(Pools, StaticOverflowAndEmptyArray) {
  mal_pool pool{nullptr, 0, 24, UINT32_MAX, UINT32_MAX};
  void* p = mal_r_pool_alloc(&pool);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool.free_head, 0u);
  EXPECT_EQ(static_cast<char*>(p)[23], 0);
}

TEST(Fork, ChildUsesTheAllocator) {
  uint32_t g = mal_heap_create(0, 0);
  char* kept = mal_r_strsave("parent", MAL_GROUP, g);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = true;
    for (int i = 0; i < 1000; i++) {
      void* p = mal_r_alloc(i * 7, MAL_GROUP | MAL_FREEABLE, g, nullptr);
      void* q = mal_r_alloc(i + 1, MAL_GENERAL | MAL_FREEABLE, 0, nullptr);
      ok = ok && p && q;
      if (i % 3) mal_r_free(p);
      mal_r_free(q);
    }
    uint32_t c = mal_heap_create(0, 0);
    ok = ok && mal_r_strsave("child", MAL_GROUP, c) && mal_r_heap_destroy(c) == 0;
    ok = ok && mal_r_heap_destroy(g) == 0;
    _exit(ok ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_STREQ(kept, "parent");
  EXPECT_EQ(mal_r_heap_destroy(g), 0);
}

// Random work on a few heaps. Every live block is filled with its own tag
// and checked before it goes; the heaps' lists must stay consistent.
TEST(Stress, RandomWorkKeepsBlocksApartAndListsSound) {
  struct live {
    char* p;
    uint32_t size;
    uint32_t heap;  // index into ids
    unsigned char tag;
    bool freeable;
  };
  uint32_t ids[3] = {mal_heap_create(0, 0), mal_heap_create(0, 1024), mal_heap_create(0, 65536)};
  std::vector<live> blocks;
  trace_rng rnd{2024};
  auto check = [](const live& b) {
    for (uint32_t i = 0; i < b.size; i++)
      if (static_cast<unsigned char>(b.p[i]) != b.tag) return false;
    return true;
  };
  auto sound = [](mal_heap* h) {
    for (mal_block* b = h->used; b; b = b->next) {
      if (b->state != MAL_USED || b->group != h->group || (b->next && b->next->prev != b)) return false;
    }
    for (mal_block* b = h->free; b; b = b->next) {
      if (b->state != MAL_FREED || (b->next && b->next->prev != b) || b->size < MAL_BLOCK_HDR) return false;
    }
    return true;
  };
  for (int step = 0; step < 40000; step++) {
    uint32_t op = rnd(100);
    if (op < 45 || blocks.empty()) {
      live b{};
      b.heap = rnd(3);
      b.freeable = rnd(4) != 0;
      b.size = rnd(8) == 0 ? 1 + rnd(20000) : 1 + rnd(300);
      b.tag = static_cast<unsigned char>(1 + rnd(255));
      if (!b.freeable && rnd(2)) {
        std::string text(b.size, static_cast<char>(b.tag));
        b.p = mal_r_strsave(text.c_str(), MAL_GROUP, ids[b.heap]);
      } else {
        b.p = static_cast<char*>(
            mal_r_alloc(static_cast<int32_t>(b.size), MAL_GROUP | (b.freeable ? uint32_t{MAL_FREEABLE} : 0u), ids[b.heap], nullptr));
        std::memset(b.p, b.tag, b.size);
      }
      ASSERT_NE(b.p, nullptr);
      blocks.push_back(b);
    } else if (op < 85) {
      size_t i = rnd(static_cast<uint32_t>(blocks.size()));
      live b = blocks[i];
      ASSERT_TRUE(check(b)) << "step " << step;
      blocks[i] = blocks.back();
      blocks.pop_back();
      if (b.freeable) mal_r_free(b.p);
    } else if (op < 98) {
      size_t i = rnd(static_cast<uint32_t>(blocks.size()));
      live& b = blocks[i];
      if (!b.freeable) continue;
      ASSERT_TRUE(check(b)) << "step " << step;
      uint32_t size = 1 + rnd(600);
      b.p = static_cast<char*>(mal_r_realloc(b.p, static_cast<int32_t>(size)));
      for (uint32_t j = 0; j < std::min(size, b.size); j++) ASSERT_EQ(static_cast<unsigned char>(b.p[j]), b.tag);
      b.size = size;
      std::memset(b.p, b.tag, size);
    } else {
      uint32_t k = rnd(3);
      for (const live& b : blocks) {
        if (b.heap == k) {
          ASSERT_TRUE(check(b)) << "step " << step;
        }
      }
      std::erase_if(blocks, [k](const live& b) { return b.heap == k; });
      if (rnd(2)) {
        ASSERT_EQ(mal_r_heap_reset(ids[k]), 0);
      } else {
        ASSERT_EQ(mal_r_heap_destroy(ids[k]), 0);
        ids[k] = mal_heap_create(0, k == 1 ? 1024 : 0);
      }
    }
    if (step % 997 == 0) {
      for (uint32_t id : ids) ASSERT_TRUE(sound(mal_find_heap(id))) << "step " << step;
      expect_regions_sound();
    }
  }
  for (const live& b : blocks) ASSERT_TRUE(check(b));
  for (uint32_t id : ids) EXPECT_EQ(mal_r_heap_destroy(id), 0);
}

// ---- The size index against the scan of the free list --------------------

// What is wrong with a heap's free list and its index, or "" when nothing:
// links, order words, the byte and tiny counts, every class holding exactly
// its blocks in free-list order, and the array of the compacted part.
std::string index_problem(const mal_heap* h) {
  std::vector<mal_block*> list;
  size_t bytes = 0;
  uint32_t tiny = 0, last_seq = UINT32_MAX, fresh = 0;
  bool compacted = false;
  mal_block* prev = nullptr;
  for (mal_block* b = h->free; b; prev = b, b = b->next) {
    if (b->prev != prev) return "broken prev link";
    if (b->state != MAL_FREED) return "free block not marked free";
    if (b->size % MAL_ALIGN || b->size < MAL_BLOCK_HDR) return "odd size";
    if (b->seq & MAL_SEQ_NEW) {
      if (compacted) return "a new block behind the compacted part";
      if (b->seq >= last_seq) return "order words of new blocks not descending";
      last_seq = b->seq;
      fresh++;
    } else {
      if (b->seq != 0) return "order word of a compacted block";
      if (compacted && b <= prev) return "compacted part not ascending";
      compacted = true;
    }
    bytes += b->size;
    if (b->size < MAL_INDEX_MIN) tiny++;
    list.push_back(b);
  }
  if (bytes != h->free_bytes) return "free bytes " + std::to_string(h->free_bytes) + ", list " + std::to_string(bytes);
  if (tiny != h->tiny) return "tiny count";
  if (fresh != h->fresh) return "count of new blocks " + std::to_string(h->fresh) + ", list " + std::to_string(fresh);
  static std::vector<mal_block*> want[MAL_CLASSES];
  for (auto& w : want) w.clear();
  for (mal_block* b : list)
    if (b->size >= MAL_INDEX_MIN) want[mal_class_of(b->size)].push_back(b);
  for (int c = 0; c < MAL_CLASSES; ++c) {
    size_t k = 0;
    const mal_block* before = nullptr;
    for (mal_block* b = h->classes[c]; b; before = b, b = reinterpret_cast<mal_class_links*>(b + 1)->next, ++k) {
      if (k >= want[c].size() || want[c][k] != b) return "class " + std::to_string(c) + " holds other blocks";
      if (reinterpret_cast<mal_class_links*>(b + 1)->prev != before) return "class " + std::to_string(c) + " back link";
    }
    if (k != want[c].size()) return "class " + std::to_string(c) + " lacks blocks";
    bool bit = h->classes_used[c / 64] >> (c % 64) & 1;
    if (bit != !want[c].empty()) return "class bitmap";
  }
  if (h->side && !h->side->broken) {
    size_t part = 0;
    for (mal_block* b : list) {
      bool in = !(b->seq & MAL_SEQ_NEW);
      part += in;
      if (mal_side_has(h->side, b) != in) return "set of the compacted part";
    }
    if (part != h->side->n) return "set of the compacted part holds other blocks";
    for (size_t i = 0; i < h->side->ng; ++i) {
      if (h->side->g[i].count == 0) return "empty granule kept";
      for (int w = 0; w < MAL_GRAN_WORDS; ++w)
        if ((h->side->g[i].words >> w & 1) != (h->side->g[i].bits[w] != 0)) return "granule's word summary";
      if (i && h->side->g[i - 1].key >= h->side->g[i].key) return "granules out of order";
    }
  }
  return "";
}

// Compaction of a snapshot of the free list as it reads in words: sorted by
// address and walked from the top.
struct snapshot {
  std::vector<std::pair<uintptr_t, size_t>> blocks;  // the resulting list, in order
  uintptr_t bump;
  size_t room;
};
snapshot compacted_model(const mal_heap* h) {
  std::vector<std::pair<uintptr_t, size_t>> all;
  for (mal_block* b = h->free; b; b = b->next) all.emplace_back(reinterpret_cast<uintptr_t>(b), b->size);
  std::sort(all.rbegin(), all.rend());
  snapshot r{{}, reinterpret_cast<uintptr_t>(h->bump), h->room};
  std::vector<std::pair<uintptr_t, size_t>> runs;
  for (auto [a, n] : all) {
    if (r.bump && a + n == r.bump) {
      r.bump = a;
      r.room += n;
    } else if (!runs.empty() && a + n == runs.back().first) {
      runs.back() = {a, n + runs.back().second};
    } else {
      runs.emplace_back(a, n);
    }
  }
  r.blocks.assign(runs.rbegin(), runs.rend());
  return r;
}
snapshot actual(const mal_heap* h) {
  snapshot r{{}, reinterpret_cast<uintptr_t>(h->bump), h->room};
  for (mal_block* b = h->free; b; b = b->next) r.blocks.emplace_back(reinterpret_cast<uintptr_t>(b), b->size);
  return r;
}

// Random work on heaps of three chunk sizes. Before every freeable request
// the index must choose the block that the scan chooses; now and then the
// heap is compacted and compared with the compaction of a snapshot; after
// every step the index must describe the free list.
TEST(SizeIndex, ChoosesAsTheScanOnARandomTrace) {
  struct live {
    void* p;
    uint32_t heap;
    bool freeable;
  };
  uint32_t ids[3] = {mal_heap_create(0, 1024), mal_heap_create(0, 4096), mal_heap_create(0, 65536)};
  std::vector<live> blocks;
  trace_rng rnd{4711};
  auto size_of = [&]() -> int32_t {
    uint32_t r = rnd(100);
    if (r < 3) return 0;
    if (r < 20) return static_cast<int32_t>(1 + rnd(16));
    if (r < 85) return static_cast<int32_t>(17 + rnd(600));
    if (r < 97) return static_cast<int32_t>(600 + rnd(3000));
    return static_cast<int32_t>(5000 + rnd(40000));
  };
  int fits = 0, compactions = 0, exact = 0;
  uint32_t whole_sorts = mal_g.whole_sorts;
  for (int step = 0; step < 60000; step++) {
    uint32_t k = rnd(3);
    mal_heap* h = mal_find_heap(ids[k]);
    uint32_t op = rnd(100);
    if (op < 45 || blocks.empty()) {
      bool freeable = rnd(8) != 0;
      int32_t size = size_of();
      if (freeable) {
        size_t need = mal_checked_round(static_cast<size_t>(size), MAL_BLOCK_HDR);
        bool e1, e2;
        mal_block* a = mal_fit_linear(h, need, &e1);
        if (!(h->tiny && need < MAL_INDEX_MIN)) {
          mal_block* b = mal_fit_index(h, need, &e2);
          ASSERT_EQ(a, b) << "step " << step << " need " << need;
          ASSERT_EQ(e1, e2) << "step " << step << " need " << need;
          fits++;
          exact += e1;
        }
      }
      void* p = freeable || size == 0 ? mal_r_alloc(size, MAL_GROUP | MAL_FREEABLE, ids[k], nullptr)
                                      : mal_r_alloc(size, MAL_GROUP, ids[k], nullptr);
      ASSERT_NE(p, nullptr);
      blocks.push_back({p, k, freeable || size == 0});
    } else if (op < 85) {
      size_t i = rnd(static_cast<uint32_t>(blocks.size()));
      live b = blocks[i];
      blocks[i] = blocks.back();
      blocks.pop_back();
      if (b.freeable) mal_r_free(b.p);
      h = mal_find_heap(ids[b.heap]);
    } else if (op < 93) {
      size_t i = rnd(static_cast<uint32_t>(blocks.size()));
      if (!blocks[i].freeable) continue;
      blocks[i].p = mal_r_realloc(blocks[i].p, size_of());
      h = mal_find_heap(ids[blocks[i].heap]);
    } else if (op < 96) {
      std::string text(1 + rnd(300), 'x');
      ASSERT_NE(mal_r_strsave(text.c_str(), MAL_GROUP, ids[k]), nullptr);
    } else if (op < 99) {
      if (h->free_count == 0) h->free_count = 1;
      snapshot want = compacted_model(h);
      mal_compact(h);
      snapshot got = actual(h);
      ASSERT_EQ(got.blocks, want.blocks) << "step " << step;
      ASSERT_EQ(got.bump, want.bump) << "step " << step;
      ASSERT_EQ(got.room, want.room) << "step " << step;
      EXPECT_EQ(h->free_count, 0);
      compactions++;
    } else {
      std::erase_if(blocks, [k](const live& b) { return b.heap == k; });
      ASSERT_EQ(mal_r_heap_reset(ids[k]), 0);
    }
    std::string why = index_problem(h);
    ASSERT_EQ(why, "") << "step " << step;
  }
  EXPECT_GT(fits, 20000);
  EXPECT_GT(exact, 2000);
  EXPECT_GT(compactions, 1000);
  // Only the first compaction of each heap sorts its whole list; the others
  // visit the newly freed blocks.
  EXPECT_EQ(mal_g.whole_sorts - whole_sorts, 3u);
  for (uint32_t id : ids) EXPECT_EQ(mal_r_heap_destroy(id), 0);
}

// The same work twice from one state, in a child each: with the index and
// with the scan and the whole sort. Every pointer handed out, and the free
// list after every step, must be the same.
TEST(SizeIndex, SameBlocksAsTheScanAndTheWholeSort) {
  auto run = [](bool linear, int fd) {
    mal_g.linear = linear;
    uint32_t ids[2] = {mal_heap_create(0, 4096), mal_heap_create(0, 32768)};
    std::vector<std::pair<void*, uint32_t>> live;
    trace_rng rnd{99};
    uint64_t digest = 1469598103934665603u;
    auto mix = [&](uint64_t v) { digest = (digest ^ v) * 1099511628211u; };
    for (int step = 0; step < 30000; step++) {
      uint32_t k = rnd(2);
      if (live.size() < 50 || rnd(2)) {
        uint32_t r = rnd(16);
        auto size = static_cast<int32_t>(r == 0 ? rnd(16) : r < 14 ? 16 + rnd(500) : 1000 + rnd(9000));
        void* p = mal_r_alloc(size, MAL_GROUP | MAL_FREEABLE, ids[k], nullptr);
        mix(reinterpret_cast<uintptr_t>(p));
        live.emplace_back(p, k);
      } else {
        size_t i = rnd(static_cast<uint32_t>(live.size()));
        mal_r_free(live[i].first);
        live[i] = live.back();
        live.pop_back();
      }
      for (mal_block* b = mal_find_heap(ids[k])->free; b; b = b->next) mix(reinterpret_cast<uintptr_t>(b) ^ b->size);
      if (step % 1000 == 999) {
        if (write(fd, &digest, sizeof digest) != sizeof digest) _exit(3);
      }
    }
    _exit(0);
  };
  auto digests = [&](bool linear) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      run(linear, fds[1]);
    }
    close(fds[1]);
    std::vector<uint64_t> out;
    uint64_t d;
    while (read(fds[0], &d, sizeof d) == sizeof d) out.push_back(d);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
  };
  std::vector<uint64_t> indexed = digests(false), linear = digests(true);
  EXPECT_EQ(indexed.size(), 30u);
  EXPECT_EQ(indexed, linear);
}

// The order words of new blocks run out once in 2^31 frees: they are
// renumbered in place, and the choices stay those of the scan.
TEST_F(Heap, OrderWordsAreRenumberedWhenTheyRunOut) {
  std::vector<void*> p;
  for (int i = 0; i < 12; i++) {
    p.push_back(fb(64 + 16 * (i % 3)));
    fb(16);  // no merges
  }
  h->seq = UINT32_MAX - 4;
  for (void* q : p) mal_r_free(q);
  EXPECT_EQ(index_problem(h), "");
  EXPECT_LT(h->seq, MAL_SEQ_NEW + 100);
  for (int i = 0; i < 6; i++) {
    bool e1, e2;
    size_t need = mal_checked_round(64 + 16 * (i % 3), MAL_BLOCK_HDR);
    ASSERT_EQ(mal_fit_index(h, need, &e2), mal_fit_linear(h, need, &e1));
    fb(64 + 16 * (i % 3));
    EXPECT_EQ(index_problem(h), "");
  }
}

// Without its side memory (the system refused it) a heap compacts by sorting
// its whole list, and takes the memory again at the next compaction.
TEST_F(Heap, CompactionWithoutSideMemory) {
  std::vector<void*> p;
  for (int i = 0; i < 40; i++) p.push_back(fb(100));
  fb(16);
  for (int i = 0; i < 40; i += 2) mal_r_free(p[i]);
  h->free_count = 1;
  mal_compact(h);
  ASSERT_NE(h->side, nullptr);
  munmap(h->side, h->side->bytes);
  h->side = nullptr;
  for (int i = 1; i < 40; i += 4) mal_r_free(p[i]);
  fb(100);  // takes a compacted block: no array to log it in
  snapshot want = compacted_model(h);
  h->free_count = 1;
  mal_compact(h);
  EXPECT_EQ(actual(h).blocks, want.blocks);
  EXPECT_NE(h->side, nullptr);
  EXPECT_EQ(index_problem(h), "");
}

// Free blocks spread over many 64 KB granules, with neighbours on both sides
// of granule edges: the set of the compacted part grows past its first
// mapping, and every compaction still gives the model's list.
TEST_F(Heap, CompactionAcrossManyGranules) {
  std::vector<void*> p;
  for (int i = 0; i < 600; i++) {
    p.push_back(fb(i % 7 == 0 ? 9000 : 200 + 16 * (i % 5)));
    bp(24);  // bump memory between some blocks: not every pair can merge
  }
  trace_rng rnd{31};
  for (int round = 0; round < 40; round++) {
    for (int k = 0; k < 12; k++) {
      size_t i = rnd(static_cast<uint32_t>(p.size()));
      if (p[i]) mal_r_free(p[i]);
      p[i] = nullptr;
    }
    snapshot want = compacted_model(h);
    h->free_count = 1;
    mal_compact(h);
    snapshot got = actual(h);
    ASSERT_EQ(got.blocks, want.blocks) << "round " << round;
    ASSERT_EQ(got.room, want.room) << "round " << round;
    ASSERT_EQ(index_problem(h), "") << "round " << round;
    for (int k = 0; k < 6; k++) {
      size_t i = rnd(static_cast<uint32_t>(p.size()));
      if (!p[i]) p[i] = fb(static_cast<int32_t>(100 + rnd(400)));
    }
  }
  ASSERT_NE(h->side, nullptr);
  EXPECT_GT(h->side->ng, 8u);
}

// A block given back at the bump pointer can bring the pointer down to the
// end of a compacted block: the next compaction must give that block back
// too, though no new block reaches the pointer. The other way round, after a
// compaction without such a free, the bump run is left alone.
TEST_F(Heap, CompactedBlockThatTheBumpPointerReachesGoesBack) {
  auto at = [](void* p) { return std::pair<uintptr_t, size_t>{reinterpret_cast<uintptr_t>(hdr(p)), hdr(p)->size}; };
  void* w = fb(100);
  fb(16);  // guards: no two freed blocks touch
  void* u = fb(100);
  fb(16);
  void* x = fb(200);
  void* y = fb(200);  // ends at the bump pointer
  mal_r_free(x);
  h->free_count = 1;
  mal_compact(h);  // x is now in the compacted part
  ASSERT_NE(h->side, nullptr);
  ASSERT_EQ(h->free, hdr(x));

  mal_r_free(w);  // a new block far from the bump pointer
  h->free_count = 1;
  mal_compact(h);
  EXPECT_EQ(actual(h).blocks, (std::vector<std::pair<uintptr_t, size_t>>{at(w), at(x)}));
  EXPECT_EQ(h->bump, reinterpret_cast<char*>(hdr(y)) + hdr(y)->size);

  mal_r_free(y);  // back to the bump area: the pointer now meets x's end
  ASSERT_EQ(h->bump, reinterpret_cast<char*>(hdr(y)));
  mal_r_free(u);  // a new block, not at the bump pointer
  snapshot want = compacted_model(h);
  h->free_count = 1;
  mal_compact(h);
  snapshot got = actual(h);
  EXPECT_EQ(got.blocks, want.blocks);
  EXPECT_EQ(got.blocks, (std::vector<std::pair<uintptr_t, size_t>>{at(w), at(u)}));
  EXPECT_EQ(got.bump, reinterpret_cast<uintptr_t>(hdr(x)));
  EXPECT_EQ(got.room, want.room);
  EXPECT_EQ(index_problem(h), "");
}

// ---- The dump and the fatal paths ---------------------------------------

class Dump : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvex-mal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::filesystem::create_directory(dir + "/log");
    const char* old = std::getenv("ZRE");
    had_zre = old != nullptr;
    if (old) old_zre = old;
    setenv("ZRE", dir.c_str(), 1);
    texts.clear();
  }
  void TearDown() override {
    al_test_tables().sys.help_output = nullptr;
    al_test_install();
    if (had_zre)
      setenv("ZRE", old_zre.c_str(), 1);
    else
      unsetenv("ZRE");
    std::filesystem::remove_all(dir);
  }
  std::string log() {
    std::ifstream f(dir + "/log/m_help.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static std::string masked(std::string s) {
    return std::regex_replace(s, std::regex("0x(?!0{16})[0-9A-F]{16}"), "0xADDR");
  }
  static void collect(const char* text) { texts += text; }
  static inline std::string texts;
  std::string dir;
  std::string old_zre;
  bool had_zre = false;
};

TEST_F(Dump, DetailsOfAHeap) {
  uint32_t g = mal_heap_create(0, 8192);
  void* a = mal_r_alloc(100, MAL_GROUP | MAL_FREEABLE, g, nullptr);
  mal_r_alloc(100, MAL_GROUP | MAL_FREEABLE, g, nullptr);
  mal_r_free(a);
  m_help(0xf, collect);
  std::string file = log();
  EXPECT_EQ(file, texts);
  std::string m = masked(file);
  mal_heap* h = mal_find_heap(g);
  char want[512];
  std::snprintf(want, sizeof want,
                "Details of group %u (8K): free_list (0xADDR:144:0K) free_base (0xADDR:%d:%dK) "
                "used_list (0xADDR:144:0K)\n"
                "free (0xADDR-0xADDR:144:0K) adrs (0xADDR) next (0x0000000000000000) prev (0x0000000000000000)\n"
                "used (0xADDR-0xADDR:144:0K) adrs (0xADDR) next (0x0000000000000000) prev (0x0000000000000000)\n",
                g, static_cast<int>(h->room), static_cast<int>(h->room / 1024));
  EXPECT_NE(m.find(want), std::string::npos) << want << "\n" << m;
  int k = static_cast<int>(h->chunks->size / 1024);
  std::snprintf(want, sizeof want, "\n%6u (0xADDR-0xADDR:%dK) next (0x0000000000000000) sum %dK tot ", g, k, k);
  EXPECT_NE(m.find(want), std::string::npos) << want << "\n" << m;
  EXPECT_TRUE(std::regex_search(m, std::regex("^\\S* \\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}:\n"
                                              "\\*\\*\\* m_help called from '\\S*' with flags 017\n"
                                              "total \\d+K current \\d+K free \\d+K\n")))
      << m;
  EXPECT_NE(m.find("used blocks:\n"), std::string::npos);
  EXPECT_NE(m.find("Details of group 0 (32K): "), std::string::npos);
  mal_r_heap_destroy(g);
}

TEST_F(Dump, FlagsChooseTheParts) {
  m_help(0);
  std::string m = log();
  EXPECT_EQ(m.find("total "), std::string::npos);
  EXPECT_EQ(m.find("used blocks:"), std::string::npos);
  EXPECT_EQ(m.find("free_list"), std::string::npos);
  EXPECT_EQ(m.find("used_list"), std::string::npos);
  EXPECT_NE(m.find("with flags 00\nDetails of group 0 (32K): \nDetails of group 0 (32K): \n"), std::string::npos) << m;
}

using BadFree = Dump;

// Each case damages or misuses a block; every one must end the process
// with code 1 and the report in the m_help file.
TEST_F(BadFree, EndsTheProcessWithTheReport) {
  struct {
    const char* name;
    void (*act)(uint32_t g);
    const char* id;
  } cases[] = {
      {"misaligned", [](uint32_t g) { mal_r_free(static_cast<char*>(mal_r_alloc(64, 20, g, nullptr)) + 8); }, "0"},
      {"double free",
       [](uint32_t g) {
         void* p = mal_r_alloc(64, 20, g, nullptr);
         mal_r_alloc(64, 20, g, nullptr);
         mal_r_free(p);
         mal_r_free(p);
       },
       nullptr},
      {"unknown group",
       [](uint32_t g) {
         void* p = mal_r_alloc(64, 20, g, nullptr);
         hdr(p)->group = 0xBAD0;
         mal_r_free(p);
       },
       "47824"},
      {"broken links",
       [](uint32_t g) {
         void* p = mal_r_alloc(64, 20, g, nullptr);
         void* q = mal_r_alloc(64, 20, g, nullptr);
         (void)q;
         hdr(p)->prev = hdr(p);  // p is behind q on the used list
         mal_r_free(p);
       },
       nullptr},
      {"non-freeable block",
       [](uint32_t g) {
         mal_r_alloc(64, MAL_GROUP | MAL_ZERO, g, nullptr);
         mal_r_free(mal_r_alloc(64, MAL_GROUP | MAL_ZERO, g, nullptr));
       },
       "0"},
      {"freed in a destroyed heap",
       [](uint32_t g) {
         void* p = mal_r_alloc(64, 20, g, nullptr);
         mal_r_heap_destroy(g);
         mal_r_free(p);
       },
       nullptr},
      {"realloc of a freed block",
       [](uint32_t g) {
         void* p = mal_r_alloc(64, 20, g, nullptr);
         mal_r_alloc(64, 20, g, nullptr);
         mal_r_free(p);
         mal_r_realloc(p, 10);
       },
       nullptr},
      {"pool that cannot number its elements",
       [](uint32_t) {
         static char one[300];
         mal_pool pool{one, 300, 1, UINT32_MAX, 7};
         mal_r_pool_alloc(&pool);
       },
       "7"},
      {"overflow element of a static pool",
       [](uint32_t) {
         mal_pool pool{nullptr, 0, 16, UINT32_MAX, UINT32_MAX};
         mal_r_pool_free(&pool, mal_r_pool_alloc(&pool));
       },
       "-1"},
      {"pool element not on a boundary",
       [](uint32_t) {
         static char arr[4 * 32];
         mal_pool pool{arr, 4, 32, UINT32_MAX, 0};
         mal_r_pool_free(&pool, static_cast<char*>(mal_r_pool_alloc(&pool)) + 1);
       },
       "0"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t g = mal_heap_create(0, 0);
    std::filesystem::remove(dir + "/log/m_help.log");
    EXPECT_EXIT(c.act(g), ::testing::ExitedWithCode(1), "");
    std::string m = log();
    std::string id = c.id ? c.id : std::to_string(g);
    EXPECT_TRUE(std::regex_search(m, std::regex("\\n(mal|mal_pool)\\.cpp: \\d+ bad mem 0x[0-9A-F]{16} id " + id +
                                                " in free\\.\\n")))
        << m;
    EXPECT_NE(m.find("with flags 07\n"), std::string::npos);
    EXPECT_NE(m.find("used_list ("), std::string::npos);
    mal_r_heap_destroy(g);
  }
}

TEST_F(BadFree, DumpGoesToTheOutputFunction) {
  EXPECT_EXIT(
      {
        al_test_tables().sys.help_output = [](const char* t) { fputs(t, stderr); };
        al_test_install();
        mal_r_free(reinterpret_cast<void*>(0x1008));
      },
      ::testing::ExitedWithCode(1), "bad mem 0x0000000000001008 id 0 in free\\.");
}

TEST(Fatal, OversizedRequestsEndTheProcess) {
  EXPECT_EXIT(mal_r_alloc(INT32_MAX, MAL_GENERAL, 0, nullptr), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(mal_r_alloc(INT32_MAX - 20, MAL_GENERAL | MAL_FREEABLE, 0, nullptr), ::testing::ExitedWithCode(1), "");
}

}  // namespace
