// libFuzzer target of the dictionary file reader: the input is the table
// file of table "qftab100", optionally followed by a line "=domains" and the
// domain file of package "qf". The fixture kit of the dictionary tests is installed
// beside it, so that inputs may refer to its tables and packages. Every run
// starts from an empty dictionary whose memory is given back afterwards.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_int.h"
#include "db/lib/qpd/tests/dd_kit.h"
#include "fuzz/fuzz_common.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"

namespace {

std::string g_root;
uint32_t g_heap;

void put(const std::string& name, const char* data, size_t n) { dd_kit_put(g_root, name, std::string_view(data, n)); }

void ignore(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz_zre("tolvex-fuzz-dd");
  if (!dd_kit_install(g_root)) std::abort();
  al_env_reset();
  std::strcpy(al_settings.pacc, "tst");
  log_set_mask(0);
  g_heap = mal_heap_create(0, 0x10000);
  dd_use_heap(g_heap);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static constexpr std::string_view k_split = "\n=domains\n";
  size_t split = text.find(k_split);
  std::string_view table = text.substr(0, split);
  std::string_view domains = split == std::string_view::npos ? std::string_view() : text.substr(split + k_split.size());
  put("dqftab100", table.data(), table.size());
  put("dqf.pd", domains.data(), domains.size());
  dd_forget_all();
  mal_heap_reset(g_heap);
  init_local_dd();
  if (size && (data[0] & 1)) dd_set_mode(4);
  if (dd_table* t = dd_read_table("qftab100")) {
    static uint8_t row[DD_MAX_ROW + 8], key[4096];
    for (int k = 0; k < t->nkeys; k++) {
      dd_gather_columns(key, row, &t->keys[k]);
      dd_compare_keys(row, t->defrow, &t->keys[k]);
      mal_free(dd_key_column_list(t, t->keys[k].nr, nullptr));
    }
    mal_free(dd_column_pointers(t, nullptr));
    dd_reference* out[4];
    if (t->pk_column) dd_ref_route(t, t->pk_column, nullptr, out, 4, 1, 3);
  }
  if (dd_package* p = dd_read_domain("qf"))
    for (int i = 0; i < p->count; i++) {
      char buf[64];
      enum_value_text(&p->domains[i], 3, '2', buf, sizeof buf);
      int32_t v;
      std::string dotted = std::string("qf") + p->domains[i].name + ".x";
      dd_find_enum_domain(dotted.c_str(), &v);
    }
  dd_dump(ignore);
  return 0;
}
