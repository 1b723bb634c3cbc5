// Performance counters over blocks that the layout builder writes: shared
// blocks of versions 1 and 2 under a name of this test, blocks in heap
// memory for the damaged cases (so that any access outside them is caught),
// and the real library creating the block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_log_int.h"
#include "general/lib/al_1/al_perf.h"
#include "general/lib/al_1/al_perf_int.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/os/os_shm.h"
#include "peers/kolpedll/kolpe_layout.h"

namespace {

std::vector<std::string> g_logged_perf;
void capture_perf(const char* text) { g_logged_perf.push_back(text); }

// Counts messages and not hits: the comparison yields 0 or 1, so a message that holds the part
// twice still adds 1.
size_t logged(const std::string& part) {
  size_t n = 0;
  for (const std::string& t : g_logged_perf) n += t.find(part) != std::string::npos;
  return n;
}

// Fixture that sees each block from two sides. The code under test finds it by the name in
// ZRE_PERF_DATA, while map_ is the fixture's own mapping of the same object, so a test can change
// a counter through the API and check the raw words behind it.
class Perf : public ::testing::Test {
 protected:
  void SetUp() override {
    log_reset_for_tests();
    // The hook is entered in the table before the table is installed; the mask set afterwards
    // directs messages to it, and logged() searches what it collects.
    al_test_tables().vm.log_hook = capture_perf;
    al_test_install();
    log_set_mask(LOG_HOOK);
    g_logged_perf.clear();
    // The serial separates the tests of one process and the pid separates processes that run at
    // the same time, so no test meets a block left by another.
    static int serial;
    name_ = "/tlx_perf_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    setenv("ZRE_PERF_DATA", name_.c_str(), 1);
    // With no library to load, a test sees just the block it made itself. The test of the real
    // library replaces this path.
    setenv("ZRE_LIB_PATH", "/nonexistent", 1);
    setenv("ZRE_NAME", "InstA", 1);
    al_env_reset();
    perf_reset_for_tests();
  }
  void TearDown() override {
    perf_reset_for_tests();
    // map_ stays null in tests that never map a block, and then there is nothing to unmap.
    if (map_) os_shm_unmap(map_, size_);
    os_shm_remove(name_.c_str());
    unsetenv("ZRE_PERF_DATA");
    unsetenv("ZRE_LIB_PATH");
    unsetenv("ZRE_NAME");
    al_env_reset();
    log_reset_for_tests();
  }
  // Writes a block as the shared object of this test and keeps a view of it.
  void make(const kolpe_spec& spec) {
    std::vector<uint8_t> b = kolpe_build(spec);
    int fd = os_shm_open(name_.c_str(), true, b.size(), nullptr);
    ASSERT_GE(fd, 0);
    size_ = b.size();
    map_ = static_cast<uint8_t*>(os_shm_map(fd, size_, nullptr));
    // The mapping outlives the descriptor, so the copy below and later reads work after this
    // close.
    close(fd);
    ASSERT_NE(map_, nullptr);
    std::memcpy(map_, b.data(), size_);
  }
  // Reads a counter from the raw block and not through the API. v starts as all ones so that a
  // failed read cannot pass for a counter at 0. Object 0 is read with the default slot -1; for
  // object 1 the tests pass the instance of the reference.
  uint32_t value(uint32_t object, uint32_t counter, int32_t slot = -1) {
    uint32_t v = ~0u;
    EXPECT_TRUE(kolpe_read(map_, size_, object, counter, slot, &v));
    return v;
  }
  // Object 1's words, for the standard layout.
  uint32_t object1_word(size_t field) {
    // Object 1 starts where object 0 ends: after its header, 11 counter definitions and 11 items.
    // The result holds only for a block built from the unchanged standard layout.
    kolpe_spec s = kolpe_standard_spec();
    size_t o0 = s.header_len + 11 * s.def_len + 11 * s.item_len;
    return al_get_le32(map_ + s.first + o0 + field);
  }
  // Makes later opens count as another installation, which then needs an instance of its own in
  // object 1.
  static void installation(const char* name) {
    setenv("ZRE_NAME", name, 1);
    al_env_reset();
  }

