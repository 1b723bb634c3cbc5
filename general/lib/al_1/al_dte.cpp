// Current time, time stamps, typed dates by input format, temporary names.
#include "general/lib/al_1/al_dte.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_log.h"

static int system_now(int64_t* secs) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return errno ? errno : EINVAL;
  *secs = ts.tv_sec;
  return 0;
}

static int (*time_source)(int64_t*) = system_now;

void al_set_time_source(int (*now)(int64_t* secs)) { time_source = now ? now : system_now; }

static struct tm broken_down(bool local) {
  int64_t now = 0;
  int err = time_source(&now);
  struct tm t;
  bool ok = false;
  if (err != 0) {
    Log_mesg(LOG_HERE, "al_getdate", 0, "Fatal error getting current time (error %d)", err);
  } else {
    const al_tz_ops* tz = al_tz();
    ok = local ? tz->localtime(now, &t) : tz->gmtime(now, &t);
  }
  if (!ok) al_utc_gmtime(0, &t);
  t.tm_mon += 1;
  return t;
}

struct tm al_getdate() { return broken_down(true); }
struct tm al_getdate_utc() { return broken_down(false); }

int32_t al_dte(char* out) {
  struct tm t = al_getdate();
  auto two = [](int v) { return static_cast<unsigned>(v % 100 + 100) % 100; };
  snprintf(out, 13, "%02u%02u%02u%02u%02u%02u", two(t.tm_mon), two(t.tm_mday), two(t.tm_year), two(t.tm_hour),
           two(t.tm_min), two(t.tm_sec));
  return static_cast<int32_t>(strlen(out));
}
