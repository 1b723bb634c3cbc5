// The built-in library's one registration: every list of the library's
// files goes into the virtual machine's table, then the expression
// language's host.
#include <initializer_list>

#include "builtins/bi_builtins.h"
#include "builtins/bi_proc_int.h"
#include "expr/expr.h"
#include "logic/mir/mir/mr_options.h"

void bi_register_all() {
  for (const builtin_impl* list : {bi_string_builtins, bi_proc_builtins, bi_proc2_builtins}) builtin_install_list(list);
  expr_host_init();
  // The switches are parsed by now.
  expr_debug_yy = (dbg_flags & DBG_dbgyy) != 0;
}
