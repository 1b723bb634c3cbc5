// The dictionary kit's installation, for tests, fuzz targets and benchmarks:
// a directory with a path table that sends every dictionary name ("d...") to
// <root>/dict, filled from the kit in tests/dict (file "dNAME" goes to
// dict/<its first 6 characters>/dNAME, as the path table's pattern wants).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"

inline std::string dd_kit_dir() { return std::string(TOLVEX_SOURCE_DIR) + "/db/lib/qpd/tests/dict"; }

// Writes one dictionary file (name as "dqacus100") into the installation.
inline void dd_kit_put(const std::string& root, const std::string& name, std::string_view body) {
  std::string dir = root + "/dict/" + name.substr(0, 6);
  mkdir(dir.c_str(), 0700);
  std::ofstream(dir + "/" + name, std::ios::binary).write(body.data(), std::streamsize(body.size()));
}

inline std::string dd_kit_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  return body.str();
}

// The development tools' release object that the database logon looks for
// (ottiex1287, found through the path table's "ottiex" line): in the
// release directory tools/TT7.1_A, the newer release. Only its place is
// read.
inline void dd_kit_tools(const std::string& root) {
  for (const char* d : {"/tools", "/tools/TT7.1_A", "/tools/TT7.1_A/ottiex"}) mkdir((root + d).c_str(), 0700);
  std::ofstream(root + "/tools/TT7.1_A/ottiex/oiex1287") << "";
}

// Makes the installation at `root` (an existing directory) with the
// dictionary files of directory `from`, or only the named ones; false when
// `from` cannot be read.
inline bool dd_kit_install(const std::string& root, const std::string& from = dd_kit_dir(),
                           std::initializer_list<const char*> only = {}) {
  mkdir((root + "/lib").c_str(), 0700);
  mkdir((root + "/dict").c_str(), 0700);
  std::ofstream(root + "/lib/fd" + al_version_string() + ".tst")
      << "# dictionary files\nd:${ZRE}/dict\n# the tools' release object of the database logon\nottiex:${ZRE}/tools/TT7.1_A\n";
  dd_kit_tools(root);
  if (only.size()) {
    for (const char* name : only) dd_kit_put(root, name, dd_kit_read(from + "/" + name));
    return true;
  }
  DIR* d = opendir(from.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name[0] == 'd') dd_kit_put(root, name, dd_kit_read(from + "/" + name));
  }
  closedir(d);
  return true;
}

// The settings of a run in the installation $ZRE names: the environment
// read again, the user tst, no log, the path tables and the dictionary
// forgotten and the local dictionary opened.
inline void dd_kit_settings() {
  al_env_reset();
  std::strcpy(al_settings.pacc, "tst");
  log_set_mask(0);
  path_reset_tables();
  dd_forget_all();
  init_local_dd();
}

