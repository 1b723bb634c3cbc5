// What the tests against tvxdrv do at their start: the driver table of the
// installation (the in-process library and the program on pipes), and a
// client without drivers, tables or company mapping on an empty store.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/dbc/dbc_rds_dd.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_stream.h"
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

// The body of an update that inserts the row images `rows` into one table
// of a company (a dbc_part_fn's work): 0, or -1 when the set cannot be made.
inline int tvxdrv_kit_write_inserts(al_stream* s, const char* table, uint16_t compnr,
                                    const std::vector<std::vector<uint8_t>>& rows) {
  RDS* set = rds_create_for_table(dd_read_table(table));
  if (!set) return -1;
  std::vector<uint8_t> buf(set->data_size);
  uint32_t seq = 1;
  for (const auto& row : rows) {
    std::fill(buf.begin(), buf.end(), 0);
    for (int i = 0; i < 4; i++) buf[size_t(i)] = uint8_t(seq >> (24 - 8 * i));
    seq++;
    buf[7] = 1;  // insert
    std::memcpy(buf.data() + 12, row.data(), std::min(row.size(), buf.size() - 12));
    rds_add_row(set, buf.data());
  }
  sput_short(s, 1);
  char name[8] = {};
  std::memcpy(name, table, std::min<size_t>(8, std::strlen(table)));
  swrite(name, 8, s);
  sput_short(s, compnr);
  rds_write_msg(set, s);
  rds_free(set);
  return 0;
}
