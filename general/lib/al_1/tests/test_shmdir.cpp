// The directory of shared things and the object-version list: hashes that
// the builder and every reader share, look-ups, and damaged segments.
#include "general/lib/al_1/al_shmdir.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/tests/test_shm_util.h"

namespace {

// Values of the formula worked out apart from this code: a segment's
// builder and its readers in other run times must agree on every one.
TEST(ShmDirHash, GoldenValues) {
  struct {
    const char* name;
    uint32_t n, m, h;
  } names[] = {
      {"ab", 7, 3, 5},
      {"AB", 7, 3, 5},           // ASCII letters lowercased first
      {"\xe9", 1000, 1, 132},    // other bytes as they are
      {"\xc9", 1000, 1, 126},
      {"/usr/zre/obj/main.o", 97, 31, 17},
      {"/usr/zre/obj/main.o", 97, 32, 88},  // the multiplier seeds the hash
      {"", 97, 31, 63},
  };
  for (const auto& c : names) EXPECT_EQ(shm_dir_hash_name(c.name, c.n, c.m), c.h) << c.name;
  struct {
    const char* pacc;
    const char* key;
    uint32_t h;
  } keys[] = {{"ab", "k", 47}, {"a", "bk", 59}, {"zz", "tt1", 37}, {"", "tt1", 37}};
  for (const auto& c : keys) EXPECT_EQ(shm_dir_hash_key(c.pacc, c.key, 101, 5), c.h) << c.pacc << "/" << c.key;
}

// Paths of an installation differ in a few letters or digits: their hashes
// must fill the buckets, not a few thousand of them whatever their count.
TEST(ShmDirHash, InstallationPathsSpreadOverTheBuckets) {
  constexpr uint32_t kBuckets = 16381;
  constexpr long kNames = 20000;
  struct {
    const char* what;
    void (*make)(char* out, size_t size, long k);
  } kinds[] = {
      {"letters four apart",
       [](char* out, size_t size, long k) {
         char l[8];
         for (int i = 0; i < 8; i++, k /= 26) l[i] = static_cast<char>('a' + k % 26);
         std::snprintf(out, size, "/zre/objs/o%c%c%c%c/o%c%c%c%c.obj", l[7], l[5], l[3], l[1], l[6], l[4], l[2], l[0]);
       }},
      {"digits", [](char* out, size_t size, long k) { std::snprintf(out, size, "/zre/objs/ottdll/o%06ld", k); }},
  };
  for (const auto& kind : kinds) {
    std::vector<bool> used(kBuckets);
    uint32_t distinct = 0;
    char name[64];
    for (long k = 0; k < kNames; k++) {
      kind.make(name, sizeof name, k);
      uint32_t b = shm_dir_hash_name(name, kBuckets, 31);
      if (!used[b]) distinct++;
      used[b] = true;
    }
    // A uniform hash fills 1 - e^(-20000/16381), 70% of them.
    EXPECT_GT(distinct, kBuckets * 65 / 100) << kind.what;
  }
}

TEST(ShmDirHash, ToolsKeys) {
  struct {
    const char* key;
    bool tools;
  } cases[] = {{"tt", true}, {"tta", true}, {"att", true}, {"xtt", true}, {"atb", false},
               {"ta", false}, {"t", false}, {"", false}, {"Tt", false}};
  for (const auto& c : cases) EXPECT_EQ(shm_dir_tools_key(c.key), c.tools) << c.key;
}

class ShmDir : public ShmTest {
 protected:
  void SetUp() override {
    ShmTest::SetUp();
    ASSERT_TRUE(shm_create(4 << 20, 1, 0, 0));
  }
  void TearDown() override {
    shm_dir_attach(nullptr);
    shm_objlist_attach(nullptr);
    ShmTest::TearDown();
  }
  static void* text(const char* s) {
    auto* p = static_cast<char*>(shm_brk(strlen(s) + 1));
    strcpy(p, s);
    return p;
  }
  static std::string found(void* v) { return v ? static_cast<const char*>(v) : "(none)"; }

