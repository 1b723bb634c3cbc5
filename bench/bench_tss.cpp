// Internal text <-> UTF-8: the character-set library's conversions against
// iconv on the same characters, in a single-byte set (ISO-8859-15), a
// double-byte set (BIG5) and the built-in single-byte mode. Every figure
// counts the bytes of the UTF-8 form, so the rates compare directly. Also
// internal text <-> the set's own encoding, with and without the tables
// (those figures count external bytes).
//
// The sets come from the installation tree that the build compiles
// (build-bench/zre); $ZRE is used instead when it holds a set file.
#include <benchmark/benchmark.h>

#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "charsets/tss_conv.h"
#include "charsets/tss_convtab.h"
#include "charsets/tss_locale.h"
#include "charsets/tss_unicode.h"
#include "general/lib/al_1/al_env.h"

namespace {

constexpr size_t TEXT_CHARS = 32768;

std::string iconv_all(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(in.size() * 4 + 16, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return {};
  out.resize(out.size() - ol);
  return out;
}

// A business-like text in the external encoding: mostly letters, digits and
// blanks, with accented letters (single-byte) or ideographs (double-byte).
std::string external_text(bool big5) {
  std::mt19937 rng(7);
  std::string s;
  const char* plain = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ 0123456789.,";
  while (s.size() < TEXT_CHARS) {
    unsigned r = rng() % 100;
    if (r < 60) {
      s.push_back(plain[rng() % 50]);
    } else if (!big5) {
      s.push_back(static_cast<char>(0xC0 + rng() % 64));
    } else {
      // Level-1 ideographs: leads 0xA4-0xC5, trails 0x40-0x7E and 0xA1-0xFE.
      unsigned lead = 0xA4 + rng() % 0x22, t = rng() % 157;
      unsigned trail = t < 63 ? 0x40 + t : 0xA1 + (t - 63);
      std::string one = {static_cast<char>(lead), static_cast<char>(trail)};
      if (!iconv_all("UTF-8", "BIG5", one).empty()) s += one;
    }
  }
  return s;
}

struct text_set {
  std::string external;
  std::string utf8;
  std::string internal;
  const char* external_name;
  bool ok = false;
};

std::string zre_root() {
  if (const char* z = std::getenv("ZRE"))
    if (std::filesystem::exists(std::string(z) + "/lib/tss_c" + al_version_string())) return z;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = '\0';
  return (std::filesystem::path(exe).parent_path().parent_path() / "zre").string();
}

// Sets the locale (null: the built-in single-byte mode) and builds the text.
text_set make_text(const char* locale, const char* external_name, bool big5) {
  text_set t;
  t.external_name = external_name;
  static bool env_done = false;
  if (!env_done) {
    ::setenv("ZRE", zre_root().c_str(), 1);
    al_env_reset();
    env_done = true;
  }
  tss_library_reset();
  if (locale) {
    if (TSSsetlocale(locale, nullptr) < 0) return t;
  } else {
    TSSdefault_locale();
  }
  t.external = external_text(big5);
  t.utf8 = iconv_all("UTF-8", external_name, t.external);
  t.internal.assign(t.utf8.size() * 4 + 16, '\0');
  int32_t n = TSSutf82tssmbs_n(t.internal.data(), t.utf8.data(), static_cast<int32_t>(t.internal.size()),
                               static_cast<int32_t>(t.utf8.size()));
  if (n <= 0) return t;
  t.internal.resize(static_cast<size_t>(n));
  // The library's UTF-8 of the internal text must be iconv's.
  std::string back(t.utf8.size() + 16, '\0');
  int32_t m = TSStssmbs_n2utf8_n(back.data(), t.internal.data(), static_cast<int32_t>(back.size()),
                                 static_cast<int32_t>(t.internal.size()), 0);
  t.ok = m == static_cast<int32_t>(t.utf8.size()) && back.compare(0, t.utf8.size(), t.utf8) == 0;
  return t;
}

enum kind { ISO, BIG5, BUILTIN };

const text_set& text_of(kind k) {
  static text_set sets[3];
  static bool made[3] = {};
  static int current = -1;
  if (!made[k]) {
    if (k == ISO) sets[k] = make_text("ISO-8859-15", "ISO-8859-15", false);
    if (k == BIG5) sets[k] = make_text("zh_TW.BIG5", "BIG5", true);
    if (k == BUILTIN) sets[k] = make_text(nullptr, "ISO-8859-1", false);
    made[k] = true;
    current = k;
  }
  // The conversions run in the locale of their text.
  if (current != k) {
    tss_library_reset();
    if (k == ISO) TSSsetlocale("ISO-8859-15", nullptr);
    if (k == BIG5) TSSsetlocale("zh_TW.BIG5", nullptr);
    if (k == BUILTIN) TSSdefault_locale();
    current = k;
  }
  return sets[k];
}

// Runs one library conversion over the text of the argument's set: from
// the internal form when `from_internal`, else from UTF-8.
void tss_loop(benchmark::State& state, bool from_internal) {
  const text_set& t = text_of(static_cast<kind>(state.range(0)));
  if (!t.ok) {
    state.SkipWithError("no character sets (build the tss_standard_sets target) or a conversion mismatch");
    return;
  }
  const std::string& in = from_internal ? t.internal : t.utf8;
  std::string out((from_internal ? t.utf8 : t.internal).size() + 16, '\0');
  const auto size = static_cast<int32_t>(out.size()), len = static_cast<int32_t>(in.size());
  for (auto _ : state) {
    int32_t n = from_internal ? TSStssmbs_n2utf8_n(out.data(), in.data(), size, len, 0)
                              : TSSutf82tssmbs_n(out.data(), in.data(), size, len);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.utf8.size()));
  // The memory of the set's conversion tables (0 when there are none).
  const tss_convtab* tab = tss_convtab_current();
  state.counters["table_KB"] = tab ? double(tab->bytes) / 1024 : 0;
}

void BM_tss_to_utf8(benchmark::State& state) { tss_loop(state, true); }
void BM_utf8_to_tss(benchmark::State& state) { tss_loop(state, false); }

// The same without the conversion tables: the multi-pass way that texts
// with special codes still take.
void multipass(benchmark::State& state, bool from_internal) {
  tss_convtab_enable(0);
  tss_loop(state, from_internal);
  tss_convtab_enable(1);
}
void BM_tss_to_utf8_multipass(benchmark::State& state) { multipass(state, true); }
void BM_utf8_to_tss_multipass(benchmark::State& state) { multipass(state, false); }

// Internal text <-> the set's external encoding, through the conversion
// tables or (tables off) the range searches; bytes are external bytes.
void ext_loop(benchmark::State& state, bool from_internal, bool tables) {
  const text_set& t = text_of(static_cast<kind>(state.range(0)));
  if (!t.ok) {
    state.SkipWithError("no character sets (build the tss_standard_sets target) or a conversion mismatch");
    return;
  }
  tss_convtab_enable(tables);
  const std::string& in = from_internal ? t.internal : t.external;
  std::string out((from_internal ? t.external : t.internal).size() + 16, '\0');
  const auto size = static_cast<int32_t>(out.size()), len = static_cast<int32_t>(in.size());
  for (auto _ : state) {
    int32_t n = from_internal ? TSStss2ext_n(out.data(), in.data(), len, size)
                              : TSSext2tss_n(out.data(), in.data(), len, size, 0);
    benchmark::DoNotOptimize(n);
  }
  tss_convtab_enable(1);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.external.size()));
}
void BM_tss_to_ext(benchmark::State& state) { ext_loop(state, true, true); }
void BM_ext_to_tss(benchmark::State& state) { ext_loop(state, false, true); }
void BM_tss_to_ext_ranges(benchmark::State& state) { ext_loop(state, true, false); }
void BM_ext_to_tss_ranges(benchmark::State& state) { ext_loop(state, false, false); }

