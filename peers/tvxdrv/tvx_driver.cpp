// tvxdrv as an in-process driver library ("D"): the run time calls
// driver_main_loop after each request it flushes into the block chain.
#include <cstdint>
#include <cstdlib>

#include "general/lib/al_1/al_stream.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_dir.h"
#include "peers/tvxdrv/tvx.h"

namespace {
al_stream* pair[2];
bool ended;
bool exit_handler;

// Sessions a host leaves open at its exit close here. The handler is
// registered at the first driver_init, after the library's own objects
// were made, so it runs before they are destroyed (and at an unload of the
// library the same way).
void close_at_exit() { tvx_shutdown(); }

// A view's rows follow the flushed head through the chain a window at a
// time, as the client reads them, instead of all at once.
int item_to_chain(al_stream* wr, std::vector<uint8_t>& item) {
  if (sflush(wr) != 0) return -1;
  dir_write_later(std::move(item));
  return 0;
}
}  // namespace

extern "C" {

// One more connection of the run time. While the driver runs, a further
// connection shares its streams and state (the requests of all come one at
// a time through the one block chain); it ends at the last DET_SERVER.
__attribute__((visibility("default"))) int driver_init(intptr_t, intptr_t, intptr_t, intptr_t) {
  if (!ended && pair[0]) {
    tvx_connections++;
    return 0;
  }
  ended = false;
  tvx_connections = 1;
  tvx_write_item = item_to_chain;
  if (!exit_handler) exit_handler = std::atexit(close_at_exit) == 0;
  return ipc_attach(0, nullptr, 0, pair);
}

// Serves the one request in the chain. A broken request ends the driver:
// it answers nothing more, and the client sees a lost connection.
__attribute__((visibility("default"))) int driver_main_loop() {
  if (ended || (dir_pending() == 0 && pair[0]->rcnt == 0)) return 0;
  int rc = tvx_serve_one(pair[0], pair[1]);
  if (rc == 2) return 1;
  if (rc != 0) {
    tvx_shutdown();
    ended = true;
    return 0;
  }
  return 1;
}

__attribute__((visibility("default"))) int32_t tvx_dir_fd_read(intptr_t c, void* b, int32_t n) __asm__("dir_fd_read");
int32_t tvx_dir_fd_read(intptr_t c, void* b, int32_t n) { return dir_fd_read(c, b, n); }

__attribute__((visibility("default"))) int32_t tvx_dir_fd_write(intptr_t c, const void* b, int32_t n) __asm__(
    "dir_fd_write");
int32_t tvx_dir_fd_write(intptr_t c, const void* b, int32_t n) { return dir_fd_write(c, b, n); }

// The run time's shared-memory entry points; the driver keeps no shared state.
__attribute__((visibility("default"))) void AlSetCombo(void*, void*, void*, void*, void*, void*, void*, void*, void*,
                                                       void*, void*, void*, void*) {}

}
