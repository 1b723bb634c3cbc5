// tvxdrv as a program of its own, started by a run time on a pipe ("M",
// "P") or a loopback socket ("S"). A closed connection ends it.
#include <cstdlib>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_opt.h"
#include "general/lib/nw_1/ipc.h"
#include "peers/tvxdrv/tvx.h"

int main(int argc, char** argv) {
  if (al_usage_requested(argc, argv,
                         "usage: tvxdrv\n"
                         "  The database driver: a run time starts it on a pipe or a loopback socket (the\n"
                         "  driver of lib/tabledef6.2, named in lib/ipc_info) and hands it its connection;\n"
                         "  it keeps the rows in SQLite under the installation and takes no options.\n"))
    return 0;
  if (tvx_fault_config().refuse) return 1;
  al_stream* pair[2] = {nullptr, nullptr};
  // Only a start from a run time of this machine, with connection arguments.
  if (argc < 5 || ipc_attach(argc, argv, 0, pair) != 0) return 1;
  if (tvx_check_peer(pair[0]) != 0) return 1;
  int rc;
  while ((rc = tvx_serve_one(pair[0], pair[1])) == 0) {
  }
  tvx_shutdown();
  return rc < 0 ? 1 : 0;
}
