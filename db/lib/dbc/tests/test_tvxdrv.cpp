// The client against tvxdrv, started from a fixture lib/ipc_info of a
// temporary installation as a driver library (D), on a pipe (P) and on a
// loopback socket (S): attach with a missing first candidate, the company
// mapping of a new identity, both 513 cycles, transactions across sessions,
// scheduling, and lost or refused drivers.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_hooks.h"
#include "db/lib/dbc/dbc_rds_dd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "db/lib/qpd/tests/dd_fixture.h"
#include "general/lib/al_1/al_chkpnt.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_wait.h"

extern char dbc_user[9];

namespace {

struct driver_case {
  const char* letter;
  const char* name;
};

class Tvx : public DictTest, public ::testing::WithParamInterface<driver_case> {
 protected:
  static void SetUpTestSuite() {
    DictTest::SetUpTestSuite();
    std::string bin = TOLVEX_BIN_DIR;
    // On pipes and sockets the build with the fault switches (TVXDRV_FAULTS).
    std::string faults = TOLVEX_TVXDRV_FAULTS;
    std::ofstream(root() + "/lib/ipc_info") << "# drivers of the tests\n"
                                             << "tesk_gone P " << root() << "/bin/tvxdrv\n"
                                             << "tesk_tvd D " << bin << "/libtvxdrv.so\n"
                                             << "tesk_tvp P " << faults << "\n"
                                             << "tesk_tvs S " << faults << "\n";
  }
  void SetUp() override {
    DictTest::SetUp();
    unsetenv("TVXDRV_FAULTS");
    unsetenv("TVX_LOCK_WAIT");
    mkdir((root() + "/tmp").c_str(), 0700);
    ipc_info_reset();
    compnr_reset();
    dbc_conn_reset();
    dbc_init_codec();
    std::snprintf(dbc_user, sizeof dbc_user, "tst");
    std::system(("rm -rf '" + root() + "/db'").c_str());
    gone = dd_server{0x19, const_cast<char*>("tesk_gone"), const_cast<char*>(""), nullptr};
    live = dd_server{0x19, const_cast<char*>(GetParam().name), const_cast<char*>(""), nullptr};
    second = dd_driver_node{&live, nullptr, nullptr};
    first = dd_driver_node{&gone, nullptr, &second};
  }
  void TearDown() override {
    dbc_detach_all();
    dbc_conn_reset();
    DictTest::TearDown();
  }

  dd_server gone{}, live{};
  dd_driver_node first{}, second{};

  dbc_session* attach(const char* name) {
    int32_t id = dbc_start_transaction(name);
    EXPECT_GT(id, 0);
    dbc_transaction* t = get_transaction(id);
    // Either a new server or a session on the one attached already.
    if (dbc_server* s = dbc_server_list()) return dbc_attach_session(s, t, 1);
    return dbc_attach_server(&first, t, 1);
  }

