// Installation of the library's built-ins in the virtual machine's table.
#include "builtins/bi_builtins.h"

void bi_proc_register();

void bi_register_all() {
  builtin_hash_init();
  builtin_install_list(bi_string_builtins);
  bi_proc_register();
  expr_host_init();
}
