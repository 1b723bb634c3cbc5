// Time zones: tz_localtime and tz_mktime per call against the C library's
// localtime_r and mktime in the same zone (Europe/Amsterdam, from the
// machine's tzdata), and a scheduling loop of two processes that convert
// a time after every switch, in two zones against one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_loop.h"
#include "builtins/bi_time.h"
#include "general/lib/tz/tz.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_teardown.h"

namespace {

// Empty until setup_once() has made the temporary directory, so it also serves as the mark that
// set-up was done.
std::string g_root;

bool setup_once() {
  if (!g_root.empty()) return true;
  if (access("/usr/share/zoneinfo/Europe/Amsterdam", R_OK) != 0) return false;
  char tmpl[] = "/tmp/tolvex-btz-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_root = tmpl;
  std::filesystem::create_directories(g_root + "/lib");
  // The link puts the machine's tzdata under lib/zoneinfo of the directory that ZRE will name, so
  // both sides read the same zone files.
  std::filesystem::create_directory_symlink("/usr/share/zoneinfo", g_root + "/lib/zoneinfo");
  setenv("ZRE", g_root.c_str(), 1);
  setenv("TZ", "Europe/Amsterdam", 1);
  // localtime_r need not look at TZ itself, so the C library is told here to take up the zone just
  // set.
  tzset();
  al_env_reset();
  // g_root is constructed before main, so it is destroyed after this handler and can still be read
  // in it. remove_all deletes the link itself, not the zone files it points to.
  std::atexit([] { std::filesystem::remove_all(g_root); });
  return true;
}

// Times spread over 1970 to 2037, and their local broken-down times.
const std::vector<int64_t>& times() {
  static std::vector<int64_t> v = [] {
    // The fixed seed gives both sides, and later runs of the same build, the same times. The upper
    // bound is the last second of 2037 in UTC, still within a signed 32-bit time.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int64_t> d(0, 2145916799);
    std::vector<int64_t> out;
    for (int i = 0; i < 4096; i++) out.push_back(d(rng));
    return out;
  }();
  return v;
}

const std::vector<struct tm>& locals() {
  static std::vector<struct tm> v = [] {
    std::vector<struct tm> out;
    set_time_zone_name("Europe/Amsterdam");
    for (int64_t t : times()) {
      struct tm tm;
      tz_localtime_r(t, &tm);
      // With -1, mktime has to work out itself whether summer time applies, as for a time whose
      // offset is unknown.
      tm.tm_isdst = -1;
      out.push_back(tm);
    }
    return out;
  }();
  return v;
}

void BM_tz_localtime(benchmark::State& state) {
  if (!setup_once()) return state.SkipWithError("no tzdata");
  set_time_zone_name("Europe/Amsterdam");
  const auto& t = times();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tz_localtime(&t[i]));
    // The table has 4096 entries, a power of two, so the mask wraps the index without a division:
    // after 4095 comes 4096 & 4095 = 0.
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_tz_localtime);

void BM_libc_localtime_r(benchmark::State& state) {
  if (!setup_once()) return state.SkipWithError("no tzdata");
  const auto& t = times();
  size_t i = 0;
  struct tm tm;
  for (auto _ : state) {
    time_t v = t[i];
    benchmark::DoNotOptimize(localtime_r(&v, &tm));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_libc_localtime_r);

void BM_tz_mktime(benchmark::State& state) {
  if (!setup_once()) return state.SkipWithError("no tzdata");
  const auto& l = locals();
  set_time_zone_name("Europe/Amsterdam");
  size_t i = 0;
  for (auto _ : state) {
    // mktime writes to its argument, filling in tm_isdst among others. A fresh copy per pass keeps
    // the shared table at -1; the C library case pays for the same copy.
    struct tm tm = l[i];
    benchmark::DoNotOptimize(tz_mktime(&tm));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_tz_mktime);

void BM_libc_mktime(benchmark::State& state) {
  if (!setup_once()) return state.SkipWithError("no tzdata");
  const auto& l = locals();
  size_t i = 0;
  for (auto _ : state) {
    struct tm tm = l[i];
    benchmark::DoNotOptimize(mktime(&tm));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_libc_mktime);

// ---- two processes switching ----

bool processes_once() {
  static bool done = false;
  if (done) return true;
  if (!setup_once() || !bench_loop_install(g_root)) return false;
  mr_hooks hooks{};
  hooks.prof = &bi_prof_hooks;
  vmwire::wire(hooks);
  done = true;
  return true;
}

// Each pass switches to the other process, which converts the time once.
void BM_SwitchAndConvert(benchmark::State& state) {
  if (!processes_once()) return state.SkipWithError("set-up failed");
  // The library may call this function several times while it settles the number of iterations, so
  // each call first leaves and unlinks the processes of the one before.
  switch_to_process(initial_process);
  unlink_all_processes();
  init_schedule();
  // Argument 1 gives both processes Amsterdam; argument 2 gives the second one New York, so the
  // zone changes at each switch.
  const char* zones[2] = {"Europe/Amsterdam", state.range(0) == 2 ? "America/New_York" : "Europe/Amsterdam"};
  for (const char* z : zones) {
    process_record* p = create_process("obsloop", 1);
    if (!p) return state.SkipWithError("no process");
    std::snprintf(p->time_zone, sizeof p->time_zone, "%s", z);
  }
  cpu.ticks = 0;
  schedule();
  const auto& t = times();
  size_t i = 0;
  for (auto _ : state) {
    cpu.ticks = 0;
    schedule();
    benchmark::DoNotOptimize(tz_localtime(&t[i]));
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwitchAndConvert)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
