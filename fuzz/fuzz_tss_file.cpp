// The compiled character-set file: parsed, checked and installed from its
// image, with expression rules compiled as the run time does, then looked up
// by code. Every block of the loaded table is freed after the run (compiled
// rules are small blocks of the general heap, which the run time never frees).
#include "charsets/tss_charset.h"
#include "charsets/tss_int.h"
#include "charsets/tss_locale.h"
#include "expr/expr.h"
#include "expr/expr_charset.h"

#include <cstdlib>
#include <vector>

namespace {

std::vector<void*> blocks;

void* tracked_alloc(size_t size) {
  void* p = std::calloc(1, size ? size : 1);
  if (p) blocks.push_back(p);
  return p;
}

void quiet(int, const char*) {}
int quiet_expr(const char*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    static const expr_host_hooks host = {.error = quiet_expr};
    expr_hooks_install({.host = &host});
    return true;
  }();
  (void)once;
  static const tss_sys_hooks sys = {tracked_alloc};
  tss_hooks_install({.expr = &expr_tss_hooks, .sys = &sys});
  TSSset_error_handler(quiet);
  std::vector<unsigned char> image(data, data + size);
  if (tss_load_compiled_image("fuzz", image) == 0) {
    int n = TSSnum_sets();
    for (int k = 0; k < n; ++k) {
      tss_charset* set = TSSset_by_index(k);
      if (!set) continue;
      for (int r = 0; r < set->range_count; ++r) {
        const tss_range& rg = set->ranges[r];
        for (uint32_t e : {rg.ext_lo, rg.ext_hi}) {
          tss_range* hit = find_range_in_set(k, e);
          if (!hit) continue;
          uint32_t i = range_to_internal(e, hit);
          if (find_range_internal(k, i)) range_to_external(i, hit);
        }
      }
      find_charset(set->name);
    }
  }
  tss_library_reset();
  for (void* p : blocks) std::free(p);
  blocks.clear();
  return 0;
}
