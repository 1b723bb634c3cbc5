// The tolvex executable: installs the built-in library and hands the command
// line to the run time's start-up.
#include "builtins/bi_builtins.h"
#include "logic/mir/mir/mr_start.h"

int main(int argc, char** argv, char** envp) {
  mr_start_hooks hooks{};
  hooks.register_builtins = bi_register_all;
  mr_set_start_hooks(hooks);
  return mr_main(argc, argv, envp);
}
