// What the database-role tests share: the customer table's dictionary in
// the test installation, and a test's start and end (client, paths and
// dictionary reset; the user's type and roles saved and put back).
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/qpd/tests/dd_kit.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/tests/test_role_util.h"

struct db_role_kit {
  // The customer table's dictionary (from the dictionary's test kit), for
  // the field permissions.
  static void install_customer_dictionary() {
    std::string kit = std::string(TOLVEX_SOURCE_DIR) + "/db/lib/qpd/tests/dict/";
    std::filesystem::create_directories(role_fixture::root + "/lib");
    std::ofstream(role_fixture::root + "/lib/fd" + al_version_string() + ".tst")
        << "d:${ZRE}/dict\nottiex:${ZRE}/tools/TT7.1_A\n";
    dd_kit_tools(role_fixture::root);
    for (std::string name : {"dqacus100", "dqa.pd"}) {
      std::string dir = role_fixture::root + "/dict/" + name.substr(0, 6);
      std::filesystem::create_directories(dir);
      std::filesystem::copy_file(kit + name, dir + "/" + name);
    }
  }
  void begin() {
    kdm_reset();
    std::strcpy(al_settings.pacc, "tst");
    path_reset_tables();
    dd_forget_all();
    init_local_dd();
    role_fixture::begin(ROLE_TABLE);
    saved_type = al_settings.usertype;
    saved_roles = al_settings.roles;
  }
  void end() {
    al_settings.usertype = saved_type;
    al_settings.roles = saved_roles;
    kdm_reset();
    role_fixture::end();
  }
  char saved_type = 0;
  char* saved_roles = nullptr;
};
