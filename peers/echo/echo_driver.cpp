// The echo server as an in-process driver library.
#include <cstdint>
#include <vector>

#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_dir.h"
#include "peers/echo/echo.h"

namespace {
al_stream* pair[2];
std::vector<uint8_t> buf;
void* combo[13];
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int driver_init(intptr_t, intptr_t, intptr_t, intptr_t) {
  return ipc_attach(0, nullptr, 0, pair);
}

// Serves the one request in the chain; its reply then fills the same chain,
// so nothing more may be read before the client has taken it.
__attribute__((visibility("default"))) int driver_main_loop() {
  if (dir_pending() == 0 && pair[0]->rcnt == 0) return 0;
  return echo_serve_one(pair[0], pair[1], buf) ? 1 : 0;
}

__attribute__((visibility("default"))) int32_t echo_dir_fd_read(intptr_t c, void* b, int32_t n) __asm__("dir_fd_read");
int32_t echo_dir_fd_read(intptr_t c, void* b, int32_t n) { return dir_fd_read(c, b, n); }

__attribute__((visibility("default"))) int32_t echo_dir_fd_write(intptr_t c, const void* b, int32_t n) __asm__(
    "dir_fd_write");
int32_t echo_dir_fd_write(intptr_t c, const void* b, int32_t n) { return dir_fd_write(c, b, n); }

__attribute__((visibility("default"))) void AlSetCombo(void* a, void* b, void* c, void* d, void* e, void* f, void* g,
                                                       void* h, void* i, void* j, void* k, void* l, void* m) {
  void* v[13] = {a, b, c, d, e, f, g, h, i, j, k, l, m};
  for (int x = 0; x < 13; x++) combo[x] = v[x];
}
}
