// Handle tables: registration, look-up, release, reuse and stale handles.
#include "logic/mir/mir/mr_handle.h"

#include <gtest/gtest.h>

#include <memory>

#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_proc.h"

namespace {

struct HandleTest : ::testing::Test {
  std::unique_ptr<process_record> proc = std::make_unique<process_record>();
  alignas(16) char area[8192]{};
  void SetUp() override {
    proc->pool = mal_heap_create(0, 0);
    proces_header = proc.get();
  }
  void TearDown() override {
    proces_header = nullptr;
    mal_heap_destroy(proc->pool);
  }
  // Addresses inside `area` that fall into the same chain: 2048 bytes apart.
  void* at(int offset) { return area + offset; }
};

TEST_F(HandleTest, SamePointerSameHandleAndNeverSmall) {
  int32_t a = handle_register(HANDLE_SYMBOL, at(0));
  int32_t b = handle_register(HANDLE_SYMBOL, at(16));
  ASSERT_GT(a, 0x10000);
  ASSERT_GT(b, 0x10000);
  EXPECT_NE(a, b);
  EXPECT_EQ(handle_register(HANDLE_SYMBOL, at(0)), a);
  EXPECT_EQ(handle_lookup(HANDLE_SYMBOL, a), at(0));
  EXPECT_EQ(handle_lookup(HANDLE_SYMBOL, b), at(16));
  // Types are separate tables.
  EXPECT_EQ(handle_lookup(HANDLE_QUERY, a), nullptr);
  EXPECT_EQ(handle_register(HANDLE_SYMBOL, nullptr), 0);
  EXPECT_EQ(handle_register(7, at(0)), 0);
}

TEST_F(HandleTest, SameChainTakesNextPosition) {
  int32_t a = handle_register(HANDLE_OBJECT, at(0));
  int32_t b = handle_register(HANDLE_OBJECT, at(2048));
  EXPECT_EQ(b, a + 1);
  // Past one block: the ninth pointer of a chain goes into a new block.
  std::unique_ptr<char[]> big(new char[20 * 2048 + 16]);
  char* base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(big.get()) + 15) & ~uintptr_t(15));
  int32_t first = handle_register(HANDLE_QUERY, base);
  for (int i = 1; i < 20; i++) {
    int32_t hi = handle_register(HANDLE_QUERY, base + i * 2048);
    EXPECT_EQ(hi, first + i) << i;
    EXPECT_EQ(handle_lookup(HANDLE_QUERY, hi), base + i * 2048);
  }
}

TEST_F(HandleTest, ReleaseReuseAndStaleHandles) {
  int32_t a = handle_register(HANDLE_SYMBOL, at(0));
  int32_t b = handle_register(HANDLE_SYMBOL, at(2048));
  EXPECT_EQ(handle_release(HANDLE_SYMBOL, a), 0);
  EXPECT_EQ(handle_lookup(HANDLE_SYMBOL, a), nullptr);
  EXPECT_EQ(handle_release(HANDLE_SYMBOL, a), 1);  // twice: no slot in use
  // The freed first slot of the chain is taken again, under a new generation.
  int32_t c = handle_register(HANDLE_SYMBOL, at(4096));
  EXPECT_NE(c, a);
  EXPECT_EQ(c & 0xFFFF, a & 0xFFFF);
  EXPECT_EQ(handle_lookup(HANDLE_SYMBOL, c), at(4096));
  EXPECT_EQ(handle_lookup(HANDLE_SYMBOL, a), nullptr);  // the stale handle does not reach the new pointer
  EXPECT_EQ(handle_lookup(HANDLE_SYMBOL, b), at(2048));
  // Generations wrap without ever giving generation 0 or an old handle back at once.
  int32_t last = c;
  for (int i = 0; i < 600; i++) {
    ASSERT_EQ(handle_release(HANDLE_SYMBOL, last), 0);
    int32_t n = handle_register(HANDLE_SYMBOL, at(4096));
    ASSERT_NE(n, last);
    ASSERT_NE((n >> 16) & 0xFF, 0);
    ASSERT_EQ(handle_lookup(HANDLE_SYMBOL, n), at(4096));
    last = n;
  }
}

TEST_F(HandleTest, UnknownHandlesGiveNothing) {
  struct Case {
    int32_t h;
  } cases[] = {{0}, {1}, {-5}, {0x7F010001}, {0x00010009}, {0x0001FFFF}, {0x00000001}};
  EXPECT_EQ(handle_lookup(HANDLE_SYMBOL, 0x00010001), nullptr);  // table never used
  int32_t a = handle_register(HANDLE_SYMBOL, at(0));
  for (const Case& c : cases) {
    if (c.h == a) continue;
    EXPECT_EQ(handle_lookup(HANDLE_SYMBOL, c.h), nullptr) << std::hex << c.h;
  }
  EXPECT_EQ(handle_release(HANDLE_SYMBOL, 0), 0);
  EXPECT_EQ(handle_release(HANDLE_SYMBOL, 0x7F010001), 1);
  // Another process's tables do not know this handle.
  process_record other{};
  other.pool = proc->pool;
  EXPECT_EQ(handle_lookup_p(&other, HANDLE_SYMBOL, a), nullptr);
  // Without a current process nothing is registered.
  proces_header = nullptr;
  EXPECT_EQ(handle_register(HANDLE_SYMBOL, at(0)), 0);
  EXPECT_EQ(handle_lookup(HANDLE_SYMBOL, a), nullptr);
}

}  // namespace
