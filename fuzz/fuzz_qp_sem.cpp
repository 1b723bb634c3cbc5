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
  char tmpl[] = "/tmp/tolvex-fuzz-qp-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  g_root = tmpl;
  std::atexit([] { std::system(("rm -rf '" + g_root + "'").c_str()); });
  mkdir((g_root + "/lib").c_str(), 0700);
  mkdir((g_root + "/dict").c_str(), 0700);
  std::ofstream(g_root + "/lib/fd" + std::string(al_version_string()) + ".tst") << "d:${ZRE}/dict\n";
  std::string kit = std::string(TOLVEX_SOURCE_DIR) + "/db/lib/qpd/tests/dict";
  if (DIR* d = opendir(kit.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name[0] != 'd') continue;
      std::ifstream in(kit + "/" + name);
      std::stringstream body;
      body << in.rdbuf();
      std::string dir = g_root + "/dict/" + name.substr(0, 6);
      mkdir(dir.c_str(), 0700);
      std::ofstream(dir + "/" + name) << body.str();
    }
    closedir(d);
  }
  setenv("ZRE", g_root.c_str(), 1);
  al_env_reset();
  std::strcpy(al_settings.pacc, "tst");
  log_set_mask(0);
  path_reset_tables();
  dd_forget_all();
  init_local_dd();
  return 0;
}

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
