// The zone name and the rules in use: tz_set chooses them, and keeps the
// last few rule sets by name so that a switch between 4GL processes of
// different zones reads no file.
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_user.h"
#include "general/lib/tz/tz.h"
#include "general/lib/tz/tz_int.h"

const char* tz_abbr[2] = {"WILDABBR", "WILDABBR"};
int32_t tz_std_west = 0;
int32_t tz_daylight = 0;

namespace {

constexpr int SLOTS = 8;
const char wildabbr[] = "WILDABBR";

// One rule set with what tz_set derives from it. The default zone (the
// file `localtime`, for an empty name) has a slot of its own kind.
// Every member has its initial value, so that the slots are constant data
// (zero) rather than constructed, page by page, at every start.
struct zone_slot {
  bool used = false;
  bool is_default = false;
  uint64_t last_use = 0;
  char name[TZ_NAME_MAX + 1] = {};
  tz_rules rules{};
  const char* abbr[2] = {};
  int32_t std_west = 0;
  int32_t daylight = 0;
};

constinit zone_slot slots[SLOTS];
uint64_t use_clock = 0;
zone_slot* current = nullptr;

char zone_name[TZ_NAME_MAX + 1];
char loaded_name[TZ_NAME_MAX + 1];
int load_state = 0;  // 0 never loaded, 1 loaded for loaded_name, -1 the default zone

tz_rules utc_rules;
bool utc_loaded = false;

// The abbreviations, standard offset and daylight flag of a rule set: the
// types in order, then the abbreviations that the transitions use last.
void derive_names(zone_slot* z) {
  const tz_rules& sp = z->rules;
  z->abbr[0] = z->abbr[1] = wildabbr;
  z->daylight = 0;
  z->std_west = 0;
  for (int32_t i = 0; i < sp.typecnt; ++i) {
    const tz_ttinfo& tt = sp.ttis[i];
    z->abbr[tt.isdst] = &sp.chars[tt.abbrind];
    if (tt.isdst) z->daylight = 1;
    if (i == 0 || !tt.isdst) z->std_west = -tt.gmtoff;
  }
  for (int32_t i = 0; i < sp.timecnt; ++i) {
    const tz_ttinfo& tt = sp.ttis[sp.types[i]];
    z->abbr[tt.isdst] = &sp.chars[tt.abbrind];
  }
}

void make_current(zone_slot* z) {
  current = z;
  z->last_use = ++use_clock;
  tz_abbr[0] = z->abbr[0];
  tz_abbr[1] = z->abbr[1];
  tz_std_west = z->std_west;
  tz_daylight = z->daylight;
}

zone_slot* find_slot(const char* name, bool is_default) {
  for (zone_slot& z : slots)
    if (z.used && z.is_default == is_default && (is_default || std::strcmp(z.name, name) == 0)) return &z;
  return nullptr;
}

// A free slot, else the one used longest ago (never the current one, which
// the caller replaces anyway).
zone_slot* take_slot() {
  zone_slot* best = &slots[0];
  for (zone_slot& z : slots) {
    if (!z.used) return &z;
    if (z.last_use < best->last_use) best = &z;
  }
  return best;
}

// Loads the rules of a name into a slot: the zone file, else the name as
// a rule string (not for ":name"), else UTC.
void load_named(zone_slot* z, const char* name) {
  if (tz_load_file(name, &z->rules) != 0)
    if (name[0] == ':' || tz_parse_rule(name, &z->rules, false) != 0) tz_load_utc(&z->rules);
}

void use_zone(const char* name, bool is_default) {
  zone_slot* z = find_slot(name, is_default);
  if (!z) {
    z = take_slot();
    z->used = true;
    z->is_default = is_default;
    std::snprintf(z->name, sizeof z->name, "%s", is_default ? "" : name);
    if (is_default) {
      if (tz_load_file(nullptr, &z->rules) != 0) tz_load_utc(&z->rules);
    } else {
      load_named(z, name);
    }
    derive_names(z);
  }
  make_current(z);
}

}  // namespace

void set_time_zone_name(const char* name) {
  if (!name) name = "";
  size_t n = strnlen(name, TZ_NAME_MAX);
  std::memcpy(zone_name, name, n);
  zone_name[n] = '\0';
}

const char* tz_zone_name() { return zone_name; }

void tz_set() {
  if (!zone_name[0]) {
    if (!al_settings.timezone[0]) {
      if (load_state == -1) return;
      load_state = -1;
      use_zone(nullptr, true);
      return;
    }
    set_time_zone_name(al_settings.timezone);
  }
  if (load_state == 1 && std::strcmp(zone_name, loaded_name) == 0) return;
  load_state = 1;  // names are never longer than the loaded name's room
  std::memcpy(loaded_name, zone_name, sizeof loaded_name);
  use_zone(zone_name, false);
}

const tz_rules* tz_local_rules() {
  if (!current) tz_set();
  return &current->rules;
}

const tz_rules* tz_utc_rules() {
  if (!utc_loaded) {
    utc_loaded = true;
    tz_load_utc(&utc_rules);
  }
  return &utc_rules;
}

uint32_t tz_files_read() { return tz_file_count; }

void tz_reset() {
  for (zone_slot& z : slots) z.used = false;
  current = nullptr;
  zone_name[0] = loaded_name[0] = '\0';
  load_state = 0;
  utc_loaded = false;
  tz_abbr[0] = tz_abbr[1] = wildabbr;
  tz_std_west = tz_daylight = 0;
}
