// The tolvex executable: wires every library to the layers above it
// (tolvex_wiring.h), then hands the command line to the run time's start-up.
#include "dbfun/kdm_fun.h"
#include "logic/mir/mir/mr_start.h"
#include "main/tolvex_wiring.h"

int main(int argc, char** argv, char** envp) {
  tolvex_wire();
  db_retry_settings();
  return mr_main(argc, argv, envp);
}
