// Text to number and number to text: al_atof and al_dtoa per call against
// the C library's strtod and snprintf("%.17g").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "general/lib/al_1/al_num.h"

// Amounts as a 4GL program keeps them: a mix of magnitudes and decimals.
static const std::vector<double>& values() {
  // Built on the first call, which each benchmark makes before its loop, so generation stays out
  // of the timings. The fixed seed repeats the same amounts on every run.
  static std::vector<double> v = [] {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> mag(-3.0, 9.0);
    std::vector<double> out;
    // The exponent is uniform from -3 to 9, so each decade from 0.001 to 10^9 gets an equal share;
    // an exponent of 2.5 gives about 316.23.
    for (int i = 0; i < 4096; i++) out.push_back(std::pow(10.0, mag(rng)) * ((rng() & 1) ? -1 : 1));
    return out;
  }();
  return v;
}

static const std::vector<std::string>& texts() {
  static std::vector<std::string> t = [] {
    std::vector<std::string> out;
    char buf[AL_DTOA_SIZE];
    for (double x : values()) {
      // Both readers get these same texts, written with the decimals argument at 6.
      al_dtoa(x, buf, sizeof buf, 6);
      out.emplace_back(buf);
    }
    return out;
  }();
  return t;
}

static void BM_al_atof(benchmark::State& state) {
  const auto& t = texts();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(al_atof(t[i].c_str()));
    // The mask wraps the index because there are exactly 4096 texts: 4095 + 1 = 4096, and 4096 &
    // 4095 = 0. Another count needs another mask.
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_al_atof);

static void BM_strtod(benchmark::State& state) {
  const auto& t = texts();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(strtod(t[i].c_str(), nullptr));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_strtod);

static void BM_al_dtoa(benchmark::State& state) {
  const auto& v = values();
  char buf[AL_DTOA_SIZE];
  size_t i = 0;
  int32_t dec = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(al_dtoa(v[i], buf, sizeof buf, dec));
    // Makes the compiler treat buf as read, so the stores of the digits can't be dropped.
    benchmark::ClobberMemory();
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_al_dtoa)->Arg(2)->Arg(6)->Arg(14);

static void BM_snprintf_17g(benchmark::State& state) {
  const auto& v = values();
  char buf[64];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(snprintf(buf, sizeof buf, "%.17g", v[i]));
    benchmark::ClobberMemory();
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_snprintf_17g);

BENCHMARK_MAIN();
