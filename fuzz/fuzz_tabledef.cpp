// libFuzzer target of the table-definition file: the input is
// lib/tabledef<version> of a fresh installation, and a few tables are
// looked up in it. Remote files are refused (no file server), so no name is
// resolved on the network.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "db/lib/qpd/qpd_ldic.h"
#include "fuzz/fuzz_common.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"

namespace {
std::string g_root, g_file;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz_zre("tolvex-fuzz-td");
  mkdir((g_root + "/lib").c_str(), 0700);
  g_file = g_root + "/lib/tabledef" + std::string(al_version_string());
  al_env_reset();
  log_set_mask(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ofstream(g_file, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  tabledef_forget();
  std::vector<dd_driver_node*> items;
  for (const char* t : {"qacus100", "qaord100", "ttaud100"}) {
    for (int company : {-1, 0, 100}) {
      if (table_drivers(t, company, &items) == 0)
        for (dd_driver_node* n : items) is_table_driver(t, n->server);
      get_read_driver(t, company);
    }
    common_read_driver(t);
    std::string hosts;
    driver_hosts(t, 1, &hosts);
  }
  return 0;
}
