// The regular-expression compiler and matcher. Input: a pattern, then a TAB,
// then the subject; both end at a NUL. Every pattern must compile or fail
// with its error, every match must end inside the step bound, and a
// pattern of a shape that skips the matcher must get the matcher's answer.
#include "expr/expr.h"
#include "expr/regexp.h"
#include "fuzz/fuzz_common.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {
int quiet(const char*) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const expr_host_hooks host = {.error = quiet};
  static bool once = (expr_hooks_install({.host = &host}), true);
  (void)once;
  std::string text = fuzz_text(data, size);
  size_t tab = text.find('\t');
  std::string pattern = text.substr(0, tab);
  std::string subject = tab == std::string::npos ? std::string() : text.substr(tab + 1);
  // A buffer just big enough for some patterns and too small for others, so
  // that error 50 is reached too; the heap end catches any overrun.
  std::vector<unsigned char> buf(pattern.size() * 2 + 8);
  unsigned char* end = regexp_compile(pattern.c_str(), buf.data(), buf.data() + buf.size(), 0);
  if (!end) return 0;
  if (end > buf.data() + buf.size() || regexp_end(buf.data()) != end) std::abort();
  std::vector<char> subj(subject.begin(), subject.end());
  subj.push_back('\0');
  int r = regexp_step(subj.data(), buf.data());
  if (r) {
    const char* lo = subj.data();
    const char* hi = lo + subject.size();
    if (regexp_match.match_start < lo || regexp_match.match_end > hi ||
        regexp_match.match_end < regexp_match.match_start)
      std::abort();
  }
  if (regexp_match.steps > REGEXP_STEP_LIMIT + static_cast<int64_t>(subject.size()) + 1) std::abort();
  regexp_shape shape;
  if (regexp_shape_of(buf.data(), &shape)) {
    const char* start = nullptr;
    const char* stop = nullptr;
    int by_shape = regexp_shape_match(shape, subj.data(), &start, &stop);
    if (by_shape >= 0 && (by_shape != r || (r && (start != regexp_match.match_start || stop != regexp_match.match_end))))
      std::abort();
  }
  return 0;
}
