// The query scanner. Input: one query text (to the first NUL), scanned to
// its end; every token's text must fit the buffer and the token heap must be
// back to its start afterwards.
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/qp/qc_lex.h"
#include "db/lib/qp/qp_err.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_qp_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t base = qp_fuzz_token_heap_base();
  std::string text = fuzz_text(data, size);
  qp_err_state q;
  qp_err_set_current(&q);
  if (qc_lex_begin(text.data()) != 0) abort();
  // Every token takes at least one character, so the scan ends within
  // size + 1 tokens.
  for (size_t i = 0; i <= text.size() + 1; i++) {
    uint32_t code = yylex();
    if (strlen(qc_current_token()->text) > static_cast<size_t>(QC_TOKEN_MAX)) abort();
    if (code == TK_EOF || code == TK_ERROR) break;
    if (i == text.size() + 1) abort();
  }
  qc_lex_end();
  qp_err_set_current(nullptr);
  if (qc_token_heap_used() != base) abort();
  return 0;
}
