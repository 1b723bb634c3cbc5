// The file server against local files: a 16 MB read through a remote
// stream ("localhost!path", the server booted through the boot program)
// and through a local one, and stat requests per second both ways.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/fs_install.h"
#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_stream.h"

namespace {

// Reads and stats one file by two routes that differ only in its name: the plain path, or the same
// path after "localhost!". read_all and stat_loop hold the bodies both routes share, and Install
// supplies the file at first use and removes it at exit. Wall-clock time is measured because the
// server does its share of the remote work in another process, whose CPU time would not be counted
// here.
constexpr size_t k_file_size = size_t(16) << 20;

// The two installations (bench/fs_install.h) and a 16 MB file, for the
// whole run.
struct Install {
  std::string root, file;
  Install() {
    char t[] = "/tmp/benchfsXXXXXX";
    root = mkdtemp(t);
    file = root + "/data";
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>(i * 13);
    std::ofstream out(file, std::ios::binary);
    for (size_t n = 0; n < k_file_size; n += block.size()) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    // Closed before the installation is set up, so that buffered bytes are on disk before a reader
    // opens the file.
    out.close();
    fs_bench_install(root);
  }
  ~Install() {
    host_node_close_all();
    // Collects children that have already ended; WNOHANG makes the loop stop rather than wait for
    // one still running.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::system(("rm -rf '" + root + "'").c_str());
  }
};

Install& install() {
  static Install i;
  return i;
}

void read_all(benchmark::State& state, bool remote) {
  // The first install() call writes the file here, outside the timed loop.
  std::string name = remote ? "localhost!" + install().file : install().file;
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    // Opening and closing are timed along with the reading.
    al_stream* s = sopen(name.c_str(), "r");
    if (!s) {
      state.SkipWithError("cannot open the file");
      return;
    }
    size_t total = 0;
    int32_t n;
    while ((n = sread(buf.data(), static_cast<int32_t>(buf.size()), s)) > 0) total += static_cast<size_t>(n);
    sclose(s);
    // The read loop ends on zero and on a negative result alike, so the total is what tells a
    // complete read from a broken one.
    if (total != k_file_size) {
      state.SkipWithError("short read");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_file_size));
}

void BM_Read16MB_Local(benchmark::State& state) { read_all(state, false); }
void BM_Read16MB_Remote(benchmark::State& state) { read_all(state, true); }

void stat_loop(benchmark::State& state, bool remote) {
  std::string name = remote ? "localhost!" + install().file : install().file;
  struct stat st;
  if (r_stat(name.c_str(), &st) != 0) {  // the connection is made here
    state.SkipWithError("cannot stat the file");
    return;
  }
  for (auto _ : state) {
    if (r_stat(name.c_str(), &st) != 0) {
      state.SkipWithError("stat failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Stat_Local(benchmark::State& state) { stat_loop(state, false); }
void BM_Stat_Remote(benchmark::State& state) { stat_loop(state, true); }

}  // namespace

BENCHMARK(BM_Read16MB_Local)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read16MB_Remote)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stat_Local)->UseRealTime();
BENCHMARK(BM_Stat_Remote)->UseRealTime();
BENCHMARK_MAIN();
