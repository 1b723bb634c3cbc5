// Inside the time-zone library: the rule record and the loaders and
// conversions that the library's files share.
//
// A rule record holds the limits of the version-1 zone data: at most 50
// leap seconds, 370 transitions, 256 local-time types and 50 abbreviation
// characters (51 with the rule strings' two names and their NULs). Times
// are 64-bit; the file's are its 32-bit values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

enum : int32_t {
  TZ_MAX_LEAPS = 50,
  TZ_MAX_TIMES = 370,
  TZ_MAX_TYPES = 256,
  TZ_MAX_CHARS = 50,
  TZ_FILE_MAX = 7484,  // bytes of a zone file that count
  TZ_HEADER = 44,
};

struct tz_ttinfo {
  int32_t gmtoff;   // seconds east of UTC
  uint8_t isdst;
  uint8_t abbrind;  // into chars
  uint8_t ttisstd;  // transition times of this type are standard time
  uint8_t ttisgmt;  // ... are UT
};

struct tz_lsinfo {
  int64_t trans;
  int32_t corr;
};

struct tz_rules {
  int32_t leapcnt;
  int32_t timecnt;
  int32_t typecnt;
  int32_t charcnt;
  int64_t ats[TZ_MAX_TIMES];
  uint8_t types[TZ_MAX_TIMES];
  tz_ttinfo ttis[TZ_MAX_TYPES];
  char chars[TZ_MAX_CHARS + 1];
  tz_lsinfo lsis[TZ_MAX_LEAPS];
  uint8_t sorted;  // ats ascending: the look-up may halve
};

// ---- tz_load.cpp ----
// Decodes the version-1 block of zone data (the first n bytes of a file,
// n at most TZ_FILE_MAX): 0, or -1 when a count or value breaks a limit or
// the data are short. The header's magic and version are not looked at.
int tz_decode(const uint8_t* data, size_t n, tz_rules* sp);
// Reads a zone file by name (null: "localtime"; a leading ':' skipped):
// relative to $ZRE/lib/zoneinfo, or a full path. 0 or -1.
int tz_load_file(const char* name, tz_rules* sp);
// A POSIX rule string; lastditch takes the whole text as a standard-time
// name at offset 0. 0 or -1 (sp then undefined).
int tz_parse_rule(const char* name, tz_rules* sp, bool lastditch);
// The UTC rules: the file GMT, else "GMT" in last-ditch mode.
void tz_load_utc(tz_rules* sp);
extern uint32_t tz_file_count;

// ---- tz_conv.cpp ----
// Breaks t down with an offset east of UTC and the leap seconds of sp.
bool tz_timesub(int64_t t, int32_t offset, const tz_rules* sp, struct tm* out);
// Local time under sp (sets tz_abbr of the flag found) and UTC.
bool tz_localsub(const tz_rules* sp, int64_t t, struct tm* out);
// The UTC rules, loaded on first use.
const tz_rules* tz_utc_rules();
// The local rules in use after tz_set.
const tz_rules* tz_local_rules();
