// The installation the database benchmarks run in: a temporary $ZRE with
// the customer and order tables' dictionaries (from the dictionary's test
// kit), the
// given server table lib/ipc_info, and the settings reset for it.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "db/lib/qpd/tests/dd_kit.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"

// Makes the tree (once per run: later calls answer the same root) under a
// name with the tag, and sets ZRE to it. The tree is removed at exit.
inline const std::string& bench_db_tree(const char* tag, const std::string& ipc_info) {
  static std::string root;
  if (!root.empty()) return root;
  std::string t = std::string("/tmp/bench-") + tag + "-XXXXXX";
  root = mkdtemp(t.data());
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  for (const char* d : {"/lib", "/dict", "/tmp"}) mkdir((root + d).c_str(), 0700);
  std::ofstream(root + "/lib/fd" + al_version_string() + ".tst") << "d:${ZRE}/dict\nottiex:${ZRE}/tools/TT7.1_A\n";
  dd_kit_tools(root);
  std::string kit = std::string(TOLVEX_SOURCE_DIR) + "/db/lib/qpd/tests/dict";
  for (const char* f : {"dqa.pd", "dqacus100", "dqaord100"}) {
    std::string name = f;
    mkdir((root + "/dict/" + name.substr(0, 6)).c_str(), 0700);
    std::ifstream in(kit + "/" + name);
    std::stringstream body;
    body << in.rdbuf();
    std::ofstream(root + "/dict/" + name.substr(0, 6) + "/" + name) << body.str();
  }
  std::ofstream(root + "/lib/ipc_info") << ipc_info;
  setenv("ZRE", root.c_str(), 1);
  al_env_reset();
  std::strcpy(al_settings.pacc, "tst");
  return root;
}