  std::string db_path() { return root() + "/db/" + GetParam().name + ".sqlite"; }
};

// A customer row of qacus100 with the code as its key.
std::vector<uint8_t> customer(const char* code, const char* name) {
  dd_table* t = dd_read_table("qacus100");
  std::vector<uint8_t> row(t->defrow, t->defrow + t->real_len);
  dd_column* c = dd_find_column("qacus100.code");
  std::memset(&row[c->offset], ' ', c->size);
  std::memcpy(&row[c->offset], code, std::min<size_t>(std::strlen(code), c->size));
  dd_column* n = dd_find_column("qacus100.name");
  std::memset(&row[n->offset], ' ', n->size);
  std::memcpy(&row[n->offset], name, std::min<size_t>(std::strlen(name), n->size));
  return row;
}

std::vector<uint8_t> key_of(const std::vector<uint8_t>& row) {
  dd_column* c = dd_find_column("qacus100.code");
  return std::vector<uint8_t>(row.begin() + c->offset, row.begin() + c->offset + c->size);
}

// The body of an EXE_UPDATE: one table, its action rows.
struct update {
  const char* table = "qacus100";
  uint16_t compnr = 100;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> rows;  // kind, row
  uint32_t seq = 1;
};

int write_update(al_stream* s, dbc_request_block*, void* arg) {
  auto* u = static_cast<update*>(arg);
  RDS* set = rds_create_for_table(dd_read_table(u->table));
  if (!set) return -1;
  std::vector<uint8_t> buf(set->data_size);
  for (auto& [kind, row] : u->rows) {
    std::fill(buf.begin(), buf.end(), 0);
    uint32_t seq = u->seq++;
    buf[0] = uint8_t(seq >> 24), buf[1] = uint8_t(seq >> 16), buf[2] = uint8_t(seq >> 8), buf[3] = uint8_t(seq);
    buf[7] = kind;
    std::memcpy(buf.data() + 12, row.data(), std::min(row.size(), buf.size() - 12));
    rds_add_row(set, buf.data());
  }
  sput_short(s, 1);
  char name[8] = {};
  std::memcpy(name, u->table, 8);
  swrite(name, 8, s);
  sput_short(s, u->compnr);
  rds_write_msg(set, s);
  rds_free(set);
  return 0;
}

int insert(dbc_session* se, const std::vector<uint8_t>& row, uint16_t compnr = 100) {
  update u;
  u.compnr = compnr;
  u.rows.push_back({1, row});
  return exe_update(se, write_update, &u);
}

// 0 found (name into *name), else kdm_errno.
int32_t read_customer(dbc_session* se, const char* code, std::string* name = nullptr, uint32_t lock = 0) {
  std::vector<uint8_t> key = key_of(customer(code, ""));
  uint8_t buf[4096];
  std::memcpy(buf, key.data(), key.size());
  uint16_t len = uint16_t(key.size());
  if (exe_row_cntr(se, "qacus100", 100, lock, buf, &len, sizeof buf) != 0) return kdm_errno;
  dd_column* n = dd_find_column("qacus100.name");
  if (name) *name = std::string(reinterpret_cast<char*>(buf) + n->offset, 6);
  return 0;
}

int create_table(dbc_session* se, const char* table, uint16_t compnr) {
  uint32_t arg = 0;
  return exe_tbl_cntr(se, table, compnr, 4 | 0xC000, &arg);
}

TEST_P(Tvx, AttachPassesOverAMissingCandidateAndSendsTheMapping) {
  dbc_debug = 2;
  testing::internal::CaptureStderr();
  dbc_session* se = attach("t1");
  std::string trace = testing::internal::GetCapturedStderr();
  dbc_debug = 0;
  ASSERT_NE(se, nullptr) << trace << log_text();
  EXPECT_EQ(se->server->driver, &live) << "the server names the second candidate";
  EXPECT_EQ(se->server->idle_limit, 3);
  // A new identity: 519 to PERMISSION, the mapping, then the session.
  size_t perm = trace.find("<- PERMISSION: sending done");
  size_t compnr = trace.find("-> SEND_COMPNR");
  size_t sess = trace.find("-> ATT_SESSION");
  ASSERT_NE(compnr, std::string::npos) << trace;
  EXPECT_LT(perm, compnr);
  EXPECT_LT(compnr, sess);
  EXPECT_NE(trace.find("<- ATT_SESSION ok"), std::string::npos) << trace;
  struct stat sb;
  ASSERT_EQ(stat(db_path().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0660u);
  ASSERT_EQ(stat((root() + "/db").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0770u);
}

TEST_P(Tvx, DictionaryCyclesAndRows) {
  dbc_session* se = attach("t1");
  ASSERT_NE(se, nullptr) << log_text();
  dbc_debug = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(create_table(se, "qacus100", 100), 0);
  std::string trace = testing::internal::GetCapturedStderr();
  dbc_debug = 0;
  EXPECT_NE(trace.find("<- EXE_TBL_CNTR: Some DD missing: 1:"), std::string::npos) << trace;
  EXPECT_NE(trace.find("-> DD_INFO_TABLE: send DD of qacus100 compnr 100"), std::string::npos) << trace;

  // A read by key before any row: 111; the table of another company: 506.
  EXPECT_EQ(read_customer(se, "c1"), 111);
  uint32_t arg = 0;
  EXPECT_EQ(exe_tbl_cntr(se, "qacus100", 200, 8, &arg), -1);
  EXPECT_EQ(kdm_errno, 506);

  ASSERT_EQ(insert(se, customer("c1", "alice")), 0) << log_text();
  std::string name;
  EXPECT_EQ(read_customer(se, "c1", &name), 0);
  EXPECT_EQ(name, "alice ");
  EXPECT_EQ(exe_tbl_cntr(se, "qacus100", 100, 8, &arg), 0);
  EXPECT_EQ(arg, 1u);
  // The same key again: the action fails in the driver (520, 100).
  EXPECT_EQ(insert(se, customer("c1", "bob")), -1);
  EXPECT_EQ(kdm_errno, 520);
  EXPECT_EQ(se->trans->retry_err, 100u);
  EXPECT_STREQ(se->trans->retry_table, "qacus100");
  // An update: before-image then after-image.
  update u;
  u.rows = {{3, customer("c1", "alice")}, {4, customer("c1", "carol")}};
  EXPECT_EQ(exe_update(se, write_update, &u), 0);
  EXPECT_EQ(read_customer(se, "c1", &name), 0);
  EXPECT_EQ(name, "carol ");
  EXPECT_EQ(exe_db_cntr(se, 1), 0);
}

// An update that keeps its key writes the row alone, one that moves it
// writes the key too: either is found by its key afterwards, and both
// answer the errors of a missing row and of a key taken already.
TEST_P(Tvx, UpdatesThatKeepOrMoveTheKey) {
  dbc_session* se = attach("t1");
  ASSERT_NE(se, nullptr) << log_text();
  ASSERT_EQ(create_table(se, "qacus100", 100), 0);
  ASSERT_EQ(insert(se, customer("c1", "alice")), 0) << log_text();
  ASSERT_EQ(insert(se, customer("c3", "cleo")), 0);
  struct {
    const char* what;
    std::vector<uint8_t> before, after;
    int rc;
    uint32_t err;  // the action's error with rc -1 (520)
  } cases[] = {
      {"the same key", customer("c1", "alice"), customer("c1", "carol"), 0, 0},
      {"the same key again", customer("c1", "carol"), customer("c1", "dora"), 0, 0},
      {"a new key", customer("c1", "dora"), customer("c2", "dora"), 0, 0},
      {"the same key of no row", customer("c9", "nobody"), customer("c9", "still"), -1, 111},
      {"a new key of no row", customer("c8", "nobody"), customer("c7", "still"), -1, 111},
      {"a new key taken already", customer("c2", "dora"), customer("c3", "dora"), -1, 100},
  };
  for (auto& c : cases) {
    update u;
    u.rows = {{3, c.before}, {4, c.after}};
    EXPECT_EQ(exe_update(se, write_update, &u), c.rc) << c.what;
    if (c.rc) {
      EXPECT_EQ(kdm_errno, 520) << c.what;
      EXPECT_EQ(se->trans->retry_err, c.err) << c.what;
    }
  }
  ASSERT_EQ(exe_db_cntr(se, 1), 0);
  std::string name;
  EXPECT_EQ(read_customer(se, "c1"), 111) << "moved";
  EXPECT_EQ(read_customer(se, "c2", &name), 0);
  EXPECT_EQ(name, "dora  ");
  EXPECT_EQ(read_customer(se, "c3", &name), 0);
  EXPECT_EQ(name, "cleo  ");
  EXPECT_EQ(read_customer(se, "c9"), 111);
  EXPECT_EQ(read_customer(se, "c7"), 111);
  uint32_t arg = 0;
  EXPECT_EQ(exe_tbl_cntr(se, "qacus100", 100, 8, &arg), 0);
  EXPECT_EQ(arg, 2u);
}

// EXE_UPDATE of a table whose dictionary the driver lacks: 513, the
// dictionary, and the repeat with no tables applies the kept rows once.
TEST_P(Tvx, UpdateAfterMissingDictionary) {
  dbc_session* se = attach("t1");
  ASSERT_NE(se, nullptr);
  // The table exists from an earlier run of this driver; this run has not
  // got its dictionary yet.
  ASSERT_EQ(create_table(se, "qacus100", 100), 0);
  dbc_detach_all();
  dbc_conn_reset();
  dbc_init_codec();
  se = attach("t1");
  ASSERT_NE(se, nullptr);
  dbc_debug = 2;
  testing::internal::CaptureStderr();
  ASSERT_EQ(insert(se, customer("c2", "dora")), 0);
  std::string trace = testing::internal::GetCapturedStderr();
  dbc_debug = 0;
  EXPECT_NE(trace.find("<- EXE_UPDATE: Some DD missing: 1:"), std::string::npos) << trace;
  EXPECT_NE(trace.find("-> EXE_UPDATE2"), std::string::npos) << trace;
  uint32_t arg = 0;
  EXPECT_EQ(exe_tbl_cntr(se, "qacus100", 100, 8, &arg), 0);
  EXPECT_EQ(arg, 1u) << "applied once";
}

TEST_P(Tvx, CommitAbortAndASecondWriter) {
  // Writers of other run times are waited for; another session of this
  // one never is: this run time would have to commit it.
  setenv("TVX_LOCK_WAIT", "20000", 1);
  dbc_session* a = attach("ta");
  ASSERT_NE(a, nullptr);
  dbc_session* b = attach("tb");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->server, b->server);
  EXPECT_NE(a->s_id, b->s_id);
  ASSERT_EQ(create_table(a, "qacus100", 100), 0);
  ASSERT_EQ(insert(a, customer("k1", "anna")), 0);
  EXPECT_EQ(read_customer(b, "k1"), 111) << "not committed yet";
  // A second writer gets 107 at once, also for a locked read.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(insert(b, customer("k2", "ben")), -1);
  EXPECT_EQ(kdm_errno, 107);
  EXPECT_EQ(read_customer(b, "k1", nullptr, 1), 107);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << "waited for itself";
  unsetenv("TVX_LOCK_WAIT");
  ASSERT_EQ(exe_db_cntr(a, 1), 0);
  EXPECT_EQ(read_customer(b, "k1"), 0) << "seen after the commit";
  ASSERT_EQ(insert(a, customer("k3", "cleo")), 0);
  ASSERT_EQ(exe_db_cntr(a, 3), 0);
  EXPECT_EQ(read_customer(b, "k3"), 111) << "an abort leaves nothing";
  EXPECT_EQ(insert(b, customer("k2", "ben")), 0) << "the lock went with the abort";
  EXPECT_EQ(exe_db_cntr(b, 1), 0);
}

// With the checkpoint trace on, every request is one line of its own, under
// the level text "db." and the process id; a failing one too, with its
// return value.
TEST_P(Tvx, EachRequestIsACheckpointLine) {
  std::string file = root() + "/chkpnt.log";
  setenv("CHKPNT", "1", 1);
  setenv("CHKPNT_FILE", file.c_str(), 1);
  chkpnt_reset();
  dbc_session* se = attach("tc");
  ASSERT_NE(se, nullptr);
  ASSERT_EQ(create_table(se, "qacus100", 100), 0);
  EXPECT_EQ(read_customer(se, "nobody"), 111);
  unsetenv("CHKPNT");
  unsetenv("CHKPNT_FILE");
  chkpnt_reset();
  std::ifstream in(file);
  std::stringstream body;
  body << in.rdbuf();
  std::string text = body.str();
  std::string tag = ":db." + std::to_string(getpid()) + ":DBC request type ";
  EXPECT_NE(text.find(tag + " 0: retval = 0\n"), std::string::npos) << "ATT_SERVER\n" << text;
  EXPECT_NE(text.find("retval = 111\n"), std::string::npos) << "the read that found nothing\n" << text;
  // Each line stands at the first level: the requests do not nest.
  size_t lines = 0;
  for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
    lines++;
    size_t start = text.rfind('\n', at) + 1;
    EXPECT_EQ(text.compare(start + 18, 4, "001:"), 0) << text.substr(start, at - start);
  }
  EXPECT_GE(lines, 4u) << text;
}

TEST_P(Tvx, ScheduleDetachesIdleSessionsThenTheServer) {
  if (getenv("TVX_DEBUG")) dbc_debug = 2;
  dbc_session* se = attach("t1");
  ASSERT_NE(se, nullptr);
  dbc_server* s = se->server;
  // The session goes after the server's idle limit (3 passes).
  EXPECT_EQ(dbc_schedule(), 0);
  EXPECT_EQ(dbc_schedule(), 0);
  EXPECT_EQ(s->count, 1);
  EXPECT_EQ(dbc_schedule(), 0);
  EXPECT_EQ(s->count, 0);
  EXPECT_EQ(get_transaction(1)->sessions, nullptr);
  // The pass that took the session was the server's first without one;
  // after its third, DET_SERVER goes.
  EXPECT_EQ(dbc_schedule(), 0);
  EXPECT_EQ(dbc_server_list(), s);
  EXPECT_EQ(dbc_schedule(), 0);
  EXPECT_EQ(dbc_server_list(), nullptr);
  // A busy session stays.
  if (getenv("TVX_DEBUG")) dbc_debug = 2;
  static const dbc_table_hooks busy = {.session_busy = [](const dbc_session*) { return true; }};
  dbc_hooks_install({.table = &busy});
  se = attach("t1");
  ASSERT_NE(se, nullptr);
  for (int i = 0; i < 5; i++) dbc_schedule();
  EXPECT_EQ(dbc_server_list(), se->server);
  EXPECT_EQ(se->server->count, 1);
  dbc_hooks_install({});
}

TEST_P(Tvx, ChosenErrors) {
  struct {
    const char* faults;
    int32_t err;
  } cases[] = {{"ATT_SERVER=519", 0}, {"EXE_DB_CNTR=522", 522}, {"EXE_TBL_CNTR=513/1", 0},
               {"ATT_SESSION=215,DET_SERVER=215", -1}, {"refuse", -1}};
  for (auto& c : cases) {
    if (std::strcmp(GetParam().letter, "D") == 0) continue;  // read once per process
    setenv("TVXDRV_FAULTS", c.faults, 1);
    dbc_session* se = attach("t1");
    if (c.err < 0) {
      // Neither the session nor the detach: no server is kept (and none leaks).
      EXPECT_EQ(se, nullptr) << c.faults;
      EXPECT_EQ(dbc_server_list(), nullptr);
      dbc_conn_reset();
      dbc_init_codec();
      unsetenv("TVXDRV_FAULTS");
      continue;
    }
    ASSERT_NE(se, nullptr) << c.faults << log_text();
    EXPECT_EQ(create_table(se, "qacus100", 100), 0) << c.faults;
    int rc = exe_db_cntr(se, 1);
    EXPECT_EQ(rc == 0 ? 0 : kdm_errno, c.err) << c.faults;
    dbc_detach_all();
    dbc_conn_reset();
    dbc_init_codec();
    unsetenv("TVXDRV_FAULTS");
  }
}

// The driver maps the logical companies of requests by the mapping the
// client sent: logical 200 of the qa tables lives in physical 100.
TEST_P(Tvx, DriverMapsLogicalCompanies) {
  std::ofstream(root() + "/lib/compnr" + al_version_string()) << "qa:100:200\n";
  compnr_reset();
  dbc_session* se = attach("t1");
  ASSERT_NE(se, nullptr);
  ASSERT_EQ(create_table(se, "qacus100", 100), 0);
  ASSERT_EQ(insert(se, customer("m1", "mona"), 200), 0) << "logical 200: the table of physical 100";
  std::vector<uint8_t> key = key_of(customer("m1", ""));
  uint8_t buf[4096];
  std::memcpy(buf, key.data(), key.size());
  uint16_t len = uint16_t(key.size());
  EXPECT_EQ(exe_row_cntr(se, "qacus100", 100, 0, buf, &len, sizeof buf), 0) << "read back in physical 100";
  uint32_t arg = 0;
  EXPECT_EQ(exe_tbl_cntr(se, "qacus100", 300, 8, &arg), -1) << "company 300 was never made";
  EXPECT_EQ(kdm_errno, 506);
  std::remove((root() + "/lib/compnr" + al_version_string()).c_str());
  compnr_reset();
}

// A new name for a transaction that has sessions goes to each of them.
TEST_P(Tvx, RenamedTransactionTellsItsSessions) {
  dbc_session* se = attach("t1");
  ASSERT_NE(se, nullptr);
  dbc_release_transaction(se->trans->id);
  dbc_debug = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(dbc_start_transaction("t1"), se->trans->id);
  std::string same = testing::internal::GetCapturedStderr();
  dbc_release_transaction(se->trans->id);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dbc_start_transaction("other"), se->trans->id);
  std::string other = testing::internal::GetCapturedStderr();
  dbc_debug = 0;
  EXPECT_EQ(same.find("EXE_SESSION"), std::string::npos) << same;
  EXPECT_NE(other.find("code 2 msglen 5 (other)"), std::string::npos) << other;
}