void iconv_loop(benchmark::State& state, const char* to, const char* from, const std::string& in, size_t utf8_bytes) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  std::string out(in.size() * 4 + 16, '\0');
  for (auto _ : state) {
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    benchmark::DoNotOptimize(r);
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8_bytes));
}

void BM_iconv_to_utf8(benchmark::State& state) {
  const text_set& t = text_of(static_cast<kind>(state.range(0)));
  if (!t.ok) {
    state.SkipWithError("no text");
    return;
  }
  iconv_loop(state, "UTF-8", t.external_name, t.external, t.utf8.size());
}

void BM_iconv_from_utf8(benchmark::State& state) {
  const text_set& t = text_of(static_cast<kind>(state.range(0)));
  if (!t.ok) {
    state.SkipWithError("no text");
    return;
  }
  iconv_loop(state, t.external_name, "UTF-8", t.utf8, t.utf8.size());
}

// Argument: 0 ISO-8859-15 (single-byte set), 1 BIG5 (double-byte set),
// 2 the built-in single-byte mode.
BENCHMARK(BM_tss_to_utf8)->Arg(ISO)->Arg(BIG5)->Arg(BUILTIN);
BENCHMARK(BM_iconv_to_utf8)->Arg(ISO)->Arg(BIG5)->Arg(BUILTIN);
BENCHMARK(BM_utf8_to_tss)->Arg(ISO)->Arg(BIG5)->Arg(BUILTIN);
BENCHMARK(BM_iconv_from_utf8)->Arg(ISO)->Arg(BIG5)->Arg(BUILTIN);
BENCHMARK(BM_tss_to_utf8_multipass)->Arg(ISO)->Arg(BIG5);
BENCHMARK(BM_utf8_to_tss_multipass)->Arg(ISO)->Arg(BIG5);
BENCHMARK(BM_tss_to_ext)->Arg(ISO)->Arg(BIG5)->Arg(BUILTIN);
BENCHMARK(BM_tss_to_ext_ranges)->Arg(ISO)->Arg(BIG5);
BENCHMARK(BM_ext_to_tss)->Arg(ISO)->Arg(BIG5)->Arg(BUILTIN);
BENCHMARK(BM_ext_to_tss_ranges)->Arg(ISO)->Arg(BIG5);

}  // namespace

BENCHMARK_MAIN();
