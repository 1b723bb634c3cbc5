// Reading rules: the version-1 block of compiled zone files, POSIX rule
// strings (with the `posixrules` file for a daylight zone without rules)
// and UTC.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/tz/tz_int.h"

// Fills a tz_rules with transition times and local time types from a binary zone file or from a
// rule string. tz_load_file builds the path, reads the file into a buffer on the stack and passes
// it to tz_decode. tz_parse_rule walks a string such as "EST5EDT,M3.2.0,M11.1.0" with small
// scanners that return the position after what they read, or nullptr on failure, and transtime
// turns each rule into a UTC time. Both ways write straight into the caller's tz_rules, so its
// content counts only when the result is 0.
uint32_t tz_file_count = 0;

namespace {

constexpr int32_t SECSPERMIN = 60;
constexpr int32_t SECSPERHOUR = 3600;
constexpr int32_t SECSPERDAY = 86400;
constexpr int32_t EPOCH_YEAR = 1970;
// The last year that lies wholly within signed 32-bit time, which ends in January 2038.
constexpr int32_t LAST_RULE_YEAR = 2037;

const int32_t mon_lengths[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
const int32_t year_lengths[2] = {365, 366};

// Returns an int because the result is also the row index into mon_lengths and year_lengths.
inline int isleap(int64_t y) { return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 1 : 0; }

// The cast gives back the sign: the bytes ff ff b9 b0 become -18000, five hours west of Greenwich.
inline int32_t be32(const uint8_t* p) { return static_cast<int32_t>(al_get_be32(p)); }

// A relative zone name may not climb out of the zone directory.
bool climbs(const char* name) {
  for (const char* p = name; *p;) {
    const char* e = std::strchr(p, '/');
    size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
    // Only a whole component of two dots counts: "Europe/../x" is refused, while "a..b" and "..."
    // pass.
    if (n == 2 && p[0] == '.' && p[1] == '.') return true;
    if (!e) break;
    p = e + 1;
  }
  return false;
}

// Up to TZ_FILE_MAX bytes of a regular file; -1 when it cannot be opened or
// is not a plain file (a pipe or a device would block or never end).
ssize_t read_zone_file(const char* path, uint8_t* buf) {
  // O_NONBLOCK lets the open of a pipe without a writer return at once, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  // Counts successful opens, including those of directories and devices that are then turned down.
  tz_file_count++;
  struct stat st;
  ssize_t got = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    got = 0;
    while (got < TZ_FILE_MAX) {
      ssize_t r = read(fd, buf + got, static_cast<size_t>(TZ_FILE_MAX - got));
      if (r < 0 && errno == EINTR) continue;
      // End of file and a read error both keep the bytes that have arrived; tz_decode checks
      // whether they are enough.
      if (r <= 0) break;
      got += r;
    }
  }
  close(fd);
  return got;
}

// ---- rule strings ----

const char* getzname(const char* p) {
  char c;
  while ((c = *p) != '\0' && !(c >= '0' && c <= '9') && c != ',' && c != '-' && c != '+') ++p;
  return p;
}

// Reads decimal digits into a value from min to max. A null p is passed on, so calls can be
// chained and tested once, and *nump is written only on success.
const char* getnum(const char* p, int32_t* nump, int32_t min, int32_t max) {
  if (p == nullptr || !(*p >= '0' && *p <= '9')) return nullptr;
  int32_t num = 0;
  do {
    num = num * 10 + (*p - '0');
    // Tested after each digit, so num never exceeds max before it is multiplied again and a long
    // row of digits cannot overflow it.
    if (num > max) return nullptr;
    ++p;
  } while (*p >= '0' && *p <= '9');
  if (num < min) return nullptr;
  *nump = num;
  return p;
}

// hh[:mm[:ss]]; hours up to 167 allow rules such as "M10.4.6/26".
const char* getsecs(const char* p, int32_t* secsp) {
  int32_t num;
  // The longest time, 167:59:60, comes to 604800 seconds, well within 32 bits.
  p = getnum(p, &num, 0, 24 * 7 - 1);
  if (p == nullptr) return nullptr;
  *secsp = num * SECSPERHOUR;
  if (*p == ':') {
    p = getnum(p + 1, &num, 0, SECSPERMIN - 1);
    if (p == nullptr) return nullptr;
    *secsp += num * SECSPERMIN;
    if (*p == ':') {
      p = getnum(p + 1, &num, 0, SECSPERMIN);  // 60 for a leap second
      if (p == nullptr) return nullptr;
      *secsp += num;
    }
  }
  return p;
}

// Positive values lie west of Greenwich, as in POSIX strings: "5" gives 18000 and "-5:30" gives
// -19800. The gmtoff of a type has the opposite sign.
const char* getoffset(const char* p, int32_t* offsetp) {
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  p = getsecs(p, offsetp);
  if (p == nullptr) return nullptr;
  if (neg) *offsetp = -*offsetp;
  return p;
}

enum rule_type { JULIAN_DAY, DAY_OF_YEAR, MONTH_NTH_DAY_OF_WEEK };
struct rule {
  rule_type type;
  int32_t day, week, mon;
  int32_t time;
};

// Accepts Jn (1 to 365), n (0 to 365) and Mm.w.d (day 0 is Sunday), each with an optional "/time"
// that defaults to 02:00:00. Fields that do not belong to the form stay unset, so r->type must be
// looked at first.
const char* getrule(const char* p, rule* r) {
  if (*p == 'J') {
    r->type = JULIAN_DAY;
    p = getnum(p + 1, &r->day, 1, 365);
  } else if (*p == 'M') {
    r->type = MONTH_NTH_DAY_OF_WEEK;
    p = getnum(p + 1, &r->mon, 1, 12);
    if (p == nullptr || *p++ != '.') return nullptr;
    p = getnum(p, &r->week, 1, 5);
    if (p == nullptr || *p++ != '.') return nullptr;
    p = getnum(p, &r->day, 0, 6);
  } else if (*p >= '0' && *p <= '9') {
    r->type = DAY_OF_YEAR;
    p = getnum(p, &r->day, 0, 365);
  } else {
    return nullptr;
  }
  if (p == nullptr) return nullptr;
  if (*p == '/') return getsecs(p + 1, &r->time);
  r->time = 2 * SECSPERHOUR;
  return p;
}

// The time of a rule in a year, given 1 January 00:00 UTC of that year and
// the offset (seconds west) in force before it.
int64_t transtime(int64_t janfirst, int32_t year, const rule* r, int32_t offset) {
  int leap = isleap(year);
  int64_t value = janfirst;
  switch (r->type) {
    case JULIAN_DAY:
      // Day 1..365, 29 February never counted.
      value += static_cast<int64_t>(r->day - 1) * SECSPERDAY;
      // Day 60 is 1 March in every year, so in a leap year the days from there on move one further
      // to pass 29 February.
      if (leap && r->day >= 60) value += SECSPERDAY;
      break;
    case DAY_OF_YEAR:
      value += static_cast<int64_t>(r->day) * SECSPERDAY;
      break;
    case MONTH_NTH_DAY_OF_WEEK: {
      for (int32_t i = 0; i < r->mon - 1; ++i) value += static_cast<int64_t>(mon_lengths[leap][i]) * SECSPERDAY;
      // Zeller's congruence: the weekday of the first of the month.
      int32_t m1 = (r->mon + 9) % 12 + 1;
      int32_t yy0 = r->mon <= 2 ? year - 1 : year;
      int32_t yy1 = yy0 / 100;
      int32_t yy2 = yy0 % 100;
      // For March 2024 this is (2 + 1 + 24 + 6 + 5 - 40) % 7 = -2, which the next line turns into
      // 5, a Friday.
      int32_t dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
      if (dow < 0) dow += 7;
      // From the first of the month to the first wanted weekday, as a zero-based day. For Sunday
      // in March 2024, 0 - 5 + 7 = 2, the 3rd; the second Sunday is then the 10th.
      int32_t d = r->day - dow;
      if (d < 0) d += 7;
      for (int32_t i = 1; i < r->week; ++i) {
        // Week 5 means the last such weekday, so the count stops at the end of the month. Sundays
        // in October 2024 run 6, 13, 20, 27, and week 5 stays on the 27th.
        if (d + 7 >= mon_lengths[leap][r->mon - 1]) break;
        d += 7;
      }
      value += static_cast<int64_t>(d) * SECSPERDAY;
      break;
    }
  }
  return value + r->time + offset;
}

// Sets the sorted flag: equal neighbours still count as sorted, and so does a table with no or one
// transition. Call it once ats and timecnt are final.
void finish(tz_rules* sp) {
  sp->sorted = 1;
  for (int32_t i = 1; i < sp->timecnt; ++i)
    if (sp->ats[i] < sp->ats[i - 1]) sp->sorted = 0;
}

}  // namespace

