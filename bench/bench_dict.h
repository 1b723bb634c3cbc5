// The installation of the query-engine benchmarks: a temporary $ZRE with
// files of the dictionary's test kit (and table definitions when given),
// the settings reset for it; removed when the holder goes.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>

#include "db/lib/qpd/tests/dd_kit.h"
#include "general/lib/al_1/al_env.h"

struct bench_dict_tree {
  std::string root;
  // `tabledef`: the lines of lib/tabledef (which driver keeps which table)
  bench_dict_tree(const char* tag, std::initializer_list<const char*> files, const char* tabledef = nullptr) {
    std::string tmpl = std::string("/tmp/tolvex-bench-") + tag + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    if (!dd_kit_install(root, dd_kit_dir(), files)) std::abort();
    if (tabledef) std::ofstream(root + "/lib/tabledef" + al_version_string()) << tabledef;
    setenv("ZRE", root.c_str(), 1);
    dd_kit_settings();
  }
  ~bench_dict_tree() { std::system(("rm -rf '" + root + "'").c_str()); }
  bench_dict_tree(const bench_dict_tree&) = delete;
  bench_dict_tree& operator=(const bench_dict_tree&) = delete;
};
