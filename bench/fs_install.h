// The installations of the file-server benchmarks: one for the client (this
// process, user "bench", whose lib/user/rbench sends "localhost" to the boot
// command that the login of peers/fs/tests/fs_login.h accepts) and one for
// the server's host, whose server table starts build/bin/tolvex_fs. Both
// under `root`; the process's environment and the library's hooks point at
// them.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/nw_1/ipc_hooks.h"
#include "peers/fs/tests/fs_login.h"

inline void fs_bench_install(const std::string& root) {
  std::string zre = root + "/client";
  g_server_zre = root + "/server";
  for (const std::string& d :
       {zre, zre + "/lib", zre + "/lib/user", zre + "/tmp", g_server_zre, g_server_zre + "/lib", g_server_zre + "/log"})
    mkdir(d.c_str(), 0700);
  std::ofstream(g_server_zre + "/lib/ipc_info") << "fs6.2 S " << TOLVEX_BIN_DIR << "/tolvex_fs\n";
  std::ofstream(zre + "/lib/user/rbench") << "localhost /rz NP\n";
  chmod((zre + "/lib/user/rbench").c_str(), 0600);
  setenv("ZRE", zre.c_str(), 1);
  setenv("TMPDIR", (zre + "/tmp").c_str(), 1);
  al_env_reset();
  std::strcpy(al_user_name, "bench");
  log_set_mask(LOG_STDERR);
  static const ipc_login_hooks logins = {child_login};
  ipc_hooks_install({.login = &logins});
  al_test_tables().nw = ipc_al_hooks;
  al_test_install();
}
