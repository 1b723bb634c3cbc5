// The installation of the planner's tests: the dictionary kit with the
// two-driver table definitions and the company mapping of tests/plan/lib.
#pragma once

#include <fstream>
#include <string>

#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "db/lib/qpd/tests/dd_fixture.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/mal.h"

class PlanFixture : public DictTest {
 protected:
  static void SetUpTestSuite() {
    DictTest::SetUpTestSuite();
    for (const char* f : {"tabledef", "compnr"}) {
      std::ifstream in(std::string(TOLVEX_SOURCE_DIR "/db/lib/qp/tests/plan/lib/") + f);
      std::ofstream(root() + "/lib/" + f + al_version_string()) << in.rdbuf();
    }
  }
  void SetUp() override {
    DictTest::SetUp();
    tabledef_forget();
    compnr_reset();
  }
};

// A query parsed into a heap of its own, its errors recorded on its own
// state; both live until the end of the test.
struct parsed_query {
  qc_query q{};
  qp_err_state e;
  std::string text;
  int32_t rc = -1;
  explicit parsed_query(const std::string& t) : text(t) {
    qp_err_set_current(&e);
    q.heap = mal_heap_create(0, 4096);
    q.text = text.c_str();
    std::string buf = text;
    rc = qc_parse_text(buf.data(), &q);
  }
  ~parsed_query() {
    qp_free_plan_sets(&q);
    qc_release_sets(&q);
    mal_heap_destroy(q.heap);
    qp_err_set_current(nullptr);
  }
  parsed_query(const parsed_query&) = delete;
  parsed_query& operator=(const parsed_query&) = delete;
};
