// The built-in library's one registration: every list of the library's
// files goes into the virtual machine's table, then the lower layers'
// services the built-ins use, and the expression language's host.
#include <initializer_list>

#include "builtins/bi_builtins.h"
#include "builtins/bi_fmt.h"
#include "expr/expr.h"
#include "general/lib/tz/tz.h"
#include "logic/mir/mir/mr_options.h"

void bi_register_all() {
  for (const builtin_impl* list :
       {bi_string_builtins, bi_proc_builtins, bi_proc2_builtins, bi_date_builtins, bi_clock_builtins, bi_prof_builtins,
        bi_post_builtins, bi_fmt_builtins, bi_math_builtins, bi_vararg_builtins, bi_bits_builtins, bi_qss_builtins,
        bi_expr_builtins, bi_mb_builtins, bi_dir_builtins})
    builtin_install_list(list);
  tz_install();
  bi_fmt_install();
  expr_host_init();
  // The switches are parsed by now.
  expr_debug_yy = (dbg_flags & DBG_dbgyy) != 0;
}
