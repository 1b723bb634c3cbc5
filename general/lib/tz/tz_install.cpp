// The time-zone library's table of the system layer below it.
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/tz/tz.h"

namespace {

// The log's time stamp: local time and the zone's standard offset.
void log_zone(time_t now, struct tm* local, int32_t* std_west) {
  if (!tz_localtime_r(static_cast<int64_t>(now), local)) {
    *local = {};
    *std_west = 0;
    return;
  }
  *std_west = tz_std_west;
}

const char* help_ctime(const time_t* t) {
  int64_t v = *t;
  return tz_ctime(&v);
}

}  // namespace

const al_tz_hooks tz_al_hooks = {tz_mktime,   tz_timegm, tz_localtime_r, tz_gmtime_r,
                                 tz_strftime, log_zone,  help_ctime,     set_time_zone_name};
