// ipc_boot: serves one remote boot over the login connection on descriptor
// 0. The installation root comes from the boot vector, as a login passes no
// environment; the server's log goes to that installation.
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_opt.h"
#include "general/lib/nw_1/ipc_boot.h"

int main(int argc, char** argv) {
  if (al_usage_requested(argc, argv,
                         "usage: ipc_boot\n"
                         "  Serves one remote boot over the login connection on descriptor 0: the login\n"
                         "  daemon (or rexec) of this host runs it; it takes no options.\n"))
    return 0;
  log_set_mask(LOG_STDERR);
  return ipc_boot_program(0, true) == 0 ? 0 : 1;
}
