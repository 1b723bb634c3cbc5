/*
 * Checks the calendar functions against std::chrono as an independent reference and against tables
 * of edge cases. The fixture pins the clock and installs default zone rules before a test and
 * restores them after, because the hook tables and the first-weekday setting are shared by the
 * whole test program. Tests that need another week layout or zone change that shared state
 * themselves. The sweeps turn a day number into a chrono date, compare each field, then convert
 * back to the same number; the other tests fix limits, text formats and failure results.
 */
#include "general/lib/al_1/al_cal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "general/lib/al_1/al_dte.h"
#include "general/lib/al_1/tests/al_seams.h"

namespace chr = std::chrono;

// 2024-06-15 12:00:00 UTC, a Saturday.
static int fixed_now(int64_t* secs) {
  *secs = 1718452800;
  return 0;
}

// Both the hook tables and the weekday base are global state, so a test may change them freely
// only because this fixture sets them before and after it.
class Cal : public ::testing::Test {
 protected:
  void SetUp() override {
    al_test_tables().sys.time_now = fixed_now;
    al_test_tables().tz = {};
    al_test_install();
    al_set_first_weekday(6);
  }
  // LocalAndUtc ends with the failing zone table installed and ShiftedWeeksFollowTheirMonday with
  // base 4; without this reset either would leak into whatever test of the program runs next.
  void TearDown() override {
    al_test_tables().sys.time_now = nullptr;
    al_test_tables().tz = {};
    al_test_install();
    al_set_first_weekday(6);
  }
};

// Day number 1 is 1 January of year 1, while sys_days counts from 1970, so the number of 1 January
// 1970 is subtracted: AL_DAYNUM_1970 itself gives sys day 0.
static chr::sys_days sys_of(int32_t n) { return chr::sys_days{chr::days{n - AL_DAYNUM_1970}}; }

// ISO week and year of a day by way of its Thursday.
static void iso_week_of(chr::sys_days d, int* week, int* year) {
  unsigned iso = chr::weekday{d}.iso_encoding();
  // An ISO week belongs to the year that holds its Thursday. For Friday 1 January 2021 iso is 5,
  // so thu is 31 December 2020; that is 365 days after 1 January 2020, and 365 / 7 + 1 gives week
  // 53 of 2020.
  chr::sys_days thu = d + chr::days{4 - static_cast<int>(iso)};
  chr::year y = chr::year_month_day{thu}.year();
  *week = static_cast<int>((thu - chr::sys_days{y / 1 / 1}).count() / 7 + 1);
  *year = static_cast<int>(y);
}

// Walks every day from year 1 through 9999, more than 3.6 million, so the checks are ASSERTs: the
// first wrong day ends the test instead of flooding the log.
TEST_F(Cal, EveryDayAgreesWithChrono) {
  al_set_first_weekday(7);  // weekday 1 is Monday, ISO weeks
  ASSERT_EQ(al_week_start_day(), 1);
  for (int32_t n = 1; n <= AL_DAYNUM_MAX; n++) {
    chr::sys_days sd = sys_of(n);
    chr::year_month_day ymd{sd};
    int32_t y, m, d;
    ASSERT_EQ(daynum_to_date(n, &y, &m, &d), 0) << n;
    ASSERT_EQ(y, static_cast<int>(ymd.year())) << n;
    ASSERT_EQ(m, static_cast<int>(static_cast<unsigned>(ymd.month()))) << n;
    ASSERT_EQ(d, static_cast<int>(static_cast<unsigned>(ymd.day()))) << n;
    ASSERT_EQ(date_to_daynum(y, m, d), n);

    int32_t wd, yday, wk, wy;
    ASSERT_EQ(daynum_to_week(n, nullptr, &wd, &yday, &wk, &wy), 0);
    int ow, oy;
    iso_week_of(sd, &ow, &oy);
    ASSERT_EQ(wd, static_cast<int>(chr::weekday{sd}.iso_encoding())) << n;
    ASSERT_EQ(yday, (sd - chr::sys_days{ymd.year() / 1 / 1}).count() + 1) << n;
    ASSERT_EQ(wk, ow) << n;
    ASSERT_EQ(wy, oy) << n;
    if (oy >= 1 && oy <= 9999) {
      ASSERT_EQ(week_to_daynum(wk, wy, wd), n) << n;
    }
  }
}

