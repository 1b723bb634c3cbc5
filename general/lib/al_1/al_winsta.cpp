// Window-station state and processor affinity.
#include "general/lib/al_1/al_winsta.h"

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

// Reads the mask of `name` from the affinity file; 0 when it is missing.
static uint64_t affinity_value(const char* file, const char* name) {
  FILE* f = std::fopen(file, "re");
  if (!f) return 0;
  char line[256];
  uint64_t v = 0;
  while (std::fgets(line, sizeof line, f)) {
    char key[128], val[64];
    if (std::sscanf(line, "%127s %63s", key, val) != 2 || key[0] == '#') continue;
    if (std::strcmp(key, name) == 0) {
      v = std::strtoull(val, nullptr, 0);
      break;
    }
  }
  std::fclose(f);
  return v;
}

int al_set_affinity(const char* program) {
  const char* zre = std::getenv("ZRE");
  if (!zre || !*zre) return 1;
  std::string file = std::string(zre) + "/lib/ProcessAffinity";
  uint64_t mask = program ? affinity_value(file.c_str(), program) : 0;
  if (mask == 0) mask = affinity_value(file.c_str(), "default");
  if (mask == 0) return 1;
  cpu_set_t sys;
  CPU_ZERO(&sys);
  if (sched_getaffinity(0, sizeof sys, &sys) != 0) return 0;
  cpu_set_t want;
  CPU_ZERO(&want);
  int n = 0;
  for (int i = 0; i < 64; i++)
    if ((mask >> i) & 1 && CPU_ISSET(i, &sys)) {
      CPU_SET(i, &want);
      n++;
    }
  if (n == 0) return 0;
  return sched_setaffinity(0, sizeof want, &want) == 0 ? 1 : 0;
}
