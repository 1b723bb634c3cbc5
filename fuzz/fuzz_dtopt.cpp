// The option file (lib/dtopt<language>): its tables and status texts, read
// from a memory stream, then every look-up over what was read.
#include "fuzz/fuzz_common.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "logic/mir/mir/mr_extvar.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  dtopt_clear();
  al_stream* s = smemopen(copy.data(), copy.size(), "r");
  if (!s) return 0;
  read_option_stream(s);
  sclose(s);
  for (int t = -1; t <= DTOPT_TABLES; ++t) {
    int n = dtopt_count(t);
    for (int k = 0; k <= n + 1; ++k) {
      const dtopt_option* o = dtopt_record(t, k);
      if (!o) continue;
      // Every text of a record must be a terminated string.
      volatile size_t len = std::strlen(o->text ? o->text : "") + std::strlen(o->short_text ? o->short_text : "") +
                            std::strlen(o->third_text ? o->third_text : "");
      (void)len;
      dtopt_key_to_option(t, o->key);
      dtopt_option_to_key(t, o->option);
      uint8_t bits[32] = {};
      uint8_t list[1] = {static_cast<uint8_t>(o->option)};
      option_bits_set(list, 1, bits);
      dtopt_is_option_on(t, o->option, bits);
    }
  }
  for (int k = -1; k <= DTOPT_STATUS_TEXTS + 1; ++k) {
    volatile size_t len = std::strlen(status_text(k));
    (void)len;
  }
  dtopt_clear();
  return 0;
}
