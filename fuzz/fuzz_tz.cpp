// libFuzzer target of the zone reader: the version-1 block of a zone file,
// or (input starting with 'R') a POSIX rule string; rules that load are
// then used for conversions at the edges of their data.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "general/lib/tz/tz.h"
#include "general/lib/tz/tz_int.h"

namespace {

void exercise(const tz_rules& r) {
  int64_t times[] = {INT32_MIN, -1, 0, 1000000000, INT32_MAX, INT64_MAX, INT64_MIN};
  struct tm tm;
  for (int64_t t : times)
    if (tz_localsub(&r, t, &tm)) tz_asctime(&tm);
  for (int32_t i = 0; i < r.timecnt; i += 1 + r.timecnt / 8) {
    tz_localsub(&r, r.ats[i] - 1, &tm);
    tz_localsub(&r, r.ats[i], &tm);
  }
  for (int32_t i = 0; i < r.leapcnt; i++) tz_timesub(r.lsis[i].trans, 0, &r, &tm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tz_rules rules;
  if (size > 0 && data[0] == 'R') {
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text.resize(std::min(text.find('\0'), text.size()));
    if (tz_parse_rule(text.c_str(), &rules, false) == 0) exercise(rules);
    return 0;
  }
  if (tz_decode(data, std::min<size_t>(size, TZ_FILE_MAX), &rules) == 0) exercise(rules);
  return 0;
}
