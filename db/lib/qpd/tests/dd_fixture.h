// The dictionary tests' installation: a temporary $ZRE whose path table
// sends every dictionary name ("d...") to $ZRE/dict, filled from the kit in
// tests/dict (file "dNAME" goes to dict/<its first 6 characters>/dNAME, as
// the path table's pattern wants), a fresh dictionary per test and the log
// captured.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_int.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "db/lib/qpd/tests/dd_kit.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "logic/mir/mir/mr_logon.h"

inline std::vector<std::string>& dd_test_log() {
  static std::vector<std::string> lines;
  return lines;
}

class DictTest : public ::testing::Test {
 public:
  static std::string kit() { return dd_kit_dir(); }
  static std::string root() { return root_; }

  // Writes a dictionary file into the installation (name as "dqacus100").
  static void put_file(const std::string& name, const std::string& body) { dd_kit_put(root_, name, body); }
  static void remove_file(const std::string& name) { std::remove((root_ + "/dict/" + name.substr(0, 6) + "/" + name).c_str()); }

  static bool logged(const std::string& part) {
    for (const auto& l : dd_test_log())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  static std::string log_text() {
    std::string all;
    for (const auto& l : dd_test_log()) all += l + "\n";
    return all;
  }

 protected:
  static void SetUpTestSuite() { install(kit()); }
  // Makes the installation with the dictionary files of directory `from`.
  static void install(const std::string& from) {
    char tmpl[] = "/tmp/tolvex-dd-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_TRUE(dd_kit_install(root_, from));
    setenv("ZRE", root_.c_str(), 1);
    al_env_reset();
  }
  static void TearDownTestSuite() { std::system(("rm -rf '" + root_ + "'").c_str()); }

  void SetUp() override {
    std::strcpy(al_settings.pacc, "tst");
    al_settings.language = '2';
    path_reset_tables();
    dd_forget_all();
    init_local_dd();
    kdm_errno = 0;
    dd_test_log().clear();
    al_test_tables().vm.log_hook = [](const char* text) { dd_test_log().emplace_back(text); };
    al_test_install();
    old_mask_ = log_set_mask(LOG_HOOK);
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "log:\n%s", log_text().c_str());
    al_test_tables().vm.log_hook = nullptr;
    al_test_install();
    log_set_mask(old_mask_);
    // What was read from this installation stays with it: a later test of
    // the process, dictionary test or not, finds neither its tables nor
    // their drivers.
    dd_forget_all();
    tabledef_forget();
  }

  static std::string root_;
  uint32_t old_mask_ = 0;
};
inline std::string DictTest::root_;