// A shifted week carries the ISO week of the Monday it contains.
TEST_F(Cal, ShiftedWeeksFollowTheirMonday) {
  // Bases 6, 2 and 4 start the week on Sunday, Wednesday and Friday, so the Monday that decides
  // the week number lies at a different place in each.
  for (int32_t base : {6, 2, 4}) {
    al_set_first_weekday(base);
    int32_t wsd = al_week_start_day();
    SCOPED_TRACE(base);
    for (int32_t n = date_to_daynum(1995, 1, 1); n <= date_to_daynum(2035, 12, 31); n++) {
      chr::sys_days sd = sys_of(n);
      int iso = static_cast<int>(chr::weekday{sd}.iso_encoding());
      int into_week = (iso - wsd + 7) % 7;  // days since the week began
      // Steps back to the first day of the week, then forward to its Monday. With a Sunday start
      // (wsd 7) a Wednesday is 3 days in and Monday is 1 day after the start, so the result is the
      // day minus 2; a Sunday gives the Monday that follows it.
      chr::sys_days monday = sd - chr::days{into_week} + chr::days{(1 - wsd + 7) % 7};
      int ow, oy;
      iso_week_of(monday, &ow, &oy);
      int32_t wd, yday, wk, wy;
      ASSERT_EQ(daynum_to_week(n, nullptr, &wd, &yday, &wk, &wy), 0);
      ASSERT_EQ(wk, ow) << n;
      ASSERT_EQ(wy, oy) << n;
      // The added 14 keeps the dividend positive for % when iso is below base. With base 6, Sunday
      // gives 14 % 7 + 1 = 1 and Saturday 13 % 7 + 1 = 7.
      ASSERT_EQ(wd, (iso - base + 14 - 1) % 7 + 1) << n;
      ASSERT_EQ(week_to_daynum(wk, wy, wd), n) << n;
    }
  }
}

TEST_F(Cal, DayNumberLimits) {
  EXPECT_EQ(date_to_daynum(1, 1, 1), 1);
  EXPECT_EQ(date_to_daynum(9999, 12, 31), AL_DAYNUM_MAX);
  EXPECT_EQ(date_to_daynum(1970, 1, 1), AL_DAYNUM_1970);
  // The value -5 is no valid field, so it shows whether a failing call wrote to its outputs.
  int32_t y = -5, m = -5, d = -5;
  EXPECT_EQ(daynum_to_date(0, &y, &m, &d), -1);
  EXPECT_EQ(daynum_to_date(AL_DAYNUM_MAX + 1, &y, &m, &d), -1);
  EXPECT_EQ(daynum_to_date(-1, &y, &m, &d), -1);
  EXPECT_EQ(y, -5);  // untouched on failure
  // Leap days.
  EXPECT_GT(date_to_daynum(2000, 2, 29), 0);
  EXPECT_GT(date_to_daynum(2004, 2, 29), 0);
  EXPECT_EQ(date_to_daynum(1900, 2, 29), -1);
  EXPECT_EQ(date_to_daynum(2001, 2, 29), -1);
  EXPECT_EQ(date_to_daynum(2001, 13, 1), -1);
  EXPECT_EQ(date_to_daynum(2001, 0, 1), -1);
  EXPECT_EQ(date_to_daynum(2001, 4, 31), -1);
  EXPECT_EQ(date_to_daynum(2001, 4, 0), -1);
  // The year is not tested: beyond 9999, and before year 1 by magnitude.
  EXPECT_EQ(date_to_daynum(10000, 1, 1), AL_DAYNUM_MAX + 1);
  EXPECT_EQ(date_to_daynum(0, 1, 1), days_in_years(1) + 1);
  EXPECT_EQ(date_to_daynum(-1, 1, 1), days_in_years(2) + 1);
  // Absurd years do not overflow.
  EXPECT_EQ(date_to_daynum(INT32_MAX, 1, 1), -1);
  EXPECT_EQ(date_to_daynum(INT32_MIN, 1, 1), -1);
  // The day count saturates at INT32_MAX rather than wrapping.
  EXPECT_EQ(days_in_years(INT32_MIN), INT32_MAX);
}

