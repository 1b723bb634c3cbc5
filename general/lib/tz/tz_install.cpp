// Installs the time-zone library in the system layer below it.
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"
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

const al_tz_ops ops = {tz_mktime, tz_timegm, tz_localtime_r, tz_gmtime_r, tz_strftime};

}  // namespace

void tz_install() {
  al_set_tz_ops(&ops);
  user_timezone_hook = set_time_zone_name;
  log_set_zone_source(log_zone);
  m_help_set_clock(help_ctime);
}
