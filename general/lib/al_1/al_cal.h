// The proleptic Gregorian calendar and day numbers.
//
// A date is a day number: 1 is Monday 1 January 0001, 3652059 is 31 December
// 9999, 0 means no date and -1 is the failure result. Times of day are
// seconds since midnight. The week settings weekday_base and week_start_day
// are process-wide and written only by al_set_first_weekday.
//
// Local time and UTC are converted through a table of time-zone operations
// that the time-zone library gives (al_tz_hooks); until then local time
// is UTC. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

enum : int32_t {
  AL_DAYNUM_MAX = 3652059,   // 31 December 9999
  AL_DAYNUM_1970 = 719163,   // 1 January 1970, the epoch of time values
};

int32_t is_leap_year(int32_t year);
// Days in the years 1..n, computed on the magnitude of n; saturates at
// INT32_MAX rather than overflowing.
int32_t days_in_years(int32_t n);
// -1 when the month is not 1..12 or the day not valid for that month; the
// year is not tested. A result outside int32 also gives -1.
int32_t date_to_daynum(int32_t year, int32_t month, int32_t day);
// 0, or -1 (outputs untouched) when n is not 1..AL_DAYNUM_MAX.
int32_t daynum_to_date(int32_t n, int32_t* year, int32_t* month, int32_t* day);

int32_t today_daynum();
int32_t today_daynum_utc();

// The calendar fields of a day number and a time of day in seconds, with
// tm_isdst -1 (the zone's rules decide); seconds outside 0..86399 carry
// when the fields are normalised. False when the day number is not valid.
bool daynum_time_to_tm(int32_t day, int32_t secs, struct tm* t);

// 0, or 1 on failure (invalid day, failed zone conversion, or a result
// outside 1..AL_DAYNUM_MAX). Seconds outside 0..86399 carry into the date.
int32_t local_to_utc(int32_t* utc_day, int32_t* utc_secs, int32_t local_day, int32_t local_secs);
int32_t utc_to_local(int32_t* local_day, int32_t* local_secs, int32_t utc_day, int32_t utc_secs);

// Fixed-layout date texts with fields DD, MM, YY and YYYY. A text of exactly
// 6 characters reads its year as 19yy, any other length as four digits.
// Returns the day number, 0 for an empty text or "0", -1 when invalid.
int32_t date_text_to_daynum(const char* text, const char* format);
// Writes the date by `format` into out (NUL-terminated); fields of an
// invalid day number stay blank. Returns the length, or -1 (out emptied)
// when the text would not fit in `size` bytes.
int32_t daynum_to_date_text(int32_t n, const char* format, char* out, size_t size);

// Weeks. Weekdays handed out are ISO (1 Monday .. 7 Sunday) minus
// weekday_base, brought into 1..7.
void al_set_first_weekday(int32_t v);
int32_t al_weekday_base();
int32_t al_week_start_day();
// January day (4..10) on which ISO week 1 ends; -1 for a year below 1.
int32_t first_week_end(int32_t year);
int32_t weeks_in_year(int32_t year);
// first_week_text, when given, receives "DD01YY" (7 bytes) of the end of
// week 1. Any of the outputs may be null. 0, or -1 for an invalid day.
int32_t daynum_to_week(int32_t n, char* first_week_text, int32_t* weekday, int32_t* yday, int32_t* week,
                       int32_t* wyear);
// -1 when the weekday is not 1..7 or the result is below day 1; results
// past 31 December 9999 give AL_DAYNUM_MAX.
int32_t week_to_daynum(int32_t week, int32_t year, int32_t weekday);
// Week data of a "YYMMDD" text (yy below 80 is 20yy). An invalid date sets
// the outputs to 0 and leaves first_week_text alone.
void al_gregdate(const char* text, char* first_week_text, int32_t* weekday, int32_t* yday, int32_t* week);
int32_t w_to_date_text(int32_t week, int32_t year, int32_t weekday, char* out, size_t size);

// Time-zone operations on 64-bit time values (seconds since 1970 UTC) and
// C broken-down times (month 0-based, year since 1900) are the time-zone
// library's (al_tz_hooks, al_hooks.h: al_tz_mktime, al_tz_localtime, ...).
// mktime and timegm normalise the record in place and return -1 on
// failure; localtime and gmtime return false on failure. Without it the
// built-in UTC rules hold.
// The built-in UTC rules (exact for all years; no C-library time zone).
int64_t al_utc_timegm(struct tm* utc);
bool al_utc_gmtime(int64_t t, struct tm* out);