  // Three buckets, so that chains hold several entries.
  shm_dir* build_sample() {
    shm_dir_input in[] = {
        {"ab", "menu", "/z/obj/Main.o", 1, text("main-ab")},
        {"cd", "menu", "/z/obj/main.o", 1, text("main-cd")},
        {nullptr, "file", "/z/lib/fd7", SHM_DIR_TYPE_FILE, text("fd7")},
        {"ab", "tt1", "/z/tools/t1", 1, text("tools")},
        {"ab", "k2", "/z/obj/k2", 1, text("k2-old")},
        {"ab", "k2", "/z/obj/k2", 1, text("k2-new")},
    };
    shm_dir* d = shm_dir_build(in, std::size(in), 3, 7);
    EXPECT_NE(d, nullptr);
    return d;
  }
};

TEST_F(ShmDir, FindsByExactNameAndByPackageAndKey) {
  void* root = build_sample();
  shm_dir_attach(&root);
  struct {
    const char* name;
    const char* value;
  } by_name[] = {
      {"/z/obj/Main.o", "main-ab"}, {"/z/obj/main.o", "main-cd"}, {"/z/lib/fd7", "fd7"},
      {"/z/obj/k2", "k2-new"},      // the later entry stands first
      {"/z/obj/MAIN.O", "(none)"},  // same bucket, but compared exactly
      {"/z/lib/FD7", "(none)"},     {"/z/obj/other", "(none)"}, {"", "(none)"},
  };
  for (const auto& c : by_name) EXPECT_EQ(found(shm_dir_find_path(c.name)), c.value) << c.name;
  EXPECT_EQ(shm_dir_hash_name("/z/obj/MAIN.O", 3, 7), shm_dir_hash_name("/z/obj/Main.o", 3, 7));
  EXPECT_EQ(found(shm_dir_find_path(std::string(256, 'a').c_str())), "(none)");

  struct {
    const char* pacc;
    const char* key;
    const char* value;
  } by_key[] = {
      {"ab", "menu", "main-ab"}, {"cd", "menu", "main-cd"}, {"ef", "menu", "(none)"},
      {"ab", "tt1", "tools"},    {"zz", "tt1", "tools"},    {"", "tt1", "tools"},  // tools keys ignore the package
      {"ab", "file", "(none)"},                                                    // files are only by name
      {"ab", "k2", "k2-new"},    {"ab", "MENU", "(none)"},
  };
  for (const auto& c : by_key) EXPECT_EQ(found(shm_dir_find_in(c.pacc, c.key)), c.value) << c.pacc << "/" << c.key;
}

TEST_F(ShmDir, FindZrePrefixesTheInstallationRoot) {
  std::string name = zre_ + "/lib/charset.x";
  shm_dir_input in[] = {{nullptr, "cs", name.c_str(), SHM_DIR_TYPE_FILE, text("cs")}};
  void* root = shm_dir_build(in, 1, 11, 3);
  shm_dir_attach(&root);
  EXPECT_EQ(found(shm_dir_find_zre("lib/charset.x")), "cs");
  EXPECT_EQ(found(shm_dir_find_zre("lib/charset.y")), "(none)");
}

TEST_F(ShmDir, EmptyOrAbsentDirectoryFindsNothing) {
  EXPECT_EQ(shm_dir_find_path("/z/obj/main.o"), nullptr);  // nothing attached
  void* root = shm_dir_build(nullptr, 0, 0, 7);
  ASSERT_NE(root, nullptr);
  shm_dir_attach(&root);
  EXPECT_EQ(shm_dir_find_path("/z/obj/main.o"), nullptr);
  EXPECT_EQ(shm_dir_find_in("ab", "menu"), nullptr);
  void* none = nullptr;
  shm_dir_attach(&none);
  EXPECT_EQ(shm_dir_find_in("ab", "menu"), nullptr);
}

TEST_F(ShmDir, DamagedDirectoryFindsNothingInsteadOfCrashing) {
  auto* d = build_sample();
  void* root = d;
  shm_dir_attach(&root);
  // A name that is not there, of a bucket whose chain holds two entries
  // or more, so that its walk meets the damage.
  auto head_of = [d](const std::string& name) { return d->by_name[shm_dir_hash_name(name.c_str(), 3, 7)]; };
  std::string other = "/z/obj/other";
  for (int k = 0; !head_of(other) || !head_of(other)->next; k++) other = "/z/obj/other" + std::to_string(k);
  shm_dir_entry* head = head_of(other);

  // A chain that leaves the segment.
  shm_dir_entry* saved = head->next;
  head->next = reinterpret_cast<shm_dir_entry*>(0x1000);
  EXPECT_EQ(shm_dir_find_path(other.c_str()), nullptr);
  EXPECT_TRUE(shm_test_logged("Damaged shared-memory index"));
  // A chain that loops.
  head->next = head;
  EXPECT_EQ(shm_dir_find_path(other.c_str()), nullptr);
  head->next = saved;
  // A name text that leaves the segment.
  const char* name = head->name;
  head->name = reinterpret_cast<const char*>(8);
  EXPECT_EQ(shm_dir_find_path(other.c_str()), nullptr);
  head->name = name;
  // A bucket array outside the segment.
  shm_dir_entry** arr = d->by_key;
  d->by_key = reinterpret_cast<shm_dir_entry**>(0x10);
  EXPECT_EQ(shm_dir_find_in("ab", "menu"), nullptr);
  d->by_key = arr;
  // A bucket count larger than its array's room.
  uint32_t n = d->nbuckets;
  d->nbuckets = 0x7fffffff;
  EXPECT_EQ(shm_dir_find_in("ab", "menu"), nullptr);
  d->nbuckets = n;
  EXPECT_EQ(found(shm_dir_find_in("ab", "menu")), "main-ab");
}

TEST_F(ShmDir, BuildRefusesBadEntries) {
  std::string long_name(256, 'x');
  shm_dir_input cases[] = {
      {"ab", "k", "/n", -1, nullptr},                        // negative type
      {nullptr, "k", "/n", 1, nullptr},                      // a package is needed but for files
      {"ab", "k", "", 1, nullptr},                           // a name is needed
      {"ab", nullptr, "/n", 1, nullptr},                     // and a key
      {"abcdefghi", "k", "/n", 1, nullptr},                  // 9 characters do not fit
      {"ab", "k", long_name.c_str(), 1, nullptr},  // too long a name
  };
  for (const auto& c : cases) EXPECT_EQ(shm_dir_build(&c, 1, 5, 3), nullptr) << c.name;
}

struct stat file_status(uint64_t dev, uint64_t ino, int64_t mtime);

TEST_F(ShmDir, RunTimeAddsToTheDirectoryAndReportsPresentNames) {
  void* root = build_sample();
  shm_dir_attach(&root);
  EXPECT_TRUE(shm_dir_available());
  EXPECT_TRUE(shm_objlist_available());
  void* v = text("added");
  struct {
    const char* pacc;
    const char* key;
    const char* name;
    int32_t type;
    int result;
  } cases[] = {
      {"ab", "k", "/n", -1, -1},
      {nullptr, "k", "/n", 1, -1},
      {"", "k", "/n", 1, -1},
      {"ab", "k", nullptr, 1, -1},
      {"ab", nullptr, "/n", 1, -1},
      {"abcdefghi", "k", "/n", 1, -1},  // no room for the package
      {nullptr, "x", "/z/lib/fd7", SHM_DIR_TYPE_FILE, 2},
      {"ab", "menu", "/z/obj/Main.o", 1, 2},
      {"cd", "menu2", "/z/obj/Main.o", 1, 0},  // another package's name
      {nullptr, "new", "/z/lib/new", SHM_DIR_TYPE_FILE, 0},
      {nullptr, "new", "/z/lib/new", SHM_DIR_TYPE_FILE, 2},  // now present
  };
  for (const auto& c : cases)
    EXPECT_EQ(shm_dir_add(c.pacc, c.key, c.name, c.type, v), c.result) << (c.name ? c.name : "(null)");
  EXPECT_EQ(found(shm_dir_find_path("/z/lib/new")), "added");
  EXPECT_EQ(found(shm_dir_find_in("ab", "new")), "(none)") << "a file is found by name only";
  EXPECT_EQ(found(shm_dir_find_in("cd", "menu2")), "added");
  EXPECT_EQ(found(shm_dir_find_in("ab", "menu2")), "(none)");
  // What was there before is found as before.
  EXPECT_EQ(found(shm_dir_find_in("ab", "menu")), "main-ab");
  EXPECT_EQ(found(shm_dir_find_path("/z/lib/fd7")), "fd7");
  EXPECT_EQ(shm_dir_add(nullptr, "x", "/z/lib/other", SHM_DIR_TYPE_FILE, nullptr), -1) << "nothing to index";
}

TEST_F(ShmDir, AnAdditionMakesTheIndexTheSlotLacksAndOthersFollowIt) {
  struct stat st{};
  st.st_dev = 3;
  st.st_ino = 77;
  st.st_mtime = 5;
  for (const char* type : {"static", "shared"}) {
    setenv("SHMTYPE", type, 1);
    shm_reset_names();
    shm_header_ptr()->slots[SHM_SLOT_OBJECTS] = nullptr;
    ASSERT_TRUE(shm_adopt_index());
    bool dir = std::string(type) == "static";
    int rc = dir ? shm_dir_add(nullptr, "f", "/z/lib/f", SHM_DIR_TYPE_FILE, text("made"))
                 : shm_add_object("/z/obj/o.o", &st, text("made"));
    EXPECT_EQ(rc, 0) << type;
    EXPECT_NE(shm_header_ptr()->slots[SHM_SLOT_OBJECTS], nullptr) << type << ": the new index is published";
    EXPECT_EQ(found(dir ? shm_dir_find_path("/z/lib/f") : shm_find_object("/z/obj/o.o", &st)), "made") << type;
    // Another run time's index replaces the slot: the look-ups follow it.
    shm_dir_input din[] = {{nullptr, "f", "/z/lib/f", SHM_DIR_TYPE_FILE, text("theirs")}};
    shm_obj_input oin[] = {{"", 3, 77, 5, "o.o", text("theirs")}};
    void* other = dir ? static_cast<void*>(shm_dir_build(din, 1, 5, 3)) : static_cast<void*>(shm_objlist_build(oin, 1, 256));
    __atomic_store_n(&shm_header_ptr()->slots[SHM_SLOT_OBJECTS], other, __ATOMIC_RELEASE);
    EXPECT_EQ(found(dir ? shm_dir_find_path("/z/lib/f") : shm_find_object("/z/obj/o.o", &st)), "theirs") << type;
  }
}

// The slot's directory, made by additions, grows its buckets as it fills:
// every entry is found as before (of two of one key, the later one), once,
// and a reader in another process never misses an
// entry while the directory is made anew under it.
TEST_F(ShmDir, TheDirectoryGrowsItsBucketsAndFindsEveryEntryAsBefore) {
  setenv("SHMTYPE", "static", 1);
  shm_reset_names();
  shm_header_ptr()->slots[SHM_SLOT_OBJECTS] = nullptr;
  ASSERT_TRUE(shm_adopt_index());
  auto name_of = [](long k) {
    std::string n = "/z/obj/o";
    for (int i = 0; i < 6; i++, k /= 26) n += static_cast<char>('a' + k % 26);
    return n + ".o";
  };
  ASSERT_EQ(shm_dir_add("ab", "menu", "/z/obj/first", 1, text("first")), 0);
  ASSERT_EQ(shm_dir_add("ab", "menu", "/z/obj/second", 1, text("second")), 0);
  std::vector<std::pair<std::string, void*>> known;
  for (long i = 0; i < 40; i++) {
    std::string n = name_of(i * 97);
    void* v = text(n.c_str());
    ASSERT_EQ(shm_dir_add(nullptr, "f", n.c_str(), SHM_DIR_TYPE_FILE, v), 0);
    known.emplace_back(n, v);
  }
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(stop[1]);
    int bad = 0;
    for (;;) {
      for (const auto& [n, v] : known)
        if (shm_dir_find_path(n.c_str()) != v) bad++;
      if (found(shm_dir_find_in("ab", "menu")) != "second") bad++;
      struct pollfd pfd = {stop[0], POLLIN, 0};
      if (poll(&pfd, 1, 0) > 0) break;
    }
    _exit(bad == 0 ? 0 : 1);
  }
  close(stop[0]);
  void* v = text("many");
  const long n = 6000;
  for (long i = 0; i < n; i++) {
    if (i % 97 == 0 && i / 97 < 40) continue;  // one of the known ones
    ASSERT_EQ(shm_dir_add(nullptr, "f", name_of(i).c_str(), SHM_DIR_TYPE_FILE, v), 0) << i;
  }
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader missed an entry or found a wrong one";
  auto* d = static_cast<const shm_dir*>(shm_header_ptr()->slots[SHM_SLOT_OBJECTS]);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->count, uint32_t(n + 2));
  EXPECT_GE(d->nbuckets, d->count / 2) << "more than two entries a bucket";
  size_t chained = 0;
  for (uint32_t b = 0; b < d->nbuckets; b++)
    for (const shm_dir_entry* e = d->by_name[b]; e; e = e->next) chained++;
  EXPECT_EQ(chained, size_t(n + 2)) << "each entry once in the new chains";
  for (long i = 0; i < n; i++) ASSERT_NE(shm_dir_find_path(name_of(i).c_str()), nullptr) << i;
  for (const auto& [nm, kv] : known) EXPECT_EQ(shm_dir_find_path(nm.c_str()), kv) << nm;
  EXPECT_EQ(found(shm_dir_find_in("ab", "menu")), "second") << "the later of one key first, as before";
  EXPECT_EQ(found(shm_dir_find_path("/z/obj/first")), "first");
  EXPECT_EQ(shm_dir_add(nullptr, "f", name_of(5).c_str(), SHM_DIR_TYPE_FILE, v), 2) << "present after the growth";
}

