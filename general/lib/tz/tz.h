// Time zones of our own: conversions between time values (seconds since
// 1970 UTC, 64 bits) and broken-down local time under one process-wide
// zone name, from compiled zone files under $ZRE/lib/zoneinfo (the TZif
// version-1 block), POSIX rule strings and UTC. The C library's zone
// functions are never used. The scheduler sets the zone name of the 4GL
// process it switches to, so each process converts in its own zone.
//
// State (all process-wide, single thread):
// - the zone name (at most 50 characters; empty: the `timezone` setting,
//   or the file `localtime` when that is empty too);
// - the rules in use for local time, chosen by tz_set from the name; a few
//   rule sets are kept by name, so switching back to a zone read before
//   reads no file;
// - the UTC rules, loaded once on first use (the zone file `GMT`);
// - the abbreviation pair, the standard offset and the daylight flag of the
//   rules in use (tz_abbr, tz_std_west, tz_daylight), set whenever the rules
//   change; every local conversion also sets tz_abbr of its daylight flag;
// - one static broken-down time shared by tz_localtime and tz_gmtime and one
//   static text of tz_asctime.
//
// Broken-down times are C `struct tm`: month 0-11, year since 1900, plus
// tm_gmtoff (seconds east) and tm_zone (the abbreviation, static).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

inline constexpr int TZ_NAME_MAX = 50;

// Copies at most 50 characters of the name (null: the empty name). The
// rules follow on the next conversion when the name differs.
void set_time_zone_name(const char* name);
const char* tz_zone_name();
// Makes the rules in use match the zone name; every local conversion calls it.
void tz_set();

// The static broken-down local or UTC time; null when the year of the
// result does not fit a C int.
struct tm* tz_localtime(const int64_t* t);
struct tm* tz_gmtime(const int64_t* t);
// tz_asctime of tz_localtime; null as tz_localtime.
char* tz_ctime(const int64_t* t);
// Normalises the record in place and answers its time value, or -1 after
// the messages of the search (keyword "utc"). tz_timegm sets the daylight
// flag to 0 first.
int64_t tz_mktime(struct tm* tm);
int64_t tz_timegm(struct tm* tm);
// "%.3s %.3s%3d %02d:%02d:%02d %d\n" in a static buffer; a weekday or month
// out of range shows "???".
char* tz_asctime(const struct tm* tm);

// The same conversions into a record of the caller's (the table that the
// calendar module uses); false as above.
bool tz_localtime_r(int64_t t, struct tm* out);
bool tz_gmtime_r(int64_t t, struct tm* out);

// Set from the rules in use: the abbreviations of standard and daylight
// time ("WILDABBR" before the first load), the standard offset in seconds
// west of UTC and whether the rules know daylight time.
extern const char* tz_abbr[2];
extern int32_t tz_std_west;
extern int32_t tz_daylight;

// strftime under these rules with the texts of the POSIX locale (null
// format: "%c"). Answers the bytes written before the terminating NUL, or 0
// when the output filled all of `size`. When CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS
// is set, a format that yields two-digit years is reported on standard error.
size_t tz_strftime(char* out, size_t size, const char* format, const struct tm* t);

// This library's table of the system layer (al_hooks_install): the
// calendar's zone operations, the user set-up's zone setting, the log's
// zone and the allocator dump's clock.
struct al_tz_hooks;
extern const al_tz_hooks tz_al_hooks;

// Tests and benchmarks: the number of zone files opened so far, and a reset
// that forgets the name, every loaded rule set and the UTC rules (the
// clock the mktime search starts from is tz_hooks.h's).
uint32_t tz_files_read();
void tz_reset();
