// Runs one query text through the grammar for the case files: the error
// messages in order ("! <message> [line <n>]"), a line "errors <count> errno
// <number>" when any were counted, then the dump of the parsed query when
// the parse got to its end (today's day number reads as TODAY, so that the
// cases do not age).
#pragma once

#include <string>

#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_err.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/mal.h"

inline std::string& parse_run_output() {
  static std::string out;
  return out;
}

inline std::string parse_run(const std::string& text, int32_t* rc = nullptr) {
  std::string& out = parse_run_output();
  out.clear();
  qp_err_state e;
  qp_err_set_current(&e);
  qp_error_scope errors([](int32_t line, const char* msg) {
    parse_run_output() += "! " + std::string(msg) + " [line " + std::to_string(line) + "]\n";
  });
  qc_query q{};
  q.heap = mal_heap_create(0, 4096);
  std::string buf = text;
  int32_t r = qc_parse_text(buf.data(), &q);
  if (rc) *rc = r;
  if (e.err_count) out += "errors " + std::to_string(e.err_count) + " errno " + std::to_string(e.sql_errno) + "\n";
  if (r == 0) {
    std::string d = qc_dump_query(&q), today = " " + std::to_string(today_daynum());
    for (size_t at; (at = d.find(today + "\n")) != std::string::npos;) d.replace(at + 1, today.size() - 1, "TODAY");
    out += d;
  }
  qc_release_sets(&q);
  mal_heap_destroy(q.heap);
  qp_err_set_current(nullptr);
  return out;
}
