// strftime with the fixed texts of the POSIX locale under our zone rules,
// noting whether a format yields only two digits of the year.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "general/lib/tz/tz.h"
#include "general/lib/tz/tz_int.h"

namespace {

// How widely a format shows only two digits of the year.
enum warn_level { IN_NONE = 0, IN_SOME = 1, IN_THIS = 2, IN_ALL = 3 };

const char* const wday_names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const wday_abbr[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const mon_names[] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char* const mon_abbr[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

inline bool isleap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Copies up to ptlim and returns the new end. The final zero is copied when there is room but not
// counted, so the next piece overwrites it; a return equal to ptlim means the buffer is full.
char* add(const char* str, char* pt, const char* ptlim) {
  while (pt < ptlim && (*pt = *str++) != '\0') ++pt;
  return pt;
}

// fmt must take exactly one int64_t, hence the PRId64 in the callers. The longest 64-bit value has
// 20 characters, so buf is large enough.
char* conv(int64_t n, const char* fmt, char* pt, const char* ptlim) {
  char buf[32];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buf, sizeof buf, fmt, n);
#pragma GCC diagnostic pop
  return add(buf, pt, ptlim);
}

// Declared ahead because layout and fmt call each other. It returns the new end, without a final
// zero of its own, and raises *warnp when a two-digit year is written.
char* fmt(const char* format, const struct tm* t, char* pt, const char* ptlim, int* warnp);

// A layout whose inner level counts at least `floor`, at most `cap`.
char* layout(const char* f, const struct tm* t, char* pt, const char* ptlim, int* warnp, int floor, int cap) {
  // A level of its own, so that the cap touches this layout only. "%x" contains %y, which reports
  // 3 and is cut to 2, while an earlier plain %y keeps its 3 in *warnp.
  int inner = floor;
  pt = fmt(f, t, pt, ptlim, &inner);
  if (inner > cap) inner = cap;
  if (inner > *warnp) *warnp = inner;
  return pt;
}

// ISO 8601 week-based year and week of a broken-down time.
void iso_week(const struct tm* t, int64_t* year_out, int* week_out) {
  // Widened before the addition, so a tm_year near the limit of int cannot overflow.
  int64_t year = int64_t(t->tm_year) + 1900;
  int yday = t->tm_yday;
  int wday = t->tm_wday;
  for (;;) {
    int len = isleap(year) ? 366 : 365;
    // The yday (-3 .. 3) on which the ISO year begins, and the next one.
    int bot = ((yday + 11 - wday) % 7) - 3;
    int top = bot - (len % 7);
    if (top < -3) top += 7;
    top += len;
    // The last days of December can belong to week 1 of the next year. For Monday 30 December
    // 2024, yday is 364, bot is 0 and top is -2 + 366 = 364, which gives 2025, week 1.
    if (yday >= top) {
      ++year;
      *week_out = 1;
      break;
    }
    if (yday >= bot) {
      *week_out = 1 + (yday - bot) / 7;
      break;
    }
    --year;
    // Counts the day from the start of the year before and tries again. Friday 1 January 2021 has
    // yday 0 below bot 3; as day 366 of 2020, with bot -2, it falls in week 1 + 368 / 7 = 53.
    yday += isleap(year) ? 366 : 365;
  }
  *year_out = year;
}

char* fmt(const char* format, const struct tm* t, char* pt, const char* ptlim, int* warnp) {
  for (; *format; ++format) {
    if (*format == '%') {
    label:
      // A case that ends in continue has written its output; one that ends in break falls through
      // to the plain copy of *format below.
      switch (*++format) {
        case '\0':
          // Stepping back also keeps the loop's ++format from running past the end of the string.
          --format;  // the '%' itself is written
          break;
        case 'A':
          // Indexes outside the name tables give "?"; numeric fields are printed as they come.
          pt = add(t->tm_wday < 0 || t->tm_wday > 6 ? "?" : wday_names[t->tm_wday], pt, ptlim);
          continue;
        case 'a':
          pt = add(t->tm_wday < 0 || t->tm_wday > 6 ? "?" : wday_abbr[t->tm_wday], pt, ptlim);
          continue;
        case 'B':
          pt = add(t->tm_mon < 0 || t->tm_mon > 11 ? "?" : mon_names[t->tm_mon], pt, ptlim);
          continue;
        case 'b':
        case 'h':
          pt = add(t->tm_mon < 0 || t->tm_mon > 11 ? "?" : mon_abbr[t->tm_mon], pt, ptlim);
          continue;
        case 'C':
          pt = conv((int64_t(t->tm_year) + 1900) / 100, "%02" PRId64, pt, ptlim);
          continue;
        case 'c':
          pt = layout("%D %X", t, pt, ptlim, warnp, IN_SOME, IN_ALL);
          continue;
        case 'D':
          pt = fmt("%m/%d/%y", t, pt, ptlim, warnp);
          continue;
        case 'd':
          pt = conv(t->tm_mday, "%02" PRId64, pt, ptlim);
          continue;
        case 'E':
        case 'O':
          // Jumping back reads the next letter, so "%Ey" acts as "%y".
          goto label;  // modifiers of the POSIX locale change nothing
        case 'e':
          pt = conv(t->tm_mday, "%2" PRId64, pt, ptlim);
          continue;
        case 'H':
          pt = conv(t->tm_hour, "%02" PRId64, pt, ptlim);
          continue;
        case 'I':
          // Hours 0 and 12 both show as 12, and 13 shows as 1.
          pt = conv(t->tm_hour % 12 ? t->tm_hour % 12 : 12, "%02" PRId64, pt, ptlim);
          continue;
        case 'j':
          pt = conv(int64_t(t->tm_yday) + 1, "%03" PRId64, pt, ptlim);
          continue;
        case 'k':
          pt = conv(t->tm_hour, "%2" PRId64, pt, ptlim);
          continue;
        case 'l':
          pt = conv(t->tm_hour % 12 ? t->tm_hour % 12 : 12, "%2" PRId64, pt, ptlim);
          continue;
        case 'M':
          pt = conv(t->tm_min, "%02" PRId64, pt, ptlim);
          continue;
        case 'm':
          pt = conv(int64_t(t->tm_mon) + 1, "%02" PRId64, pt, ptlim);
          continue;
        case 'n':
          pt = add("\n", pt, ptlim);
          continue;
        case 'p':
          pt = add(t->tm_hour >= 12 ? "PM" : "AM", pt, ptlim);
          continue;
        case 'R':
          pt = fmt("%H:%M", t, pt, ptlim, warnp);
          continue;
        case 'r':
          pt = fmt("%I:%M:%S %p", t, pt, ptlim, warnp);
          continue;
        case 'S':
          pt = conv(t->tm_sec, "%02" PRId64, pt, ptlim);
          continue;
        case 's': {
          struct tm copy = *t;
          // tz_mktime takes a pointer it may write through, and the caller's t is const.
          pt = conv(tz_mktime(&copy), "%" PRId64, pt, ptlim);
          continue;
        }
        case 'T':
        case 'X':
          pt = fmt("%H:%M:%S", t, pt, ptlim, warnp);
          continue;
        case 't':
          pt = add("\t", pt, ptlim);
          continue;
        case 'U':
          // Weeks begin on Sunday, and days before the first Sunday are in week 0. If 1 January is
          // a Monday, it gives (0 + 7 - 1) / 7 = 0, and Sunday the 7th gives (6 + 7 - 0) / 7 = 1.
          pt = conv((int64_t(t->tm_yday) + 7 - t->tm_wday) / 7, "%02" PRId64, pt, ptlim);
          continue;
        case 'u':
          pt = conv(t->tm_wday == 0 ? 7 : t->tm_wday, "%" PRId64, pt, ptlim);
          continue;
        case 'G':
        case 'g':
        case 'V': {
          int64_t year;
          int week;
          iso_week(t, &year, &week);
          // format still stands on the conversion letter, which tells the three cases apart after
          // the shared calculation.
          if (*format == 'V') {
            pt = conv(week, "%02" PRId64, pt, ptlim);
          } else if (*format == 'g') {
            *warnp = IN_ALL;
            // Adding 100 keeps the result from 0 to 99 for years before 0, where % is negative: -5
            // becomes 95.
            pt = conv((year % 100 + 100) % 100, "%02" PRId64, pt, ptlim);
          } else {
            pt = conv(year, "%04" PRId64, pt, ptlim);
          }
          continue;
        }
        case 'v':
          pt = fmt("%e-%b-%Y", t, pt, ptlim, warnp);
          continue;
        case 'W':
          // The same count with weeks that begin on Monday: the weekday is renumbered so that
          // Monday is 0 and Sunday 6.
          pt = conv((int64_t(t->tm_yday) + 7 - (t->tm_wday ? t->tm_wday - 1 : 6)) / 7, "%02" PRId64, pt, ptlim);
          continue;
        case 'w':
          pt = conv(t->tm_wday, "%" PRId64, pt, ptlim);
          continue;
        case 'x':
          pt = layout("%m/%d/%y", t, pt, ptlim, warnp, IN_SOME, IN_THIS);
          continue;
        case 'y':
          *warnp = IN_ALL;
          pt = conv(((int64_t(t->tm_year) + 1900) % 100 + 100) % 100, "%02" PRId64, pt, ptlim);
          continue;
        case 'Y':
          pt = conv(int64_t(t->tm_year) + 1900, "%04" PRId64, pt, ptlim);
          continue;
        case 'Z':
          // The name comes from the zone now in use, not from t; a negative tm_isdst, meaning
          // unknown, gives "?".
          pt = add(t->tm_isdst == 0 || t->tm_isdst == 1 ? tz_abbr[t->tm_isdst] : "?", pt, ptlim);
          continue;
        case '+':
          pt = fmt("%a %b %e %H:%M:%S %Z %Y", t, pt, ptlim, warnp);
          continue;
        default:
          break;  // the letter itself, without the '%'
      }
    }
    // Leaving with pt equal to ptlim is how a full buffer is reported to the caller.
    if (pt == ptlim) break;
    *pt++ = *format;
  }
  return pt;
}

// One line between two newlines, in one write.
void report_two_digit_years(const char* format, int level) {
  // Indexed by warn_level; the empty first entry stands for IN_NONE, for which no report is made.
  static const char* const where[] = {"", "some locales", "the current locale", "all locales"};
  std::string text = "\n";
  if (format)
    text += std::string("strftime format \"") + format + "\" ";
  else
    text += "NULL strftime format ";
  text += "yields only two digits of years in ";
  text += where[level];
  text += "\n";
  ssize_t w = write(STDERR_FILENO, text.data(), text.size());
  (void)w;
}

}  // namespace

// Formats into out and returns the length without the final zero. tz_set runs first so that %Z
// sees the abbreviations of the current zone. A null format means "%c". A result of 0 can mean
// either that the text did not fit or that it is empty.
size_t tz_strftime(char* out, size_t size, const char* format, const struct tm* t) {
  tz_set();
  int warn = IN_NONE;
  char* end = out + size;
  char* p = fmt(format ? format : "%c", t, out, end, &warn);
  if (warn != IN_NONE && std::getenv("CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS"))
    report_two_digit_years(format, warn);
  // A text that fills the buffer exactly has no room for its zero: "%H:%M" needs size 6, and with
  // size 5 the result is 0 and out is left unterminated.
  if (p == end) return 0;
  *p = '\0';
  return static_cast<size_t>(p - out);
}