// Walks a node's blocks: ascending file numbers within and across blocks,
// at most 256 a block, each at or below its block's highest; the count.
size_t check_node(const shm_obj_host* node) {
  size_t n = 0;
  uint64_t floor = 0;
  bool first = true;
  for (const shm_obj_block* b = node->first; b; b = b->next) {
    EXPECT_LE(b->count, uint32_t(SHM_OBJ_BLOCK_ENTRIES));
    EXPECT_GT(b->count, 0u);
    for (uint32_t i = 0; i < b->count; i++) {
      if (!first) { EXPECT_GT(b->entries[i].fileno, floor); }
      first = false;
      floor = b->entries[i].fileno;
      EXPECT_LE(b->entries[i].fileno, b->highest);
      n++;
    }
    if (b->next) { EXPECT_EQ(b->next->prev, b); }
  }
  return n;
}

TEST_F(ShmDir, ObjectListGrowsInOrderThroughSplitsAndReplacesChangedFiles) {
  shm_header_ptr()->slots[SHM_SLOT_OBJECTS] = nullptr;
  unsetenv("SHMTYPE");
  shm_reset_names();
  ASSERT_TRUE(shm_adopt_index());
  // 600 files of one device in a scrambled order: blocks fill, split and
  // are copied; every file added stays found after each step.
  std::vector<uint64_t> inos;
  for (uint64_t i = 0; i < 600; i++) inos.push_back((i * 7919) % 600 + 10);
  std::vector<void*> values;
  for (size_t k = 0; k < inos.size(); k++) {
    struct stat st = file_status(5, inos[k], 1000);
    char name[32];
    snprintf(name, sizeof name, "/z/obj/f%llu.o", static_cast<unsigned long long>(inos[k]));
    values.push_back(text(name));
    ASSERT_EQ(shm_add_object(name, &st, values.back()), 0) << name;
    ASSERT_EQ(shm_add_object(name, &st, values.back()), 2) << name << " again";
    if (k % 97 == 0 || k + 1 == inos.size())
      for (size_t j = 0; j <= k; j++) {
        struct stat sj = file_status(5, inos[j], 1000);
        char nj[32];
        snprintf(nj, sizeof nj, "/z/obj/f%llu.o", static_cast<unsigned long long>(inos[j]));
        ASSERT_EQ(shm_find_object(nj, &sj), values[j]) << nj << " after " << k + 1 << " additions";
      }
  }
  auto* head = static_cast<const shm_obj_host*>(shm_header_ptr()->slots[SHM_SLOT_OBJECTS]);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(check_node(head), 600u);
  // Other devices and a host of their own get nodes of their own.
  struct stat s7 = file_status(7, 10, 1), s2 = file_status(2, 10, 1);
  EXPECT_EQ(shm_add_object("/z/obj/f10.o", &s7, text("dev7")), 0);
  EXPECT_EQ(shm_add_object("/z/obj/f10.o", &s2, text("dev2")), 0);
  EXPECT_EQ(shm_add_object("srv!/z/obj/f10.o", &s2, text("srv")), 0);
  EXPECT_EQ(found(shm_find_object("/z/obj/f10.o", &s7)), "dev7");
  EXPECT_EQ(found(shm_find_object("/z/obj/f10.o", &s2)), "dev2");
  EXPECT_EQ(found(shm_find_object("srv!/z/obj/f10.o", &s2)), "srv");
  // A file changed in place (same file number, new time): its entry is
  // replaced, and the old time finds nothing any more.
  struct stat old_st = file_status(5, 300, 1000), new_st = file_status(5, 300, 2000);
  EXPECT_EQ(shm_add_object("/z/obj/f300.o", &new_st, text("changed")), 0);
  EXPECT_EQ(found(shm_find_object("/z/obj/f300.o", &new_st)), "changed");
  EXPECT_EQ(shm_find_object("/z/obj/f300.o", &old_st), nullptr);
  EXPECT_EQ(check_node(head), 600u);
  // Entries moved in place leave every block's sequence word even.
  for (const shm_obj_block* b = head->first; b; b = b->next) EXPECT_EQ(b->seq % 2, 0u);
  // A block a writer left in the middle of a move (it died) is not searched.
  struct stat first_st = file_status(5, head->first->entries[0].fileno, head->first->entries[0].mtime);
  std::string first_name = std::string("/z/obj/") + head->first->entries[0].name;
  ASSERT_NE(shm_find_object(first_name.c_str(), &first_st), nullptr);
  const_cast<shm_obj_block*>(head->first)->seq++;
  EXPECT_EQ(shm_find_object(first_name.c_str(), &first_st), nullptr);
  const_cast<shm_obj_block*>(head->first)->seq++;
  EXPECT_NE(shm_find_object(first_name.c_str(), &first_st), nullptr);
  std::string long_base = "/z/obj/" + std::string(32, 'n');
  EXPECT_EQ(shm_add_object(long_base.c_str(), &new_st, text("x")), -1);
  EXPECT_EQ(shm_add_object((std::string(32, 'h') + "!/a.o").c_str(), &new_st, text("x")), -1);
}

