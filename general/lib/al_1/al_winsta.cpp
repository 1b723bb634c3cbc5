// Window-station state and processor affinity.
#include "general/lib/al_1/al_winsta.h"

#include "general/lib/al_1/al_env.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>


namespace {
int cur_station;  // 0 unknown, 1 own, 2 interactive

void station_first_use() {
  if (cur_station) return;
  const char* e = std::getenv(AL_WINSTATION_ENV);
  cur_station = e && std::strcmp(e, AL_OWN_WINSTATION) == 0 ? 1 : 2;
}
}  // namespace

int al_create_winstation() {
  cur_station = 1;
  // Children inherit the station, as they would the process's own.
  setenv(AL_WINSTATION_ENV, AL_OWN_WINSTATION, 1);
  return 1;
}

int al_switch_winstation(int which) {
  station_first_use();
  if (which == cur_station) return which;
  if (which != 1 && which != 2) return 0;
  int prev = cur_station;
  cur_station = which;
  return prev;
}

int al_current_winstation() { return cur_station; }
void al_winstation_reset() { cur_station = 0; }

// The mask of `name` under the installation's ProcessAffinity key; a value
// that cannot be read is written as 0, so that it shows where to set it.
static uint32_t affinity_value(const char* name) {
  uint32_t v = 0;
  if (al_reg_get_dword("ProcessAffinity", name, &v)) return v;
  al_reg_set_dword("ProcessAffinity", name, 0);
  return 0;
}

int al_set_affinity(const char* program) {
  uint32_t mask = program && *program ? affinity_value(program) : 0;
  if (mask == 0) mask = affinity_value("default");
  if (mask == 0) return 1;
  cpu_set_t sys;
  CPU_ZERO(&sys);
  if (sched_getaffinity(0, sizeof sys, &sys) != 0) return 0;
  cpu_set_t want;
  CPU_ZERO(&want);
  int n = 0;
  for (int i = 0; i < 32; i++)
    if ((mask >> i) & 1 && CPU_ISSET(i, &sys)) {
      CPU_SET(i, &want);
      n++;
    }
  if (n == 0) return 0;
  return sched_setaffinity(0, sizeof want, &want) == 0 ? 1 : 0;
}
