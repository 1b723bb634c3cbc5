// The query grammar with its names resolved against a dictionary: the kit of
// the dictionary tests is installed once into a temporary $ZRE, and every
// input is parsed, checked and dumped as a query of its own heap. The token
// heap must be back at its start afterwards and the query's sets freed.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

#include "db/lib/qp/qc_lex.h"
#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_int.h"
#include "db/lib/qpd/tests/dd_kit.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_qp_common.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"

namespace {
std::string g_root;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz_zre("tolvex-fuzz-qp");
  if (!dd_kit_install(g_root)) std::abort();
  dd_kit_settings();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qp_fuzz_parse_one(data, size);
  return 0;
}
