// The built-in library's one registration: every list of the library's
// files goes into the virtual machine's table, then the expression
// language's host.
#include <initializer_list>

#include "builtins/bi_builtins.h"
#include "builtins/bi_dir.h"
#include "builtins/bi_fmt.h"
#include "builtins/bi_java_int.h"
#include "builtins/bi_shell.h"
#include "expr/expr.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_object_r60.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_session.h"

void bi_register_all() {
  for (const builtin_impl* list :
       {bi_string_builtins, bi_proc_builtins, bi_proc2_builtins, bi_date_builtins, bi_clock_builtins, bi_prof_builtins,
        bi_post_builtins, bi_fmt_builtins, bi_math_builtins, bi_vararg_builtins, bi_bits_builtins, bi_qss_builtins,
        bi_expr_builtins, bi_mb_builtins, bi_file_builtins, bi_fileops_builtins, bi_sock_builtins,
        bi_shell_builtins, bi_java_builtins, bi_mem_builtins, bi_based_builtins, bi_sysinfo_builtins,
        bi_env_builtins, bi_record_builtins, bi_art_builtins, bi_dll_builtins,
        bi_dir_builtins})
    builtin_install_list(list);
  // The switches are parsed by now.
  expr_debug_yy = (dbg_flags & DBG_dbgyy) != 0;
}

namespace {
// The first phase of a process's end: its Java queues, then the session
// texts the machine keeps for it.
void process_ended(process_record* p) {
  java_remove_queues(p);
  session_texts_drop(p);
}
}  // namespace

// One services table for the whole library; each slot's function lives in
// its own file. The loader of release-60 objects and the menu system's
// overrule of the session checks are the machine's own.
const mr_svc_hooks bi_svc_hooks = {.load_r60 = load_process_object,
                                   .init_dms_overrules_ams = init_dms_overrules_ams,
                                   .dir_free = bi_dir_process_freed,
                                   .process_ended = process_ended,
                                   .pty_cleanup = pty_cleanup,
                                   .sh_server_shutdown = sh_server_shutdown,
                                   .java_shutdown = java_shutdown,
                                   .dir_exit = bi_dir_stop,
                                   .dir_start = bi_dir_start};