// Decodes the header counts and then the arrays in file order: times, type indexes, types,
// abbreviations, leap seconds and the two flag arrays. The counts are checked first, so the reads
// after that need no bounds test of their own. Bytes after the block are ignored.
int tz_decode(const uint8_t* data, size_t n, tz_rules* sp) {
  if (n < TZ_HEADER) return -1;
  int64_t ttisgmtcnt = be32(data + 20);
  int64_t ttisstdcnt = be32(data + 24);
  int64_t leapcnt = be32(data + 28);
  int64_t timecnt = be32(data + 32);
  int64_t typecnt = be32(data + 36);
  int64_t charcnt = be32(data + 40);
  if (leapcnt < 0 || leapcnt > TZ_MAX_LEAPS || typecnt <= 0 || typecnt > TZ_MAX_TYPES || timecnt < 0 ||
      timecnt > TZ_MAX_TIMES || charcnt < 0 || charcnt > TZ_MAX_CHARS ||
      (ttisstdcnt != typecnt && ttisstdcnt != 0) || (ttisgmtcnt != typecnt && ttisgmtcnt != 0))
    return -1;
  // Two transitions, two types, eight characters and neither leap seconds nor flags need 8 + 2 +
  // 12 + 8 = 30 bytes after the header.
  size_t need = static_cast<size_t>(timecnt * 4 + timecnt + typecnt * 6 + charcnt + leapcnt * 8 + ttisstdcnt +
                                    ttisgmtcnt);
  if (n - TZ_HEADER < need) return -1;
  sp->leapcnt = static_cast<int32_t>(leapcnt);
  sp->timecnt = static_cast<int32_t>(timecnt);
  sp->typecnt = static_cast<int32_t>(typecnt);
  sp->charcnt = static_cast<int32_t>(charcnt);
  const uint8_t* p = data + TZ_HEADER;
  for (int32_t i = 0; i < sp->timecnt; ++i, p += 4) sp->ats[i] = be32(p);
  for (int32_t i = 0; i < sp->timecnt; ++i) {
    sp->types[i] = *p++;
    // Later code indexes ttis with these values without another test.
    if (sp->types[i] >= sp->typecnt) return -1;
  }
  for (int32_t i = 0; i < sp->typecnt; ++i) {
    tz_ttinfo* tt = &sp->ttis[i];
    tt->gmtoff = be32(p);
    tt->isdst = p[4];
    tt->abbrind = p[5];
    p += 6;
    // isdst serves as an index into pairs, so only 0 and 1 pass. An abbrind equal to charcnt is
    // allowed: it points at the zero written after the characters and gives an empty name.
    if (tt->isdst > 1 || tt->abbrind > sp->charcnt) return -1;
  }
  std::memcpy(sp->chars, p, static_cast<size_t>(sp->charcnt));
  sp->chars[sp->charcnt] = '\0';
  p += sp->charcnt;
  for (int32_t i = 0; i < sp->leapcnt; ++i, p += 8) {
    sp->lsis[i].trans = be32(p);
    sp->lsis[i].corr = be32(p + 4);
  }
  for (int32_t i = 0; i < sp->typecnt; ++i) {
    // An absent flag array leaves the flag at 0; a present one has exactly one byte per type, as
    // checked above.
    sp->ttis[i].ttisstd = ttisstdcnt ? *p++ : 0;
    if (sp->ttis[i].ttisstd > 1) return -1;
  }
  for (int32_t i = 0; i < sp->typecnt; ++i) {
    sp->ttis[i].ttisgmt = ttisgmtcnt ? *p++ : 0;
    if (sp->ttis[i].ttisgmt > 1) return -1;
  }
  finish(sp);
  return 0;
}

