// Current time, time stamps, typed dates by input format, temporary names.
#include "general/lib/al_1/al_dte.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_hooks_int.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"

// Reads the clock, turns it into broken-down times and time stamps, converts typed dates to day
// numbers and back, and claims temporary file names. Both date directions first resolve the input
// format through al_resolve_date_format, which passes '%' references to the format-table hook, and
// then walk the format letter by letter. Day numbers are the common form between them: the
// calendar functions split one into day, month and year, or into weekday, week and week-year when
// the format holds a W. The code here keeps no changing state of its own between calls.
int al_system_now(int64_t* secs) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return errno ? errno : EINVAL;
  *secs = ts.tv_sec;
  return 0;
}


static struct tm broken_down(bool local) {
  int64_t now = 0;
  int err = al_sys_time_now(&now);
  struct tm t;
  bool ok = false;
  if (err != 0) {
    Log_mesg(LOG_HERE, "al_getdate", 0, "Fatal error getting current time (error %d)", err);
  } else {
    ok = local ? al_tz_localtime(now, &t) : al_tz_gmtime(now, &t);
  }
  // Covers both a failed clock and a failed conversion, so t is filled before the month is
  // shifted. Anyone passing the result to mktime or strftime must take the 1 off tm_mon again.
  if (!ok) al_utc_gmtime(0, &t);
  t.tm_mon += 1;
  return t;
}

struct tm al_getdate() { return broken_down(true); }
struct tm al_getdate_utc() { return broken_down(false); }

int32_t al_dte(char* out) {
  struct tm t = al_getdate();
  // Reduces a value to 0..99 even when it is negative: 124 gives 24, -1 gives 99. That holds each
  // field to two digits, so the text is 12 characters and fits the 13 bytes with its NUL.
  auto two = [](int v) { return static_cast<unsigned>(v % 100 + 100) % 100; };
  snprintf(out, 13, "%02u%02u%02u%02u%02u%02u", two(t.tm_mon), two(t.tm_mday), two(t.tm_year), two(t.tm_hour),
           two(t.tm_min), two(t.tm_sec));
  return static_cast<int32_t>(strlen(out));
}

// --- hooks --------------------------------------------------------------------

int al_table_date_format(const char* code, char lang, const void*, char* out, size_t size) {
  char key[8];
  // The code is not padded, so code "1" with language 'E' gives the key "1E"; the longest key is
  // three characters plus the language.
  snprintf(key, sizeof key, "%.3s%c", code, lang);
  return get_format_entry(5, AL_DATE_INPUT_FIELD, key, out, size);
}
int32_t al_setting_tty() {
  const char* t = al_ttyname();
  return t ? atoi(t) : 0;
}

// --- input date formats ---------------------------------------------------------

char* al_resolve_date_format(const char* format, char* out, size_t size, const void* table_arg) {
  if (format == nullptr || out == nullptr || size == 0) return nullptr;
  out[0] = '\0';
  if (format[0] != '%') {
    if (strlen(format) >= size) return nullptr;
    strcpy(out, format);
    return out;
  }
  // "%", any characters, "D", up to three characters of code, [",", language].
  const char* d = strchr(format + 1, 'D');
  if (d == nullptr) return nullptr;
  char code[4] = {};
  size_t n = 0;
  const char* p = d + 1;
  while (n < 3 && *p && *p != ',') code[n++] = *p++;
  char lang = user_language();
  if (*p == ',' && p[1] != '\0') lang = p[1];
  if (al_bi_date_format(code, lang, table_arg, out, size) != 0) {
    // The hook may have written something before it failed; clearing out leaves an empty text
    // beside the null result.
    out[0] = '\0';
    return nullptr;
  }
  return out;
}

