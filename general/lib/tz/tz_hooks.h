// The seam of the time-zone library: the clock its mktime search starts
// from, which tests fix. The library calls nothing above it.
//
// Installation: tz_hooks_install takes one pointer per table; a null
// pointer keeps that table's defaults, and so does every null slot of a
// given table. Use: callers call the inline wrapper below.
#pragma once

#include <cstdint>

struct tz_sys_hooks {
  // Seconds since 1970. Default: al_time.
  int64_t (*now)();
};

struct tz_hooks {
  const tz_sys_hooks* sys;
};

// Installs every table at once (null: the defaults). Cost: a copy.
void tz_hooks_install(const tz_hooks& h);

struct tz_hook_tables {
  tz_sys_hooks sys;
};
extern tz_hook_tables tz_hook_live;

inline int64_t tz_sys_now() { return tz_hook_live.sys.now(); }
