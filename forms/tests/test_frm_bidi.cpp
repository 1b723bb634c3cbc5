// The language table's right-to-left answer against tvxdrv: found, not
// found, read once per language, and the table missing. The table is the
// dictionary kit's ttaad110 (package "tt").
#include <vector>

#include "charsets/tss.h"
#include "charsets/tss_hooks.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/tests/tvxdrv_kit.h"
#include "db/lib/qpd/tests/dd_fixture.h"
#include "forms/frm.h"

namespace {

// Asks the forms code whether a language runs right to left, with the answers coming from a table
// that the test itself writes through the database layer and tvxdrv. Rows are committed first,
// then the question goes through frm_tss_ui_hooks, and errors land in tss_reports, which is global
// because the handler is a lambda without captures. The forms code keeps an answer between calls,
// so SetUp and TearDown both make it forget.
std::vector<std::string> tss_reports;

// The row buffer of the cursors: the column descriptions point at its members, and clan has room
// for one character and a NUL.
struct lang_row {
  char clan[2];
  int16_t bidi;
};

class Bidi : public DictTest {
 protected:
  static void SetUpTestSuite() {
    DictTest::SetUpTestSuite();
    tvxdrv_kit_ipc_info(root(), {});
  }
  void SetUp() override {
    DictTest::SetUp();
    tvxdrv_kit_fresh(root(), "ttaad110:*:tesk_tvd\n");
    al_settings.usertype = 'S';
    ASSERT_EQ(kdm_logon("tst"), 0) << log_text();
    set_server_death_handler([] {});
    frm_bidi_forget();
    tss_reports.clear();
    // The handler is process-wide, so the old one is kept for TearDown to put back.
    old_handler = TSSget_error_handler();
    TSSset_error_handler([](int, const char* text) { tss_reports.emplace_back(text); });
  }
  void TearDown() override {
    TSSset_error_handler(old_handler);
    frm_bidi_forget();
    dbc_detach_all();
    dbc_conn_reset();
    kdm_reset();
    kdm_tables_reset();
    DictTest::TearDown();
  }
  // The table made, with the rows committed in a transaction of its own.
  void put_rows(const std::vector<std::pair<char, int16_t>>& rows) {
    int32_t trans = dbc_start_transaction("rows");
    lang_row r{};
    kdm_host_column cols[] = {{r.clan, 1, 1, "ttaad110.clan", KDM_H_STRING},
                              {&r.bidi, 2, 1, "ttaad110.bidi", KDM_H_SHORT}};
    kdm_cursor* d = nullptr;
    ASSERT_EQ(kdm_open(&d, "ttaad110", 0, cols, 2, trans), 0) << kdm_errno << log_text();
    uint32_t arg = 0;
    kdm_table_action(d, KDM_T_CREATE_TABLE, &arg, 0xFFFF);
    // The cursor takes the row from r, so filling r again is enough for the next insert.
    for (auto [c, b] : rows) {
      r.clan[0] = c;
      r.bidi = b;
      ASSERT_EQ(kdm_row_action(d, KDM_A_INSERT, 0, 0xFFFF), 0) << kdm_errno;
    }
    ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
    kdm_close(d);
    dbc_release_transaction(trans);
  }
  void delete_row(char c) {
    int32_t trans = dbc_start_transaction("delete");
    lang_row r{};
    kdm_host_column cols[] = {{r.clan, 1, 1, "ttaad110.clan", KDM_H_STRING},
                              {&r.bidi, 2, 1, "ttaad110.bidi", KDM_H_SHORT}};
    kdm_cursor* d = nullptr;
    ASSERT_EQ(kdm_open(&d, "ttaad110", 0, cols, 2, trans), 0);
    // The key goes into the bound buffer first; the locked read finds the row by it, and the
    // delete then acts on that row.
    r.clan[0] = c;
    ASSERT_EQ(kdm_row_action(d, KDM_A_EQ_LOCKED, 0, 0xFFFF), 0) << kdm_errno;
    ASSERT_EQ(kdm_row_action(d, KDM_A_DELETE, 0, 0xFFFF), 0) << kdm_errno;
    ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
    kdm_close(d);
    dbc_release_transaction(trans);
  }
  static int ask(const char* language) { return frm_tss_ui_hooks.islang_bidi(language); }
  tss_error_hook old_handler = nullptr;
};

TEST_F(Bidi, AnswersFromTheLanguageTableOncePerLanguage) {
  put_rows({{'a', 1}, {'h', 1}, {'2', 0}});
  EXPECT_EQ(ask("a"), 1);
  EXPECT_EQ(ask("2"), 0);
  EXPECT_EQ(ask("z"), 0) << "not found";
  EXPECT_EQ(ask("h"), 1);
  // The row goes after its answer was given, so a later 1 cannot come from the table.
  delete_row('h');
  EXPECT_EQ(ask("h"), 1) << "asked again: the kept answer, not the table";
  EXPECT_EQ(ask("a"), 1) << "another language reads again";
  EXPECT_EQ(ask("z"), 0) << "not found after a right-to-left answer";
  EXPECT_EQ(ask("z"), 0) << "asked again: never the answer kept for another language";
  EXPECT_TRUE(tss_reports.empty());
}

TEST_F(Bidi, WithoutTheTableMinusOneAndError53) {
  tvxdrv_kit_fresh(root(), "qacus100:*:tesk_tvd\n");
  // Without its definition file the table cannot be opened; definitions already read are dropped
  // too, since the open could still use one of them.
  remove_file("dttaad110");
  dd_forget_all();
  EXPECT_EQ(ask("a"), -1);
  ASSERT_EQ(tss_reports.size(), 1u);
  EXPECT_NE(tss_reports[0].find("TSSislang_bidi"), std::string::npos) << tss_reports[0];
  EXPECT_NE(tss_reports[0].find("while opening ttaad110"), std::string::npos) << tss_reports[0];
  EXPECT_EQ(ask("a"), -1) << "a failure is not kept";
  // The second report shows that the second call tried the table again.
  EXPECT_EQ(tss_reports.size(), 2u);
}

}  // namespace