// Digits per field (D, M or W, Y) by text length 1..8; -1: not allowed.
static const int8_t date_digits[9][3] = {
    {-1, -1, -1}, {-1, -1, -1}, {2, 0, 0}, {-1, -1, -1}, {2, 2, 0}, {-1, -1, -1}, {2, 2, 2}, {-1, -1, -1}, {2, 2, 4},
};
// Columns are weekday, week and year. Three characters are weekday and week, four are week and
// two-digit year, seven are weekday, week and four-digit year. A 0 means the field is not typed,
// while -1 in the first column rejects the whole length.
static const int8_t week_digits[9][3] = {
    {-1, -1, -1}, {1, 0, 0}, {0, 2, 0}, {1, 2, 0}, {0, 2, 2}, {1, 2, 2}, {0, 2, 4}, {1, 2, 4}, {-1, -1, -1},
};

static int32_t digits_value(const char* p, int n) {
  int32_t v = 0;
  for (int i = 0; i < n; i++) v = v * 10 + (p[i] - '0');
  return v;
}

int32_t al_date_from_input(const char* text, const char* format, const void* table_arg) {
  if (text == nullptr) return 0;
  while (*text == ' ') text++;
  // Handled before the format is looked up, so relative dates work even when the format is
  // unusable.
  if (*text == '+' || *text == '-') {
    int64_t n = strtoll(text + 1, nullptr, 10);
    int64_t d = static_cast<int64_t>(today_daynum()) + (*text == '+' ? n : -n);
    // The sum is formed in 64 bits and checked against 1..AL_DAYNUM_MAX before it is narrowed to
    // the 32-bit result.
    return (d < 1 || d > AL_DAYNUM_MAX) ? -1 : static_cast<int32_t>(d);
  }
  char fmt[64];
  if (*text == '\0' || strcmp(text, "0") == 0) return 0;
  if (al_resolve_date_format(format, fmt, sizeof fmt, table_arg) == nullptr || strlen(fmt) != 3) return 0;
  // A leading sign has been dealt with above, so a sign found here stands inside the text, as in
  // "12-05", and makes it no date.
  if (strpbrk(text, "+-") != nullptr) return -1;
  size_t len = strlen(text);
  // Must come before the table look-ups, whose rows end at length 8.
  if (len > 8) return -1;
  bool week = strchr(fmt, 'W') != nullptr;
  const int8_t* digits = week ? week_digits[len] : date_digits[len];
  if (digits[0] < 0) return -1;
  // Fields without digits keep today's values.
  int32_t first, second, year;  // day or weekday; month or week; year or week-year
  int32_t today = today_daynum();
  // The defaults come from the same calendar as the format: year is the week-year in the week
  // branch and the calendar year in the other, matching the conversion used at the end.
  if (week) {
    daynum_to_week(today, nullptr, &first, nullptr, &second, &year);
  } else {
    daynum_to_date(today, &year, &second, &first);
  }
  const char* p = text;
  // The format gives the order of the fields, the table their widths. With "DMY", "150324" is read
  // as 15, 3 and 24, giving 15 March 2024; "1503" skips Y and keeps today's year. Two-digit years
  // turn at 50: 49 is 2049, 50 is 1950.
  for (const char* f = fmt; *f; f++) {
    int which = *f == 'D' ? 0 : (*f == 'M' || *f == 'W') ? 1 : *f == 'Y' ? 2 : -1;
    if (which < 0 || digits[which] == 0) continue;
    int n = digits[which];
    int32_t v = digits_value(p, n);
    p += n;
    if (which == 0) first = v;
    else if (which == 1) second = v;
    else year = n == 2 ? (v < 50 ? 2000 + v : 1900 + v) : v;
  }
  return week ? week_to_daynum(second, year, first) : date_to_daynum(year, second, first);
}

