// Date, week, clock, conversion, time-zone and strip-mode built-ins called
// through the value-access convention, on fixed clocks and the machine's
// tzdata in a temporary installation.
#include <unistd.h>

#include <filesystem>

#include "builtins/bi_builtins.h"
#include "builtins/bi_time.h"
#include "builtins/tests/bi_wire.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_clock.h"
#include "general/lib/al_1/al_dte.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/tz/tz.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/tests/test_access_harness.h"

namespace {

// Runs the date, clock and time-zone built-ins against a clock that stands still, so that expected
// days and seconds can be written as constants. The suite builds a temporary installation whose
// zoneinfo is a link to the machine's own. Before each test the fixture puts the clock hooks in
// place, resets the time to JULY and selects UTC; a test then changes the zone or g_now before it
// calls a built-in. Results come back both as return values and through the symbols passed as
// arguments.
const int64_t JULY = 1720094400;  // 2024-07-04 12:00:00 UTC, a Thursday
// Day numbers count from 1 on 1 January of year 1. JULY is 19908 whole days after 1970-01-01,
// which is day 719163, and 719163 + 19908 = 739071.
const int32_t JULY_DAY = 739071;
const int64_t JAN = 1705320000;   // 2024-01-15 12:00:00 UTC
// 4 July is day 186 of 2024 and 15 January is day 15, hence the difference of 171.
const int32_t JAN_DAY = 739071 - 171;

// Both clock hooks read this one value, so moving it shifts the seconds clock and the time of day
// together. SetUp puts it back for the next test.
int64_t g_now = JULY;
int fixed_now(int64_t* secs) {
  *secs = g_now;
  return 0;
}
int fixed_tod(al_timeval* tv) {
  tv->sec = static_cast<uint32_t>(g_now);
  tv->nsec = 0;
  return 0;
}

struct TimeTest : ::testing::Test {
  static inline std::string root;
  access_harness h;

