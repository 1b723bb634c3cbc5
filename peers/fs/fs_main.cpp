// tolvex_fs: the file server, started by the boot program (or a local
// start) as server "fs" with the version text of the server table. It
// attaches to its starter like every server, takes "-set NAME=VALUE" into
// its environment, and serves until the end request or the end of input.
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_opt.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "peers/fs/fs_peer.h"

int main(int argc, char** argv) {
  if (al_usage_requested(argc, argv,
                         "usage: tolvex_fs [-set NAME=VALUE]...\n"
                         "  The file server (server \"fs\" of lib/ipc_info): a run time or the boot program\n"
                         "  starts it and hands it its connection; it serves until the end request.\n"))
    return 0;
  open_log_file(argc > 0 ? argv[0] : "tolvex_fs", LOG_FILE);
  al_stream* pair[2] = {nullptr, nullptr};
  if (ipc_attach(argc, argv, 0, pair) != 0) return 1;
  int n = 0;
  char** args = ipc_child_args(argc, argv, &n, nullptr);
  for (int i = 1; i + 1 < n; i++) {
    if (std::strcmp(args[i], "-set") != 0) continue;
    std::string set = args[++i];
    size_t eq = set.find('=');
    if (eq != std::string::npos && eq > 0) setenv(set.substr(0, eq).c_str(), set.c_str() + eq + 1, 1);
  }
  // The installation's settings: logical names resolve with its package
  // combination.
  read_defaults();
  static fs_server sv;
  fs_server_init(&sv);
  // A plain socket or pipe connection: reads may go straight into it.
  if (pair[1]->write == ipc_fd_write) sv.out_fd = reinterpret_cast<ipc_conn*>(pair[1]->handle)->write_fd;
  // A lost connection ends the process inside a read (exit code 0).
  while (fs_serve_one(&sv, pair[0], pair[1])) {
  }
  fs_server_close(&sv);
  sclose(pair[0]);
  sclose(pair[1]);
  return 0;
}
