// The liveness check on the simulated clock: a synchronise after a period
// of silence, the handler when it stays unanswered for ds_max_wait, the
// next check a period after the last message, and the wait's bounds.
#include "ui/lib/ds_link/tests/ds_link_fixture.h"

namespace linktest {
namespace {

int64_t handled_at = -1;
void handler() { handled_at = timer_clock(); }

struct LinkLive : LinkTest {
  void SetUp() override {
    LinkTest::SetUp();
    handled_at = -1;
  }
  // Lets the clock run through the timers, reading display input as the
  // scheduler would, until the handler ran or the time is up.
  void run_until(int64_t until) {
    for (int i = 0; i < 100 && handled_at < 0 && timer_clock() < until; i++) {
      ipc_wait_input(-1);
      if (ds_link.state == 1) DsReadInput();
    }
  }
};

TEST_F(LinkLive, ASilentServerGetsASynchroniseThenTheHandler) {
  // ds_timeout_detect 1: a period of 60 seconds, the wait 30.
  start_link("silent\nack\nquiet 59000\nsync\n");
  int64_t t0 = timer_clock();
  ASSERT_EQ(ds_timeout_start(60, handler), 1);
  run_until(t0 + 200000);
  EXPECT_EQ(handled_at, t0 + 90000) << "60 seconds of silence, then 30 without an answer";
  EXPECT_EQ(ds_link.state, 0);
  EXPECT_EQ(ds_rt.in, nullptr) << "both streams closed";
  EXPECT_EQ(dsrv_result(srv.session), 0) << srv.session.failure;
  EXPECT_EQ(lines("> 7 sync").size(), 1u) << "unanswered for the whole wait";
}

TEST_F(LinkLive, AnAnsweredSynchroniseKeepsTheLinkAndMessagesMoveTheCheck) {
  // The event half-way is a message: the check due at 60 s moves to a
  // period after it; the answered synchronise is one again.
  start_link("ack\nwait 30000\nevent DsNsetFocus group=0 11\nquiet 59000\nsync\nquiet 59000\nsync\n");
  int64_t t0 = timer_clock();
  ASSERT_EQ(ds_timeout_start(60, handler), 1);
  run_until(t0 + 400000);
  EXPECT_EQ(handled_at, -1) << "answered each time";
  EXPECT_EQ(ds_link.state, 1);
  EXPECT_GE(lines("> 7 sync").size(), 2u);
  EXPECT_EQ(dsrv_result(srv.session), 0) << srv.session.failure;
}

TEST_F(LinkLive, TheWaitIsThirtyUnlessItLiesBetweenOneAndThreeThousandAndBelowThePeriod) {
  struct {
    int32_t setting, period, wait;
  } cases[] = {{0, 1800, 30}, {5000, 1800, 30}, {-1, 1800, 30}, {60, 60, 30}, {61, 60, 30},
               {10, 60, 10}, {1, 60, 1},      {3000, 3600, 3000}, {3001, 3600, 30}};
  for (const auto& c : cases) {
    mr_res.ds_max_wait = c.setting;
    EXPECT_EQ(ds_max_wait_seconds(c.period), c.wait) << c.setting << " " << c.period;
  }
}

TEST_F(LinkLive, NoCheckWithoutALink) {
  EXPECT_EQ(ds_timeout_start(60, handler), 0);
}

}  // namespace
}  // namespace linktest
