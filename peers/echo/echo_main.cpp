// The echo server as a program of its own, started on a socket or a pipe.
#include <cstdlib>
#include <vector>

#include "general/lib/al_1/al_opt.h"
#include "general/lib/nw_1/ipc.h"
#include "peers/echo/echo.h"

int main(int argc, char** argv) {
  if (al_usage_requested(argc, argv,
                         "usage: tolvex_echo\n"
                         "  The echo server of the connection tests: a run time starts it on a socket or a\n"
                         "  pipe and hands it its connection; it answers every request with its bytes.\n"))
    return 0;
  al_stream* pair[2] = {nullptr, nullptr};
  if (ipc_attach(argc, argv, 0, pair) != 0) return 1;
  std::vector<uint8_t> buf;
  // A lost connection ends the process inside the read (exit code 0).
  while (echo_serve_one(pair[0], pair[1], buf)) {
  }
  return 0;
}
