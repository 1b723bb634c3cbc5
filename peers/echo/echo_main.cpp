// The echo server as a program of its own, started on a socket or a pipe.
#include <cstdlib>
#include <vector>

#include "general/lib/nw_1/ipc.h"
#include "peers/echo/echo.h"

int main(int argc, char** argv) {
  al_stream* pair[2] = {nullptr, nullptr};
  if (ipc_attach(argc, argv, 0, pair) != 0) return 1;
  std::vector<uint8_t> buf;
  // A lost connection ends the process inside the read (exit code 0).
  while (echo_serve_one(pair[0], pair[1], buf)) {
  }
  return 0;
}
