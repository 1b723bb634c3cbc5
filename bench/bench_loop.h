// For the benchmarks that run 4GL processes: an installation under a root
// of the caller's with one assembled endless loop ("obsloop"), the object
// path table, the initial process and the machine's wiring.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/tests/test_vm_wire.h"
#include "tools/objasm/objasm.h"

// $ZRE is root already. False when the object does not assemble.
inline bool bench_loop_install(const std::string& root) {
  static const char* k_loop =
      ".object names\n"
      ".function main\n"
      "loop: NOP\n"
      "br.bra @loop\n"
      ".end\n";
  std::filesystem::create_directories(root + "/lib");
  std::ofstream(root + "/lib/fd" + al_version_string() + ".tst") << "*:${ZRE}/objs\n";
  al_env_reset();
  path_reset_tables();
  std::strcpy(al_settings.pacc, "tst");
  objects_hash_init();
  extvar_install_hooks();
  vmwire::wire();
  init_initial_process();
  std::string path = root + "/objs/obsloo/oloop";
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  obj_builder b;
  asm_parse_text(&b, k_loop);
  std::vector<uint8_t> f = b.build(path);
  if (!b.errors.empty()) return false;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  return true;
}
