// The tolvex executable: the one place that sees every layer. It wires each
// library to the layers above it, once, with one wiring function per
// library, then hands the command line to the run time's start-up.
#include "builtins/bi_builtins.h"
#include "builtins/bi_fmt.h"
#include "builtins/bi_hooks.h"
#include "builtins/bi_sio.h"
#include "builtins/bi_time.h"
#include "charsets/tss_hooks.h"
#include "db/lib/dbc/dbc_hooks.h"
#include "db/lib/qp/qp_hooks.h"
#include "db/lib/qp/qp_ordered.h"
#include "dbfun/db_fun_hooks.h"
#include "dbfun/db_hooks.h"
#include "dbfun/kdm_fun.h"
#include "expr/expr_charset.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_hooks.h"
#include "general/lib/tz/tz.h"
#include "general/lib/tz/tz_hooks.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_start.h"
#include "logic/mir/mir/mr_syslink.h"
#include "main/tolvex_builtins.h"
#include "xml/xml_builtins.h"
#include "xml/xml_hooks.h"

namespace {

// ---- one wiring function per library, lowest first ----

// The system layer: local time from the time zones (from the first log
// line on), the texts and locale of the character sets, the file server of
// the connection library, the run time's reports and the built-ins' amount
// formats.
void wire_al_1() {
  al_hooks_install({.tz = &tz_al_hooks, .tss = &tss_al_hooks, .nw = &ipc_al_hooks, .vm = &mr_al_hooks, .bi = &bi_al_hooks});
}

// The connection library: the remote boot's logins.
void wire_nw_1() { ipc_hooks_install({.login = &ipc_remote_logins}); }

// The time zones: they call nothing above them; their clock is the
// system's.
void wire_tz() { tz_hooks_install({}); }

// The character sets: character-set files may hold expression rules, so the
// compiler must be in place before the first set is loaded.
void wire_charsets() { tss_hooks_install({.expr = &expr_tss_hooks}); }

// The built-in library: no layer above serves its tables yet, so its
// log-in checks, dictionary and form slots keep their defaults.
void wire_builtins() { bi_hooks_install({}); }

// The virtual machine: one table per subsystem above it.
void wire_mir() {
  static const mr_lib_hooks lib = {.register_builtins = tolvex_register_builtins};
  mr_hooks hooks{};
  hooks.db = &dbfun_db_hooks;
  hooks.dict = &dbfun_dict_hooks;
  hooks.xml = &xml_proc_hooks;
  hooks.prof = &bi_prof_hooks;
  hooks.file = &bi_file_hooks;
  hooks.svc = &bi_svc_hooks;
  hooks.lib = &lib;
  mr_hooks_install(hooks);
}

// The database client: the query engine's ordered reads, reference
// searches and views on a session, and the query trace, which logon reads
// from tt_sql_trace.
void wire_dbc() { dbc_hooks_install({.qp = &qp_dbc_hooks}); }

// The query engine: it calls nothing above it; its clock, trace and
// settings are the system's.
void wire_qp() { qp_hooks_install({}); }

// The database built-ins: no forms serve check.domain yet, and the
// reference checks are the client's.
void wire_dbfun() { db_fun_hooks_install({}); }

// The XML services: their queries go to the query engine.
void wire_xml() { xml_hooks_install({}); }

}  // namespace

int main(int argc, char** argv, char** envp) {
  wire_al_1();
  wire_nw_1();
  wire_tz();
  wire_charsets();
  wire_mir();
  wire_builtins();
  wire_dbc();
  wire_qp();
  wire_dbfun();
  wire_xml();
  db_retry_settings();
  return mr_main(argc, argv, envp);
}