  std::string name_;
  uint8_t* map_ = nullptr;
  size_t size_ = 0;
};

// Object 0 has the counters 0 to 10 and object 1 has 11 to 14. So 11 is a real counter asked of
// the wrong object, object 2 does not exist, and 15 is one past the last counter.
TEST_F(Perf, ACounterOfTheOtherObjectIsRefused) {
  make(kolpe_standard_spec());
  EXPECT_EQ(perf_counter_open(0, 11), nullptr);
  EXPECT_EQ(logged("Unable to initialize counter 11 in object 0"), 1u);
  EXPECT_EQ(perf_counter_open(2, 0), nullptr);
  EXPECT_EQ(perf_counter_open(1, 15), nullptr);
}

// One call behaves in three ways, by the kind of counter: counter 8 adds (2 + 3 = 5), counter 3
// keeps the last value (9), and counter 10 takes 1 as "store the time now" and 0 as "clear".
TEST_F(Perf, SetAddAndTimeStampCounters) {
  make(kolpe_standard_spec());
  perf_counter_ref* add = perf_counter_open(0, 8);
  perf_counter_ref* set = perf_counter_open(0, 3);
  perf_counter_ref* stamp = perf_counter_open(0, 10);
  ASSERT_TRUE(add && set && stamp) << (g_logged_perf.empty() ? "" : g_logged_perf[0]);
  perf_counter_set(add, 2);
  perf_counter_set(add, 3);
  perf_counter_set(set, 7);
  perf_counter_set(set, 9);
  EXPECT_EQ(value(0, 8), 5u);
  EXPECT_EQ(value(0, 3), 9u);
  perf_counter_set(stamp, 1);
  uint32_t t = value(0, 10);
  EXPECT_NEAR(double(t), double(time(nullptr)), 5);
  perf_counter_set(stamp, 5);  // neither 0 nor 1: nothing
  EXPECT_EQ(value(0, 10), t);
  perf_counter_set(stamp, 0);
  EXPECT_EQ(value(0, 10), 0u);
  // Stamped again so that the 0 expected after closing must come from the close and not from the
  // clearing above.
  perf_counter_set(stamp, 1);
  perf_counter_close(add);
  perf_counter_close(set);
  perf_counter_close(stamp);
  EXPECT_EQ(value(0, 8), 5u) << "closing an add counter keeps it";
  EXPECT_EQ(value(0, 3), 0u);
  EXPECT_EQ(value(0, 10), 0u);
  // Callers may pass on the null of a failed open without testing it.
  perf_counter_set(nullptr, 1);
  perf_counter_close(nullptr);
}

// Object 1 keeps one instance for each installation. OBJ_IN_USE counts instances and not
// references, so it stays 1 for two opens and falls to 0 at the last close.
TEST_F(Perf, ReferencesOfOneInstallationShareItsInstance) {
  make(kolpe_standard_spec());
  perf_counter_ref* a = perf_counter_open(1, 13);
  perf_counter_ref* b = perf_counter_open(1, 13);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->instance, b->instance);
  EXPECT_EQ(object1_word(kolpe::OBJ_IN_USE), 1u);
  perf_counter_set(a, 4);
  perf_counter_set(b, 1);
  // Both references write to the same word: 4 + 1 = 5.
  EXPECT_EQ(value(1, 13, a->instance), 5u);
  perf_counter_close(a);
  EXPECT_EQ(object1_word(kolpe::OBJ_IN_USE), 1u) << "still referenced";
  perf_counter_close(b);
  EXPECT_EQ(object1_word(kolpe::OBJ_IN_USE), 0u);
  // A head of -1 marks an empty chain.
  EXPECT_EQ(int32_t(object1_word(kolpe::OBJ_USED_HEAD)), -1);
  // A new instance starts from zero.
  installation("InstB");
  perf_counter_ref* c = perf_counter_open(1, 13);
  ASSERT_NE(c, nullptr);
  // One slot held 5 a moment ago; whichever slot InstB receives has to read 0.
  EXPECT_EQ(value(1, 13, c->instance), 0u);
  perf_counter_close(c);
}

// The standard layout has 16 slots, and a fresh block hands them out in the order 0 to 15.
TEST_F(Perf, TheSeventeenthInstallationFindsNoInstance) {
  make(kolpe_standard_spec());
  std::vector<perf_counter_ref*> refs;
  for (int i = 0; i < 16; i++) {
    installation(("Inst" + std::to_string(i)).c_str());
    perf_counter_ref* r = perf_counter_open(1, 11);
    ASSERT_NE(r, nullptr) << i;
    EXPECT_EQ(r->instance, i);
    refs.push_back(r);
  }
  installation("Inst16");
  EXPECT_EQ(perf_counter_open(1, 11), nullptr);
  EXPECT_EQ(logged("Out of instances for object 1"), 1u);
  EXPECT_EQ(logged("no more instances available"), 1u);
  // One given back makes room; the chains stay whole.
  perf_counter_close(refs[5]);
  // The name is still Inst16, so the installation refused above now gets the freed slot 5, the
  // only one there is.
  perf_counter_ref* r = perf_counter_open(1, 11);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->instance, 5);
  refs[5] = r;
  for (perf_counter_ref* x : refs) perf_counter_close(x);
  EXPECT_EQ(object1_word(kolpe::OBJ_IN_USE), 0u);
}

