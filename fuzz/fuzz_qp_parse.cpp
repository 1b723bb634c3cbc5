// The query grammar. Input: one query text (to the first NUL), parsed into a
// query of its own heap and dumped; the token heap must be back to its start
// afterwards.
#include "fuzz/fuzz_qp_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qp_fuzz_parse_one(data, size);
  return 0;
}
