// Round-trip latency of a 1-byte request and bulk throughput of 64 KB
// requests to the echo peer, started from the server table as a driver
// library (D), a child on a pipe (P) and a child on a socket (S).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_dir.h"
#include "general/lib/nw_1/ipc_start.h"

namespace {

// One temporary installation for the whole run.
struct Install {
  std::string zre;
  Install() {
    char t[] = "/tmp/benchipcXXXXXX";
    zre = mkdtemp(t);
    mkdir((zre + "/lib").c_str(), 0755);
    mkdir((zre + "/tmp").c_str(), 0700);
    std::string bin = TOLVEX_BIN_DIR;
    std::ofstream f(zre + "/lib/ipc_info");
    f << "echo_s S " << bin << "/tolvex_echo\n"
      << "echo_p P " << bin << "/tolvex_echo\n"
      << "echo_d D " << bin << "/libtlxecho.so\n";
    f.close();
    setenv("ZRE", zre.c_str(), 1);
    setenv("TMPDIR", (zre + "/tmp").c_str(), 1);
    al_env_reset();
    log_set_mask(LOG_STDERR);
  }
  ~Install() { std::system(("rm -rf '" + zre + "'").c_str()); }
};

Install& install() {
  static Install i;
  return i;
}

// Sends `n` bytes as one request and reads the echo back.
bool round_trip(al_stream* pair[2], std::vector<uint8_t>& out, std::vector<uint8_t>& in, bool driver) {
  int32_t n = static_cast<int32_t>(out.size());
  sput_long(pair[1], static_cast<uint32_t>(n));
  if (swrite(out.data(), n, pair[1]) != n || sflush(pair[1]) != 0) return false;
  if (driver && ipc_dir_main_loop(pair[0]) != 1) return false;
  if (sget_long(pair[0]) != static_cast<uint32_t>(n)) return false;
  return sread(in.data(), n, pair[0]) == n;
}

void run(benchmark::State& state, const char* server, bool driver, size_t size) {
  install();
  al_stream* pair[2] = {nullptr, nullptr};
  if (ipc_open_server(server, pair, 1, 0, nullptr) != 0) {
    state.SkipWithError("cannot start the echo peer");
    return;
  }
  std::vector<uint8_t> out(size, 0x5A), in(size);
  for (auto _ : state) {
    if (!round_trip(pair, out, in, driver)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size) * 2);
  if (!driver) {
    sput_long(pair[1], 0xFFFFFFFFu);
    sflush(pair[1]);
  }
  sclose(pair[0]);
  sclose(pair[1]);
  ipc_reap_servers();
}

}  // namespace

BENCHMARK_CAPTURE(run, latency_library, "echo_d", true, 1);
BENCHMARK_CAPTURE(run, latency_pipe, "echo_p", false, 1);
BENCHMARK_CAPTURE(run, latency_socket, "echo_s", false, 1);
BENCHMARK_CAPTURE(run, bulk64k_library, "echo_d", true, 65536);
BENCHMARK_CAPTURE(run, bulk64k_pipe, "echo_p", false, 65536);
BENCHMARK_CAPTURE(run, bulk64k_socket, "echo_s", false, 65536);

BENCHMARK_MAIN();
