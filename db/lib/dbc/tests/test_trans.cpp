// Transactions of the client: ids 1-255, reuse of records, release.
#include <gtest/gtest.h>

#include "db/lib/dbc/dbc.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// Exercises the client's transaction table through start, get and release, with no driver
// attached. Both SetUp and TearDown reset the connection state, so ids count from 1 in each test
// and no record carries over.
class Trans : public ::testing::Test {
 protected:
  void SetUp() override {
    dbc_conn_reset();
    kdm_errno = 0;
    // The call hands back the mask it replaces, which TearDown restores for later tests.
    old_ = log_set_mask(LOG_HOOK);
  }
  void TearDown() override {
    dbc_conn_reset();
    log_set_mask(old_);
  }
  uint32_t old_ = 0;
};

TEST_F(Trans, IdsRunOutAt255) {
  for (int32_t i = 1; i <= 255; i++) ASSERT_EQ(dbc_start_transaction("t"), i);
  // Cleared again so that the check below reflects the 256th start alone.
  kdm_errno = 0;
  EXPECT_EQ(dbc_start_transaction("t"), 0);
  EXPECT_EQ(kdm_errno, 0) << "no error number when none is free";
  EXPECT_EQ(dbc_release_transaction(17), 0);
  EXPECT_EQ(dbc_start_transaction("t"), 17) << "the lowest free id";
}

TEST_F(Trans, ReleaseTwiceFails) {
  int32_t id = dbc_start_transaction("a");
  EXPECT_EQ(dbc_release_transaction(id), 0);
  EXPECT_EQ(dbc_release_transaction(id), -1);
  EXPECT_EQ(kdm_errno, 518);
  EXPECT_EQ(get_transaction(id), nullptr);
  // 0 and 256 lie just outside the valid range at either end.
  EXPECT_EQ(dbc_release_transaction(0), -1);
  EXPECT_EQ(dbc_release_transaction(256), -1);
}

TEST_F(Trans, RecordsAreReusedAndTheCounterRestarts) {
  int32_t id = dbc_start_transaction("a");
  dbc_transaction* t = get_transaction(id);
  // Any value but 1 would do: it makes the restart on reuse visible.
  t->seq = 9;
  dbc_release_transaction(id);
  EXPECT_EQ(dbc_start_transaction("b"), id);
  EXPECT_EQ(get_transaction(id), t);
  EXPECT_STREQ(t->name, "b");
  EXPECT_EQ(t->seq, 1u);
}

TEST_F(Trans, RetryInformation) {
  int32_t id = dbc_start_transaction("a");
  // Eight characters, as in "qacus100", and the terminator.
  char name[9];
  uint16_t compnr = 0;
  // Starts non-empty to show that the call clears it when no retry error is stored.
  std::string extra = "x";
  EXPECT_EQ(get_trans_info(id, name, &compnr, &extra), 0u);
  EXPECT_EQ(compnr, 0xFFFF);
  EXPECT_EQ(extra, "");
  dbc_transaction* t = get_transaction(id);
  t->retry_err = 100;
  std::snprintf(t->retry_table, sizeof t->retry_table, "qacus100");
  t->retry_compnr = 5;
  t->retry_extra = "dup";
  EXPECT_EQ(get_trans_info(id, name, &compnr, &extra), 100u);
  EXPECT_STREQ(name, "qacus100");
  EXPECT_EQ(compnr, 5);
  EXPECT_EQ(extra, "dup");
}

}  // namespace
