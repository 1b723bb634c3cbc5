// Conversions: breaking a time down under a rule set (local time with its
// transitions and leap seconds, and UTC), asctime, and the normalising
// mktime and timegm with the successive search that finds a time value for
// a broken-down time.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_hook.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/tz/tz.h"
#include "general/lib/tz/tz_hooks.h"
#include "general/lib/tz/tz_int.h"

namespace {

constexpr int32_t SECSPERDAY = 86400;
constexpr int32_t TM_YEAR_BASE = 1900;
// Beyond this no year fits a C int; keeps the arithmetic below far from
// the ends of 64 bits.
constexpr int64_t TIME_LIMIT = int64_t(1) << 57;

const int32_t mon_lengths[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
const int32_t year_lengths[2] = {365, 366};

inline int isleap(int64_t y) { return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 1 : 0; }

struct tm shared_tm;
char asc_text[96];

// The correction of the last leap second at or before t.
int32_t leap_corr(const tz_rules* sp, int64_t t) {
  for (int32_t i = sp->leapcnt - 1; i >= 0; --i)
    if (t >= sp->lsis[i].trans) return sp->lsis[i].corr;
  return 0;
}

bool utc_conv(int64_t t, struct tm* out) { return tz_gmtime_r(t, out); }
bool local_conv(int64_t t, struct tm* out) { return tz_localsub(tz_local_rules(), t, out); }

using conv_fn = bool (*)(int64_t, struct tm*);

int tmcomp(const struct tm* a, const struct tm* b) {
  int r;
  if ((r = (a->tm_year > b->tm_year) - (a->tm_year < b->tm_year)) == 0 &&
      (r = a->tm_mon - b->tm_mon) == 0 && (r = a->tm_mday - b->tm_mday) == 0 &&
      (r = a->tm_hour - b->tm_hour) == 0 && (r = a->tm_min - b->tm_min) == 0)
    r = a->tm_sec - b->tm_sec;
  return r;
}

bool increment_overflow(int* number, int delta) {
  int r;
  if (__builtin_add_overflow(*number, delta, &r)) return true;
  *number = r;
  return false;
}

bool normalize_overflow(int* tens, int* units, int base) {
  int tensdelta = *units >= 0 ? *units / base : -1 - (-1 - *units) / base;
  *units -= tensdelta * base;
  return increment_overflow(tens, tensdelta);
}

// Finds the time of `want` (seconds 0, or 59 before 1970) from the current
// time: whole years, then 28-day months, then the difference of the
// remaining fields. Logs and answers false when it cannot; dst_wrong tells
// whether the daylight flag found differs from a wanted 0 or 1.
bool successive_search(const struct tm& want, conv_fn conv, const tz_rules* sp, int64_t* out, bool* dst_wrong) {
  *out = -1;
  int64_t guess = tz_sys_now();
  struct tm g, prev;
  if (!conv(guess, &g)) {
    Log_mesg(LOG_HERE, "utc", 0, "Bad or out-of-range,tmp=%s", tz_asctime(&want));
    return false;
  }
  for (int steps = 0; g.tm_year != want.tm_year;) {
    if (++steps > 500) {
      Log_mesg(LOG_HERE, "utc", 0, "Bad or out-of-range,tmp=%s", tz_asctime(&want));
      return false;
    }
    guess += (int64_t(want.tm_year) - g.tm_year) * 365 * SECSPERDAY;
    prev = g;
    if (!conv(guess, &g)) {
      Log_mesg(LOG_HERE, "utc", 0, "Bad or out-of-range,tmp=%s", tz_asctime(&want));
      return false;
    }
    if (steps >= 2 && tmcomp(&g, &prev) == 0) {
      Log_mesg(LOG_HERE, "utc", 0, "year...didn't change anymore, guess=%" PRId64 " g=%s\n", guess, tz_asctime(&g));
      return false;
    }
  }
  for (int steps = 0; g.tm_mon != want.tm_mon;) {
    if (++steps > 500) {
      Log_mesg(LOG_HERE, "utc", 0, "Bad or out-of-range, tmp=%s", tz_asctime(&want));
      return false;
    }
    guess += int64_t(want.tm_mon - g.tm_mon) * 28 * SECSPERDAY;
    prev = g;
    if (!conv(guess, &g)) {
      Log_mesg(LOG_HERE, "utc", 0, "Bad or out-of-range, tmp=%s", tz_asctime(&want));
      return false;
    }
    if (steps >= 2 && tmcomp(&g, &prev) == 0) {
      Log_mesg(LOG_HERE, "utc", 0, "month..Didn't change anything, guess=%" PRId64 " g=%s\n", guess, tz_asctime(&g));
      return false;
    }
  }
  int64_t t = guess + ((int64_t(want.tm_mday - g.tm_mday) * 24 + (want.tm_hour - g.tm_hour)) * 60 +
                       (want.tm_min - g.tm_min)) * 60 + (want.tm_sec - g.tm_sec);
  // The field difference counts no leap second between the guess and the
  // time wanted: move to the time whose own correction gives those fields.
  if (sp->leapcnt > 0) {
    int64_t plain = t - leap_corr(sp, guess);
    for (int32_t k = 0; k <= sp->leapcnt; ++k) {
      int64_t next = plain + leap_corr(sp, t);
      if (next == t) break;
      t = next;
    }
  }
  *dst_wrong = want.tm_isdst >= 0 && want.tm_isdst != g.tm_isdst;
  *out = t;
  return true;
}

// One attempt: normalise a copy, search, check the daylight flag; on
// success the record gets the result's broken-down time.
bool time2(struct tm* tmp, conv_fn conv, const tz_rules* sp, int64_t* result) {
  struct tm yourtm = *tmp;
  if (normalize_overflow(&yourtm.tm_hour, &yourtm.tm_min, 60)) return false;
  if (normalize_overflow(&yourtm.tm_mday, &yourtm.tm_hour, 24)) return false;
  if (normalize_overflow(&yourtm.tm_year, &yourtm.tm_mon, 12)) return false;
  if (increment_overflow(&yourtm.tm_year, TM_YEAR_BASE)) return false;
  // Whole 400-year cycles first: they have a fixed number of days.
  if (yourtm.tm_mday > 146097 || yourtm.tm_mday <= -146097) {
    int cycles = yourtm.tm_mday / 146097;
    yourtm.tm_mday -= cycles * 146097;
    int64_t y = int64_t(yourtm.tm_year) + int64_t(cycles) * 400;
    if (y > INT_MAX || y < INT_MIN) return false;
    yourtm.tm_year = static_cast<int>(y);
  }
  while (yourtm.tm_mday <= 0) {
    if (increment_overflow(&yourtm.tm_year, -1)) return false;
    int64_t i = int64_t(yourtm.tm_year) + (1 < yourtm.tm_mon);
    yourtm.tm_mday += year_lengths[isleap(i)];
  }
  while (yourtm.tm_mday > 366) {
    int64_t i = int64_t(yourtm.tm_year) + (1 < yourtm.tm_mon);
    yourtm.tm_mday -= year_lengths[isleap(i)];
    if (increment_overflow(&yourtm.tm_year, 1)) return false;
  }
  for (;;) {
    int32_t i = mon_lengths[isleap(yourtm.tm_year)][yourtm.tm_mon];
    if (yourtm.tm_mday <= i) break;
    yourtm.tm_mday -= i;
    if (++yourtm.tm_mon >= 12) {
      yourtm.tm_mon = 0;
      if (increment_overflow(&yourtm.tm_year, 1)) return false;
    }
  }
  if (increment_overflow(&yourtm.tm_year, -TM_YEAR_BASE)) return false;
  int saved_seconds;
  if (yourtm.tm_year < 1970 - TM_YEAR_BASE) {
    // Not 0: that might fall below the first time that can be shown.
    if (increment_overflow(&yourtm.tm_sec, 1 - 60)) return false;
    saved_seconds = yourtm.tm_sec;
    yourtm.tm_sec = 59;
  } else {
    saved_seconds = yourtm.tm_sec;
    yourtm.tm_sec = 0;
  }
  int64_t t;
  bool dst_wrong = false;
  if (!successive_search(yourtm, conv, sp, &t, &dst_wrong)) return false;
  struct tm mytm;
  if (!conv(t, &mytm)) return false;
  bool any_flag = false;
  if (tmcomp(&mytm, &yourtm) != 0) {
    if (yourtm.tm_isdst < 0) {
      yourtm.tm_isdst = !mytm.tm_isdst;
      dst_wrong = true;
      any_flag = true;
    } else if (!dst_wrong) {
      Log_mesg(LOG_HERE, "utc", 0, "successive algorithm failed, offset=%d, t=%" PRId64 ", yourtm=%s", 0, t,
               tz_asctime(&yourtm));
      return false;
    }
  }
  if (yourtm.tm_isdst >= 0 && dst_wrong) {
    // Right time, wrong type: try the offsets of every pair of types with
    // different daylight flags.
    bool found = false;
    for (int32_t i = sp->typecnt - 1; i >= 0 && !found; --i) {
      for (int32_t j = sp->typecnt - 1; j >= 0; --j) {
        if (sp->ttis[i].isdst == sp->ttis[j].isdst) continue;
        int64_t newt = t + sp->ttis[j].gmtoff - sp->ttis[i].gmtoff;
        if (!conv(newt, &mytm) || tmcomp(&mytm, &yourtm) != 0) continue;
        if (!any_flag && mytm.tm_isdst != yourtm.tm_isdst) continue;
        t = newt;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  // mytm is the broken-down time of t; seconds put aside need another.
  if (saved_seconds == 0) {
    *tmp = mytm;
  } else {
    t += saved_seconds;
    if (!conv(t, tmp)) return false;
  }
  *result = t;
  return true;
}

// time2, and for a wanted flag of 0 or 1 the retry that takes the record
// for one made in the other kind of time.
int64_t time1(struct tm* tmp, conv_fn conv, const tz_rules* sp) {
  if (tmp->tm_isdst > 1) tmp->tm_isdst = 1;
  int64_t t;
  if (time2(tmp, conv, sp, &t)) return t;
  if (tmp->tm_isdst < 0) return -1;
  for (int32_t samei = sp->typecnt - 1; samei >= 0; --samei) {
    if (sp->ttis[samei].isdst != tmp->tm_isdst) continue;
    for (int32_t otheri = sp->typecnt - 1; otheri >= 0; --otheri) {
      if (sp->ttis[otheri].isdst == tmp->tm_isdst) continue;
      int delta = sp->ttis[otheri].gmtoff - sp->ttis[samei].gmtoff;
      if (increment_overflow(&tmp->tm_sec, delta)) continue;
      tmp->tm_isdst = !tmp->tm_isdst;
      if (time2(tmp, conv, sp, &t)) return t;
      tmp->tm_sec -= delta;
      tmp->tm_isdst = !tmp->tm_isdst;
    }
  }
  return -1;
}

}  // namespace

bool tz_timesub(int64_t t, int32_t offset, const tz_rules* sp, struct tm* out) {
  if (t > TIME_LIMIT || t < -TIME_LIMIT) return false;
  int32_t corr = 0;
  int hit = 0;
  for (int32_t i = sp->leapcnt - 1; i >= 0; --i) {
    const tz_lsinfo* lp = &sp->lsis[i];
    if (t < lp->trans) continue;
    if (t == lp->trans) {
      // A positive leap second shows as second 60.
      hit = (i == 0 && lp->corr > 0) || (i > 0 && lp->corr > sp->lsis[i - 1].corr);
      if (hit)
        while (i > 0 && sp->lsis[i].trans == sp->lsis[i - 1].trans + 1 &&
               sp->lsis[i].corr == sp->lsis[i - 1].corr + 1) {
          ++hit;
          --i;
        }
    }
    corr = lp->corr;
    break;
  }
  // The fields are those of UTC at the shifted time; a leap second adds
  // to the seconds only.
  if (!al_utc_gmtime(t + offset - corr, out)) return false;
  out->tm_sec += hit;
  out->tm_gmtoff = offset;
  out->tm_zone = nullptr;
  return true;
}

bool tz_localsub(const tz_rules* sp, int64_t t, struct tm* out) {
  int32_t i;
  if (sp->timecnt == 0 || t < sp->ats[0]) {
    // Before the first transition: the first standard-time type.
    i = 0;
    while (sp->ttis[i].isdst)
      if (++i >= sp->typecnt) {
        i = 0;
        break;
      }
  } else {
    // The last transition at or before t (the first later one, less one).
    const int64_t* end = sp->ats + sp->timecnt;
    const int64_t* at = sp->sorted ? std::upper_bound(sp->ats + 1, end, t)
                                   : std::find_if(sp->ats + 1, end, [t](int64_t a) { return t < a; });
    i = sp->types[at - sp->ats - 1];
  }
  const tz_ttinfo* tt = &sp->ttis[i];
  if (!tz_timesub(t, tt->gmtoff, sp, out)) return false;
  out->tm_isdst = tt->isdst;
  tz_abbr[tt->isdst] = &sp->chars[tt->abbrind];
  out->tm_zone = &sp->chars[tt->abbrind];
  return true;
}

bool tz_localtime_r(int64_t t, struct tm* out) {
  tz_set();
  return tz_localsub(tz_local_rules(), t, out);
}

bool tz_gmtime_r(int64_t t, struct tm* out) {
  const tz_rules* sp = tz_utc_rules();
  if (!tz_timesub(t, 0, sp, out)) return false;
  out->tm_zone = sp->chars;
  return true;
}

struct tm* tz_localtime(const int64_t* t) { return tz_localtime_r(*t, &shared_tm) ? &shared_tm : nullptr; }
struct tm* tz_gmtime(const int64_t* t) { return tz_gmtime_r(*t, &shared_tm) ? &shared_tm : nullptr; }

char* tz_ctime(const int64_t* t) {
  struct tm* tm = tz_localtime(t);
  return tm ? tz_asctime(tm) : nullptr;
}

char* tz_asctime(const struct tm* tm) {
  static const char wday_name[] = "SunMonTueWedThuFriSat";
  static const char mon_name[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* wn = tm->tm_wday < 0 || tm->tm_wday > 6 ? "???" : wday_name + 3 * tm->tm_wday;
  const char* mn = tm->tm_mon < 0 || tm->tm_mon > 11 ? "???" : mon_name + 3 * tm->tm_mon;
  std::snprintf(asc_text, sizeof asc_text, "%.3s %.3s%3d %02d:%02d:%02d %lld\n", wn, mn, tm->tm_mday, tm->tm_hour,
                tm->tm_min, tm->tm_sec, static_cast<long long>(tm->tm_year) + TM_YEAR_BASE);
  return asc_text;
}

int64_t tz_mktime(struct tm* tm) {
  tz_set();
  return time1(tm, local_conv, tz_local_rules());
}

int64_t tz_timegm(struct tm* tm) {
  tm->tm_isdst = 0;
  return time1(tm, utc_conv, tz_utc_rules());
}

namespace {
int64_t system_now() { return al_time(nullptr); }
constexpr tz_sys_hooks k_sys = {system_now};
}  // namespace

tz_hook_tables tz_hook_live = {k_sys};

void tz_hooks_install(const tz_hooks& h) { al_hook_fill(&tz_hook_live.sys, h.sys, k_sys); }
