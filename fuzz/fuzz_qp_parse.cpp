// The query grammar. Input: one query text (to the first NUL), parsed into a
// query of its own heap and dumped; the token heap must be back to its start
// afterwards.
#include <cstdlib>
#include <string>

#include "db/lib/qp/qc_lex.h"
#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_err.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_qp_common.h"
#include "general/lib/al_1/mal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t base = qp_fuzz_token_heap_base();
  std::string text = fuzz_text(data, size);
  qp_err_state e;
  qp_err_set_current(&e);
  qc_query q{};
  q.heap = mal_heap_create(0, 4096);
  if (qc_parse_text(text.data(), &q) == 0) (void)qc_dump_query(&q);
  qc_release_sets(&q);
  mal_heap_destroy(q.heap);
  qp_err_set_current(nullptr);
  if (qc_token_heap_used() != base) abort();
  return 0;
}
