// The query engine's seams in a test program: slots are put in one by one
// and the tables go in again after each change, through the same
// qp_hooks_install as the program's entry.
#pragma once

#include "db/lib/qp/qp_hooks.h"

struct qp_test_slots {
  void (*trace)(const char* text);
  void (*diag)(const char* text);
  int64_t (*clock)();
  qp_fetch_times* (*times_alloc)(SqlId* id);
  int32_t (*dbcinit)();
  bool (*open_views)(const dd_server* driver, const qc_query* except);
};
inline qp_test_slots& qp_test_seams() {
  static qp_test_slots t{};
  return t;
}
inline void qp_test_install() {
  static qp_trace_hooks trace;
  static qp_sys_hooks sys;
  const qp_test_slots& t = qp_test_seams();
  trace = {t.trace, t.diag};
  sys = {t.clock, t.times_alloc, t.dbcinit, t.open_views};
  qp_hooks_install({.trace = &trace, .sys = &sys});
}