TEST_F(Cal, DateTextToDaynum) {
  // Must match the year of fixed_now: text without a year, or without year and month, is completed
  // from the pinned date, so "01" means 1 June 2024.
  int32_t this_year = 2024;
  struct Case {
    const char* text;
    const char* format;
    int32_t y, m, d;  // y == 0: expect the result in m (0 or -1)
  } cases[] = {
      {"010203", "DDMMYY", 1903, 2, 1},
      {"01022003", "DDMMYY", 2003, 2, 1},
      {"01022003", "DDMMYYYY", 2003, 2, 1},
      {"010203", "DDMMYYYY", 1903, 2, 1},  // the length decides, not the format
      {"0102", "DDMMYY", this_year, 2, 1},
      {"01", "DDMMYY", this_year, 6, 1},
      {"20030201", "YYYYMMDD", 2003, 2, 1},
      {"030201", "YY-MM-DD", 1903, 2, 1},  // separators consume no text
      {"", "DDMMYY", 0, 0, 0},
      {"0", "DDMMYY", 0, 0, 0},
      {"310203", "DDMMYY", 0, -1, 0},    // 31 February
      {"010203", "", 0, -1, 0},
      {"010203", "DDYY", 0, -1, 0},       // no month field
      {"010203", "MMYY", 0, -1, 0},       // no day field
      {"0102035", "DDMMYY", 0, -1, 0},   // four-digit year cut short
      {"ab0203", "DDMMYY", 0, -1, 0},     // not digits: an impossible day
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.format);
    // Empty or "0" text means no date and gives 0, while text that can't be read as a date gives
    // -1; the two must stay distinct.
    int32_t want = c.y ? date_to_daynum(c.y, c.m, c.d) : c.m;
    EXPECT_EQ(date_text_to_daynum(c.text, c.format), want);
  }
  EXPECT_EQ(date_text_to_daynum(nullptr, "DDMMYY"), 0);
}