// Null means the file "localtime", and one leading colon is dropped. An absolute name is taken as
// the path itself; other names are looked up in the zone directory. An empty name leads to the
// directory, which read_zone_file turns down.
int tz_load_file(const char* name, tz_rules* sp) {
  if (name == nullptr) name = "localtime";
  if (name[0] == ':') ++name;
  // A fixed buffer: the allocator's dump reads the clock with its heaps
  // possibly damaged.
  char path[1025];
  bool must_read = name[0] == '/';
  if (must_read) {
    if (std::strlen(name) >= sizeof path) return -1;
    std::memcpy(path, name, std::strlen(name) + 1);
  } else {
    // The 14 in the length test is the length of "/lib/zoneinfo/"; reaching the buffer's size is
    // refused because the final zero needs a byte.
    const char* root = zre_dir();
    // The whole path stays within 1024 characters.
    if (std::strlen(root) + std::strlen(name) + 14 >= sizeof path) return -1;
    if (climbs(name)) return -1;
    std::snprintf(path, sizeof path, "%s/lib/zoneinfo/%s", root, name);
    if (std::strchr(name, '.')) must_read = true;
  }
  // access asks for the real user while open goes by the effective one, so these names must be
  // readable to the user who runs the program.
  if (must_read && access(path, R_OK) != 0) return -1;
  uint8_t buf[TZ_FILE_MAX];
  ssize_t got = read_zone_file(path, buf);
  if (got < 0) return -1;
  return tz_decode(buf, static_cast<size_t>(got), sp);
}

