// The tolvex executable: the upward hooks of the libraries above the
// virtual machine, and the command line handed to the run time's start-up.
#include "builtins/bi_builtins.h"
#include "builtins/bi_shell.h"
#include "builtins/bi_sio.h"
#include "builtins/bi_time.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qpd/qpd_hooks.h"
#include "dbfun/kdm_fun.h"
#include "dbfun/sql_fun.h"
#include "expr/expr_charset.h"
#include "general/lib/tz/tz.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_mhelp.h"
#include "logic/mir/mir/mr_session.h"
#include "logic/mir/mir/mr_object_r60.h"
#include "logic/mir/mir/mr_start.h"
#include "xml/xml_builtins.h"
#include "xml/xml_hooks.h"

namespace {
// The library's built-ins, then those of the database and the XML services.
void register_builtins() {
  bi_register_all();
  dbfun_register();
  xml_register_builtins();
}
}  // namespace

int main(int argc, char** argv, char** envp) {
  // Local time is ours from the first log line on.
  tz_install();
  // Character-set files may hold expression rules: the compiler must be in
  // place before the first set is loaded.
  expr_install_charset_rules();
  static const mr_lib_hooks lib = {.register_builtins = register_builtins};
  db_retry_settings();
  // The query trace, which logon reads from tt_sql_trace.
  qp_trace_install();
  // The monitor commands, with command 7's way to the client's resources.
  mr_set_m_help_command(m_help_command);
  m_help_set_db_resource(dbc_resource_command);
  // The database client's log-on, with the table bindings' record moves
  // and the end of a process's queries and transaction.
  static mr_db_hooks db = dbc_db_hooks;
  db.record_to_record = [](symbol* d, const symbol* s) { move_record_to_record(d, const_cast<symbol*>(s)); };
  db.plain_to_record = [](symbol* d, const symbol* s) { move_plain_to_record(d, const_cast<symbol*>(s)); };
  db.record_to_plain = [](symbol* d, const symbol* s) { move_record_to_plain(d, const_cast<symbol*>(s)); };
  db.process_ended = db_process_ended;
  // The library's services, and the loader of release-60 objects.
  static mr_svc_hooks svc = bi_svc_hooks;
  svc.load_r60 = load_process_object;
  // The menu system's overrule of the session checks; a process's session
  // texts go with the first phase of its end.
  svc.init_dms_overrules_ams = init_dms_overrules_ams;
  svc.process_ended = [](process_record* p) {
    bi_svc_hooks.process_ended(p);
    session_texts_drop(p);
  };
  mr_hooks hooks{};
  hooks.lib = &lib;
  hooks.svc = &svc;
  // The dictionary, with the table records of the bindings.
  static mr_dict_hooks dict = dd_dict_hooks;
  dict.table_record = [](process_record* p, const char* name) { return find_table_record(p, name, nullptr); };
  // Session codes through the session dictionary, whose rows the database
  // built-ins read.
  dict.lookup_session = session_lookup_hook;
  dict.lib_permission = [](const char* name) { return lib_permission(name) != 0; };
  mr_set_session_rows(db_session_rows);
  hooks.dict = &dict;
  hooks.db = &db;
  hooks.prof = &bi_prof_hooks;
  hooks.file = &bi_file_hooks;
  hooks.xml = &xml_proc_hooks;
  hooks.ds = &ds_link_hooks();
  return mr_main(argc, argv, envp, hooks);
}