struct stat file_status(uint64_t dev, uint64_t ino, int64_t mtime) {
  struct stat st;
  memset(&st, 0, sizeof st);
  st.st_dev = dev;
  st.st_ino = ino;
  st.st_mtime = mtime;
  return st;
}

TEST_F(ShmDir, ReadersInAnotherProcessNeverMissWhileEntriesMove) {
  shm_header_ptr()->slots[SHM_SLOT_OBJECTS] = nullptr;
  unsetenv("SHMTYPE");
  shm_reset_names();
  ASSERT_TRUE(shm_adopt_index());
  // Files the reader looks for, spread over the number range so that the
  // later additions move them inside their blocks and split those.
  std::vector<std::pair<uint64_t, void*>> known;
  for (uint64_t i = 0; i < 40; i++) {
    uint64_t ino = 1000 + i * 50;
    struct stat st = file_status(5, ino, 1);
    void* v = text(std::to_string(ino).c_str());
    ASSERT_EQ(shm_add_object(("/z/o" + std::to_string(ino)).c_str(), &st, v), 0);
    known.emplace_back(ino, v);
  }
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(stop[1]);
    int bad = 0;
    for (;;) {
      for (const auto& [ino, v] : known) {
        struct stat st = file_status(5, ino, 1);
        if (shm_find_object(("/z/o" + std::to_string(ino)).c_str(), &st) != v) bad++;
      }
      struct pollfd pfd = {stop[0], POLLIN, 0};
      if (poll(&pfd, 1, 0) > 0) break;  // the writer is done (end of file)
    }
    _exit(bad == 0 ? 0 : 1);
  }
  close(stop[0]);
  for (uint64_t i = 0; i < 700; i++) {
    uint64_t ino = 1000 + (i * 7919) % 2000;
    if (ino % 50 == 0 && ino < 3000) continue;  // one of the known ones
    struct stat st = file_status(5, ino, 1);
    ASSERT_GE(shm_add_object(("/z/o" + std::to_string(ino)).c_str(), &st, text("new")), 0);
  }
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader missed an entry or found a wrong one";
}

