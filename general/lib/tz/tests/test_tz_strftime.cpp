// strftime: every conversion of the POSIX locale on fixed times, the
// buffer limits, and the report of formats with two-digit years.
#include <fcntl.h>

#include "general/lib/tz/tests/tz_fixture.h"

namespace tztest {
namespace {

// Checks tz_strftime's text, return value and standard error against fixed expectations. SetUp
// compiles a small zone with zic and selects it, after the base class has made the directory and
// reset the zone state. Each test then builds a broken-down time by hand and formats it through f,
// which marks a zero return with text in the buffer as "<0>". Reports go through stderr_of, which
// diverts descriptor 2 for the whole process while its callback runs.
class Strftime : public TzTree {
 protected:
  void SetUp() override {
    TzTree::SetUp();
    zic("Rule D 1970 max - Mar lastSun 1:00u 1:00 S\nRule D 1970 max - Oct lastSun 1:00u 0 -\n"
        "Zone Test/Dst 1:00 D TS%sT\n");
    set_time_zone_name("Test/Dst");
    unsetenv("CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS");
  }
  static std::string f(const char* format, const struct tm& t, size_t size = 256) {
    std::vector<char> out(size + 1, '#');
    size_t n = tz_strftime(out.data(), size, format, &t);
    // Zero is also the right answer for an empty result, so the first byte decides: a NUL there
    // means empty output, anything else means the buffer filled up.
    return n == 0 && out[0] != '\0' ? "<0>" : std::string(out.data(), n);
  }
  // Standard error of fn.
  template <class F>
  std::string stderr_of(F fn) {
    std::string path = root + "/stderr";
    int keep = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    fn();
    // Descriptor 2 must be restored before returning, or later messages of the test run would land
    // in the file.
    dup2(keep, 2);
    close(keep);
    return read(path);
  }
};

TEST_F(Strftime, Conversions) {
  // Tuesday 9 July 2024 15:04:05, daylight time; day 191 of the year.
  struct tm t = make_tm(2024, 7, 9, 15, 4, 5, 1);
  // make_tm leaves weekday and day of the year at 0, so they are set by hand. With 190 and 2, %U
  // is (190 + 7 - 2) / 7 = 27 and %W is (190 + 7 - 1) / 7 = 28.
  t.tm_wday = 2;
  t.tm_yday = 190;
  struct Case {
    const char* format;
    const char* out;
  } cases[] = {
      {"%A %a %B %b %h", "Tuesday Tue July Jul Jul"},
      {"%C %y %Y", "20 24 2024"},
      {"%c", "07/09/24 15:04:05"},
      {"%D", "07/09/24"},
      {"%d|%e|%j", "09| 9|191"},
      {"%H %I %k %l %M %S %m", "15 03 15  3 04 05 07"},
      {"%p %r", "PM 03:04:05 PM"},
      {"%R %T %X", "15:04 15:04:05 15:04:05"},
      {"%x", "07/09/24"},
      {"%U %W %u %w", "27 28 2 2"},
      {"%G %g %V", "2024 24 28"},
      {"%v", " 9-Jul-2024"},
      {"%Z", "TSST"},
      {"%+", "Tue Jul  9 15:04:05 TSST 2024"},
      {"%s", "1720530245"},
      {"%n%t", "\n\t"},
      {"%Ey %OH %EOd", "24 15 09"},
      {"%Q %% %z %F", "Q % z F"},
      {"100%", "100%"},
      {"plain", "plain"},
      {"", ""},
  };
  // %s depends on the zone: 15:04:05 at two hours east is 13:04:05 UTC, hence 1720530245.
  for (const Case& c : cases) EXPECT_EQ(f(c.format, t), c.out) << c.format;
  EXPECT_EQ(f(nullptr, t), "07/09/24 15:04:05");
}

TEST_F(Strftime, EdgesOfFields) {
  struct tm t = make_tm(2024, 1, 1, 0, 0, 0, 0);
  t.tm_wday = 1;
  t.tm_yday = 0;
  EXPECT_EQ(f("%I %l %p %Z", t), "12 12 AM TST");
  t.tm_hour = 12;
  EXPECT_EQ(f("%I %p", t), "12 PM");
  t.tm_isdst = -1;
  EXPECT_EQ(f("%Z", t), "?");
  // Both values are one past the last valid index of their name tables.
  t.tm_wday = 7;
  t.tm_mon = 12;
  EXPECT_EQ(f("%a %A %b %B", t), "? ? ? ?");
  // ISO weeks at the turn of the year.
  struct Case {
    int y, mon, d, wday, yday;
    const char* out;
  } weeks[] = {
      {2005, 1, 1, 6, 0, "2004 04 53"},    // a Saturday: the week of 2004
      {2004, 12, 31, 5, 365, "2004 04 53"},
      {2008, 12, 29, 1, 363, "2009 09 01"},  // a Monday in the first week of 2009
      {2010, 1, 3, 0, 2, "2009 09 53"},
      {2010, 1, 4, 1, 3, "2010 10 01"},
  };
  // An ISO week belongs to the year that holds its Thursday: Monday 29 December 2008 leads to
  // Thursday 1 January 2009, so week 01 of 2009.
  for (const Case& c : weeks) {
    struct tm w = make_tm(c.y, c.mon, c.d, 0, 0, 0, 0);
    w.tm_wday = c.wday;
    w.tm_yday = c.yday;
    EXPECT_EQ(f("%G %g %V", w), c.out) << c.y << "-" << c.mon << "-" << c.d;
  }
  // 1 January 2005 counts to week 0 from Sunday and Monday.
  struct tm s = make_tm(2005, 1, 1, 0, 0, 0, 0);
  s.tm_wday = 6;
  EXPECT_EQ(f("%U %W", s), "00 00");
}

TEST_F(Strftime, BufferLimits) {
  struct tm t = make_tm(2024, 7, 9, 15, 4, 5, 1);
  EXPECT_EQ(f("abcd", t, 4), "<0>");  // no room for the NUL
  EXPECT_EQ(f("abc", t, 4), "abc");
  EXPECT_EQ(f("%Y", t, 4), "<0>");
  EXPECT_EQ(f("%Y", t, 5), "2024");
  EXPECT_EQ(f("%B", t, 3), "<0>");
  std::vector<char> out(8, '#');
  EXPECT_EQ(tz_strftime(out.data(), 3, "%B", &t), 0u);
  // "July" is cut after three bytes with no NUL, so the fourth byte must still be the filler.
  EXPECT_EQ(std::string(out.data(), 4), "Jul#");  // nothing past the size
}

TEST_F(Strftime, TwoDigitYearsReport) {
  struct tm t = make_tm(2024, 7, 9, 15, 4, 5, 1);
  struct Case {
    const char* format;  // null: none given
    const char* report;  // empty: none
  } cases[] = {
      {"%y", "\nstrftime format \"%y\" yields only two digits of years in all locales\n"},
      {"%g", "\nstrftime format \"%g\" yields only two digits of years in all locales\n"},
      {"%D", "\nstrftime format \"%D\" yields only two digits of years in all locales\n"},
      {"%c", "\nstrftime format \"%c\" yields only two digits of years in all locales\n"},
      {"%x", "\nstrftime format \"%x\" yields only two digits of years in the current locale\n"},
      {"%x %y", "\nstrftime format \"%x %y\" yields only two digits of years in all locales\n"},
      {nullptr, "\nNULL strftime format yields only two digits of years in all locales\n"},
      {"%Y", ""},
      {"%G %V", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stderr_of([&] { f(c.format, t); }), "") << (c.format ? c.format : "null");
  setenv("CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS", "", 1);
  // In "%x %y" the all-locales wording of %y wins over the weaker one of %x.
  for (const Case& c : cases)
    EXPECT_EQ(stderr_of([&] { f(c.format, t); }), c.report) << (c.format ? c.format : "null");
  unsetenv("CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS");
}

}  // namespace
}  // namespace tztest
