// Records adopted from the shared-memory store: a package and the versions
// of a table that another program placed in the segment, found by the
// opened file's path and status.
#include <sys/stat.h>

#include "db/lib/qpd/tests/dd_fixture.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shmdir.h"

namespace {

// Builds dictionary objects by hand in a shared-memory segment and checks whether the dictionary
// calls hand back those very objects or read the file instead. Each test allocates packages and
// tables, ties them to real files through an object list, attaches the list and only then reads by
// name. The segment must exist before the first allocation, so the setup creates it.
class Store : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    shm_reset_names();
    ASSERT_TRUE(shm_create(1 << 20, 1, 0, 0)) << log_text();
  }
  void TearDown() override {
    // The list goes first, because its entries point to objects inside the segments that the loop
    // then unlinks.
    shm_objlist_attach(nullptr);
    while (shm_linked() > 0) unlink_shm();
    EXPECT_EQ(shm_purge_names(), 0);
    shm_reset_names();
    DictTest::TearDown();
  }
  template <class T>
  static T* brk(size_t n = 1) {
    // No constructor runs here. The callers set only some fields, so the rest stay as shm_brk
    // returned them, such as the last version's next and the second slot of packages.
    return static_cast<T*>(shm_brk(sizeof(T) * n));
  }
  static shm_obj_input entry_of(const std::string& file, void* value) {
    // The first six characters name the directory: dqbitm100 gives dict/dqbitm/dqbitm100, while
    // dqb.pd is itself six long and gives dict/dqb.pd/dqb.pd.
    std::string path = root() + "/dict/" + file.substr(0, 6) + "/" + file;
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Device, inode and modification time identify the file. The name stays empty here, and the
    // caller fills it in.
    return shm_obj_input{"", uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_mtime), nullptr, value};
  }
  static dd_package* package(const char* code, const char* domain, int16_t clen) {
    auto* p = brk<dd_package>();
    // Three bytes are a two-letter code and its terminator, so the code must have exactly two
    // letters.
    std::memcpy(p->package, code, 3);
    p->tag = DD_TAG_CURRENT;
    p->count = 1;
    p->domains = brk<dd_domain>();
    std::strcpy(p->domains[0].name, domain);
    p->domains[0].type = DD_LONG;
    p->domains[0].clen = clen;
    p->domains[0].texts = dd_empty_texts;
    p->domains[0].range_text = "";
    return p;
  }
  static dd_table* table(const char* name, dd_domain* d) {
    auto* t = brk<dd_table>();
    std::strcpy(t->name, name);
    t->tag = DD_TAG_CURRENT;
    t->ncols = 1;
    t->columns = brk<dd_column>();
    std::snprintf(t->columns[0].name, sizeof t->columns[0].name, "%s.id", name);
    // This pointer binds the table to one particular package, since the domain lies in that
    // package's own array.
    t->columns[0].domain = d;
    t->columns[0].type = DD_LONG;
    t->columns[0].size = 4;
    t->columns[0].dept = 1;
    t->real_len = 4;
    t->int_len = 10;
    return t;
  }
};

TEST_F(Store, PackagesAndTableVersionsAreAdopted) {
  dd_package* qb = package("qb", "id", 4);
  // It has the same contents as qb, so only its address tells the two apart.
  dd_package* stale = package("qb", "id", 4);
  dd_table* old_version = table("qbitm100", &stale->domains[0]);
  dd_table* current = table("qbitm100", &qb->domains[0]);
  auto* v2 = brk<dd_shm_table_version>();
  v2->table = current;
  v2->packages = brk<dd_package*>(2);
  v2->packages[0] = qb;
  auto* v1 = brk<dd_shm_table_version>();
  v1->table = old_version;
  v1->packages = brk<dd_package*>(2);
  v1->packages[0] = stale;
  // The outdated version heads the chain, so a reader that simply took the first one would return
  // old_version and fail below.
  v1->next = v2;
  shm_obj_input in[] = {entry_of("dqb.pd", qb), entry_of("dqbitm100", v1)};
  in[0].name = "dqb.pd";
  in[1].name = "dqbitm100";
  shm_obj_host* head = shm_objlist_build(in, 2, 16);
  ASSERT_NE(head, nullptr) << log_text();
  shm_objlist_attach(head);

  EXPECT_EQ(dd_read_domain("qb"), qb);
  // The full domain name is the package code followed by the domain's name: qb and id give qbid.
  EXPECT_EQ(dd_find_domain("qbid"), &qb->domains[0]);
  // The first version was built with a package that is no longer current.
  EXPECT_EQ(dd_read_table("qbitm100"), current);
  EXPECT_EQ(dd_find_column("qbitm100.id"), &current->columns[0]);
  EXPECT_NE(dd_find_table_node("qbitm100")->incoming, nullptr);
  // A file the store does not hold is read from disk.
  put_file("dqzsto100", "F\n:N    qzsto100.id\n:DO   qbid\n");
  dd_table* own = dd_read_table("qzsto100");
  ASSERT_NE(own, nullptr) << log_text();
  EXPECT_EQ(dd_table_column(own, "id")->domain, &qb->domains[0]) << "with the adopted package's domain";
}

TEST_F(Store, NoMatchingVersionReadsTheFile) {
  dd_package* stale = package("qb", "id", 4);
  auto* v = brk<dd_shm_table_version>();
  v->table = table("qbitm100", &stale->domains[0]);
  v->packages = brk<dd_package*>(2);
  v->packages[0] = stale;
  // The list offers the table but no package, so nothing in it makes the stale package the current
  // one.
  shm_obj_input in[] = {entry_of("dqbitm100", v)};
  in[0].name = "dqbitm100";
  shm_objlist_attach(shm_objlist_build(in, 1, 16));
  dd_table* t = dd_read_table("qbitm100");
  ASSERT_NE(t, nullptr) << log_text();
  EXPECT_NE(t, v->table);
  // The table built above has the single column id, so finding vec shows that the columns came
  // from the file.
  EXPECT_NE(dd_table_column(t, "vec"), nullptr) << "the file's own table";
}

}  // namespace