TEST_F(Cal, DaynumToDateText) {
  char out[32];
  int32_t n = date_to_daynum(2003, 2, 1);
  EXPECT_EQ(daynum_to_date_text(n, "DD-MM-YYYY", out, sizeof out), 10);
  EXPECT_STREQ(out, "01-02-2003");
  EXPECT_EQ(daynum_to_date_text(n, "YYMMDD", out, sizeof out), 6);
  EXPECT_STREQ(out, "030201");
  EXPECT_EQ(daynum_to_date_text(date_to_daynum(5, 7, 9), "DD.MM.YYYY", out, sizeof out), 10);
  EXPECT_STREQ(out, "09.07.0005");
  // An invalid day number is no error here: the fields become blanks, the separators stay, and the
  // length is still that of the format.
  EXPECT_EQ(daynum_to_date_text(-1, "DD-MM-YYYY", out, sizeof out), 10);
  EXPECT_STREQ(out, "  -  -    ");
  EXPECT_EQ(daynum_to_date_text(n, "DD/M", out, sizeof out), 4);  // a field cut by the format's end
  EXPECT_STREQ(out, "01/0");
  // Ten characters need eleven bytes with the terminator, so a size of 10 fails and leaves an
  // empty string rather than a cut date.
  EXPECT_EQ(daynum_to_date_text(n, "DD-MM-YYYY", out, 10), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(w_to_date_text(1, 2021, 1, out, sizeof out), 6);
  // With base 6 weekday 1 is Sunday, and a week starts on Sunday: the
  // Sunday before the Monday of week 1 of 2021 is 3 January.
  EXPECT_STREQ(out, "030121");
}

TEST_F(Cal, Weeks) {
  al_set_first_weekday(7);  // Monday first, ISO weeks
  struct Case {
    int32_t y, m, d, week, wyear, weekday;
  } cases[] = {
      {2021, 1, 1, 53, 2020, 5},
      {2024, 12, 31, 1, 2025, 2},
      {2020, 12, 31, 53, 2020, 4},
      {2026, 1, 1, 1, 2026, 4},
      {2005, 1, 2, 53, 2004, 7},
      {2008, 12, 29, 1, 2009, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y * 10000 + c.m * 100 + c.d);
    int32_t wd, yday, wk, wy;
    ASSERT_EQ(daynum_to_week(date_to_daynum(c.y, c.m, c.d), nullptr, &wd, &yday, &wk, &wy), 0);
    EXPECT_EQ(wk, c.week);
    EXPECT_EQ(wy, c.wyear);
    EXPECT_EQ(wd, c.weekday);
  }
  EXPECT_EQ(weeks_in_year(2020), 53);
  EXPECT_EQ(weeks_in_year(2026), 53);
  EXPECT_EQ(weeks_in_year(2021), 52);
  // Week 1 of 2021 runs from Monday 4 to Sunday 10 January. 1 January 2026 is a Thursday, so that
  // week already counts as week 1 and ends on the 4th.
  EXPECT_EQ(first_week_end(2021), 10);
  EXPECT_EQ(first_week_end(2026), 4);
  EXPECT_EQ(first_week_end(0), -1);

  // Without a week-year output no week 0 or 53 correction is made.
  int32_t wk = -1;
  char fw[8];
  // 1 January 2021 lies before the Monday that opens week 1, hence week 0; with a week-year output
  // the same day is week 53 of 2020, as in the table above. The text output is the end of week 1,
  // 10 January, as DDMMYY.
  ASSERT_EQ(daynum_to_week(date_to_daynum(2021, 1, 1), fw, nullptr, nullptr, &wk, nullptr), 0);
  EXPECT_EQ(wk, 0);
  EXPECT_STREQ(fw, "100121");
  EXPECT_EQ(daynum_to_week(0, nullptr, nullptr, nullptr, &wk, nullptr), -1);

  EXPECT_EQ(week_to_daynum(1, 2021, 0), -1);
  EXPECT_EQ(week_to_daynum(1, 2021, 8), -1);
  EXPECT_EQ(week_to_daynum(1, 2021, 1), date_to_daynum(2021, 1, 4));
  // A week past the end of the calendar is clamped to the last day, whereas a weekday outside 1 to
  // 7 is an error.
  EXPECT_EQ(week_to_daynum(60, 9999, 7), AL_DAYNUM_MAX);
}

TEST_F(Cal, FirstWeekdaySetting) {
  struct Case {
    int32_t v, base, start;
  } cases[] = {{6, 6, 7}, {7, 7, 1}, {1, 1, 2}, {5, 5, 6}};
  // The week starts on the day after the base, wrapping from 7 to 1.
  for (const Case& c : cases) {
    al_set_first_weekday(c.v);
    EXPECT_EQ(al_weekday_base(), c.base);
    EXPECT_EQ(al_week_start_day(), c.start);
  }
  // With base 6 Sunday is day 1 and Saturday day 7.
  al_set_first_weekday(6);
  int32_t wd;
  daynum_to_week(date_to_daynum(2024, 6, 16), nullptr, &wd, nullptr, nullptr, nullptr);
  EXPECT_EQ(wd, 1);
  daynum_to_week(date_to_daynum(2024, 6, 15), nullptr, &wd, nullptr, nullptr, nullptr);
  EXPECT_EQ(wd, 7);
}

TEST_F(Cal, Gregdate) {
  al_set_first_weekday(7);
  char fw[8] = "xxxxxx";
  int32_t wd, yday, wk;
  al_gregdate("800101", fw, &wd, &yday, &wk);  // 1 Jan 1980, a Tuesday
  EXPECT_EQ(wd, 2);
  EXPECT_EQ(yday, 1);
  EXPECT_EQ(wk, 1);
  EXPECT_STREQ(fw, "060180");
  // The century differs from date_text_to_daynum, which reads year 03 as 1903: here 80 is 1980,
  // but 79 is 2079 and 00 is 2000.
  al_gregdate("790101", fw, &wd, &yday, &wk);  // 1 Jan 2079, a Sunday
  EXPECT_EQ(wd, 7);
  EXPECT_STREQ(fw, "080179");
  EXPECT_EQ(wk, 0);  // no correction of week 0
  strcpy(fw, "keep");
  // An impossible date sets the three numbers to 0 but leaves the text buffer as it was.
  al_gregdate("790230", fw, &wd, &yday, &wk);
  EXPECT_EQ(wd, 0);
  EXPECT_EQ(yday, 0);
  EXPECT_EQ(wk, 0);
  EXPECT_STREQ(fw, "keep");
  al_gregdate("000229", fw, &wd, &yday, &wk);  // 2000 is a leap year
  EXPECT_EQ(yday, 60);
  // The call before left yday at 60, so a 0 here proves that the failure path writes it.
  al_gregdate("-10101", fw, &wd, &yday, &wk);
  EXPECT_EQ(yday, 0);
}

TEST_F(Cal, Today) {
  EXPECT_EQ(today_daynum(), date_to_daynum(2024, 6, 15));
  EXPECT_EQ(today_daynum_utc(), date_to_daynum(2024, 6, 15));
}

// A zone one hour east of UTC, without daylight saving.
static int64_t east_mktime(struct tm* t) {
  // Reads the local fields as if they were UTC, then takes off the hour by which the zone is
  // ahead. The failure value -1 is passed on unshifted, or it would look like a valid time.
  int64_t v = al_utc_timegm(t);
  return v == -1 ? -1 : v - 3600;
}
static bool east_localtime(int64_t t, struct tm* out) { return al_utc_gmtime(t + 3600, out); }
static int64_t failing_mktime(struct tm*) { return -1; }
static const al_tz_hooks east = {east_mktime, al_utc_timegm, east_localtime, al_utc_gmtime};
// Only the local-to-UTC slot fails, so the error expected from local_to_utc can come from nowhere
// else.
static const al_tz_hooks broken = {failing_mktime, al_utc_timegm, east_localtime, al_utc_gmtime};

TEST_F(Cal, LocalAndUtc) {
  int32_t n = date_to_daynum(2024, 3, 1);
  int32_t d, s;
  ASSERT_EQ(local_to_utc(&d, &s, n, 45000), 0);  // UTC rules: unchanged
  EXPECT_EQ(d, n);
  EXPECT_EQ(s, 45000);
  ASSERT_EQ(local_to_utc(&d, &s, n, 86400), 0);  // out-of-range seconds carry
  EXPECT_EQ(d, n + 1);
  EXPECT_EQ(s, 0);
  ASSERT_EQ(local_to_utc(&d, &s, n, -1), 0);
  EXPECT_EQ(d, n - 1);  // 29 February 2024
  EXPECT_EQ(s, 86399);
  EXPECT_EQ(local_to_utc(&d, &s, 0, 0), 1);
  // The day itself is valid, but the 86400 seconds carry it past the last day, so the range must
  // hold for the result too.
  EXPECT_EQ(local_to_utc(&d, &s, AL_DAYNUM_MAX, 86400), 1);

  al_test_tables().tz = east;
  al_test_install();
  // Half past midnight in the eastern zone is 23:30 UTC on the day before: 1800 - 3600 = -1800,
  // which borrows a day and leaves 84600 seconds.
  ASSERT_EQ(local_to_utc(&d, &s, n, 1800), 0);
  EXPECT_EQ(d, n - 1);
  EXPECT_EQ(s, 86400 - 1800);
  ASSERT_EQ(utc_to_local(&d, &s, n - 1, 86400 - 1800), 0);
  EXPECT_EQ(d, n);
  EXPECT_EQ(s, 1800);
  // Midnight of day 1 would be 23:00 UTC on day 0, which is outside the calendar.
  EXPECT_EQ(local_to_utc(&d, &s, 1, 0), 1);  // before day 1
  al_test_tables().tz = broken;
  al_test_install();
  EXPECT_EQ(local_to_utc(&d, &s, n, 0), 1);
}

TEST_F(Cal, UtcRulesMatchChrono) {
  // Covers the first and last second of years 1 to 9999, 29 February 2000, and times just before
  // 1970, where division must round down.
  for (int64_t t : {int64_t{0}, int64_t{-1}, int64_t{951782400}, int64_t{-62135596800}, int64_t{253402300799},
                    int64_t{1718452800}, int64_t{-86401}}) {
    struct tm tm;
    ASSERT_TRUE(al_utc_gmtime(t, &tm));
    chr::sys_seconds ss{chr::seconds{t}};
    // floor rounds towards the past: -1 becomes the day before 1970 with 86399 seconds left, where
    // truncation would give day 0 and a negative time of day.
    chr::sys_days sd = chr::floor<chr::days>(ss);
    chr::year_month_day ymd{sd};
    EXPECT_EQ(tm.tm_year + 1900, static_cast<int>(ymd.year())) << t;
    EXPECT_EQ(tm.tm_mon + 1, static_cast<int>(static_cast<unsigned>(ymd.month()))) << t;
    EXPECT_EQ(tm.tm_mday, static_cast<int>(static_cast<unsigned>(ymd.day()))) << t;
    EXPECT_EQ(tm.tm_wday, static_cast<int>(chr::weekday{sd}.c_encoding())) << t;
    EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, (ss - sd).count()) << t;
    EXPECT_EQ(al_utc_timegm(&tm), t);
  }
}