// A list of many blocks, searched (so that this process remembers where
// its blocks are), then the segment reset and the list made anew in
// another order: what was remembered of the old list finds nothing, and
// every file of the new list is found with its new value.
TEST_F(ShmDir, ObjectListIsFoundAnewAfterTheSegmentIsReset) {
  auto fill = [&](bool backwards, int64_t mtime, std::vector<void*>* values) {
    shm_header_ptr()->slots[SHM_SLOT_OBJECTS] = nullptr;
    unsetenv("SHMTYPE");
    shm_reset_names();
    ASSERT_TRUE(shm_adopt_index());
    values->assign(3000, nullptr);
    for (uint64_t k = 0; k < 3000; k++) {
      uint64_t i = backwards ? 2999 - k : k;
      struct stat st = file_status(5, 10 + 3 * i, mtime);
      std::string name = "/z/obj/f" + std::to_string(i) + ".o";
      (*values)[i] = text((name + "@" + std::to_string(mtime)).c_str());
      ASSERT_EQ(shm_add_object(name.c_str(), &st, (*values)[i]), 0) << name;
    }
  };
  auto expect_all = [&](int64_t mtime, const std::vector<void*>& values) {
    for (uint64_t i = 0; i < 3000; i++) {
      struct stat st = file_status(5, 10 + 3 * i, mtime);
      std::string name = "/z/obj/f" + std::to_string(i) + ".o";
      ASSERT_EQ(shm_find_object(name.c_str(), &st), values[i]) << name;
    }
  };
  std::vector<void*> old_values, new_values;
  fill(false, 1000, &old_values);
  expect_all(1000, old_values);
  ASSERT_EQ(shm_reset(), 0);
  fill(true, 2000, &new_values);
  expect_all(2000, new_values);
  struct stat old_st = file_status(5, 10 + 3 * 1500, 1000);
  EXPECT_EQ(shm_find_object("/z/obj/f1500.o", &old_st), nullptr);
  EXPECT_EQ(check_node(static_cast<const shm_obj_host*>(shm_header_ptr()->slots[SHM_SLOT_OBJECTS])), 3000u);
}