int tz_parse_rule(const char* name, tz_rules* sp, bool lastditch) {
  const char* stdname = name;
  size_t stdlen;
  int32_t stdoffset = 0;
  // The last resort takes the whole string as the name of a zone at offset 0, cut to fit chars.
  // name then stands at its end, which leads to the branch without daylight time.
  if (lastditch) {
    stdlen = std::strlen(name);
    name += stdlen;
    if (stdlen >= sizeof sp->chars) stdlen = sizeof sp->chars - 1;
  } else {
    name = getzname(name);
    stdlen = static_cast<size_t>(name - stdname);
    // A standard name needs three characters and an offset after it, so a bare "EST" fails here.
    if (stdlen < 3 || *name == '\0') return -1;
    name = getoffset(name, &stdoffset);
    if (name == nullptr) return -1;
  }
  // posixrules lends its leap seconds, and its transitions to a daylight
  // zone without rules of its own.
  int load_result = tz_load_file("posixrules", sp);
  // A failed load may already have written counts, so the leap seconds are cleared here; the
  // branches below set the rest or give up.
  if (load_result != 0) sp->leapcnt = 0;
  const char* dstname = nullptr;
  size_t dstlen = 0;
  if (*name != '\0') {
    dstname = name;
    name = getzname(name);
    dstlen = static_cast<size_t>(name - dstname);
    if (dstlen < 3) return -1;
    int32_t dstoffset;
    if (*name != '\0' && *name != ',' && *name != ';') {
      name = getoffset(name, &dstoffset);
      if (name == nullptr) return -1;
    } else {
      // Without an offset of its own, daylight time is one hour ahead: "EST5EDT" gives 18000 -
      // 3600 = 14400.
      dstoffset = stdoffset - SECSPERHOUR;
    }
    if (*name == ',' || *name == ';') {
      rule start, end;
      if ((name = getrule(name + 1, &start)) == nullptr) return -1;
      if (*name++ != ',') return -1;
      if ((name = getrule(name, &end)) == nullptr) return -1;
      if (*name != '\0') return -1;
      sp->typecnt = 2;
      // 68 years with two transitions each make 136 entries, which ats and types must be able to
      // hold.
      sp->timecnt = 2 * (LAST_RULE_YEAR - EPOCH_YEAR + 1);
      // Here type 0 is daylight and type 1 standard, the reverse of the posixrules branch, so the
      // indexes stored below differ too.
      sp->ttis[0] = tz_ttinfo{-dstoffset, 1, static_cast<uint8_t>(stdlen + 1), 0, 0};
      sp->ttis[1] = tz_ttinfo{-stdoffset, 0, 0, 0, 0};
      int64_t janfirst = 0;
      int32_t k = 0;
      for (int32_t year = EPOCH_YEAR; year <= LAST_RULE_YEAR; ++year) {
        // Each change is timed by the offset in force before it: a start at 02:00 with 5 hours
        // west is 07:00 UTC, and an end at 02:00 with 4 hours west is 06:00 UTC.
        int64_t starttime = transtime(janfirst, year, &start, stdoffset);
        int64_t endtime = transtime(janfirst, year, &end, dstoffset);
        // In the southern hemisphere daylight time ends early in the year and starts late, so the
        // end goes first to keep the pair in order.
        if (starttime > endtime) {
          sp->ats[k] = endtime;
          sp->types[k++] = 1;
          sp->ats[k] = starttime;
          sp->types[k++] = 0;
        } else {
          sp->ats[k] = starttime;
          sp->types[k++] = 0;
          sp->ats[k] = endtime;
          sp->types[k++] = 1;
        }
        janfirst += static_cast<int64_t>(year_lengths[isleap(year)]) * SECSPERDAY;
      }
    } else {
      if (*name != '\0' || load_result != 0) return -1;
      // The transitions of posixrules, moved from its standard offset to
      // ours; UT transitions stay where they are.
      int32_t theirstdoffset = 0;
      for (int32_t i = 0; i < sp->timecnt; ++i) {
        const tz_ttinfo& tt = sp->ttis[sp->types[i]];
        if (!tt.isdst) {
          theirstdoffset = -tt.gmtoff;
          break;
        }
      }
      // The old types are read through ttis here, so the two new ones may be stored only after
      // this loop. With posixrules at 18000 and "PST8PDT", wall-clock transitions move 28800 -
      // 18000 = 10800 seconds later.
      for (int32_t i = 0; i < sp->timecnt; ++i) {
        const tz_ttinfo tt = sp->ttis[sp->types[i]];
        sp->types[i] = tt.isdst;
        if (!tt.ttisgmt) sp->ats[i] += stdoffset - theirstdoffset;
        if (!tt.isdst) theirstdoffset = -tt.gmtoff;
      }
      sp->ttis[0] = tz_ttinfo{-stdoffset, 0, 0, 0, 0};
      sp->ttis[1] = tz_ttinfo{-dstoffset, 1, static_cast<uint8_t>(stdlen + 1), 0, 0};
      sp->typecnt = 2;
    }
  } else {
    sp->typecnt = 1;
    sp->timecnt = 0;
    sp->ttis[0] = tz_ttinfo{-stdoffset, 0, 0, 0, 0};
  }
  // "EST" and "EDT" take 8 bytes with their zeros, and the daylight name begins at index stdlen +
  // 1 = 4, the abbrind given above.
  size_t charcnt = stdlen + 1 + (dstlen ? dstlen + 1 : 0);
  if (charcnt > sizeof sp->chars) return -1;
  sp->charcnt = static_cast<int32_t>(charcnt);
  std::memcpy(sp->chars, stdname, stdlen);
  sp->chars[stdlen] = '\0';
  if (dstlen) {
    std::memcpy(sp->chars + stdlen + 1, dstname, dstlen);
    sp->chars[stdlen + 1 + dstlen] = '\0';
  }
  finish(sp);
  return 0;
}

// The result of the fallback needs no check: the last-resort form of "GMT" has no failing path,
// even when no zone file can be read.
void tz_load_utc(tz_rules* sp) {
  if (tz_load_file("GMT", sp) != 0) tz_parse_rule("GMT", sp, true);
}