int32_t al_date_to_input(int32_t daynum, const char* format, char* out, size_t size, int32_t width,
                         const void* table_arg) {
  char fmt[64];
  if (out == nullptr || size == 0) return -1;
  out[0] = '\0';
  if (al_resolve_date_format(format, fmt, sizeof fmt, table_arg) == nullptr) return -1;
  bool week = strchr(fmt, 'W') != nullptr;
  int32_t y, m, d, wd = 0, wk = 0;
  // A day number that cannot be converted gives length 0 and an empty text, not the -1 of an
  // unresolved format.
  if (daynum_to_date(daynum, &y, &m, &d) != 0) return 0;
  // Also replaces y by the week-year, which can differ from the calendar year around New Year; the
  // Y field must go with the week printed beside it.
  if (week) daynum_to_week(daynum, nullptr, &wd, nullptr, &wk, &y);
  if (strlen(fmt) != 3) return 0;
  char buf[32];
  size_t n = 0;
  for (const char* f = fmt; *f; f++) {
    int w = 0;
    switch (*f) {
      case 'D': w = week ? snprintf(buf + n, 8, "%1d", wd % 10) : snprintf(buf + n, 8, "%02u", unsigned(d)); break;
      case 'M': w = snprintf(buf + n, 8, "%02u", unsigned(m)); break;
      case 'W': w = snprintf(buf + n, 8, "%02u", unsigned(wk) % 100); break;
      case 'Y':
        // Four year digits are used once the full text fits the width: 2+2+4 needs 8, weekday,
        // week and year 1+2+4 need 7. So 15 March 2024 by "DMY" is "15032024" at width 8 and
        // "150324" at width 7.
        w = width > (week ? 6 : 7) ? snprintf(buf + n, 8, "%04u", unsigned(y)) : snprintf(buf + n, 8, "%02u", unsigned(y) % 100);
        break;
      default: break;
    }
    n += static_cast<size_t>(w);
  }
  // Checked before the copy, so a text that is too long leaves out empty and never cut.
  if (n + 1 > size) return -1;
  memcpy(out, buf, n);
  out[n] = '\0';
  return static_cast<int32_t>(n);
}

// --- temporary names ------------------------------------------------------------

int32_t al_tmpname(const char* dir, const char* prefix, int32_t number, char* out, size_t size) {
  if (dir == nullptr) dir = al_tmpdir();
  if (dir == nullptr) dir = "/tmp";
  if (prefix == nullptr) prefix = "tmp";
  // Spreads the starting point by process, caller's number and terminal: the low 16 bits of the
  // process id on top, then 12 bits of number, then 4 bits of terminal. Process 1, number 5 and
  // terminal 3 give 65536 + 80 + 3 = 65619, hence the tail "000065619".
  uint32_t start = (static_cast<uint32_t>(getpid()) << 16) | (static_cast<uint32_t>(al_sys_tty()) & 15u) |
                   ((static_cast<uint32_t>(number) & 0xFFFu) << 4);
  if (static_cast<int32_t>(start) < 0) start = 0u - start;  // made positive, INT_MIN included
  std::string name;
  // Every name of the nine-digit space could exist; give up long before.
  for (uint32_t attempt = 0; attempt < 100000; attempt++) {
    char tail[16];
    snprintf(tail, sizeof tail, "%09u", (start + attempt) % 100000000u);
    name.assign(dir);
    if (*dir) name += '/';
    name.append(prefix, strnlen(prefix, 3));
    name += tail;
    // Tested before the file is created, so a name that cannot be returned leaves no file behind.
    if (out == nullptr || name.size() + 1 > size) return 2;
    // O_EXCL makes creation itself the test for a free name; a separate existence check would let
    // two processes take the same one.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      memcpy(out, name.c_str(), name.size() + 1);
      return 0;
    }
    if (errno == EEXIST) continue;
    struct stat st;
    // A directory of that name can be reported as EACCES; it only blocks this number, so the next
    // is tried. Other errors would repeat for each number and end the search.
    if (errno == EACCES && stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return 2;
  }
  Log_mesg(LOG_HERE, "al_tmpname", 0, "No free temporary name in %s", dir);
  return 2;
}