TEST_F(ShmDir, ObjectListNeedsDeviceNumberTimeAndBaseName) {
  shm_obj_input in[] = {
      {"", 9, 40, 1000, "e.o", text("e9")},  // given out of order: sorted by the builder
      {"", 5, 10, 1000, "a.o", text("a")},
      {"", 5, 12, 1001, "b.o", text("b")},
      {"", 5, 20, 1002, "c.o", text("c")},
      {"", 5, 30, 1003, "d.o", text("d")},
      {"", 5, 31, 1004, "d2.o", text("d2")},
      {"srv", 5, 10, 2000, "r.o", text("remote")},
      {"", 7, 10, 3000, "a.o", text("dev7")},
  };
  shm_obj_host* head = shm_objlist_build(in, std::size(in), 2);
  ASSERT_NE(head, nullptr);
  shm_objlist_attach(head);
  struct {
    const char* path;
    uint64_t dev, ino;
    int64_t mtime;
    const char* value;
  } cases[] = {
      {"/z/obj/a.o", 5, 10, 1000, "a"},
      {"/z/obj/b.o", 5, 12, 1001, "b"},
      {"/z/obj/c.o", 5, 20, 1002, "c"},       // first of the second block
      {"/z/obj/d2.o", 5, 31, 1004, "d2"},     // last block
      {"/z/obj/a.o", 7, 10, 3000, "dev7"},
      {"/z/obj/e.o", 9, 40, 1000, "e9"},
      {"srv!/z/obj/r.o", 5, 10, 2000, "remote"},
      {"/z/obj/a.o", 5, 10, 1005, "(none)"},  // changed modification time
      {"/z/obj/x.o", 5, 10, 1000, "(none)"},  // another base name
      {"/z/obj/A.o", 5, 10, 1000, "(none)"},
      {"/z/obj/a.o", 5, 11, 1000, "(none)"},  // a gap inside a block
      {"/z/obj/a.o", 5, 15, 1000, "(none)"},  // a gap between blocks
      {"/z/obj/a.o", 5, 32, 1000, "(none)"},  // above every block's highest
      {"/z/obj/a.o", 6, 10, 1000, "(none)"},  // no node of that device
      {"/z/obj/a.o", 10, 10, 1000, "(none)"}, // above every device
      {"/z/obj/r.o", 5, 10, 2000, "(none)"},  // a local path does not see the host's node
      {"other!/z/obj/r.o", 5, 10, 2000, "(none)"},
  };
  for (const auto& c : cases) {
    struct stat st = file_status(c.dev, c.ino, c.mtime);
    EXPECT_EQ(found(shm_find_object(c.path, &st)), c.value) << c.path << " dev " << c.dev << " ino " << c.ino;
  }
  // Blocks of two entries, ascending and linked both ways.
  const shm_obj_block* b = head->first;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->count, 2u);
  EXPECT_EQ(b->highest, 12u);
  ASSERT_NE(b->next, nullptr);
  EXPECT_EQ(b->next->prev, b);
  EXPECT_EQ(b->next->highest, 30u);
}

