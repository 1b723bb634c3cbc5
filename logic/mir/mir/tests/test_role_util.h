// Shared by the role tests: a temporary installation with role files, the
// captured log, and the look-up of a loaded role by name.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/tests/al_seams.h"

struct role_fixture {
  static inline std::vector<std::string> logged_lines;
  static inline std::string root;
  static inline uint32_t old_mask;

  static void capture(const char* text) { logged_lines.push_back(text); }
  static bool logged(const std::string& part) {
    for (const std::string& t : logged_lines)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  static role* find_role(int kind, const char* name) {
    for (role* r = role_get(kind, 1); r; r = role_get(kind, 2))
      if (std::string(r->name) == name) return r;
    return nullptr;
  }
  // A fresh installation under /tmp as $ZRE.
  static void make_root() {
    char tmpl[] = "/tmp/tolvex-roles-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    setenv("ZRE", root.c_str(), 1);
    al_env_reset();
    al_init("tolvex");
  }
  static void remove_root() { std::filesystem::remove_all(root); }
  // Writes lib/roles/<rel>, making its directories.
  static void write(const std::string& rel, const std::string& body) {
    std::filesystem::path p = root + "/lib/roles/" + rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << body;
  }
  // Per test: no roles, the kind ready, the log captured.
  static void begin(int kind) {
    roles_reset();
    role_kind_init(kind);
    logged_lines.clear();
    al_test_tables().vm.log_hook = capture;
    al_test_install();
    old_mask = log_set_mask(LOG_HOOK);
  }
  static void end() {
    roles_reset();
    log_set_mask(old_mask);
    al_test_tables().vm.log_hook = nullptr;
    al_test_install();
  }
};
