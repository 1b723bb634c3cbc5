// What the tests against tvxdrv do at their start: the driver table of the
// installation (the in-process library and the program on pipes), and a
// client without drivers, tables or company mapping on an empty store.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/nw_1/ipc.h"

// "tesk_tvd" in process, the others on pipes.
inline void tvxdrv_kit_ipc_info(const std::string& root, const std::vector<std::string>& pipes) {
  std::string bin = TOLVEX_BIN_DIR;
  std::ofstream out(root + "/lib/ipc_info");
  out << "tesk_tvd D " << bin << "/libtvxdrv.so\n";
  for (const std::string& p : pipes) out << p << " P " << bin << "/tvxdrv\n";
}

// The table definitions, then everything of the client back to a new run.
inline void tvxdrv_kit_fresh(const std::string& root, const std::string& tabledef) {
  unsetenv("TVXDRV_FAULTS");
  mkdir((root + "/tmp").c_str(), 0700);
  std::system(("rm -rf '" + root + "/db'").c_str());
  std::ofstream(root + "/lib/tabledef" + al_version_string()) << tabledef;
  tabledef_forget();
  ipc_info_reset();
  compnr_reset();
  dbc_conn_reset();
  kdm_reset();
  kdm_tables_reset();
}