// A changed description of a table with rows is refused (512); without
// rows the table is made anew.
TEST_P(Tvx, ChangedDictionaryUnderRows) {
  dbc_session* se = attach("t1");
  ASSERT_NE(se, nullptr);
  ASSERT_EQ(create_table(se, "qacus100", 100), 0);
  ASSERT_EQ(insert(se, customer("r1", "rita")), 0);
  ASSERT_EQ(exe_db_cntr(se, 1), 0);
  dbc_detach_all();
  dbc_conn_reset();
  dbc_init_codec();
  // The same table with its name column on another domain.
  std::string path = root() + "/dict/dqacus/dqacus100";
  std::ifstream in(path);
  std::stringstream body;
  body << in.rdbuf();
  std::string was = body.str();
  std::string changed = was;
  size_t at = changed.find(":DO   qaname");
  ASSERT_NE(at, std::string::npos);
  changed.replace(at, 12, ":DO   qacount");
  std::ofstream(path) << changed;
  dd_forget_all();
  init_local_dd();
  se = attach("t1");
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(create_table(se, "qacus100", 100), -1);
  EXPECT_EQ(kdm_errno, 512);
  std::ofstream(path) << was;
  dd_forget_all();
  init_local_dd();
}

// A table of a run before the key index existed gets the index when the
// next run takes its dictionary; its rows stay readable by key.
TEST_P(Tvx, KeyIndexMadeForATableOfAnEarlierRun) {
  dbc_session* se = attach("t1");
  ASSERT_NE(se, nullptr);
  ASSERT_EQ(create_table(se, "qacus100", 100), 0);
  ASSERT_EQ(insert(se, customer("r1", "rita")), 0);
  ASSERT_EQ(exe_db_cntr(se, 1), 0);
  dbc_detach_all();
  dbc_conn_reset();
  dbc_init_codec();
  // The file as such a run left it: read and changed without the driver.
  auto indexes = [&](const char* change = nullptr) {
    sqlite3* db = nullptr;
    std::vector<std::string> names;
    EXPECT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);  // a driver process may still be closing the file
    if (change) { EXPECT_EQ(sqlite3_exec(db, change, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db); }
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 't_qacus100' "
                                 "AND sql IS NOT NULL",
                                 -1, &q, nullptr),
              SQLITE_OK);
    while (sqlite3_step(q) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    sqlite3_finalize(q);
    sqlite3_close(db);
    return names;
  };
  const std::vector<std::string> made{"t_qacus100_k1"};
  EXPECT_EQ(indexes(), made);
  EXPECT_TRUE(indexes("DROP INDEX t_qacus100_k1").empty());
  se = attach("t1");
  ASSERT_NE(se, nullptr);
  ASSERT_EQ(create_table(se, "qacus100", 100), 0) << kdm_errno;
  std::string name;
  EXPECT_EQ(read_customer(se, "r1", &name), 0);
  EXPECT_EQ(name, "rita  ");
  EXPECT_EQ(indexes(), made);
}

