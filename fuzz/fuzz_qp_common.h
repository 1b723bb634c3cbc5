// What the query targets share: a quiet trace, and the token heap's size
// once it holds its kept chunk (after one token), which every input must
// leave it at.
#pragma once

#include <cstdint>
#include <string>

#include "db/lib/qp/qc_lex.h"
#include "db/lib/qp/qp_err.h"

inline int32_t qp_fuzz_token_heap_base() {
  static int32_t base = [] {
    qp_set_trace_sink([](const char*) {});
    std::string one = "x";
    qc_lex_begin(one.data());
    yylex();
    qc_lex_end();
    return qc_token_heap_used();
  }();
  return base;
}