TEST_F(ShmDir, ObjectListBuildRefusesDuplicatesAndLongNames) {
  shm_obj_input dup[] = {{"", 5, 10, 1, "a.o", nullptr}, {"", 5, 10, 2, "b.o", nullptr}};
  EXPECT_EQ(shm_objlist_build(dup, 2, 256), nullptr);
  std::string long_name(32, 'n');
  shm_obj_input lng[] = {{"", 5, 10, 1, long_name.c_str(), nullptr}};
  EXPECT_EQ(shm_objlist_build(lng, 1, 256), nullptr);
}

TEST_F(ShmDir, ShmTypeSelectsTheIndexOfTheObjectsSlot) {
  shm_dir_input din[] = {{nullptr, "f", "/z/a", SHM_DIR_TYPE_FILE, text("dir")}};
  shm_obj_input oin[] = {{"", 5, 10, 1000, "a", text("obj")}};
  void* dir = shm_dir_build(din, 1, 5, 3);
  void* objs = shm_objlist_build(oin, 1, 256);
  struct stat st = file_status(5, 10, 1000);
  struct {
    const char* shmtype;
    void* slot;
    const char* by_path;
    const char* by_object;
  } cases[] = {
      {"static", dir, "dir", "(none)"},
      {nullptr, objs, "(none)", "obj"},
      {"", objs, "(none)", "obj"},
      {"static", nullptr, "(none)", "(none)"},
  };
  for (const auto& c : cases) {
    if (c.shmtype) setenv("SHMTYPE", c.shmtype, 1);
    else unsetenv("SHMTYPE");
    shm_reset_names();
    shm_header_ptr()->slots[SHM_SLOT_OBJECTS] = c.slot;
    ASSERT_TRUE(shm_adopt_index());
    EXPECT_EQ(found(shm_dir_find_path("/z/a")), c.by_path) << (c.shmtype ? c.shmtype : "(unset)");
    EXPECT_EQ(found(shm_find_object("/z/a", &st)), c.by_object) << (c.shmtype ? c.shmtype : "(unset)");
  }
}

}  // namespace