// A file of the first layout (rows unique by their key bytes, an index of
// key 1's text part under the collation; made by the readable script
// tests/layout/first_layout.sql from rows a driver wrote) is rebuilt into
// today's when its table is taken: every row is read by its key as before,
// with its row id, a key taken is refused, and a new row goes in.
TEST_P(Tvx, AFileOfTheFirstLayoutIsRebuiltWhenItsTableIsTaken) {
  dbc_session* se = attach("t1");
  ASSERT_NE(se, nullptr);
  ASSERT_EQ(create_table(se, "qacus100", 100), 0);
  const char* codes[] = {"r1", "Zed", "alf", "r10", "R2", "b"};
  for (const char* c : codes) ASSERT_EQ(insert(se, customer(c, c)), 0) << c << log_text();
  ASSERT_EQ(exe_db_cntr(se, 1), 0);
  dbc_detach_all();
  dbc_conn_reset();
  dbc_init_codec();
  // The schema of the table and the row ids of its rows, read without the
  // driver; a change runs first, with a collation in place of the driver's.
  auto schema = [&](const char* change = nullptr) {
    sqlite3* db = nullptr;
    std::string out;
    EXPECT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);  // a driver process may still be closing the file
    sqlite3_create_collation(db, "TVX", SQLITE_UTF8, nullptr, [](void*, int n1, const void* a, int n2, const void* b) {
      int r = std::memcmp(a, b, size_t(std::min(n1, n2)));
      return r ? r : n1 - n2;
    });
    if (change) {
      EXPECT_EQ(sqlite3_exec(db, change, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT sql FROM sqlite_schema WHERE tbl_name = 't_qacus100' AND sql IS NOT NULL "
                                 "UNION ALL SELECT rowid || ' ' || hex(_key) FROM t_qacus100 NOT INDEXED",
                                 -1, &q, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    while (sqlite3_step(q) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(q, 0)) + std::string("\n");
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
  };
  std::ifstream in(std::string(TOLVEX_SOURCE_DIR) + "/db/lib/dbc/tests/layout/first_layout.sql");
  std::stringstream script;
  script << in.rdbuf();
  ASSERT_FALSE(script.str().empty());
  std::string today = schema();
  std::string first = schema(script.str().c_str());
  EXPECT_NE(first.find("UNIQUE(_compnr, _key)"), std::string::npos) << first;
  EXPECT_NE(first.find("COLLATE TVX"), std::string::npos) << first;

  se = attach("t1");
  ASSERT_NE(se, nullptr);
  ASSERT_EQ(create_table(se, "qacus100", 100), 0) << kdm_errno;
  for (const char* c : codes) {
    std::string name;
    EXPECT_EQ(read_customer(se, c, &name), 0) << c;
    EXPECT_EQ(name.substr(0, std::strlen(c)), c);
  }
  EXPECT_EQ(schema(), today) << "the layout of today, the same row ids";
  EXPECT_EQ(insert(se, customer("alf", "again")), -1);
  EXPECT_EQ(kdm_errno, 520);
  EXPECT_EQ(se->trans->retry_err, 100u);
  EXPECT_EQ(insert(se, customer("new", "new")), 0) << log_text();
  std::string name;
  EXPECT_EQ(read_customer(se, "new", &name), 0);
  ASSERT_EQ(exe_db_cntr(se, 1), 0);
  uint32_t arg = 0;
  EXPECT_EQ(exe_tbl_cntr(se, "qacus100", 100, 8, &arg), 0);
  EXPECT_EQ(arg, 7u);
}

// The run time's handler of a lost driver: its text, then the end.
void runtime_death() {
  std::fprintf(stderr, "Detected database server termination\n");
  std::_Exit(1);
}

TEST_P(Tvx, DriverLostDuringAnUpdateOrACommit) {
  if (std::strcmp(GetParam().letter, "D") == 0) GTEST_SKIP() << "an in-process driver cannot be killed apart";
  for (const char* faults : {"cut=EXE_UPDATE", "exit=EXE_DB_CNTR", "long=EXE_SYSTEM", "long=EXE_UPDATE"}) {
    std::system(("rm -rf '" + root() + "/db'").c_str());
    EXPECT_EXIT(
        {
          dbc_session* se = attach("t1");
          if (!se || create_table(se, "qacus100", 100) != 0) std::_Exit(7);
          setenv("TVXDRV_FAULTS", faults, 1);
          set_server_death_handler(runtime_death);
          // The next driver started has the fault; this one gets a row.
          dbc_session* other = dbc_attach_server(&second, get_transaction(dbc_start_transaction("t2")), 1);
          if (!other) std::_Exit(std::strncmp(faults, "long=EXE_SYSTEM", 15) == 0 ? 1 : 8);
          if (create_table(other, "qacus100", 100) != 0) std::_Exit(9);
          insert(other, customer("z1", "zed"));
          exe_db_cntr(other, 1);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), std::strncmp(faults, "long=EXE_SYSTEM", 15) == 0 ? "" : "Detected database server termination")
        << faults;
    // Nothing of that transaction remains. (The key indexes sort under the
    // driver's collation, which this connection lacks: the table is read.)
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t_qacus100 NOT INDEXED", -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
      n = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    sqlite3_close(db);
    EXPECT_EQ(n, 0) << faults;
  }
}

TEST_P(Tvx, PeerOfAnotherUidIsRefused) {
  if (std::strcmp(GetParam().letter, "D") == 0) GTEST_SKIP() << "no peer in process";
  setenv("TVXDRV_FAULTS", "uid=4242", 1);
  EXPECT_EXIT(
      {
        set_server_death_handler(runtime_death);
        attach("t1");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  unsetenv("TVXDRV_FAULTS");
}

// A host that ends with its sessions still open: the driver closes them
// when it is unloaded, its own records still there (in process, the
// library's unload comes after the host's exit handlers).
TEST_P(Tvx, HostExitsWithSessionsOpen) {
  EXPECT_EXIT(
      {
        dbc_session* se = attach("t1");
        if (!se || create_table(se, "qacus100", 100) != 0) std::_Exit(7);
        insert(se, customer("x1", "xena"));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Drivers, Tvx,
                         ::testing::Values(driver_case{"D", "tesk_tvd"}, driver_case{"P", "tesk_tvp"},
                                           driver_case{"S", "tesk_tvs"}),
                         [](const auto& info) { return std::string(info.param.letter); });

}  // namespace