TEST_F(Perf, VersionOneNeedsTheObjectInTheBlock) {
  kolpe_spec s = kolpe_standard_spec();
  s.version = 1;
  // Leaves object 0 as the only object of the block.
  s.objects.pop_back();
  make(s);
  EXPECT_EQ(perf_counter_open(1, 12), nullptr);
  EXPECT_EQ(logged("Counter type not supported, old version of the performance DLL"), 1u);
  EXPECT_EQ(logged("Unable to initialize counter 12 in object 1"), 1u);
  perf_counter_ref* r = perf_counter_open(0, 9);
  ASSERT_NE(r, nullptr);
  perf_counter_set(r, 1);
  perf_counter_close(r);
  EXPECT_EQ(value(0, 9), 1u);
}

// Unlike an open, perf_exit_counters does not link to the block by itself, so it counts only after
// perf_startup. Each call then adds 1 to counters 8 and 9, and two calls give 2 in both.
TEST_F(Perf, TheExitCountersCountOneEachAtEveryEnd) {
  make(kolpe_standard_spec());
  perf_exit_counters();  // not linked yet: nothing
  EXPECT_EQ(value(0, 8), 0u);
  perf_startup();
  perf_exit_counters();
  perf_exit_counters();
  EXPECT_EQ(value(0, 8), 2u);
  EXPECT_EQ(value(0, 9), 2u);
  EXPECT_TRUE(g_logged_perf.empty());
}

// No block is made and the library path leads nowhere. Both opens try the library again, hence two
// load messages, but the failure to link is reported a single time.
TEST_F(Perf, WithoutBlockOrLibraryTheFailureIsLoggedOnce) {
  perf_startup();
  EXPECT_TRUE(g_logged_perf.empty()) << "start-up says nothing";
  EXPECT_EQ(perf_counter_open(0, 8), nullptr);
  EXPECT_EQ(perf_counter_open(0, 8), nullptr);
  EXPECT_EQ(logged("Could not load Vesk Performance DLL!"), 2u);
  EXPECT_EQ(logged("could not link to Vesk Performance Data structure"), 1u);
}

TEST_F(Perf, TheLibraryCreatesTheBlock) {
  setenv("ZRE_LIB_PATH", TOLVEX_BINARY_DIR "/bin", 1);
  perf_counter_ref* r = perf_counter_open(0, 9);
  ASSERT_NE(r, nullptr) << (g_logged_perf.empty() ? "" : g_logged_perf[0]);
  perf_counter_set(r, 1);
  perf_counter_close(r);
  // Opened without creating, so this succeeds only if the library has made the object. TearDown
  // unmaps the view and removes the name.
  int fd = os_shm_open(name_.c_str(), false, 0, nullptr);
  ASSERT_GE(fd, 0);
  size_ = size_t(os_shm_size(fd));
  map_ = static_cast<uint8_t*>(os_shm_map(fd, size_, nullptr));
  close(fd);
  EXPECT_EQ(value(0, 9), 1u);
  EXPECT_EQ(al_get_le32(map_ + kolpe::VERSION), 2u);
}

// ---- damaged blocks ----

struct damage {
  // Shown on failure and also used as a key: DamagedInstanceChainsRefuseObjectOne looks entries up
  // by this text, so a change here has to be made there too.
  const char* what;
  // A plain function pointer is enough because the lambdas capture nothing; its signature also
  // settles their auto parameters.
  void (*apply)(std::vector<uint8_t>& b, const kolpe_spec& s);
};

// A file for the instance lock of a block in memory.
int lock_file() {
  // mkstemp writes the real name into this array, so it cannot be a literal. Unlinking at once
  // leaves a file that lives just as long as the descriptor.
  char path[] = "/tmp/perf_lock_XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) unlink(path);
  return fd;
}

size_t obj1(const kolpe_spec& s) { return s.first + s.header_len + 11 * s.def_len + 11 * s.item_len; }
// Does not check the offset, so damages write while the block still has its full size.
void put(std::vector<uint8_t>& b, size_t off, uint32_t v) { al_put_le32(b.data() + off, v); }

