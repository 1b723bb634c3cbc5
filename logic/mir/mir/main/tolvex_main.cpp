// The tolvex executable: installs the built-in library and the data
// dictionary and hands the command line to the run time's start-up.
#include "builtins/bi_builtins.h"
#include "db/lib/qpd/qpd_hooks.h"
#include "expr/expr_charset.h"
#include "general/lib/tz/tz.h"
#include "logic/mir/mir/mr_start.h"

int main(int argc, char** argv, char** envp) {
  // Local time is ours from the first log line on.
  tz_install();
  // Character-set files may hold expression rules: the compiler must be in
  // place before the first set is loaded.
  expr_install_charset_rules();
  mr_start_hooks hooks{};
  hooks.register_builtins = bi_register_all;
  dd_install_hooks(&hooks);
  mr_set_start_hooks(hooks);
  return mr_main(argc, argv, envp);
}
