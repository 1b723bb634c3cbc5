// Day numbers, fixed date texts, ISO and shifted weeks, and local/UTC moves.
#include "general/lib/al_1/al_cal.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/al_dte.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_hooks_int.h"

// Indexed by is_leap_year's result (0 or 1) and the month less one.
static const int32_t month_len[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};
// Entry m - 1 is the number of days before month m. The thirteenth entry, the length of the year,
// gives the month search in daynum_to_date an upper bound for December.
static const int32_t cumulative[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// Offset between weekdays counted from Monday = 1 and the caller's numbering. With 6, Monday is
// weekday 2 and Sunday is weekday 1.
static int32_t weekday_base = 6;
// The day, counted from Monday = 1, on which a week begins; 1 leaves weeks unshifted.
// al_set_first_weekday changes it together with weekday_base.
static int32_t week_start_day = 1;

int32_t is_leap_year(int32_t year) {
  return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0;
}

// Days in the first n Gregorian years, computed in 64 bits so that the product cannot overflow for
// a 32-bit n: 400 years give 146000 + 100 - 4 + 1 = 146097.
static int64_t days_in_years64(int64_t n) {
  if (n < 0) n = -n;
  return 365 * n + n / 4 - n / 100 + n / 400;
}

// Caps the sum at INT32_MAX instead of letting it wrap.
int32_t days_in_years(int32_t n) {
  int64_t d = days_in_years64(n);
  return d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
}

// Counts 1 January of year 1 as day 1. For 1 March 2024 the 2023 full years give 738885, the
// months before March 60 and the day 1, so the result is 738946. An impossible month or day, or a
// result too large for 32 bits, gives -1.
int32_t date_to_daynum(int32_t year, int32_t month, int32_t day) {
  if (month < 1 || month > 12) return -1;
  int leap = is_leap_year(year);
  if (day < 1 || day > month_len[leap][month - 1]) return -1;
  int64_t n = days_in_years64(static_cast<int64_t>(year) - 1) + cumulative[leap][month - 1] + day;
  return n > INT32_MAX ? -1 : static_cast<int32_t>(n);
}

// Inverse of date_to_daynum. The outputs may be null, and they are left alone when n is out of
// range.
int32_t daynum_to_date(int32_t n, int32_t* year, int32_t* month, int32_t* day) {
  if (n < 1 || n > AL_DAYNUM_MAX) return -1;
  // Dividing by the shortest year length can guess too late a year but not too early a one, so the
  // search only steps down. For 738946 the guess is 2025; as 2024 full years hold 739251 days, it
  // steps back to 2024, leaving day 61 of the year, 1 March.
  int32_t y = (n - 1) / 365 + 1;
  while (n <= days_in_years(y - 1)) y--;
  int32_t yday = n - days_in_years(y - 1);
  const int32_t* cum = cumulative[is_leap_year(y)];
  // 0-based month estimate; (yday - 1) / 31 never exceeds the true month
  // (yday / 31 would overshoot on 31 January).
  int32_t m = (yday - 1) / 31;
  while (yday > cum[m + 1]) m++;
  if (year) *year = y;
  if (month) *month = m + 1;
  if (day) *day = yday - cum[m];
  return 0;
}

int32_t today_daynum() {
  struct tm t = al_getdate();
  // tm_mon is used as a month from 1 to 12 here, whereas move_time adds 1 to the month it gets
  // from its converter.
  return date_to_daynum(t.tm_year + 1900, t.tm_mon, t.tm_mday);
}

int32_t today_daynum_utc() {
  struct tm t = al_getdate_utc();
  return date_to_daynum(t.tm_year + 1900, t.tm_mon, t.tm_mday);
}

// --- time-zone operations ---------------------------------------------------

static int64_t floor_div(int64_t a, int64_t b) {
  // C++ division truncates toward zero; the correction rounds down, so second -1 belongs to day -1
  // and not to day 0.
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days from 1970-01-01 of a proleptic Gregorian date, valid for any year.
static int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the end of the year before, which puts the leap day last and
  // lets one formula give the day of the year from 1 March.
  y -= m <= 2;
  int64_t era = floor_div(y, 400);
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the length of a 400-year cycle, and 719468 moves the origin from 1 March of year 0
  // to 1970-01-01.
  return era * 146097 + doe - 719468;
}

static void civil_from_days(int64_t z, int64_t* y, int32_t* m, int32_t* d) {
  z += 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  // The corrections take the leap days out before the division by 365. Without the last one, the
  // final day of a cycle (146096) would give year 400 instead of 399.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// Splits t into a day and a second of the day, rounding down so that times before 1970 work: -1
// becomes 23:59:59 on 31 December 1969. Returns false, with out untouched, when the year does not
// fit tm_year.
bool al_utc_gmtime(int64_t t, struct tm* out) {
  int64_t days = floor_div(t, 86400);
  int64_t secs = t - days * 86400;
  int64_t y;
  int32_t m, d;
  civil_from_days(days, &y, &m, &d);
  if (y - 1900 < INT32_MIN || y - 1900 > INT32_MAX) return false;
  memset(out, 0, sizeof *out);
  out->tm_year = static_cast<int>(y - 1900);
  out->tm_mon = m - 1;
  out->tm_mday = d;
  out->tm_hour = static_cast<int>(secs / 3600);
  out->tm_min = static_cast<int>(secs % 3600 / 60);
  out->tm_sec = static_cast<int>(secs % 60);
  // The second remainder keeps the weekday in 0 to 6 for negative days: day -5 gives -1 first,
  // then 6, a Saturday.
  out->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  out->tm_yday = static_cast<int>(days - days_from_civil(y, 1, 1));
  out->tm_isdst = 0;
  return true;
}

int64_t al_utc_timegm(struct tm* utc) {
  // Months outside 0 to 11 carry into the year: tm_year 124 with tm_mon 14 is 1502 months, which
  // is March 2025. Days, hours, minutes and seconds out of range carry through the sums below, and
  // al_utc_gmtime then writes the normalized fields back.
  int64_t months = static_cast<int64_t>(utc->tm_year) * 12 + utc->tm_mon;
  int64_t y = floor_div(months, 12) + 1900;
  int64_t m = months - floor_div(months, 12) * 12 + 1;
  int64_t days = days_from_civil(y, m, 1) + utc->tm_mday - 1;
  int64_t t = days * 86400 + static_cast<int64_t>(utc->tm_hour) * 3600 + static_cast<int64_t>(utc->tm_min) * 60 +
              utc->tm_sec;
  if (!al_utc_gmtime(t, utc)) return -1;
  return t;
}

// This pair treats local time as UTC; tm_isdst is not read and comes back as 0.
int64_t al_utc_mktime(struct tm* local) { return al_utc_timegm(local); }
bool al_utc_localtime(int64_t t, struct tm* out) { return al_utc_gmtime(t, out); }

size_t al_utc_strftime(char* out, size_t size, const char* format, const struct tm* t) {
  return std::strftime(out, size, format, t);
}

bool daynum_time_to_tm(int32_t day, int32_t secs, struct tm* t) {
  int32_t y, m, d;
  if (daynum_to_date(day, &y, &m, &d) != 0) return false;
  memset(t, 0, sizeof *t);
  t->tm_year = y - 1900;
  t->tm_mon = m - 1;
  t->tm_mday = d;
  // The time of day as hours, minutes and seconds: the zone search looks
  // for that local time, not for midnight plus elapsed seconds.
  t->tm_hour = secs / 3600;
  t->tm_min = secs % 3600 / 60;
  t->tm_sec = secs % 60;
  // Leaves it to the conversion to work out whether daylight saving time applies.
  t->tm_isdst = -1;
  return true;
}

// Moves (day, seconds) through `convert` (mktime or timegm) and back through
// `back` (gmtime or localtime).
static int32_t move_time(int32_t* out_day, int32_t* out_secs, int32_t day, int32_t secs,
                         int64_t (*convert)(struct tm*), bool (*back)(int64_t, struct tm*)) {
  // Returns 0 on success and 1 on failure. The outputs are written after the last check, so a
  // failed move leaves them as they were.
  struct tm t;
  if (!daynum_time_to_tm(day, secs, &t)) return 1;
  int64_t v = convert(&t);
  if (v == -1) return 1;
  struct tm r;
  if (!back(v, &r)) return 1;
  // Tested before 1900 is added below, since that sum could overflow for a very large tm_year.
  if (r.tm_year < 1 - 1900 || r.tm_year > 9999 - 1900) return 1;
  int32_t n = date_to_daynum(r.tm_year + 1900, r.tm_mon + 1, r.tm_mday);
  if (n < 1 || n > AL_DAYNUM_MAX) return 1;
  *out_day = n;
  *out_secs = r.tm_hour * 3600 + r.tm_min * 60 + r.tm_sec;
  return 0;
}

int32_t local_to_utc(int32_t* utc_day, int32_t* utc_secs, int32_t local_day, int32_t local_secs) {
  return move_time(utc_day, utc_secs, local_day, local_secs, al_tz_mktime, al_tz_gmtime);
}

int32_t utc_to_local(int32_t* local_day, int32_t* local_secs, int32_t utc_day, int32_t utc_secs) {
  return move_time(local_day, local_secs, utc_day, utc_secs, al_tz_timegm, al_tz_localtime);
}

// --- fixed date texts -------------------------------------------------------

// Field width at format position i: 2 for D, M and Y, 4 for a Y followed two
// places later by another Y; 0 for a separator.
static int field_width(const char* fmt, size_t i, size_t len) {
  char c = fmt[i];
  // In "DD-MM-YYYY" the Y at position 6 has another at position 8, so the field is 4 wide; in
  // "DDMMYY" nothing follows two places on, so it is 2.
  if (c == 'Y') return (i + 2 < len && fmt[i + 2] == 'Y') ? 4 : 2;
  return (c == 'D' || c == 'M') ? 2 : 0;
}

static int two_chars(const char* p) {
  // 528 is '0' * 11, taking the character code out of both digits at once: "24" gives 50 * 10 + 52
  // - 528 = 24.
  return static_cast<unsigned char>(p[0]) * 10 + static_cast<unsigned char>(p[1]) - 528;
}

// The text carries no separators: those in the format are skipped without moving through the text,
// so "01032024" with "DD-MM-YYYY" is 1 March 2024. An empty text or "0" means no date and gives 0,
// while an error gives -1.
int32_t date_text_to_daynum(const char* text, const char* format) {
  if (text == nullptr || text[0] == '\0' || strcmp(text, "0") == 0) return 0;
  if (format == nullptr || format[0] == '\0') return -1;
  if (strchr(format, 'D') == nullptr || strchr(format, 'M') == nullptr) return -1;
  size_t tlen = strlen(text);
  size_t flen = strlen(format);
  struct tm now;
  bool have_now = false;
  int32_t year = 0, month = 0, day = 0;
  bool year_set = false;
  size_t pos = 0;
  for (size_t i = 0; i < flen;) {
    int w = field_width(format, i, flen);
    if (w == 0) {
      i++;
      continue;
    }
    char c = format[i];
    int32_t value;
    // A field for which fewer than two characters remain is filled from today's date.
    bool from_text = tlen - pos >= 2;
    if (from_text) {
      value = two_chars(text + pos);
      pos += 2;
      if (c == 'Y') {
        // The length of the whole text decides this, not the width of the format's year: six
        // characters mean a two-digit year in the 1900s, so "010324" is in 1924. Any other length
        // takes four digits.
        if (tlen == 6) {
          value += 1900;
        } else {
          if (tlen - pos < 2) return -1;  // a four-digit year cut short
          value = value * 100 + two_chars(text + pos);
          pos += 2;
        }
      }
    } else {
      if (!have_now) {
        now = al_getdate();
        have_now = true;
      }
      value = c == 'D' ? now.tm_mday : c == 'M' ? now.tm_mon : now.tm_year + 1900;
    }
    if (c == 'D') day = value;
    else if (c == 'M') month = value;
    else {
      year = value;
      year_set = true;
    }
    i += static_cast<size_t>(w);
  }
  // A format without a Y means the current year.
  if (!year_set) year = al_getdate().tm_year + 1900;
  return date_to_daynum(year, month, day);
}

// Returns the length of the format, or -1 when out cannot hold it and the closing zero. A day
// number out of range still succeeds: the separators stay and the fields are left as spaces.
int32_t daynum_to_date_text(int32_t n, const char* format, char* out, size_t size) {
  if (out == nullptr || size == 0) return -1;
  out[0] = '\0';
  if (format == nullptr) return 0;
  size_t flen = strlen(format);
  if (flen + 1 > size) return -1;
  memset(out, ' ', flen);
  out[flen] = '\0';
  int32_t y = 0, m = 0, d = 0;
  bool valid = daynum_to_date(n, &y, &m, &d) == 0;
  for (size_t i = 0; i < flen;) {
    int w = field_width(format, i, flen);
    if (w == 0) {
      out[i] = format[i];
      i++;
      continue;
    }
    if (valid) {
      char digits[16];
      char c = format[i];
      int v = c == 'D' ? d : c == 'M' ? m : (w == 4 ? y : y % 100);
      snprintf(digits, sizeof digits, w == 4 ? "%04d" : "%02d", v);
      size_t take = strlen(digits);
      // Keeps a field that starts at the very end of the format from overwriting the closing zero.
      if (take > flen - i) take = flen - i;
      if (take > static_cast<size_t>(w)) take = static_cast<size_t>(w);
      memcpy(out + i, digits, take);
    }
    i += static_cast<size_t>(w);
  }
  return static_cast<int32_t>(flen);
}

// --- weeks ------------------------------------------------------------------

static int32_t into_week(int32_t v) {
  while (v < 1) v += 7;
  while (v > 7) v -= 7;
  return v;
}

// Changes the numbering for later week conversions across the program. Base 6 makes weeks begin on
// day 7, Sunday, and base 7 wraps to day 1, Monday.
void al_set_first_weekday(int32_t v) {
  weekday_base = v;
  week_start_day = v + 1 > 7 ? v - 6 : v + 1;
}

int32_t al_weekday_base() { return weekday_base; }
int32_t al_week_start_day() { return week_start_day; }

// Day of January on which week 1 ends, a Sunday from 4 to 10. Day number 1 is a Monday, so w is 0
// for a Monday. 2024 begins on a Monday and gives 7; 2023 begins on a Sunday, whose single day is
// too few for a week 1, and gives 8.
int32_t first_week_end(int32_t year) {
  if (year < 1) return -1;
  int32_t jan1 = date_to_daynum(year, 1, 1);
  if (jan1 < 1) return -1;
  int32_t w = (jan1 - 1) % 7;
  int32_t v = 7 - w;
  return v < 4 ? v + 7 : v;
}

int32_t weeks_in_year(int32_t year) {
  // Days left after week 1. A remainder of four or more forms one more week of this year: 2020
  // leaves 361, which is 51 weeks and 4 days, hence 53 weeks.
  int32_t d = 365 + is_leap_year(year) - first_week_end(year);
  return d % 7 > 3 ? d / 7 + 2 : d / 7 + 1;
}

// Writes six digits and a zero, so out needs 7 bytes: week 1 ending on 7 January 2024 gives
// "070124".
static void first_week_text(char* out, int32_t e, int32_t year) {
  unsigned ee = static_cast<unsigned>(e % 100 + 100) % 100;
  unsigned yy = static_cast<unsigned>(year % 100 + 100) % 100;
  snprintf(out, 7, "%02u01%02u", ee, yy);
}

// Day of the shifted week: days to move onto the Monday it contains.
static int32_t week_shift(int32_t iso) {
  if (week_start_day == 1) return 0;
  // With weeks beginning on Sunday (7), a Sunday moves one day forward to the next Monday, and a
  // Wednesday moves two days back.
  return (iso < week_start_day ? 1 : 8) - iso;
}

int32_t daynum_to_week(int32_t n, char* fwt, int32_t* weekday, int32_t* yday_out, int32_t* week_out,
                       int32_t* wyear) {
  int32_t y, m, d;
  if (daynum_to_date(n, &y, &m, &d) != 0) return -1;
  int32_t e = first_week_end(y);
  if (fwt) first_week_text(fwt, e, y);
  int32_t yday = cumulative[is_leap_year(y)][m - 1] + d;
  // Adding 13 keeps the sum positive and makes the day e a 7, Sunday. Divided by 7, the same sum
  // gives the week number, which turns from 1 to 2 on the day after e.
  int32_t iso = (yday - e + 13) % 7 + 1;
  int32_t s = week_shift(iso);
  int32_t week;
  if (wyear == nullptr) {
    // Without wyear the week stays in the calendar year of n, so the first days of January can be
    // week 0 and the last days of December week 53.
    week = (yday - e + 13 + s) / 7;
  } else {
    if (s != 0) {
      // The Monday may lie in another year, so the year and its first week are taken again. yday
      // still describes the day that was asked for.
      if (daynum_to_date(n + s, &y, &m, &d) != 0) return -1;
      e = first_week_end(y);
    }
    const int32_t* cum = cumulative[is_leap_year(y)];
    week = (cum[m - 1] + d - e + 13) / 7;
    // cum[11] + 31 is 31 December, so this works out its weekday. When it falls on Monday to
    // Wednesday, the week belongs to the next year: 31 December 2024 is a Tuesday, which makes it
    // week 1 of 2025.
    if (week == 53 && (cum[11] - e + 44) % 7 + 1 < 4) {
      week = 1;
      y++;
    } else if (week == 0) {
      // Days before week 1 belong to the last week of the year before: 1 January 2023 is in week
      // 52 of 2022.
      y--;
      week = weeks_in_year(y);
    }
    *wyear = y;
  }
  if (weekday) *weekday = into_week(iso - weekday_base);
  if (yday_out) *yday_out = yday;
  if (week_out) *week_out = week;
  return 0;
}

int32_t week_to_daynum(int32_t week, int32_t year, int32_t weekday) {
  if (weekday < 1 || weekday > 7) return -1;
  int32_t i = into_week(weekday + weekday_base);
  int64_t k = week;
  // In a shifted week, the days from its start day up to Sunday come before its Monday and so lie
  // in the previous Monday-based week.
  if (week_start_day != 1 && i >= week_start_day) k--;
  int32_t e = first_week_end(year);
  if (e < 0) return -1;
  // e + i - 7 is the day of the year of weekday i in week 1. For Friday of week 9 in 2024 the sum
  // is 738885 + 7 + 5 - 7 + 56 = 738946, 1 March. The week is not checked against the length of
  // the year, so a larger one runs on into the next.
  int64_t n = days_in_years64(static_cast<int64_t>(year) - 1) + e + i - 7 + (k - 1) * 7;
  if (n > AL_DAYNUM_MAX) return AL_DAYNUM_MAX;
  if (n < 1) return -1;
  return static_cast<int32_t>(n);
}

// Reads a YYMMDD text. Bad input sets the number outputs to 0 and leaves fwt untouched.
void al_gregdate(const char* text, char* fwt, int32_t* weekday, int32_t* yday_out, int32_t* week_out) {
  int yy = 0, mm = 0, dd = 0;
  bool ok = text != nullptr && sscanf(text, "%2d%2d%2d", &yy, &mm, &dd) == 3;
  // The two-digit year is enough for the leap test, because the years it can stand for, 1980 to
  // 2079, include 2000, which is a leap year just as 0 is here.
  int leap = ok ? is_leap_year(yy) : 0;
  if (!ok || mm < 1 || mm > 12 || dd < 1 || dd > month_len[leap][mm - 1] || yy < 0) {
    if (weekday) *weekday = 0;
    if (yday_out) *yday_out = 0;
    if (week_out) *week_out = 0;
    return;
  }
  int32_t year = yy < 80 ? 2000 + yy : 1900 + yy;
  int32_t e = first_week_end(year);
  if (fwt) first_week_text(fwt, e, year);
  int32_t yday = cumulative[leap][mm - 1] + dd;
  if (weekday) *weekday = into_week((yday - e + 13) % 7 + 1 - weekday_base);
  if (yday_out) *yday_out = yday;
  // Weeks are counted from Monday whatever week_start_day is, and 0 or 53 is not carried into the
  // neighbouring year.
  if (week_out) *week_out = (yday - e + 13) / 7;
}

int32_t w_to_date_text(int32_t week, int32_t year, int32_t weekday, char* out, size_t size) {
  // A week that cannot be converted arrives as -1, which daynum_to_date_text turns into six
  // spaces.
  return daynum_to_date_text(week_to_daynum(week, year, weekday), "DDMMYY", out, size);
}
