// The tolvex executable: the upward hooks of the libraries above the
// virtual machine, and the command line handed to the run time's start-up.
#include "builtins/bi_builtins.h"
#include "builtins/bi_dir.h"
#include "builtins/bi_time.h"
#include "db/lib/qpd/qpd_hooks.h"
#include "expr/expr_charset.h"
#include "general/lib/tz/tz.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_start.h"

int main(int argc, char** argv, char** envp) {
  // Local time is ours from the first log line on.
  tz_install();
  // Character-set files may hold expression rules: the compiler must be in
  // place before the first set is loaded.
  expr_install_charset_rules();
  static const mr_lib_hooks lib = {.register_builtins = bi_register_all};
  static const mr_svc_hooks svc = {
      .dir_free = bi_dir_process_freed, .dir_exit = bi_dir_stop, .dir_start = bi_dir_start};
  mr_hooks hooks{};
  hooks.lib = &lib;
  hooks.svc = &svc;
  hooks.dict = &dd_dict_hooks;
  hooks.prof = &bi_prof_hooks;
  return mr_main(argc, argv, envp, hooks);
}
