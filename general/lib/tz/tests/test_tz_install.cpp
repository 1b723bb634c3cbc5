// The library installed in the system layer: the calendar's local time,
// the log's time stamp with the zone's standard offset, the user set-up's
// zone setting and the allocator dump's clock.
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/tz/tests/tz_fixture.h"

namespace tztest {
namespace {

class Installed : public TzTree {
 protected:
  void SetUp() override {
    TzTree::SetUp();
    al_test_tables().tz = tz_al_hooks;
    al_test_install();
    for (const char* z : {"Europe/Berlin", "America/New_York", "Asia/Kolkata", "UTC"}) system_zone(z);
  }
  void TearDown() override {
    al_test_tables().tz = {};
    al_test_install();
    TzTree::TearDown();
  }
};

// The offset shown is that of standard time, also while daylight time is
// in force; east of Greenwich is negative.
TEST_F(Installed, LogPrefixShowsStandardOffset) {
  struct Case {
    const char* zone;
    time_t when;
    const char* shown;
  } cases[] = {
      {"Europe/Berlin", 1784199600, "2026-07-16[13:00:00(UTC-01:00)]"},  // summer time
      {"Europe/Berlin", 1768561200, "2026-01-16[12:00:00(UTC-01:00)]"},
      {"America/New_York", 1784199600, "2026-07-16[07:00:00(UTC+05:00)]"},
      {"Asia/Kolkata", 1768561200, "2026-01-16[16:30:00(UTC-05:30)]"},
      {"UTC", 1768561200, "2026-01-16[11:00:00(UTC+00:00)]"},
  };
  for (const Case& c : cases) {
    set_time_zone_name(c.zone);
    char buf[128];
    log_format_prefix(buf, sizeof buf, c.when);
    EXPECT_EQ(std::string(buf).substr(0, 31), c.shown) << c.zone;
  }
}

TEST_F(Installed, CalendarConvertsInTheZone) {
  set_time_zone_name("America/New_York");
  int32_t day = date_to_daynum(2024, 7, 4), utc_day, utc_secs, back_day, back_secs;
  ASSERT_EQ(local_to_utc(&utc_day, &utc_secs, day, 8 * 3600), 0);
  EXPECT_EQ(utc_day, day);
  EXPECT_EQ(utc_secs, 12 * 3600);
  ASSERT_EQ(utc_to_local(&back_day, &back_secs, utc_day, utc_secs), 0);
  EXPECT_EQ(back_secs, 8 * 3600);
  // Late in the evening of New York is the next day in UTC.
  ASSERT_EQ(local_to_utc(&utc_day, &utc_secs, day, 22 * 3600), 0);
  EXPECT_EQ(utc_day, day + 1);
  EXPECT_EQ(utc_secs, 2 * 3600);
}

TEST_F(Installed, UserSettingNamesTheZone) {
  al_tz_set_time_zone("Asia/Kolkata");
  EXPECT_STREQ(tz_zone_name(), "Asia/Kolkata");
}

std::vector<std::string> help_texts;
void help_output(const char* text) { help_texts.push_back(text); }

TEST_F(Installed, AllocatorDumpStampsLocalTime) {
  set_time_zone_name("Asia/Kolkata");
  ASSERT_EQ(std::system(("mkdir -p " + root + "/log").c_str()), 0);
  help_texts.clear();
  int64_t before = time(nullptr);
  m_help(1, help_output);
  ASSERT_FALSE(help_texts.empty());
  bool found = false;
  for (int64_t t = before; t <= before + 1 && !found; t++) {
    std::string when = tz_ctime(&t);
    when.pop_back();
    found = help_texts[0].find(when) != std::string::npos;
  }
  EXPECT_TRUE(found) << help_texts[0];
}

}  // namespace
}  // namespace tztest