// Each entry spoils a standard block in one respect. In object 1 the first instance slot follows
// the header and 4 counter definitions, which gives the offsets used for the chains. A head of 99
// lies beyond the 16 slots, and -5 is not the -1 that ends a chain.
const damage damages[] = {
    {"first object beyond the end", [](auto& b, auto&) { put(b, kolpe::FIRST_OBJECT, 0x7FFFFFF0); }},
    {"first object unaligned", [](auto& b, auto&) { put(b, kolpe::FIRST_OBJECT, 17); }},
    {"a million objects", [](auto& b, auto&) { put(b, kolpe::OBJECT_COUNT, 1000000); }},
    {"huge counter count", [](auto& b, auto& s) { put(b, s.first + kolpe::OBJ_COUNTERS, 0xFFFFFFF0); }},
    {"header length zero", [](auto& b, auto& s) { put(b, s.first, 0); }},
    {"header length huge", [](auto& b, auto& s) { put(b, s.first, 0x10000000); }},
    {"definition length huge", [](auto& b, auto& s) { put(b, s.first + s.header_len, 0xFFFFFFF0); }},
    {"item length odd", [](auto& b, auto& s) { put(b, s.first + s.header_len + 11 * s.def_len, 6); }},
    {"slots beyond the block", [](auto& b, auto& s) { put(b, obj1(s) + kolpe::OBJ_SLOTS, 100000); }},
    {"in-use head outside the slots", [](auto& b, auto& s) { put(b, obj1(s) + kolpe::OBJ_USED_HEAD, 99); }},
    {"in-use chain loops",
     [](auto& b, auto& s) {
       // Slot 0 becomes the head and its own successor, so a walk without a limit would never end.
       put(b, obj1(s) + kolpe::OBJ_USED_HEAD, 0);
       put(b, obj1(s) + s.header_len + 4 * s.def_len + kolpe::INST_NEXT, 0);
       // Takes slot 0 off the free chain, so that the loop is the damage and not a slot in both
       // chains.
       put(b, obj1(s) + kolpe::OBJ_FREE_HEAD, 1);
     }},
    {"free head negative", [](auto& b, auto& s) { put(b, obj1(s) + kolpe::OBJ_FREE_HEAD, uint32_t(-5)); }},
    {"free chain points outside",
     [](auto& b, auto& s) { put(b, obj1(s) + s.header_len + 4 * s.def_len + kolpe::INST_NEXT, 4000); }},
    {"slot number wrong", [](auto& b, auto& s) { put(b, obj1(s) + s.header_len + 4 * s.def_len + kolpe::INST_SLOT, 3); }},
    {"counter id missing", [](auto& b, auto& s) { put(b, s.first + s.header_len + 8 * s.def_len + 4, 77); }},
    {"truncated", [](auto& b, auto&) { b.resize(b.size() / 2); }},
    {"only the header", [](auto& b, auto&) { b.resize(12); }},
};

TEST_F(Perf, DamagedBlocksGiveNullReferencesAndNoAccessOutside) {
  kolpe_spec s = kolpe_standard_spec();
  int lock_fd = lock_file();
  ASSERT_GE(lock_fd, 0);
  for (const damage& d : damages) {
    // Built anew for every entry so that damages do not add up.
    std::vector<uint8_t> b = kolpe_build(s);
    d.apply(b, s);
    // An exact heap copy: the sanitizer sees any byte read outside it.
    std::vector<uint8_t> block(b);
    perf_reset_for_tests();
    // Refusing the block is as good an outcome as linking it and then refusing single counters.
    if (!perf_link_memory(block.data(), block.size(), lock_fd)) continue;  // refused whole
    // Once linked, every open either works inside the block or fails.
    for (auto [object, counter] : {std::pair{0, 8}, {0, 10}, {1, 11}, {1, 14}}) {
      perf_counter_ref* r = perf_counter_open(object, counter);
      if (!r) continue;
      ASSERT_GE(reinterpret_cast<uint8_t*>(r->value), block.data()) << d.what;
      // A counter is 4 bytes wide, so its end is checked as well as its start.
      ASSERT_LE(reinterpret_cast<uint8_t*>(r->value) + 4, block.data() + block.size()) << d.what;
      perf_counter_set(r, 1);
      perf_counter_close(r);
    }
    // Drops the link while the block still exists, as the vector is freed at the end of this turn.
    perf_reset_for_tests();
  }
  close(lock_fd);
}

// These five damages touch only the instance part of object 1. The block must still link, opening
// counter 11 must fail because it needs an instance, and object 0, which has none, must go on
// working.
TEST_F(Perf, DamagedInstanceChainsRefuseObjectOne) {
  kolpe_spec s = kolpe_standard_spec();
  int lock_fd = lock_file();
  ASSERT_GE(lock_fd, 0);
  for (const char* what : {"in-use head outside the slots", "in-use chain loops", "free head negative",
                           "free chain points outside", "slot number wrong"}) {
    const damage* d = nullptr;
    for (const damage& x : damages)
      if (std::strcmp(x.what, what) == 0) d = &x;
    // Catches an entry that was renamed in the table but not in the list above.
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> block = kolpe_build(s);
    d->apply(block, s);
    perf_reset_for_tests();
    ASSERT_TRUE(perf_link_memory(block.data(), block.size(), lock_fd)) << what;
    EXPECT_EQ(perf_counter_open(1, 11), nullptr) << what;
    perf_counter_ref* r = perf_counter_open(0, 8);
    EXPECT_NE(r, nullptr) << what << ": object 0 is still whole";
    perf_counter_close(r);
  }
  perf_reset_for_tests();
  close(lock_fd);
}

}  // namespace
