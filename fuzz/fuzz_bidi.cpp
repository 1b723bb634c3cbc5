// Right-to-left reordering over random internal texts: the level
// resolution (into a separate buffer and in place), the old method's two
// steps, and the map of the visual order. Right-to-left characters are the
// fixed range of the old-bidi mode, so no installation is needed. Every
// output buffer is exactly as large as the functions promise (the input's
// bytes and a terminator), so a write past it is caught; texts within the
// limits keep their length.
#include "charsets/tss_bidi.h"
#include "charsets/tss_locale.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void quiet(int, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    ::setenv("OLD_BIDI", "1", 1);
    TSSinit(quiet);  // no installation: only the old-bidi flag is taken
    TSSset_error_handler(quiet);
    return true;
  }();
  (void)once;
  if (size > 40000) return 0;
  const auto n = static_cast<int32_t>(size);
  const char* in = reinterpret_cast<const char*>(data);
  const size_t text = strnlen(in, size);
  const bool within = text < static_cast<size_t>(TSS_WBUF);

  std::vector<char> out(size + 1);
  TSSbidi_reverse_tssmbs(out.data(), in, n);
  if (within && std::strlen(out.data()) != text) std::abort();

  std::vector<char> same(data, data + size);
  same.push_back('\0');
  TSSbidi_reverse_tssmbs(same.data(), same.data(), n);
  if (std::strcmp(same.data(), out.data()) != 0) std::abort();

  std::vector<char> vis(size + 1);
  int32_t m = TSSmbs_visual(vis.data(), in, n);
  if (m < 0 || static_cast<size_t>(m) > text || (within && static_cast<size_t>(m) != text)) std::abort();

  std::vector<char> rev(size + 1);
  TSSreverse_tssmbs(rev.data(), vis.data(), m);
  if (std::strlen(rev.data()) > static_cast<size_t>(m)) std::abort();
  TSSreverse_tssmbs(vis.data(), vis.data(), m);
  if (std::strcmp(vis.data(), rev.data()) != 0) std::abort();

  // The map of the first step is a permutation of the input positions.
  std::vector<tss_wc> w(TSS_WBUF), v(TSS_WBUF);
  int32_t k = TSSmbs2wcs_n(w.data(), in, n, TSS_WBUF);
  std::vector<uint16_t> map(TSS_WBUF);
  int32_t got = TSSbidi_wcs_visual(v.data(), w.data(), TSS_WBUF - 1, map.data());
  if (got != k) std::abort();
  std::vector<bool> seen(static_cast<size_t>(k));
  for (int32_t i = 0; i < got; ++i) {
    if (map[i] >= k || seen[map[i]] || v[i] != w[map[i]]) std::abort();
    seen[map[i]] = true;
  }
  TSSmbs_hasbidi(in, n);
  return 0;
}
