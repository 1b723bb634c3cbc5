// libFuzzer target: the display link's reader of screen texts (records of
// column, row, attribute, length and text, up to a record of length 0),
// each one sent as a PrintString into a link that writes to memory, and
// its skip over them, both over a memory stream. Bit 0 of the first byte
// selects the UTF-8 mode of the link; the rest is the records.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/ds_fuzz.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "ui/lib/ds_link/ds_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> records(data + 1, data + size);
  records.push_back(0);  // a stream needs a byte; the reader stops at the end
  size_t length = records.size() - 1;
  ds_rt = ds_state{};
  ds_fuzz_quiet_state(ds_rt, false, data[0] & 1);
  ds_rt.out = smemopen_grow("wb", 4096, 4096);
  if (!ds_rt.out) return 0;
  ds_link.state = 1;
  if (al_stream* s = smemopen(records.data(), length, "rb")) {
    ds_print_screen_texts(s, 5, 12);
    sclose(s);
  }
  if (al_stream* s = smemopen(records.data(), length, "rb")) {
    ds_skip_screen_texts(s);
    sclose(s);
  }
  sclose(ds_rt.out);
  ds_rt = ds_state{};
  ds_link.state = 0;
  return 0;
}
