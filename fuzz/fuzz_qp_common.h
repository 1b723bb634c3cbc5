// What the query targets share: a quiet trace, and the token heap's size
// once it holds its kept chunk (after one token), which every input must
// leave it at.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/lib/qp/qc_lex.h"
#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "fuzz/fuzz_common.h"
#include "general/lib/al_1/mal.h"

inline int32_t qp_fuzz_token_heap_base() {
  static int32_t base = [] {
    qp_test_seams().trace = [](const char*) {};
    qp_test_install();
    std::string one = "x";
    qc_lex_begin(one.data());
    yylex();
    qc_lex_end();
    return qc_token_heap_used();
  }();
  return base;
}

// One input: a query text (to the first NUL) parsed into a query of its own
// heap and dumped; its sets are freed and the token heap must be back at
// its start afterwards.
inline void qp_fuzz_parse_one(const uint8_t* data, size_t size) {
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
}
