// A 4GL process of session "tsttst001" in company 100 whose table qkrow100
// is kept by tvxdrv, as a driver library ("tesk_tvd") or on a pipe
// ("tesk_tvp"): the client logged on, the table bound and created. The
// process's end closes what it left open.
#pragma once

#include <cstring>
#include <string>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/tests/tvxdrv_kit.h"
#include "db/lib/qp/qp_ordered.h"
#include "dbfun/tests/bind_fixture.h"

struct driver_case {
  const char* name;
};

class TvxProcess : public BindTest, public ::testing::WithParamInterface<driver_case> {
 protected:
  static void SetUpTestSuite() {
    BindTest::SetUpTestSuite();
    tvxdrv_kit_ipc_info(root(), {"tesk_tvp"});
  }
  void SetUp() override {
    BindTest::SetUp();
    tvxdrv_kit_fresh(root(), std::string("qkrow100:*:") + GetParam().name + "\n");
    dbc_hooks_install({.qp = &qp_dbc_hooks});
    logon();
    if (HasFatalFailure()) return;
    set_server_death_handler([] {});
    std::memcpy(p_->session, "tsttst001", 9);
    p_->company = 100;
    e_ = find_or_create_pr_table(nullptr, "qkrow100", PRT_COLUMNS);
    ASSERT_NE(e_, nullptr);
    if (!create_table()) return;
    uint32_t arg = 0;
    try {
      ASSERT_EQ(db_table_call(e_, 4, &arg, -1), 0) << log_text();
    } catch (const cpu_jump&) {
      FAIL() << "create table: " << (g_fatals.empty() ? "" : g_fatals[0]) << "\n" << log_text();
    }
  }
  void TearDown() override {
    testing::internal::CaptureStderr();
    try {
      process_ended(p_);
    } catch (const cpu_jump&) {
    }
    testing::internal::GetCapturedStderr();
    dbc_detach_all();
    dbc_conn_reset();
    kdm_reset();
    kdm_tables_reset();
    BindTest::TearDown();
  }
  // A user of type "S", who may do everything.
  virtual void logon() {
    al_settings.usertype = 'S';
    ASSERT_EQ(kdm_logon("tst"), 0);
  }
  virtual bool create_table() { return true; }
  // The end of the process: its bindings close their cursors.
  virtual void process_ended(process_record* p) { end_transactions(p); }

  pr_table* e_ = nullptr;
};
