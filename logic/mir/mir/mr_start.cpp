// Start-up of the run time: the log, the command line and the choice of the
// display mode. The rest of the start-up follows the display choice.
#include "logic/mir/mir/mr_start.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_opt.h"
#include "general/lib/al_1/al_res.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_text.h"

int mr_display_kind(uint32_t flags, uint32_t server, int connected) {
  if (flags & RUN_QO) return DS_KIND_QO;
  if (flags & RUN_QZ) return DS_KIND_QZ;
  if (server) return connected ? DS_KIND_CLIENT : DS_KIND_NO_UI;
  return connected ? DS_KIND_CLIENT : DS_KIND_NONE;
}

int mr_main(int argc, char** argv, char** envp) {
  open_log_file(argc > 0 ? argv[0] : "tolvex", LOG_FILE);
  log_tag[0] = '\0';
  mal_set_blocksize(0, 0x10000);
  deftext_load(mr_texts);
  al_fpu_init();

  // Until the display mode is known, command-line errors must reach the
  // user: the run time's mask alone sends them only to the log file.
  uint32_t mask = log_set_mask(0);
  log_set_mask(mask | LOG_STDERR);

  // No inherited client connection is recognised yet.
  int connected = 0;
  int first = al_parse_args(argc, argv, mr_option_table);
  if (first < 0) {
    mr_usage(stderr, program_name());
    std::exit(1);
  }
  if (dbg_flags & DBG_dbgjvmi) run_flags |= RUN_LOGTIME;
  if (dbg_flags & DBG_dbgres) al_resource_set_debug(1);
  if (!logfile_name[0])
    std::snprintf(logfile_name, sizeof logfile_name, "%s/tolvex.%d", al_tmpdir(), static_cast<int>(getpid()));

  int kind = mr_display_kind(run_flags, server_mode, connected);
  if (kind == DS_KIND_NONE) {
    Log_mesg(LOG_HERE, "tolvex", LOG_STDERR, "%s", mr_txt_no_display);
    std::exit(1);
  }
  if (kind == DS_KIND_NO_UI) ds_present = 0;
  log_set_mask(mask);
  return 0;
}
