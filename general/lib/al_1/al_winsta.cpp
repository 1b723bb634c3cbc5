// Window-station state and processor affinity.
#include "general/lib/al_1/al_winsta.h"

#include "general/lib/al_1/al_env.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


namespace {
int cur_station;  // 0 unknown, 1 own, 2 interactive
bool defer_writes;
std::vector<std::string> deferred;  // the value names to store as 0

void store_missing(const char* name) {
  if (defer_writes)
    deferred.emplace_back(name);
  else
    al_reg_set_dword("ProcessAffinity", name, 0);
}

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

int al_set_affinity(const char* program) {
  // The masks of the program and of "default" under the installation's
  // ProcessAffinity key, read together; the program's unless it is 0. A
  // value that cannot be read, and that is asked for, is written as 0, so
  // that it shows where to set it.
  bool own = program && *program;
  const char* names[2] = {own ? program : "default", "default"};
  uint32_t values[2] = {0, 0};
  int found = al_reg_get_dwords("ProcessAffinity", names, own ? 2 : 1, values);
  uint32_t mask = 0;
  if (own) {
    if (found & 1)
      mask = values[0];
    else
      store_missing(program);
  }
  int def = own ? 1 : 0;
  if (mask == 0) {
    if (found & (1 << def))
      mask = values[def];
    else
      store_missing("default");
  }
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

void al_affinity_defer_writes() { defer_writes = true; }

void al_affinity_write_deferred() {
  defer_writes = false;
  for (const std::string& name : deferred) al_reg_set_dword("ProcessAffinity", name.c_str(), 0);
  deferred.clear();
}
