// The directory of shared things and the object-version list: hashes that
// the builder and every reader share, look-ups, and damaged segments.
#include "general/lib/al_1/al_shmdir.h"

#include <cstring>

#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/tests/test_shm_util.h"

namespace {

TEST(ShmDirHash, GoldenValues) {
  struct {
    const char* name;
    uint32_t n, m, h;
  } names[] = {
      {"ab", 7, 3, 4},
      {"AB", 7, 3, 4},       // lowercased first
      {"\xe9", 1000, 1, 273},  // a signed byte: -23, not 233
      {"/usr/zre/obj/main.o", 97, 31, 17},
      {"", 97, 31, 0},
  };
  for (const auto& c : names) EXPECT_EQ(shm_dir_hash_name(c.name, c.n, c.m), c.h) << c.name;
  struct {
    const char* pacc;
    const char* key;
    uint32_t h;
  } keys[] = {{"ab", "k", 81}, {"zz", "tt1", 1}, {"", "tt1", 1}};
  for (const auto& c : keys) EXPECT_EQ(shm_dir_hash_key(c.pacc, c.key, 101, 5), c.h) << c.pacc << "/" << c.key;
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
  uint32_t b = shm_dir_hash_name("/z/obj/other", 3, 7);
  shm_dir_entry* head = d->by_name[b];
  ASSERT_NE(head, nullptr);

  // A chain that leaves the segment.
  shm_dir_entry* saved = head->next;
  head->next = reinterpret_cast<shm_dir_entry*>(0x1000);
  EXPECT_EQ(shm_dir_find_path("/z/obj/other"), nullptr);
  EXPECT_TRUE(shm_test_logged("Damaged shared-memory index"));
  // A chain that loops.
  head->next = head;
  EXPECT_EQ(shm_dir_find_path("/z/obj/other"), nullptr);
  head->next = saved;
  // A name text that leaves the segment.
  const char* name = head->name;
  head->name = reinterpret_cast<const char*>(8);
  EXPECT_EQ(shm_dir_find_path("/z/obj/other"), nullptr);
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

TEST_F(ShmDir, RunTimeCannotAddButReportsPresentNames) {
  void* root = build_sample();
  shm_dir_attach(&root);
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
      {nullptr, "x", "/z/lib/fd7", SHM_DIR_TYPE_FILE, 2},
      {"ab", "menu", "/z/obj/Main.o", 1, 2},
      {"cd", "menu", "/z/obj/Main.o", 1, -1},  // another package's name
      {nullptr, "x", "/z/lib/new", SHM_DIR_TYPE_FILE, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shm_dir_add(c.pacc, c.key, c.name, c.type, nullptr), c.result) << (c.name ? c.name : "(null)");
  EXPECT_FALSE(shm_dir_available());
  EXPECT_FALSE(shm_objlist_available());
  EXPECT_EQ(shm_add_object("/x", nullptr, nullptr), 0);
}

struct stat file_status(uint64_t dev, uint64_t ino, int64_t mtime) {
  struct stat st;
  memset(&st, 0, sizeof st);
  st.st_dev = dev;
  st.st_ino = ino;
  st.st_mtime = mtime;
  return st;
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
