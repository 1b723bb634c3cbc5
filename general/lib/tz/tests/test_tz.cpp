// The zone library: how the rules are chosen from the zone name, the
// limits of zone files, rule strings, conversions both ways with the
// search's messages, leap seconds and asctime.
#include <sys/stat.h>

#include "general/lib/tz/tests/tz_fixture.h"
#include "general/lib/tz/tz_int.h"

namespace tztest {
namespace {

const int64_t JULY = 1720094400;  // 2024-07-04 12:00:00 UTC
const int64_t JAN = 1705320000;   // 2024-01-15 12:00:00 UTC

const char* k_plus3 = "Zone Test/Plus3 3:00 - XYZ\n";
// Daylight time from the last Sunday of March to the last of October.
const char* k_dst =
    "Rule D 1970 max - Mar lastSun 1:00u 1:00 S\n"
    "Rule D 1970 max - Oct lastSun 1:00u 0 -\n"
    "Zone Test/Dst 1:00 D TS%sT\n";

using Zone = TzTree;

TEST_F(Zone, EmptyNameAndSettingReadLocaltimeOnce) {
  zic(k_plus3);
  ASSERT_EQ(std::system(("cp " + zoneinfo() + "/Test/Plus3 " + zoneinfo() + "/localtime").c_str()), 0);
  uint32_t before = tz_files_read();
  EXPECT_EQ(local("", JAN), "2024-01-15 15:00:00 XYZ 0 10800");
  EXPECT_EQ(local("", JULY), "2024-07-04 15:00:00 XYZ 0 10800");
  EXPECT_EQ(tz_files_read() - before, 1u);
  EXPECT_STREQ(tz_abbr[0], "XYZ");
  EXPECT_EQ(tz_std_west, -10800);
  EXPECT_EQ(tz_daylight, 0);
}

TEST_F(Zone, NoLocaltimeFileIsUtc) {
  EXPECT_EQ(local("", JAN), "2024-01-15 12:00:00 GMT 0 0");
  // With a GMT file it is that file's UTC.
  tz_reset();
  zic("Zone GMT 0 - UTCX\n");
  EXPECT_EQ(local("", JAN), "2024-01-15 12:00:00 UTCX 0 0");
}

TEST_F(Zone, SettingWhenNameIsEmpty) {
  zic(k_plus3);
  std::snprintf(al_settings.timezone, sizeof al_settings.timezone, "Test/Plus3");
  EXPECT_EQ(local("", JAN), "2024-01-15 15:00:00 XYZ 0 10800");
  EXPECT_STREQ(tz_zone_name(), "Test/Plus3");
  al_settings.timezone[0] = '\0';
}

TEST_F(Zone, NameIsCutTo50) {
  std::string longname(51, 'A');
  set_time_zone_name(longname.c_str());
  EXPECT_EQ(std::string(tz_zone_name()), std::string(50, 'A'));
  set_time_zone_name(nullptr);
  EXPECT_STREQ(tz_zone_name(), "");
  // A file named by all 50 characters is the one read.
  zic("Zone " + std::string(50, 'A') + " 3:00 - XYZ\n");
  EXPECT_EQ(local(longname.c_str(), JAN), "2024-01-15 15:00:00 XYZ 0 10800");
}

TEST_F(Zone, ReloadsOnlyForAnotherName) {
  zic(k_plus3);
  zic(k_dst);
  uint32_t n0 = tz_files_read();
  EXPECT_EQ(local("Test/Plus3", JAN), "2024-01-15 15:00:00 XYZ 0 10800");
  EXPECT_EQ(local("Test/Plus3", JULY), "2024-07-04 15:00:00 XYZ 0 10800");
  EXPECT_EQ(tz_files_read() - n0, 1u);
  EXPECT_EQ(local("Test/Dst", JULY), "2024-07-04 14:00:00 TSST 1 7200");
  EXPECT_EQ(tz_files_read() - n0, 2u);
  EXPECT_STREQ(tz_abbr[0], "TST");
  EXPECT_STREQ(tz_abbr[1], "TSST");
  EXPECT_EQ(tz_std_west, -3600);
  EXPECT_EQ(tz_daylight, 1);
  // Switching between zones read before reads nothing and restores their names.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(local("Test/Plus3", JAN), "2024-01-15 15:00:00 XYZ 0 10800");
    EXPECT_EQ(tz_daylight, 0);
    EXPECT_EQ(local("Test/Dst", JAN), "2024-01-15 13:00:00 TST 0 3600");
    EXPECT_EQ(tz_daylight, 1);
  }
  EXPECT_EQ(tz_files_read() - n0, 2u);
}

TEST_F(Zone, RuleStringsAndFallbacks) {
  struct Case {
    const char* name;
    int64_t t;
    const char* shown;
  } cases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", JULY, "2024-07-04 08:00:00 EDT 1 -14400"},
      {"EST5EDT,M3.2.0,M11.1.0", JAN, "2024-01-15 07:00:00 EST 0 -18000"},
      // 2:00 local on the second Sunday of March 2024 is 07:00 UTC.
      {"EST5EDT,M3.2.0,M11.1.0", 1710054000 - 1, "2024-03-10 01:59:59 EST 0 -18000"},
      {"EST5EDT,M3.2.0,M11.1.0", 1710054000, "2024-03-10 03:00:00 EDT 1 -14400"},
      // Southern hemisphere: daylight time over the turn of the year.
      {"AAA-10BBB,M10.1.0,M4.1.0/3", JAN, "2024-01-15 23:00:00 BBB 1 39600"},
      {"AAA-10BBB,M10.1.0,M4.1.0/3", JULY, "2024-07-04 22:00:00 AAA 0 36000"},
      {"JST-9", JAN, "2024-01-15 21:00:00 JST 0 32400"},
      {"XYZ+3:30", JAN, "2024-01-15 08:30:00 XYZ 0 -12600"},
      {"ABC-1DEF,J60,300/1:30", JULY, "2024-07-04 14:00:00 DEF 1 7200"},
      {"Nowhere/City", JAN, "2024-01-15 12:00:00 GMT 0 0"},
      {"AB5", JAN, "2024-01-15 12:00:00 GMT 0 0"},                 // names take 3 characters
      {"EST5EDT,M3.2.0", JAN, "2024-01-15 12:00:00 GMT 0 0"},      // one rule only
      {"EST5EDT,M13.2.0,M11.1.0", JAN, "2024-01-15 12:00:00 GMT 0 0"},
      {"EST168", JAN, "2024-01-15 12:00:00 GMT 0 0"},              // hours 0 to 167
      {":EST5", JAN, "2024-01-15 12:00:00 GMT 0 0"},               // ':' never a rule
      // Without posixrules a daylight zone without rules has nothing to go by.
      {"EST5EDT", JAN, "2024-01-15 12:00:00 GMT 0 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(local(c.name, c.t), c.shown) << c.name;
}

TEST_F(Zone, DaylightNameTakesPosixrulesTransitions) {
  system_zone("America/New_York", "posixrules");
  // Central time with the New York rules, moved by the difference of the
  // standard offsets (their transitions are wall-clock times).
  EXPECT_EQ(local("CST6CDT", JULY), "2024-07-04 07:00:00 CDT 1 -18000");
  EXPECT_EQ(local("CST6CDT", JAN), "2024-01-15 06:00:00 CST 0 -21600");
  // 2:00 CST on 10 March 2024 is 08:00 UTC.
  EXPECT_EQ(local("CST6CDT", 1710057600 - 1), "2024-03-10 01:59:59 CST 0 -21600");
  EXPECT_EQ(local("CST6CDT", 1710057600), "2024-03-10 03:00:00 CDT 1 -18000");
}

TEST_F(Zone, PathsOfNames) {
  zic(k_plus3);
  struct stat st;
  ASSERT_EQ(stat((zoneinfo() + "/Test/Plus3").c_str(), &st), 0);
  // A leading ':' is skipped; a full path is read as it stands.
  EXPECT_EQ(local(":Test/Plus3", JAN), "2024-01-15 15:00:00 XYZ 0 10800");
  std::string full = zoneinfo() + "/Test/Plus3";
  ASSERT_LE(full.size(), 50u);
  EXPECT_EQ(local(full.c_str(), JAN), "2024-01-15 15:00:00 XYZ 0 10800");
  // A relative name does not climb out of the zone directory.
  ASSERT_EQ(std::system(("cp " + full + " " + root + "/lib/outside").c_str()), 0);
  EXPECT_EQ(local("../outside", JAN), "2024-01-15 12:00:00 GMT 0 0");
  EXPECT_EQ(local("Test/../../outside", JAN), "2024-01-15 12:00:00 GMT 0 0");
  // A pipe is not read (it would block the run time).
  std::string fifo = zoneinfo() + "/Fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(local("Fifo", JAN), "2024-01-15 12:00:00 GMT 0 0");
  // The root, the name and "/lib/zoneinfo/" within 1024 characters.
  std::string deep = std::string(1024 - 14 - root.size(), 'x');
  EXPECT_EQ(tz_load_file(deep.c_str(), nullptr), -1);
}

TEST_F(Zone, NewerVersionIsReadByItsFirstBlock) {
  tzif z = fixed_zone("NEW", 3600);
  z.version = '4';
  // Whatever follows the first block (the 64-bit data) is not looked at.
  write("Test/V4", z.bytes() + "TZif4 and 64-bit data that would not decode");
  EXPECT_EQ(local("Test/V4", JAN), "2024-01-15 13:00:00 NEW 0 3600");
  // Nor are the magic and the version.
  std::string b = fixed_zone("OLD", 3600).bytes();
  b.replace(0, 5, "XXXX\x7f");
  write("Test/Nomagic", b);
  EXPECT_EQ(local("Test/Nomagic", JAN), "2024-01-15 13:00:00 OLD 0 3600");
}

// Transitions from `first` to 2037: four a year, two in the first year.
std::string many_transitions(const char* name, int first, bool extra) {
  std::string s = "Rule M " + std::to_string(first) + " 2037 - Mar 1 2:00 1:00 S\n" + "Rule M " +
                  std::to_string(first) + " 2037 - May 1 2:00 0 -\n" + "Rule M " + std::to_string(first + 1) +
                  " 2037 - Jul 1 2:00 1:00 S\n" + "Rule M " + std::to_string(first + 1) + " 2037 - Sep 1 2:00 0 -\n";
  // One more: the zone's earlier offset up to the first year.
  std::string zone = std::string("Zone ") + name + (extra ? " 1:00 - EAR " + std::to_string(first - 1) + "\n\t\t" : " ");
  return s + zone + "2:00 M LIM%s\n";
}

// Each limit holds at its value; one past it the file is refused, and the
// name is then read as a rule string, else UTC.
TEST_F(Zone, LimitsOfZoneFiles) {
  // 93 years of two transitions and 92 of two more: 370.
  zic(many_transitions("Lim/Times370", 1945, false));
  zic(many_transitions("Lim/Times371", 1945, true));
  std::string leaps;
  for (int y = 1972; y < 1972 + 50; y++) leaps += "Leap " + std::to_string(y) + " Dec 31 23:59:60 + S\n";
  zic("Zone Lim/Leaps50 2:00 - LIM\n", leaps);
  tz_rules r;
  ASSERT_EQ(tz_load_file("Lim/Times370", &r), 0);
  EXPECT_EQ(r.timecnt, 370);
  ASSERT_EQ(tz_load_file("Lim/Leaps50", &r), 0);
  EXPECT_EQ(r.leapcnt, 50);
  EXPECT_EQ(local("Lim/Times370", JAN), "2024-01-15 14:00:00 LIM 0 7200");
  EXPECT_EQ(local("Lim/Leaps50", JAN + 50), "2024-01-15 14:00:00 LIM 0 7200");

  // Zone files that zic will not write: built here.
  tzif types256 = fixed_zone();
  for (int i = 1; i < 256; i++) types256.ttis.push_back({7200 + i, 0, 0});
  tzif chars50 = fixed_zone();
  chars50.chars = "LIM" + std::string(46, 'x') + '\0';  // 50 with the NUL
  tzif indicators = fixed_zone();
  indicators.isstd = {1};
  indicators.isgmt = {0};
  write("Lim/Types256", types256.bytes());
  write("Lim/Chars50", chars50.bytes());
  write("Lim/Indicators", indicators.bytes());
  EXPECT_EQ(local("Lim/Types256", JAN), "2024-01-15 14:00:00 LIM 0 7200");
  EXPECT_EQ(local("Lim/Chars50", JAN), "2024-01-15 14:00:00 LIM" + std::string(46, 'x') + " 0 7200");
  EXPECT_EQ(local("Lim/Indicators", JAN), "2024-01-15 14:00:00 LIM 0 7200");

  std::vector<std::pair<const char*, std::string>> refused;
  std::string times371;
  {
    std::ifstream in(zoneinfo() + "/Lim/Times371", std::ios::binary);
    times371.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(tz_decode(reinterpret_cast<const uint8_t*>(times371.data()), times371.size(), &r), -1);
  refused.push_back({"371 transitions", times371});
  tzif z = fixed_zone();
  for (int i = 0; i < 51; i++) z.leaps.push_back({100000 * (i + 1), i + 1});
  refused.push_back({"51 leap seconds", z.bytes()});
  z = types256;
  z.ttis.push_back({7200, 0, 0});
  refused.push_back({"257 types", z.bytes()});
  z = fixed_zone();
  z.ttis.clear();
  refused.push_back({"no type", z.bytes()});
  z = chars50;
  z.chars.insert(0, "y");
  refused.push_back({"51 characters", z.bytes()});
  z = fixed_zone();
  z.ttis.push_back({3600, 1, 0});
  z.isstd = {0};
  refused.push_back({"standard indicators for one of two types", z.bytes()});
  z = fixed_zone();
  z.gmtcnt = 2;
  z.isgmt = {0, 0};
  refused.push_back({"UT indicators for two of one type", z.bytes()});
  z = fixed_zone();
  z.isstd = {2};
  refused.push_back({"a standard indicator of 2", z.bytes()});
  z = fixed_zone();
  z.ats = {1000};
  z.types = {1};
  refused.push_back({"a transition to type 1 of 1", z.bytes()});
  z = fixed_zone();
  z.ttis[0].isdst = 2;
  refused.push_back({"a daylight flag of 2", z.bytes()});
  z = fixed_zone();
  z.ttis[0].abbrind = 5;
  refused.push_back({"an abbreviation past the characters", z.bytes()});
  std::string full = fixed_zone().bytes();
  refused.push_back({"data short by a byte", full.substr(0, full.size() - 1)});
  refused.push_back({"a short header", full.substr(0, 43)});

  for (auto& [what, bytes] : refused) {
    tz_reset();
    write("QQQ-5", bytes);
    write("Bad/Zone", bytes);
    EXPECT_EQ(local("QQQ-5", JAN), "2024-01-15 17:00:00 QQQ 0 18000") << what;
    EXPECT_EQ(local("Bad/Zone", JAN), "2024-01-15 12:00:00 GMT 0 0") << what;
  }
}

// An hour east of UTC, so that the local July begins before the leap
// second of 30 June: mktime's search then has a leap second between its
// guess and the time wanted.
TEST_F(Zone, LeapSecondsShowAsSecond60) {
  const std::string leaps = "Leap 1972 Jun 30 23:59:60 + S\nLeap 1972 Dec 31 23:59:60 + S\n";
  zic("Zone Test/Right 1:00 - RGT\n", leaps);
  set_time_zone_name("Test/Right");
  // 78796800 is 1 July 1972 UTC without leap seconds.
  struct Case {
    int64_t t;
    const char* shown;
  } cases[] = {
      {78793200, "1972-07-01 00:00:00 RGT 0 3600"},
      {78796799, "1972-07-01 00:59:59 RGT 0 3600"},
      {78796800, "1972-07-01 00:59:60 RGT 0 3600"},
      {78796801, "1972-07-01 01:00:00 RGT 0 3600"},
      {94694401, "1973-01-01 00:59:60 RGT 0 3600"},  // one second later each leap
      {94694402, "1973-01-01 01:00:00 RGT 0 3600"},
      {JAN + 2, "2024-01-15 13:00:00 RGT 0 3600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local("Test/Right", c.t), c.shown) << c.t;
    int64_t t = c.t;
    struct tm tm = *tz_localtime(&t);
    EXPECT_EQ(tz_mktime(&tm), c.t) << c.shown;
  }
  EXPECT_TRUE(logged.empty()) << logged[0];
}

TEST_F(Zone, TimesBeyondTheYearsOfACInt) {
  int64_t big = INT64_MAX, small = INT64_MIN, far = int64_t(1) << 55;
  EXPECT_EQ(tz_gmtime(&big), nullptr);
  EXPECT_EQ(tz_localtime(&small), nullptr);
  EXPECT_EQ(tz_ctime(&big), nullptr);
  ASSERT_NE(tz_gmtime(&far), nullptr);
  EXPECT_EQ(tz_gmtime(&far)->tm_year, 1141709097 - 1900);
  struct tm tm = *tz_gmtime(&far);
  EXPECT_EQ(tz_timegm(&tm), far);
}

using Convert = TzTree;

TEST_F(Convert, GmtimeAndTimegm) {
  struct Case {
    int64_t t;
    int y, mon, d, h, mi, s, wday, yday;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 4, 0},
      {-1, 1969, 12, 31, 23, 59, 59, 3, 364},
      {951782400, 2000, 2, 29, 0, 0, 0, 2, 59},
      {2147483647, 2038, 1, 19, 3, 14, 7, 2, 18},
      {-62135596800, 1, 1, 1, 0, 0, 0, 1, 0},
      {253402300799, 9999, 12, 31, 23, 59, 59, 5, 364},
  };
  for (const Case& c : cases) {
    struct tm* tm = tz_gmtime(&c.t);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->tm_year + 1900, c.y) << c.t;
    EXPECT_EQ(tm->tm_mon + 1, c.mon) << c.t;
    EXPECT_EQ(tm->tm_mday, c.d) << c.t;
    EXPECT_EQ(tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec, c.h * 3600 + c.mi * 60 + c.s) << c.t;
    EXPECT_EQ(tm->tm_wday, c.wday) << c.t;
    EXPECT_EQ(tm->tm_yday, c.yday) << c.t;
    struct tm back = make_tm(c.y, c.mon, c.d, c.h, c.mi, c.s, 1);
    EXPECT_EQ(tz_timegm(&back), c.t);
    EXPECT_EQ(back.tm_isdst, 0);
    EXPECT_EQ(back.tm_wday, c.wday);
  }
  // Fields out of range are normalised in place.
  struct tm t = make_tm(2024, 1, 31, 25, -30, 3600, 0);
  EXPECT_EQ(tz_timegm(&t), 1706751000);  // 2024-02-01 00:30:00, and an hour of seconds
  EXPECT_EQ(t.tm_mon, 1);
  EXPECT_EQ(t.tm_mday, 1);
  EXPECT_EQ(t.tm_hour, 1);
  EXPECT_EQ(t.tm_min, 30);
  EXPECT_TRUE(logged.empty());
}

TEST_F(Convert, MonthPastTheEndOfJanuary) {
  system_zone("Europe/Amsterdam");
  set_time_zone_name("Europe/Amsterdam");
  struct Case {
    int year, day;
  } cases[] = {{2023, 3}, {2024, 2}};
  for (const Case& c : cases) {
    struct tm t = make_tm(c.year, 1, 31, 12, 0, 0, -1);
    t.tm_mon += 1;
    int64_t v = tz_mktime(&t);
    EXPECT_NE(v, -1);
    EXPECT_EQ(t.tm_mon, 2) << c.year;
    EXPECT_EQ(t.tm_mday, c.day) << c.year;
    EXPECT_EQ(t.tm_hour, 12);
    EXPECT_EQ(t.tm_isdst, 0);
  }
}

TEST_F(Convert, MktimeAroundDaylightChanges) {
  system_zone("America/New_York");
  set_time_zone_name("America/New_York");
  struct Case {
    int64_t clock;  // where the search starts
    struct tm want;
    int64_t t;      // -1: no such time
    int isdst;
  } cases[] = {
      // Plain times from a summer and a winter clock.
      {JULY, make_tm(2024, 1, 15, 7, 0, 0, -1), JAN, 0},
      {JAN, make_tm(2024, 7, 4, 8, 0, 0, -1), JULY, 1},
      {JAN, make_tm(1999, 7, 4, 8, 0, 0, 1), 931089600, 1},
      {JULY, make_tm(2031, 12, 24, 19, 0, 0, 0), 1955923200, 0},
      // 2:30 on 10 March 2024 does not exist.
      {JULY, make_tm(2024, 3, 10, 2, 30, 0, -1), -1, 0},
      {JAN, make_tm(2024, 3, 10, 2, 30, 0, -1), -1, 0},
      // 1:30 on 3 November 2024 happens twice: the side of the month's
      // guess wins (from 2 November or from 17 November).
      {1730548800, make_tm(2024, 11, 3, 1, 30, 0, -1), 1730611800, 1},
      {1734264000, make_tm(2024, 11, 3, 1, 30, 0, -1), 1730615400, 0},
      {JULY, make_tm(2024, 11, 3, 1, 30, 0, 0), 1730615400, 0},
      {1734264000, make_tm(2024, 11, 3, 1, 30, 0, 1), 1730611800, 1},
      // Seconds are put aside and added back.
      {JULY, make_tm(2024, 1, 15, 7, 0, 86400, -1), JAN + 86400, 0},
      {JULY, make_tm(1960, 1, 15, 7, 0, 30, -1), -314366370, 0},
  };
  for (const Case& c : cases) {
    g_clock = c.clock;
    struct tm t = c.want;
    EXPECT_EQ(tz_mktime(&t), c.t) << tz_asctime(&c.want);
    if (c.t != -1) {
      EXPECT_EQ(t.tm_isdst, c.isdst) << tz_asctime(&c.want);
    }
  }
  EXPECT_TRUE(logged.empty()) << logged[0];
}

// A wanted flag that the time does not have: the search's message, then
// the retry with the flag inverted finds the same moment in the other time.
TEST_F(Convert, WrongFlagIsReportedAndRetried) {
  system_zone("America/New_York");
  set_time_zone_name("America/New_York");
  g_clock = 1711368000;  // 2024-03-25, daylight time
  struct tm t = make_tm(2024, 3, 5, 12, 0, 0, 1);
  t.tm_wday = 2;
  EXPECT_EQ(tz_mktime(&t), 1709654400);  // 11:00 EST
  EXPECT_EQ(t.tm_hour, 11);
  EXPECT_EQ(t.tm_isdst, 0);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "successive algorithm failed, offset=0, t=1709654400, yourtm=Tue Mar  5 12:00:00 2024");
}

TEST_F(Convert, SearchThatCannotStart) {
  g_clock = INT64_MAX;
  struct tm t = make_tm(2024, 3, 5, 12, 0, 0, 0);
  t.tm_wday = 2;
  EXPECT_EQ(tz_mktime(&t), -1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "Bad or out-of-range,tmp=Tue Mar  5 12:00:00 2024");
  // A year that does not fit after normalising fails without a message.
  logged.clear();
  g_clock = JAN;
  t = make_tm(2024, 13, 1, 0, 0, 0, 0);
  t.tm_year = INT32_MAX;
  EXPECT_EQ(tz_mktime(&t), -1);
  EXPECT_TRUE(logged.empty());
}

TEST_F(Convert, Asctime) {
  struct tm t = make_tm(1970, 3, 29, 1, 59, 59, 0);
  t.tm_wday = 0;
  EXPECT_STREQ(tz_asctime(&t), "Sun Mar 29 01:59:59 1970\n");
  t.tm_mon = 12;
  EXPECT_STREQ(tz_asctime(&t), "Sun ??? 29 01:59:59 1970\n");
  t.tm_mon = -1;
  t.tm_wday = 7;
  t.tm_mday = 5;
  EXPECT_STREQ(tz_asctime(&t), "??? ???  5 01:59:59 1970\n");
  t.tm_year = INT32_MAX;
  EXPECT_STREQ(tz_asctime(&t), "??? ???  5 01:59:59 2147485547\n");
  int64_t v = 0;
  EXPECT_STREQ(tz_ctime(&v), "Thu Jan  1 00:00:00 1970\n");
}

}  // namespace
}  // namespace tztest
