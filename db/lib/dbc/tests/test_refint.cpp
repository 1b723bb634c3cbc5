// Referential integrity against tvxdrv: one conformance table of parents,
// children and grandchildren run on one driver (in process and on a pipe),
// where the driver does the reference work, and on two drivers (parent and
// children apart), where the client does it; both must end with the same
// rows, counters and errors. Then what only one driver can do yet
// (restricted, cascading and nullified children, the one-request clear),
// and what two drivers refuse until the query engine searches children.
// The query engine's own child searches and row-by-row clear run in the
// two-driver layout "TwoWithQueries".
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_chkres.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_hooks.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/dbc_refint.h"
#include "db/lib/dbc/dbc_reftext.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/kdm_int.h"
#include "db/lib/dbc/kdm_perm.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "db/lib/dbc/tests/tvxdrv_kit.h"
#include "charsets/tss_locale.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_ordered.h"
#include "db/lib/qpd/tests/dd_fixture.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/nw_1/ipc.h"

namespace {

// The reference modes of one case: child -> parent and grandchild -> child,
// each as the dictionary writes them (refmode digit, update and delete
// handling letters, flag-8 digit).
struct ref_modes {
  const char* child = "0rr";
  const char* grandchild = "0rr";
};

std::string slot(const std::string& s) {
  char b[32];
  std::snprintf(b, sizeof b, "%-17s", s.c_str());
  return b;
}

// Parent rfpar100 (code, name, the two counters), child rfchd100 (id,
// par -> rfpar100.code, name), grandchild rfgch100 (id, chd -> rfchd100.id).
void put_dictionaries(const ref_modes& m) {
  DictTest::put_file("drf.pd", "D\n:N    code\n:T    s\n:CL   8\nD\n:N    name\n:T    s\n:CL   10\n"
                               "D\n:N    id\n:T    l\n:DIGV 9\nD\n:N    cnt\n:T    l\n:DIGV 9\n");
  auto field = [](const std::string& name, const char* dom) { return "F\n:N    " + name + "\n:DO   " + dom + "\n"; };
  auto key = [](const std::string& col) { return "I\n:I    1\n:A    1\n:DU   0\n:KEYF " + slot(col) + "\n"; };
  DictTest::put_file("drfpar100", ":V    1\nD\n:T    Parents\n:RSD  has children\n:RSU  key in use\n" + field("rfpar100.code", "rfcode") +
                                      field("rfpar100.name", "rfname") + field("rfpar100.Refcntu", "rfcnt") +
                                      field("rfpar100.Refcntd", "rfcnt") + key("rfpar100.code") + "R\n:REFC " +
                                      slot("rfchd100.par") + m.child + "\n");
  DictTest::put_file("drfchd100", ":V    1\nD\n:T    Children\n" + field("rfchd100.id", "rfid") +
                                      field("rfchd100.par", "rfcode") + ":REFR " + slot("rfpar100.code") +
                                      "\n:REFM " + m.child + "\n" + field("rfchd100.name", "rfname") +
                                      field("rfchd100.Refcntu", "rfcnt") + field("rfchd100.Refcntd", "rfcnt") +
                                      key("rfchd100.id") + "R\n:REFC " + slot("rfgch100.chd") + m.grandchild + "\n");
  DictTest::put_file("drfgch100", ":V    1\nD\n:T    Grandchildren\n" + field("rfgch100.id", "rfid") +
                                      field("rfgch100.chd", "rfid") + ":REFR " + slot("rfchd100.id") + "\n:REFM " +
                                      m.grandchild + "\n" + key("rfgch100.id"));
}

// A table bound to a record of its own.
struct table {
  kdm_cursor* d = nullptr;
  dd_table* dd = nullptr;
  std::vector<uint8_t> rec;
  int open(const char* name, int32_t trans, int company = 100) {
    dd = dd_read_table(name);
    if (!dd) return -1;
    rec.assign(size_t(dd->int_len) + 8, 0);
    kdm_host_column h{};
    h.address = rec.data();
    return kdm_open(&d, name, company, &h, 0, trans);
  }
  ~table() { kdm_close(d); }
  uint8_t* at(const char* col) {
    dd_column* c = dd_find_column((std::string(dd->name) + "." + col).c_str());
    EXPECT_NE(c, nullptr) << col;
    return rec.data() + (c ? c->offset : 0);
  }
  void clear() { std::memcpy(rec.data(), dd->defrow, std::min<size_t>(rec.size(), dd->defrow_len)); }
  void str(const char* col, const std::string& v, size_t size) {
    std::memset(at(col), ' ', size);
    std::memcpy(at(col), v.data(), std::min(v.size(), size));
  }
  void num(const char* col, int32_t v) { dd_put_be32(at(col), uint32_t(v)); }
  int32_t num(const char* col) { return int32_t(dd_get_be32(at(col))); }
  std::string str(const char* col, size_t size) {
    std::string s(reinterpret_cast<char*>(at(col)), size);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  int act(int action, uint32_t flags = 0) { return kdm_row_action(d, action, flags, 0xFFFF); }
  int create() {
    uint32_t arg = 0;
    return kdm_table_action(d, KDM_T_CREATE_TABLE, &arg, 0xFFFF);
  }
};

struct layout {
  const char* name;
  const char* parent_driver;
  const char* child_driver;
  bool searches = false;  // a stand-in for the query engine's child searches
  bool queries = false;   // the query engine's searches and ordered reads
  bool one_driver() const { return std::strcmp(parent_driver, child_driver) == 0; }
  // Whether the children's work can be done (by the driver, or by the
  // client with searches).
  bool children_work() const { return one_driver() || searches || queries; }
};

// A stand-in for the query engine's reference query over the test's rows
// (ids 1 to 5): each child row is read locked by key on the child cursor
// and compared, then deleted (61) or given the new key (63) there, so the
// child's own reference handling runs as it will with the real query.
int g_searches = 0;
int stand_in_ref_query(kdm_ccursor* child, const dd_reference*, dd_column* const* cols, const uint8_t* old_key,
                       const uint8_t* new_key, int mode, uint32_t option) {
  g_searches++;
  kdm_cursor* d = child->state->owner;
  uint16_t company = child->state->logical;
  dd_column* id = dd_find_column((std::string(d->dd->name) + ".id").c_str());
  size_t len = 0;
  for (dd_column* const* c = cols; *c; c++) len += (*c)->size;
  for (int32_t n = 1; n <= 5; n++) {
    std::memcpy(d->record, d->dd->defrow, std::min<size_t>(size_t(d->dd->int_len), d->dd->defrow_len));
    dd_put_be32(d->record + id->offset, uint32_t(n));
    if (kdm_row_action(d, 14, 0, company) != 0) {
      if (kdm_errno == 111) continue;
      return -1;
    }
    std::vector<uint8_t> value(len + 1);
    dd_gather_list(value.data(), d->record, cols);
    if (std::memcmp(value.data(), old_key, len) != 0) continue;
    if (mode == 1) {
      kdm_errno = 605;
      return -1;
    }
    if (mode == 3) {
      const uint8_t* p = new_key;
      for (dd_column* const* c = cols; *c; p += (*c)->size, c++) std::memcpy(d->record + (*c)->offset, p, (*c)->size);
    }
    if (kdm_row_action(d, mode == 2 ? 61 : 63, option, company) != 0) return -1;
  }
  kdm_errno = 0;
  return 0;
}

class Refint : public DictTest, public ::testing::WithParamInterface<layout> {
 protected:
  static void SetUpTestSuite() {
    DictTest::SetUpTestSuite();
    tvxdrv_kit_ipc_info(root(), {"tesk_tvp", "tesk_tvq"});
  }
  void SetUp() override {
    DictTest::SetUp();
    tvxdrv_kit_fresh(root(), std::string("rfpar100:*:") + GetParam().parent_driver + "\nrfchd100:*:" +
                                 GetParam().child_driver + "\nrfgch100:*:" + GetParam().child_driver +
                                 "\nrfcyc100:*:" + GetParam().parent_driver + "\n");
    // The cache keeps what the dictionaries of an earlier case said.
    chkres_cache_reset();
    // The query engine's searches, or the stand-in's, or none.
    static const dbc_qp_hooks stand_in = {.ref_query = stand_in_ref_query};
    qp_ = GetParam().queries ? &qp_dbc_hooks : GetParam().searches ? &stand_in : nullptr;
    dbc_hooks_install({.qp = qp_});
    if (GetParam().queries) {
      TSSset_iso_locale();
      qp_code_init();
    }
    al_settings.usertype = 'S';
  }
  // Logs on with the dictionaries of the case and makes the three tables.
  void start(const ref_modes& m, bool norefs = false) {
    put_dictionaries(m);
    dd_forget_all();
    init_local_dd();
    if (norefs) dbc_set_norefs();
    ASSERT_EQ(kdm_logon("tst"), 0);
    set_server_death_handler([] {});
    trans = dbc_start_transaction("t1");
    ASSERT_GT(trans, 0);
    ASSERT_EQ(par.open("rfpar100", trans), 0) << kdm_errno << log_text();
    ASSERT_EQ(chd.open("rfchd100", trans), 0) << kdm_errno;
    ASSERT_EQ(gch.open("rfgch100", trans), 0) << kdm_errno;
    for (table* t : {&par, &chd, &gch}) ASSERT_EQ(t->create(), 0) << kdm_errno << log_text();
  }
  void TearDown() override {
    for (table* t : {&gch, &chd, &par}) {
      kdm_close(t->d);
      t->d = nullptr;
    }
    dbc_detach_all();
    dbc_conn_reset();
    kdm_reset();
    kdm_tables_reset();
    dbc_norefs = 0;
    dbc_hooks_install({});
    DictTest::TearDown();
  }
  int parent(const char* code) {
    par.clear();
    par.str("code", code, 8);
    par.str("name", std::string("p ") + code, 10);
    return par.act(22);
  }
  int child(int32_t id, const char* code, uint32_t flags = 0) {
    chd.clear();
    chd.num("id", id);
    chd.str("par", code, 8);
    chd.str("name", "c", 10);
    return chd.act(22, flags);
  }
  int grandchild(int32_t id, int32_t of) {
    gch.clear();
    gch.num("id", id);
    gch.num("chd", of);
    return gch.act(22);
  }
  // The counters of a parent, "d/u", or "-" when it is not there.
  std::string counters(const char* code) {
    par.clear();
    par.str("code", code, 8);
    if (par.act(13) != 0) return "-";
    return std::to_string(par.num("Refcntd")) + "/" + std::to_string(par.num("Refcntu"));
  }
  bool has_child(int32_t id) {
    chd.clear();
    chd.num("id", id);
    return chd.act(13) == 0;
  }
  int commit() { return dbc_trans_action(KDM_X_COMMIT, trans); }
  int32_t trans = 0;
  table par, chd, gch;
  const dbc_qp_hooks* qp_ = nullptr;  // the case's searches
};

// A missing parent is refused on either side with the same error and text.
TEST_P(Refint, MissingParentGives606WithItsText) {
  start({});
  ASSERT_EQ(parent("P1"), 0) << kdm_errno << log_text();
  ASSERT_EQ(child(1, "P1"), 0) << kdm_errno << log_text();
  EXPECT_NE(child(2, "NOPE"), 0);
  EXPECT_EQ(kdm_errno, 606) << log_text();
  EXPECT_NE(kdm_detail_text().find("Reference does not exist: rfchd100.par->rfpar100.code ['NOPE    ' ]"),
            std::string::npos)
      << kdm_detail_text();
  ASSERT_EQ(commit(), 0) << kdm_errno << log_text();
  EXPECT_TRUE(has_child(1));
  EXPECT_FALSE(has_child(2)) << "the refused insert left nothing";
  EXPECT_EQ(counters("P1"), "1/1");
}

// refmode 2 lets an empty referring value pass; refmode 1 does not.
TEST_P(Refint, EmptyValuesByRefmode) {
  struct {
    const char* mode;
    int rc;
  } cases[] = {{"1rr", 0}, {"0rr", 606}, {"2rr", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    start({c.mode, "0rr"});
    ASSERT_EQ(parent("P1"), 0);
    int rc = child(1, "");
    EXPECT_EQ(rc == 0 ? 0 : kdm_errno, c.rc) << log_text();
    ASSERT_EQ(commit(), 0) << kdm_errno;
    EXPECT_EQ(has_child(1), c.rc == 0);
    EXPECT_EQ(counters("P1"), "0/0") << "an empty value counts nowhere";
    TearDown();
    SetUp();
  }
}

// The counters follow inserts, deletes and key updates, and an update that
// changes no referring value touches no parent.
TEST_P(Refint, CountersFollowInsertsDeletesAndUpdates) {
  start({});
  ASSERT_EQ(parent("A"), 0);
  ASSERT_EQ(parent("B"), 0);
  ASSERT_EQ(child(1, "A"), 0) << kdm_errno << log_text();
  ASSERT_EQ(child(2, "A"), 0) << kdm_errno;
  ASSERT_EQ(child(3, "B"), 0) << kdm_errno;
  ASSERT_EQ(commit(), 0) << kdm_errno;
  EXPECT_EQ(counters("A"), "2/2");
  EXPECT_EQ(counters("B"), "1/1");
  // Child 2 moves to B.
  chd.clear();
  chd.num("id", 2);
  ASSERT_EQ(chd.act(14), 0) << kdm_errno;
  chd.str("par", "B", 8);
  ASSERT_EQ(chd.act(23), 0) << kdm_errno << log_text();
  // Child 3 goes.
  chd.clear();
  chd.num("id", 3);
  ASSERT_EQ(chd.act(14), 0);
  ASSERT_EQ(chd.act(21), 0) << kdm_errno << log_text();
  ASSERT_EQ(commit(), 0) << kdm_errno;
  EXPECT_EQ(counters("A"), "1/1");
  EXPECT_EQ(counters("B"), "1/1");
  // Parent A goes (its child stays: counted children are judged by the
  // restriction check); an update of child 1's name then touches no parent.
  par.clear();
  par.str("code", "A", 8);
  ASSERT_EQ(par.act(14), 0);
  ASSERT_EQ(par.act(21), 0) << kdm_errno << log_text();
  ASSERT_EQ(commit(), 0);
  chd.clear();
  chd.num("id", 1);
  ASSERT_EQ(chd.act(14), 0);
  chd.str("name", "renamed", 10);
  EXPECT_EQ(chd.act(23), 0) << kdm_errno << log_text();
  ASSERT_EQ(commit(), 0);
  // Its referring value cannot move to a parent that is not there.
  ASSERT_EQ(chd.act(14), 0);
  chd.str("par", "C", 8);
  EXPECT_NE(chd.act(23), 0);
  EXPECT_EQ(kdm_errno, 606);
  EXPECT_EQ(dbc_trans_action(KDM_X_ABORT, trans), 0);
  EXPECT_EQ(counters("B"), "1/1");
}

// A reference with flag bit 8 counts only for actions with 0x10000; a
// parent table that is not there does not stop a child's delete.
TEST_P(Refint, FlagEightAndMissingTables) {
  start({"0rr0", "0rr"});
  EXPECT_EQ(child(1, "NOPE"), 0) << kdm_errno << log_text();
  EXPECT_NE(child(2, "NOPE", 0x10000), 0);
  EXPECT_EQ(kdm_errno, 606);
  ASSERT_EQ(commit(), 0);
  EXPECT_TRUE(has_child(1));
  TearDown();
  SetUp();
  start({});
  ASSERT_EQ(parent("P1"), 0);
  ASSERT_EQ(child(1, "P1"), 0);
  ASSERT_EQ(commit(), 0);
  // The parent table goes without reference handling (option 0x400).
  uint32_t arg = 0x400;
  ASSERT_EQ(kdm_table_action(par.d, KDM_T_DROP_TABLE, &arg, 0xFFFF), 0) << kdm_errno << log_text();
  ASSERT_EQ(commit(), 0);
  chd.clear();
  chd.num("id", 1);
  ASSERT_EQ(chd.act(14), 0);
  EXPECT_EQ(chd.act(21), 0) << kdm_errno << log_text();
  ASSERT_EQ(commit(), 0);
  EXPECT_FALSE(has_child(1));
  TearDown();
  SetUp();
  // A restricted child whose table does not exist in the company does not
  // stop the parent's delete (on two drivers only a search can tell).
  start({"0tt", "0rr"});
  table p200;
  ASSERT_EQ(p200.open("rfpar100", trans, 200), 0);
  ASSERT_EQ(p200.create(), 0);
  p200.clear();
  p200.str("code", "Q1", 8);
  ASSERT_EQ(p200.act(22), 0);
  ASSERT_EQ(commit(), 0);
  ASSERT_EQ(p200.act(14), 0);
  int rc = p200.act(21);
  EXPECT_EQ(rc == 0 ? 0 : kdm_errno, GetParam().children_work() ? 0 : 215) << log_text();
  ASSERT_EQ(commit(), 0);
}

// Without reference checks every action passes.
TEST_P(Refint, NoReferenceModePassesAll) {
  start({"0tt", "0tt"}, true);
  EXPECT_EQ(child(1, "NOPE"), 0) << kdm_errno << log_text();
  EXPECT_EQ(grandchild(1, 1), 0) << kdm_errno;
  ASSERT_EQ(commit(), 0);
  chd.clear();
  chd.num("id", 1);
  ASSERT_EQ(chd.act(14), 0);
  EXPECT_EQ(chd.act(21), 0) << "a restricted child does not stop it" << kdm_errno << log_text();
  ASSERT_EQ(commit(), 0);
  EXPECT_FALSE(has_child(1));
}

// Restricted, cascading and nullified children: the driver does them on
// one driver; on two drivers they wait for the query engine's searches, so
// the delete is refused before anything is sent.
TEST_P(Refint, ChildrenOfADelete) {
  struct {
    const char* child;
    const char* grandchild;
    int rc;              // on one driver
    bool child_stays;    // child 1 after the delete
    bool grandchild_stays;
  } cases[] = {
      {"0tt", "0rr", 605, true, true},
      {"0cc", "0cc", 0, false, false},
      {"0nn", "0rr", 0, true, true},
      {"0cc", "0tt", 605, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.child) + " " + c.grandchild);
    start({c.child, c.grandchild});
    ASSERT_EQ(parent("P1"), 0);
    ASSERT_EQ(child(1, "P1"), 0) << kdm_errno << log_text();
    ASSERT_EQ(grandchild(1, 1), 0) << kdm_errno << log_text();
    ASSERT_EQ(commit(), 0);
    par.clear();
    par.str("code", "P1", 8);
    ASSERT_EQ(par.act(14), 0);
    g_searches = 0;
    int rc = par.act(21);
    int want = GetParam().children_work() ? c.rc : 215;
    EXPECT_EQ(g_searches > 0, GetParam().searches) << "the client searched the children";
    EXPECT_EQ(rc == 0 ? 0 : kdm_errno, want) << log_text();
    if (want == 605) {
      EXPECT_NE(kdm_detail_text().find("There are still references for this table ("), std::string::npos)
          << kdm_detail_text();
    }
    if (want == 215) {
      EXPECT_TRUE(logged("needs a search of the referring tables")) << log_text();
    }
    // A refused action is followed by an abort (the client has sent the
    // parent's delete by the time a grandchild refuses).
    ASSERT_EQ(dbc_trans_action(want ? KDM_X_ABORT : KDM_X_COMMIT, trans), 0) << kdm_errno << log_text();
    bool refused = want != 0;
    EXPECT_EQ(counters("P1") != "-", refused);
    EXPECT_EQ(has_child(1), refused || c.child_stays);
    gch.clear();
    gch.num("id", 1);
    EXPECT_EQ(gch.act(13) == 0, refused || c.grandchild_stays);
    if (!refused && c.child_stays) {
      EXPECT_EQ(chd.str("par", 8), "") << "nullify empties the column";
    }
    TearDown();
    SetUp();
  }
}

// A cascade two levels deep: each child's own cascade runs inside its
// delete while the search of the parent's children is still open, and that
// search still finds the children after it. Every layout ends with the same
// rows.
TEST_P(Refint, NestedCascadesFindEveryRow) {
  start({"0cc", "0cc"});
  ASSERT_EQ(parent("P1"), 0);
  ASSERT_EQ(parent("P2"), 0);
  for (int32_t id = 1; id <= 5; id++) {
    ASSERT_EQ(child(id, id == 5 ? "P2" : "P1"), 0) << kdm_errno << log_text();
    ASSERT_EQ(grandchild(id, id), 0) << kdm_errno << log_text();
    ASSERT_EQ(grandchild(10 + id, id), 0) << kdm_errno << log_text();
  }
  ASSERT_EQ(commit(), 0);
  par.clear();
  par.str("code", "P1", 8);
  ASSERT_EQ(par.act(14), 0);
  int rc = par.act(21);
  if (!GetParam().children_work()) {
    EXPECT_EQ(rc == 0 ? 0 : kdm_errno, 215);
    return;
  }
  ASSERT_EQ(rc, 0) << kdm_errno << log_text();
  ASSERT_EQ(commit(), 0) << kdm_errno << log_text();
  std::string left;
  for (int32_t id = 1; id <= 5; id++) {
    left += has_child(id) ? "c" : "-";
    for (int32_t g : {id, 10 + id}) {
      gch.clear();
      gch.num("id", g);
      left += gch.act(13) == 0 ? "g" : "-";
    }
  }
  EXPECT_EQ(left, "------------cgg") << "only P2's child and its grandchildren stay";
  EXPECT_EQ(counters("P2"), "0/0") << "P2 stays";
}

// A key update: restricted children refuse it, cascading ones take the new
// key, nullified ones lose it; the driver does it on one driver.
TEST_P(Refint, ChildrenOfAKeyUpdate) {
  struct {
    const char* child;
    int rc;               // on one driver
    const char* par_after;  // child 1's referring value afterwards
  } cases[] = {{"0tt", 605, "P1"}, {"0cc", 0, "P2"}, {"0nn", 0, ""}, {"0rr", 0, "P1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.child);
    start({c.child, "0rr"});
    ASSERT_EQ(parent("P1"), 0);
    ASSERT_EQ(child(1, "P1"), 0) << kdm_errno << log_text();
    ASSERT_EQ(commit(), 0);
    par.clear();
    par.str("code", "P1", 8);
    ASSERT_EQ(par.act(14), 0);
    par.str("code", "P2", 8);
    int rc = par.act(23);
    bool client_search = !GetParam().children_work() && std::strcmp(c.child, "0rr") != 0;
    int want = client_search ? 215 : c.rc;
    EXPECT_EQ(rc == 0 ? 0 : kdm_errno, want) << log_text();
    ASSERT_EQ(dbc_trans_action(want ? KDM_X_ABORT : KDM_X_COMMIT, trans), 0) << kdm_errno << log_text();
    EXPECT_EQ(counters(want ? "P1" : "P2") != "-", true);
    ASSERT_TRUE(has_child(1));
    EXPECT_EQ(chd.str("par", 8), want ? "P1" : c.par_after);
    TearDown();
    SetUp();
  }
}

// The one-request clear: the driver empties the table with its references
// (cascades, counters); two drivers would clear row by row, which waits for
// ordered reads.
TEST_P(Refint, ClearWithReferences) {
  start({"0cc", "0cc"});
  ASSERT_EQ(parent("P1"), 0);
  ASSERT_EQ(parent("P2"), 0);
  ASSERT_EQ(child(1, "P1"), 0);
  ASSERT_EQ(child(2, "P2"), 0);
  ASSERT_EQ(grandchild(1, 1), 0);
  ASSERT_EQ(commit(), 0);
  uint32_t arg = 1;
  int rc = kdm_table_action(par.d, KDM_T_CLEAR_TABLE, &arg, 0xFFFF);
  if (!GetParam().one_driver() && !GetParam().queries) {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(kdm_errno, 215);
    EXPECT_TRUE(logged("needs index-ordered reads")) << log_text();
    EXPECT_EQ(counters("P1"), "0/0") << "nothing was done";
    return;
  }
  ASSERT_EQ(rc, 0) << kdm_errno << log_text();
  ASSERT_EQ(commit(), 0) << kdm_errno << log_text();
  EXPECT_EQ(counters("P1"), "-");
  EXPECT_EQ(counters("P2"), "-");
  EXPECT_FALSE(has_child(1));
  EXPECT_FALSE(has_child(2));
  gch.clear();
  gch.num("id", 1);
  EXPECT_NE(gch.act(13), 0) << "the grandchild went with its parent";
  // A drop goes the same way and removes the table.
  ASSERT_EQ(parent("P3"), 0);
  ASSERT_EQ(child(3, "P3"), 0);
  ASSERT_EQ(commit(), 0);
  arg = 0;
  ASSERT_EQ(kdm_table_action(par.d, KDM_T_DROP_TABLE, &arg, 0xFFFF), 0) << kdm_errno << log_text();
  ASSERT_EQ(commit(), 0);
  EXPECT_FALSE(has_child(3));
  EXPECT_NE(parent("P4"), 0);
  EXPECT_EQ(kdm_errno, 506) << "dropped";
}

// The parent deletes of a clear and the transaction's sequence number each
// was given: a delete that gets 1 is the first after a commit.
std::vector<uint32_t> g_delete_seqs;
int recording_row_perm(kdm_ccursor* c, int action, const uint8_t* row) {
  if (action == 102 && std::strcmp(kdm_cursor_table(c)->name, "rfpar100") == 0)
    g_delete_seqs.push_back(c->att->session->trans->seq);
  return dbc_check_action(c, action, row);
}

// A clear of 120 parents whose children cascade: one driver empties the
// table in one request; on two drivers the rows go one by one in index
// order, each with its references, and the work is committed after the
// 51st and the 102nd delete. Either way the same rows are left.
TEST_P(Refint, ClearOfManyRowsCommitsAsItGoes) {
  start({"0cc", "0cc"});
  for (int i = 1; i <= 120; i++) {
    char code[8];
    std::snprintf(code, sizeof code, "P%03d", i);
    ASSERT_EQ(parent(code), 0) << kdm_errno << log_text();
    if (i % 10 == 0) { ASSERT_EQ(child(i, code), 0) << kdm_errno << log_text(); }
  }
  ASSERT_EQ(commit(), 0) << kdm_errno << log_text();
  static const kdm_checks checks = {.row_perm = recording_row_perm};
  dbc_hooks_install({.qp = qp_, .checks = &checks});
  g_delete_seqs.clear();
  uint32_t arg = 1;
  int rc = kdm_table_action(par.d, KDM_T_CLEAR_TABLE, &arg, 0xFFFF);
  dbc_hooks_install({.qp = qp_});
  if (!GetParam().one_driver() && !GetParam().queries) {
    EXPECT_EQ(rc == 0 ? 0 : kdm_errno, 215) << "two drivers without ordered reads";
    return;
  }
  ASSERT_EQ(rc, 0) << kdm_errno << log_text();
  if (GetParam().queries) {
    ASSERT_EQ(g_delete_seqs.size(), 120u);
    std::vector<int> firsts;
    for (size_t i = 0; i < g_delete_seqs.size(); i++)
      if (g_delete_seqs[i] == 1) firsts.push_back(int(i) + 1);
    EXPECT_EQ(firsts, (std::vector<int>{1, 52, 103})) << "commits after the 51st and the 102nd delete";
  } else {
    EXPECT_TRUE(g_delete_seqs.empty()) << "the driver cleared in one request";
  }
  ASSERT_EQ(commit(), 0) << kdm_errno << log_text();
  for (const char* code : {"P001", "P051", "P052", "P120"}) EXPECT_EQ(counters(code), "-") << code;
  for (int32_t id : {10, 60, 120}) EXPECT_FALSE(has_child(id)) << id;
}

// clr_ref_cnt sets the counters to 0 and commits.
TEST_P(Refint, ClearReferenceCounters) {
  start({});
  ASSERT_EQ(parent("P1"), 0);
  ASSERT_EQ(child(1, "P1"), 0);
  ASSERT_EQ(commit(), 0);
  ASSERT_EQ(counters("P1"), "1/1");
  uint32_t arg = 0;
  ASSERT_EQ(kdm_table_action(par.d, KDM_T_CLR_REF_CNT, &arg, 0xFFFF), 0) << kdm_errno << log_text();
  EXPECT_EQ(dbc_trans_action(KDM_X_ABORT, trans), 0);
  EXPECT_EQ(counters("P1"), "0/0") << "committed by the action itself";
}

// Restriction checks: the driver judges on one driver; on two the counters
// still come from the parent's driver, and restricted children wait for
// the child searches.
TEST_P(Refint, RestrictionChecks) {
  struct {
    const char* child;
    int action;
    int one, two;  // results with a referring row
    const char* text;
  } cases[] = {
      {"0tt", 1, 1, -1, "has children"}, {"0tc", 2, 1, -1, "key in use"}, {"0tc", 1, 0, 0, ""},
      {"0rr", 1, 1, 1, "has children"},  {"0rr", 2, 1, 1, "key in use"},    {"0cn", 1, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.child) + " " + std::to_string(c.action));
    start({c.child, "0rr"});
    ASSERT_EQ(parent("P1"), 0);
    ASSERT_EQ(parent("P2"), 0);
    ASSERT_EQ(child(1, "P1"), 0);
    ASSERT_EQ(commit(), 0);
    par.clear();
    par.str("code", "P2", 8);
    const char* text = nullptr;
    int want = GetParam().children_work() ? c.one : c.two;
    // P2 has no children, but only a search could tell.
    EXPECT_EQ(check_restricted(par.d, c.action, -1, par.rec.data(), &text), want == -1 ? -1 : 0) << kdm_errno;
    EXPECT_STREQ(text, "");
    par.str("code", "P1", 8);
    EXPECT_EQ(check_restricted(par.d, c.action, -1, par.rec.data(), &text), want) << kdm_errno << log_text();
    EXPECT_STREQ(text, want == 1 ? c.text : "");
    if (want == -1) {
      EXPECT_EQ(kdm_errno, 215);
    } else {
      EXPECT_EQ(kdm_errno, 0);
    }
    TearDown();
    SetUp();
  }
}

TEST_P(Refint, RestrictionCacheAndMissingChildTable) {
  start({"0tt", "0rr"});
  chkres_cache_reset();
  auto st = chkres_new();
  EXPECT_EQ(chkres_start(st.get(), par.d, 3, -1, 2), 102);
  EXPECT_EQ(chkres_start(st.get(), par.d, 1, -1, 0), 102);
  EXPECT_EQ(chkres_start(st.get(), par.d, 1, 1000, 2), -1);
  EXPECT_EQ(kdm_errno, 519);
  EXPECT_TRUE(logged("Unknown compnr 1000 for check_restricted on 'rfpar100'."));
  // Eleven (table, company) pairs: the first is pushed out, the last stays.
  for (int company = 100; company <= 110; company++) ASSERT_EQ(chkres_start(st.get(), par.d, 1, company, 2), 0);
  EXPECT_EQ(chkres_cache_misses(), 11);
  ASSERT_EQ(chkres_start(st.get(), par.d, 1, 110, 2), 0);
  EXPECT_EQ(chkres_cache_misses(), 11) << "a hit";
  ASSERT_EQ(chkres_start(st.get(), par.d, 1, 100, 2), 0);
  EXPECT_EQ(chkres_cache_misses(), 12) << "the oldest was pushed out";
  // A company where the child table does not exist: nothing restricts.
  table p2;
  ASSERT_EQ(p2.open("rfpar100", trans, 200), 0);
  ASSERT_EQ(p2.create(), 0);
  p2.clear();
  p2.str("code", "Q1", 8);
  ASSERT_EQ(p2.act(22), 0) << kdm_errno << log_text();
  const char* text = nullptr;
  int want = GetParam().children_work() ? 0 : -1;
  EXPECT_EQ(check_restricted(p2.d, 1, -1, p2.rec.data(), &text), want) << kdm_errno << log_text();
}

// Which children have an index on their referring column.
TEST_P(Refint, RefHandleMode) {
  start({"0cc", "0nn"});
  EXPECT_EQ(check_ref_handle_mode(par.dd, 21), 1) << "rfchd100 has no index on par";
  EXPECT_EQ(check_ref_handle_mode(par.dd, 22), -1);
  EXPECT_EQ(check_ref_handle_mode(chd.dd, 21), 1);
  EXPECT_EQ(check_ref_handle_mode(gch.dd, 21), 0) << "nothing refers to the grandchildren";
  dd_column* leaves[] = {dd_find_column("rfchd100.id"), nullptr};
  EXPECT_EQ(dd_key_leading_with(chd.dd, leaves), 1);
  leaves[0] = dd_find_column("rfchd100.par");
  EXPECT_EQ(dd_key_leading_with(chd.dd, leaves), 0);
}

// A refused request leaves nothing pending: the next action goes on.
TEST_P(Refint, ARefusedSendIsNotSentAgain) {
  start({});
  ASSERT_EQ(parent("P1"), 0);
  ASSERT_EQ(commit(), 0);
  EXPECT_NE(parent("P1"), 0);
  EXPECT_EQ(kdm_errno, 100);
  EXPECT_EQ(parent("P2"), 0) << "the refused insert did not go again: " << kdm_errno;
  ASSERT_EQ(commit(), 0) << kdm_errno;
  EXPECT_EQ(counters("P2"), "0/0");
}

// Bit 4 of the caller flags asks for the reference check at once. Where the
// client does the reference work the buffered insert is sent at once and
// its duplicate counts as handled; where the driver does it (one driver)
// the flag stays with the row, which waits for the commit, and the
// duplicate comes back there.
TEST_P(Refint, ImmediateReferenceCheck) {
  start({});
  ASSERT_EQ(parent("P1"), 0);
  ASSERT_EQ(child(1, "P1"), 0);
  ASSERT_EQ(commit(), 0) << kdm_errno;
  chd.clear();
  chd.num("id", 1);
  chd.str("par", "P1", 8);
  chd.str("name", "again", 10);
  EXPECT_EQ(chd.act(62, 0x10), 0) << kdm_errno << log_text();
  if (GetParam().one_driver()) {
    EXPECT_NE(commit(), 0) << "the duplicate waited for the commit";
  } else {
    EXPECT_EQ(kdm_errno, 0);
    EXPECT_EQ(commit(), 0) << kdm_errno << log_text();
  }
  // A new row goes as well, and its parent is counted once.
  chd.clear();
  chd.num("id", 2);
  chd.str("par", "P1", 8);
  chd.str("name", "c", 10);
  EXPECT_EQ(chd.act(62, 0x10), 0) << kdm_errno << log_text();
  ASSERT_EQ(commit(), 0) << kdm_errno << log_text();
  EXPECT_TRUE(has_child(2));
  EXPECT_EQ(counters("P1"), "2/2");
}

// Rows of a table that refers to itself in a cycle: the cascade ends.
TEST_P(Refint, AReferenceCycleEnds) {
  start({});
  DictTest::put_file("drfcyc100", ":V    1\nD\n:T    Cycle\nF\n:N    rfcyc100.id\n:DO   rfid\nF\n:N    rfcyc100.up\n"
                                  ":DO   rfid\n:REFR " + slot("rfcyc100.id") + "\n:REFM 1cc\n"
                                  "I\n:I    1\n:A    1\n:DU   0\n:KEYF " + slot("rfcyc100.id") +
                                  "\nR\n:REFC " + slot("rfcyc100.up") + "1cc\n");
  table cyc;
  ASSERT_EQ(cyc.open("rfcyc100", trans), 0) << kdm_errno << log_text();
  ASSERT_EQ(cyc.create(), 0);
  for (int32_t id = 1; id <= 3; id++) {
    cyc.clear();
    cyc.num("id", id);
    cyc.num("up", id - 1);
    ASSERT_EQ(cyc.act(22), 0) << id << " " << kdm_errno << log_text();
  }
  // 1 -> 3 closes the cycle 1 -> 3 -> 2 -> 1.
  cyc.clear();
  cyc.num("id", 1);
  ASSERT_EQ(cyc.act(14), 0);
  cyc.num("up", 3);
  ASSERT_EQ(cyc.act(23), 0) << kdm_errno << log_text();
  ASSERT_EQ(commit(), 0);
  cyc.clear();
  cyc.num("id", 2);
  ASSERT_EQ(cyc.act(14), 0);
  ASSERT_EQ(cyc.act(21), 0) << kdm_errno << log_text();
  ASSERT_EQ(commit(), 0) << kdm_errno;
  for (int32_t id = 1; id <= 3; id++) {
    cyc.clear();
    cyc.num("id", id);
    EXPECT_NE(cyc.act(13), 0) << id << " went with the cascade";
  }
}

// The texts of the reference errors, as the client and the driver word them.
TEST(RefTexts, NumbersAroundTheCallersText) {
  struct {
    int32_t err;
    const char* want;
  } cases[] = {
      {600, "Unmappable error for reference x"},        {602, "Undefined reference for column x"},
      {605, "There are still references for this table (x)"}, {606, "Reference does not exist: x"},
      {607, "Parent table not found for reference x"},  {608, "No reference counter(s) in table x"},
      {609, "Error in update reference counter x"},     {506, "x"},
  };
  for (const auto& c : cases) {
    char out[128];
    ref_error_text(c.err, "x", out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.err;
  }
  // The client's message goes to the detail text; a locked row is 601.
  kdm_detail_clear();
  EXPECT_EQ(ref_error(nullptr, 107, "%s->%s", "a.b", "c.d"), -1);
  EXPECT_EQ(kdm_errno, 601);
  EXPECT_STREQ(ref_last_error(), "a.b->c.d");
  EXPECT_EQ(kdm_detail_text(), "a.b->c.d");
}

// Filled and empty values of key leaves, and the empty value written.
TEST(RefKeys, FilledAndNullified) {
  dd_column s{}, l{}, bad{};
  s.type = DD_STRING, s.size = 3;
  l.type = DD_LONG, l.size = 4;
  bad.type = 99, bad.size = 1;
  dd_column* list[] = {&s, &l, nullptr};
  struct {
    const char* bytes;
    int filled;
  } cases[] = {{"   \0\0\0\0", 0}, {"\0\0\0\0\0\0\0", 0}, {"a  \0\0\0\0", 1}, {"   \0\0\0\1", 1}};
  for (const auto& c : cases) EXPECT_EQ(dbc_chk_key_filled(list, reinterpret_cast<const uint8_t*>(c.bytes)), c.filled);
  uint8_t buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(nullify_key(list, buf), buf + 7);
  EXPECT_EQ(std::memcmp(buf, "   \0\0\0\0x", 8), 0);
  dd_column* broken[] = {&bad, nullptr};
  EXPECT_EQ(dbc_chk_key_filled(broken, buf), -1);
  EXPECT_EQ(kdm_errno, 215);
  EXPECT_EQ(nullify_key(broken, buf), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Refint,
                         ::testing::Values(layout{"OneInProcess", "tesk_tvd", "tesk_tvd"},
                                           layout{"OnePipe", "tesk_tvp", "tesk_tvp"},
                                           layout{"Two", "tesk_tvd", "tesk_tvq"},
                                           layout{"TwoWithSearches", "tesk_tvd", "tesk_tvq", true},
                                           layout{"TwoWithQueries", "tesk_tvd", "tesk_tvq", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
