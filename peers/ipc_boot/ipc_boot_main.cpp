// ipc_boot: serves one remote boot over the login connection on descriptor
// 0. The installation root comes from the boot vector, as a login passes no
// environment; the server's log goes to that installation.
#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc_boot.h"

int main(int argc, char** argv) {
  log_set_mask(LOG_STDERR);
  return ipc_boot_program(0, true) == 0 ? 0 : 1;
}