  static void SetUpTestSuite() {
    bi_test_register();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tlx_bitime_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    std::filesystem::create_directories(root + "/lib");
    std::filesystem::create_directory_symlink("/usr/share/zoneinfo", root + "/lib/zoneinfo");
    setenv("ZRE", root.c_str(), 1);
    al_env_reset();
  }
  static void TearDownTestSuite() {
    // remove_all deletes the zoneinfo link itself and does not follow it, so the system's files
    // stay.
    std::filesystem::remove_all(root);
    // The hooks are taken out and the tables installed again, so that code running after this
    // suite does not keep the fixed clock.
    al_test_tables().sys.time_now = nullptr;
    al_test_tables().sys.tod = nullptr;
    al_test_install();
  }
  void SetUp() override {
    // The zone tests need real rules, so without this file each test is skipped before its body
    // runs.
    if (access("/usr/share/zoneinfo/Europe/Amsterdam", R_OK) != 0) GTEST_SKIP() << "tzdata is not installed";
    tz_reset();
    g_now = JULY;
    al_test_tables().sys.time_now = fixed_now;
    al_test_tables().sys.tod = fixed_tod;
    al_test_install();
    zone("UTC");
  }
  // Sets the zone in both places that hold it, the process entry and the time-zone library, so
  // that the two agree whichever one a built-in reads.
  void zone(const char* name) {
    std::snprintf(h.proc->time_zone, sizeof h.proc->time_zone, "%s", name);
    set_time_zone_name(name);
  }
  symbol* call(const char* name, std::initializer_list<symbol*> args) { return h.call(name, args); }
  int32_t lcall(const char* name, std::initializer_list<symbol*> args) { return h.lcall(name, args); }
  std::string scall(const char* name, std::initializer_list<symbol*> args) { return h.scall(name, args); }
};

TEST_F(TimeTest, AllRegistered) {
  // Each table ends with an entry whose name is null.
  for (const builtin_impl* list : {bi_date_builtins, bi_clock_builtins, bi_prof_builtins})
    for (const builtin_impl* b = list; b->name; b++) {
      builtin_entry* e = builtin_find(b->name);
      ASSERT_NE(e, nullptr) << b->name;
      EXPECT_TRUE(builtin_is_available(e)) << b->name;
    }
}

TEST_F(TimeTest, DaysAndDates) {
  symbol *y = h.lng(-5), *m = h.lng(-5), *d = h.lng(-5);
  EXPECT_EQ(lcall("num.to.date", {h.lng(1), y, m, d}), 0);
  // The three outputs are folded into one number, so 1 January of year 1 reads as 10101 and a
  // single comparison covers them all.
  EXPECT_EQ(y->value.l * 10000 + m->value.l * 100 + d->value.l, 10101);
  EXPECT_EQ(lcall("num.to.date", {h.lng(JULY_DAY), y, m, d}), 0);
  EXPECT_EQ(y->value.l * 10000 + m->value.l * 100 + d->value.l, 20240704);
  // 3652060 is one past 31 December 9999, the last valid day, and 0 is one before the first.
  for (int32_t bad : {3652060, 0, -1}) {
    EXPECT_EQ(lcall("num.to.date", {h.lng(bad), y, m, d}), -1);
    EXPECT_EQ(y->value.l, 2024);  // left as they were
  }
  // 2000 is a leap year and 1900 is not, so 29 February is accepted in the first and gives -1 in
  // the second. Month 13 and 31 April are refused as well, not carried over into the next month.
  struct Case {
    int32_t y, m, d, n;
  } cases[] = {{2000, 2, 29, 730179}, {1900, 2, 29, -1}, {2024, 7, 4, JULY_DAY}, {2024, 13, 1, -1},
               {2024, 4, 31, -1},     {1, 1, 1, 1},      {9999, 12, 31, 3652059}};
  for (const Case& c : cases)
    EXPECT_EQ(lcall("date.to.num", {h.lng(c.y), h.lng(c.m), h.lng(c.d)}), c.n) << c.y << "-" << c.m << "-" << c.d;
  // Strings are read as their numbers.
  EXPECT_EQ(lcall("date.to.num", {h.str("2024"), h.lng(7), h.dbl(4.0)}), JULY_DAY);
}

TEST_F(TimeTest, Weeks) {
  al_set_first_weekday(7);  // Monday is day 1, ISO weeks
  symbol *wd = h.lng(-5), *yd = h.lng(-5), *wk = h.lng(-5), *wy = h.lng(-5);
  EXPECT_EQ(lcall("num.to.week", {h.lng(JULY_DAY), wd, yd, wk}), 0);
  EXPECT_EQ(wd->value.l, 4);  // Thursday
  EXPECT_EQ(yd->value.l, 186);
  EXPECT_EQ(wk->value.l, 27);
  // 1 January 2005, a Saturday, belongs to week 53 of 2004 by week-years.
  int32_t jan1 = 731947;
  // The fifth argument is optional and receives the year the week belongs to, which here differs
  // from the calendar year of the day.
  EXPECT_EQ(lcall("num.to.week", {h.lng(jan1), wd, yd, wk, wy}), 0);
  EXPECT_EQ(wk->value.l, 53);
  EXPECT_EQ(wy->value.l, 2004);
  EXPECT_EQ(yd->value.l, 1);
  // Day 0 is refused and the outputs keep their values, so the week is still 53 from the call
  // before.
  EXPECT_EQ(lcall("num.to.week", {h.lng(0), wd, yd, wk}), -1);
  EXPECT_EQ(wk->value.l, 53);
  EXPECT_EQ(lcall("week.to.num", {h.lng(27), h.lng(2024), h.lng(4)}), JULY_DAY);
  // Weekdays run from 1 to 7, so 0 and 8 are the nearest values outside the range.
  EXPECT_EQ(lcall("week.to.num", {h.lng(27), h.lng(2024), h.lng(0)}), -1);
  EXPECT_EQ(lcall("week.to.num", {h.lng(27), h.lng(2024), h.lng(8)}), -1);
  // A week past the end of the calendar gives the last valid day and not an error.
  EXPECT_EQ(lcall("week.to.num", {h.lng(60), h.lng(9999), h.lng(7)}), AL_DAYNUM_MAX);
  EXPECT_EQ(scall("w.to.dat$", {h.lng(27), h.lng(2024), h.lng(4)}), "040724");
}

TEST_F(TimeTest, DateTexts) {
  std::snprintf(al_settings.dateformat, sizeof al_settings.dateformat, "DDMMYY");
  std::snprintf(al_date_fmt2, sizeof al_date_fmt2, "DD-MM-YY");
  std::snprintf(al_date_fmt4, sizeof al_date_fmt4, "DDMMYYYY");
  std::snprintf(al_date_fmt4s, sizeof al_date_fmt4s, "DD-MM-YYYY");
  // Codes 0 to 3 choose among the four formats set above, and the unknown code 9 gives the same
  // text as 0. Day 0 means no date: digits become blanks while the separators stay.
  struct Case {
    int32_t day, code;
    const char* text;
  } cases[] = {
      {JULY_DAY, 0, "040724"},     {JULY_DAY, 1, "04-07-24"}, {JULY_DAY, 2, "04072024"},
      {JULY_DAY, 3, "04-07-2024"}, {JULY_DAY, 9, "040724"},   {0, 0, "      "},
      {0, 3, "  -  -    "},
  };
  for (const Case& c : cases) EXPECT_EQ(scall("num.to.date$", {h.lng(c.day), h.lng(c.code)}), c.text) << c.code;
  // These formats are global, so they are emptied again for the tests that follow.
  al_settings.dateformat[0] = al_date_fmt2[0] = al_date_fmt4[0] = al_date_fmt4s[0] = '\0';
}

TEST_F(TimeTest, TypedDates) {
  int32_t today = today_daynum();
  // The expected days for "+1" and "-2" are relative to today, so the table below only makes sense
  // if the fixed clock is in use.
  ASSERT_EQ(today, JULY_DAY);
  struct In {
    const char* text;
    // An empty text and "0" both mean no date and give 0, while 31 February is an error and gives
    // -1.
    int32_t day;
  } ins[] = {{"+1", JULY_DAY + 1}, {"  -2", JULY_DAY - 2}, {"", 0}, {"0", 0}, {"040724", JULY_DAY}, {"04072024", JULY_DAY},
             {"310224", -1}};
  for (const In& c : ins) EXPECT_EQ(lcall("inputstr.to.date", {h.str(c.text), h.str("DMY")}), c.day) << c.text;
  struct Out {
    int32_t day;
    const char* format;
    // The width decides the year's digits: 8 leaves room for four and 6 for two.
    int32_t width;
    const char* text;
  } outs[] = {{JULY_DAY, "DMY", 8, "04072024"}, {JULY_DAY, "DMY", 6, "040724"}, {JULY_DAY, "YMD", 8, "20240704"},
              {0, "DMY", 8, ""},                {JULY_DAY, "%D999", 8, ""}};
  for (const Out& c : outs)
    EXPECT_EQ(scall("date.to.inputstr$", {h.lng(c.day), h.str(c.format), h.lng(c.width)}), c.text) << c.format;
}

TEST_F(TimeTest, Clock) {
  zone("Europe/Amsterdam");
  EXPECT_EQ(lcall("date.num", {}), JULY_DAY);
  // Amsterdam is two hours ahead of UTC in July, so noon UTC is 14:00 there.
  EXPECT_EQ(lcall("time.num", {}), 14 * 3600);
  EXPECT_EQ(scall("dte$", {}), "240704140000");
  EXPECT_EQ(lcall("utc.num", {}), JULY);
  symbol *d = h.lng(0), *t = h.lng(0);
  // This call ignores the zone that was set: the seconds are those of 12:00, not 14:00.
  EXPECT_EQ(lcall("date.time.utc", {d, t}), 0);
  EXPECT_EQ(d->value.l, JULY_DAY);
  EXPECT_EQ(t->value.l, 12 * 3600);
  // Late in the evening UTC is already tomorrow in Amsterdam.
  g_now = JULY + 11 * 3600;
  EXPECT_EQ(lcall("date.num", {}), JULY_DAY + 1);
  EXPECT_EQ(lcall("time.num", {}), 3600);
  int32_t ms = lcall("mtime", {});
  // Two calls may fall in the same tick, so equal values are accepted.
  EXPECT_GE(lcall("mtime", {}), ms);
}

TEST_F(TimeTest, LocalAndUtc) {
  zone("UTC");
  symbol* secs = h.lng(-7);
  EXPECT_EQ(lcall("local.to.utc", {h.lng(AL_DAYNUM_1970), h.lng(0), secs}), 0);
  EXPECT_EQ(secs->value.l, 0);
  // An argument that is not a plain long: -1, nothing written.
  secs->value.l = -7;
  EXPECT_EQ(lcall("local.to.utc", {h.lng(AL_DAYNUM_1970), h.str("0"), secs}), -1);
  EXPECT_EQ(secs->value.l, -7);
  EXPECT_EQ(lcall("local.to.utc", {h.lng(AL_DAYNUM_1970), h.lng(0), h.dbl(0)}), -1);
  // The number of arguments selects the form: three use seconds since 1970, four use a day and
  // seconds pair. Two or five arguments match neither and give -1.
  EXPECT_EQ(lcall("local.to.utc", {h.lng(AL_DAYNUM_1970), h.lng(0)}), -1);
  EXPECT_EQ(lcall("utc.to.local", {h.lng(1), h.lng(2), h.lng(3), h.lng(4), h.lng(5)}), -1);
  // A failing four-argument conversion: 1 and both outputs 0.
  symbol *d = h.lng(9), *t = h.lng(9);
  EXPECT_EQ(lcall("utc.to.local", {d, t, h.lng(0), h.lng(0)}), 1);
  EXPECT_EQ(d->value.l, 0);
  EXPECT_EQ(t->value.l, 0);
  EXPECT_EQ(lcall("utc.to.local", {h.lng(-1), d, t}), -1);

  struct Case {
    const char* zone;
    int64_t utc;
    int32_t day, secs;
  } cases[] = {
      {"Europe/Amsterdam", JULY, JULY_DAY, 14 * 3600}, {"Europe/Amsterdam", JAN, JAN_DAY, 13 * 3600},
      {"America/New_York", JULY, JULY_DAY, 8 * 3600},  {"America/New_York", JAN, JAN_DAY, 7 * 3600},
      {"Asia/Kolkata", JAN, JAN_DAY, 17 * 3600 + 1800}, {"Pacific/Kiritimati", JAN, JAN_DAY + 1, 2 * 3600},
  };
  // Each case is converted there and back in both forms, starting from the same instant. For
  // Kiritimati, 14 hours ahead, noon UTC on 15 January becomes 02:00 on the 16th.
  for (const Case& c : cases) {
    zone(c.zone);
    EXPECT_EQ(lcall("utc.to.local", {h.lng(int32_t(c.utc)), d, t}), 0) << c.zone;
    EXPECT_EQ(d->value.l, c.day) << c.zone;
    EXPECT_EQ(t->value.l, c.secs) << c.zone;
    EXPECT_EQ(lcall("local.to.utc", {h.lng(c.day), h.lng(c.secs), secs}), 0) << c.zone;
    EXPECT_EQ(secs->value.l, int32_t(c.utc)) << c.zone;
    // Splits the instant at UTC midnight: JAN is 19737 whole days and 43200 seconds.
    int32_t utc_day = AL_DAYNUM_1970 + int32_t(c.utc / 86400), utc_secs = int32_t(c.utc % 86400);
    EXPECT_EQ(lcall("local.to.utc", {d, t, h.lng(c.day), h.lng(c.secs)}), 0) << c.zone;
    EXPECT_EQ(d->value.l, utc_day) << c.zone;
    EXPECT_EQ(t->value.l, utc_secs) << c.zone;
    EXPECT_EQ(lcall("utc.to.local", {d, t, h.lng(utc_day), h.lng(utc_secs)}), 0) << c.zone;
    EXPECT_EQ(d->value.l, c.day) << c.zone;
    EXPECT_EQ(t->value.l, c.secs) << c.zone;
  }
  EXPECT_TRUE(h.fatal_texts.empty());
}

// Days on which the offset changes: forward and back, a 30-minute step, and
// days whose local midnight lies in the gap. The three-argument form agrees
// with the four-argument one and comes back through utc.to.local.
TEST_F(TimeTest, LocalToUtcOnTransitionDays) {
  // The offset must be the one in force at the given time, not at the start of the day. Amsterdam
  // changes at 02:00 on 26 March 2006, so 01:30 is one hour ahead, 00:30 UTC, and 16:15:23 is two
  // hours ahead, 14:15:23 UTC.
  struct Case {
    const char* zone;
    int32_t y, m, d, secs;
    int64_t utc;
  } cases[] = {
      {"Europe/Amsterdam", 2006, 3, 26, 16 * 3600 + 15 * 60 + 23, 1143382523},
      {"Europe/Amsterdam", 2006, 3, 26, 1 * 3600 + 30 * 60, 1143333000},  // before the change
      {"Europe/Amsterdam", 2006, 10, 29, 16 * 3600 + 15 * 60 + 23, 1162134923},
      {"America/New_York", 2006, 4, 2, 12 * 3600, 1143993600},
      {"America/New_York", 2006, 10, 29, 24 * 3600 - 1, 1162184399},
      {"Australia/Lord_Howe", 2006, 10, 29, 12 * 3600, 1162083600},
      {"Australia/Lord_Howe", 2006, 4, 2, 12 * 3600, 1143941400},
      {"Asia/Tehran", 2008, 3, 21, 12 * 3600, 1206084600},
      {"Africa/Casablanca", 2008, 6, 1, 12 * 3600, 1212318000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    zone(c.zone);
    int32_t day = date_to_daynum(c.y, c.m, c.d);
    symbol* secs = h.lng(-7);
    EXPECT_EQ(lcall("local.to.utc", {h.lng(day), h.lng(c.secs), secs}), 0);
    EXPECT_EQ(secs->value.l, int32_t(c.utc));
    symbol *ud = h.lng(0), *ut = h.lng(0);
    EXPECT_EQ(lcall("local.to.utc", {ud, ut, h.lng(day), h.lng(c.secs)}), 0);
    // Joins the day and seconds pair into seconds since 1970, to compare it with the
    // three-argument result.
    EXPECT_EQ(int64_t(ud->value.l - AL_DAYNUM_1970) * 86400 + ut->value.l, c.utc);
    symbol *ld = h.lng(0), *lt = h.lng(0);
    EXPECT_EQ(lcall("utc.to.local", {h.lng(secs->value.l), ld, lt}), 0);
    EXPECT_EQ(ld->value.l, day);
    EXPECT_EQ(lt->value.l, c.secs);
  }
  EXPECT_TRUE(h.fatal_texts.empty());
}

TEST_F(TimeTest, ZoneOfTheProcess) {
  // The trailing blanks are removed before the name is stored.
  EXPECT_EQ(lcall("set.time.zone", {h.str("America/New_York   ", 30)}), 0);
  EXPECT_STREQ(h.proc->time_zone, "America/New_York");
  EXPECT_STREQ(tz_zone_name(), "America/New_York");
  symbol* out = h.str("", 60);
  EXPECT_EQ(lcall("get.time.zone", {out}), 0);
  EXPECT_EQ(std::string(out->value.s), "America/New_York");
  // At most 49 characters.
  std::string longname(60, 'z');
  // The name is not checked against the known zones here: this one also returns 0, cut to 49
  // characters.
  EXPECT_EQ(lcall("set.time.zone", {h.str(longname)}), 0);
  EXPECT_EQ(std::string(h.proc->time_zone), std::string(49, 'z'));
  EXPECT_EQ(lcall("get.time.zone", {out}), 0);
  EXPECT_EQ(std::string(out->value.s), std::string(49, 'z'));
  // The scheduler's switch sets the zone of the process it switches to.
  ASSERT_EQ(bi_prof_hooks.set_time_zone, set_time_zone_name);
}

TEST_F(TimeTest, StripModes) {
  symbol* s = h.str("abc  ", 10);
  // Modes 1 and 2 both set the flag and 0 clears it.
  EXPECT_EQ(lcall("set.symbol.strip.mode", {s, h.lng(1)}), 0);
  EXPECT_TRUE(s->flags & SYMF_STRIP);
  EXPECT_EQ(lcall("set.symbol.strip.mode", {s, h.lng(0)}), 0);
  EXPECT_FALSE(s->flags & SYMF_STRIP);
  symbol* t = h.str("x", 4, SYMF_TSS_STRING);
  EXPECT_EQ(lcall("set.symbol.strip.mode", {t, h.lng(2)}), 0);
  EXPECT_TRUE(t->flags & SYMF_STRIP);
  symbol* l = h.lng(5);
  // Only the string symbols here accept a mode. A long or a double gives -1, and the long's flags
  // stay without the strip bit.
  EXPECT_EQ(lcall("set.symbol.strip.mode", {l, h.lng(1)}), -1);
  EXPECT_FALSE(l->flags & SYMF_STRIP);
  EXPECT_EQ(lcall("set.symbol.strip.mode", {h.dbl(1), h.lng(1)}), -1);
  // No table bindings yet: none can be had.
  EXPECT_EQ(lcall("set.strip.mode", {h.lng(3), h.lng(1)}), -1);
}

TEST_F(TimeTest, TooFewArgumentsAreAProgramError) {
  // The fixture's plain call is used because the point is the recorded error text and not the
  // returned value.
  call("num.to.date", {h.lng(1), h.lng(0)});
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "num.to.date(): 4 arguments expected, 2 given");
}

}  // namespace
