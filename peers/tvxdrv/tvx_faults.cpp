// tvxdrv's fault switches (TVXDRV_FAULTS), read once. Only the test build
// tvxdrv_faults has this file; the shipped driver has tvx_faults_none.cpp.
#include <cstdlib>
#include <string>

#include "db/lib/dbc/dbc_proto.h"
#include "peers/tvxdrv/tvx.h"

namespace {

// Turns TVXDRV_FAULTS into a tvx_faults record: the text is cut at commas, each word at its first
// equals sign, and request names become type numbers. The record is built once, so later changes
// to the environment have no effect.
int type_by_name(const std::string& n) {
  for (int t = 0; t < DBC_NTYPES; t++)
    if (n == dbc_request_name(t)) return t;
  return -1;
}

tvx_faults read_faults() {
  // The braces zero error and once, which have no initial values in the struct.
  tvx_faults f{};
  const char* env = std::getenv("TVXDRV_FAULTS");
  std::string all = env ? env : "";
  size_t p = 0;
  while (p < all.size()) {
    size_t c = all.find(',', p);
    std::string w = all.substr(p, c == std::string::npos ? std::string::npos : c - p);
    p = c == std::string::npos ? all.size() : c + 1;
    size_t eq = w.find('=');
    std::string k = w.substr(0, eq), v = eq == std::string::npos ? "" : w.substr(eq + 1);
    if (k == "refuse") f.refuse = true;
    else if (k == "long") f.long_type = type_by_name(v);
    else if (k == "exit") f.exit_type = type_by_name(v);
    else if (k == "cut") f.cut_type = type_by_name(v);
    else if (k == "uid") f.uid = std::atoll(v.c_str());
    else if (int t = type_by_name(k); t >= 0) {
      // For 107/1 atoi stops at the slash and gives 107, and the /1 then sets once.
      f.error[t] = std::atoi(v.c_str());
      f.once[t] = v.find("/1") != std::string::npos;
    }
  }
  return f;
}

}  // namespace

const tvx_faults& tvx_fault_config() {
  static const tvx_faults f = read_faults();
  return f;
}
