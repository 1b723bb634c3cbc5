// The installation of the planner's tests: the dictionary kit with the
// two-driver table definitions and the company mapping of tests/plan/lib.
#pragma once

#include <fstream>
#include <string>

#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "db/lib/qpd/tests/dd_fixture.h"
#include "general/lib/al_1/al_env.h"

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
