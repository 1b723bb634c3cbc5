// Installation of the library's built-ins in the virtual machine's table.
#include "builtins/bi_builtins.h"

#include "builtins/bi_post.h"
#include "builtins/bi_fmt.h"
#include "builtins/bi_time.h"
#include "expr/expr.h"
#include "logic/mir/mir/mr_options.h"

void bi_proc_register();

void bi_register_all() {
  builtin_hash_init();
  builtin_install_list(bi_string_builtins);
  bi_proc_register();
  bi_time_register();
  bi_post_register();
  bi_fmt_register();
  expr_host_init();
  // The switches are parsed by now.
  expr_debug_yy = (dbg_flags & DBG_dbgyy) != 0;
}
