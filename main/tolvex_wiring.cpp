// The run time's start-up wiring (tolvex_wiring.h).
#include "main/tolvex_wiring.h"

#include "builtins/bi_builtins.h"
#include "builtins/bi_fmt.h"
#include "builtins/bi_hooks.h"
#include "builtins/bi_sio.h"
#include "builtins/bi_time.h"
#include "charsets/tss_hooks.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_hooks.h"
#include "db/lib/qp/qp_hooks.h"
#include "db/lib/qp/qp_ordered.h"
#include "dbfun/db_fun_hooks.h"
#include "dbfun/db_hooks.h"
#include "debugger/dbg.h"
#include "expr/expr.h"
#include "expr/expr_charset.h"
#include "forms/frm.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_hooks.h"
#include "general/lib/tz/tz.h"
#include "general/lib/tz/tz_hooks.h"
#include "ui/lib/ds_link/ds_link.h"
#include "ui/lib/ds_link/ds_link_hooks.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_object_shm.h"
#include "logic/mir/mir/mr_syslink.h"
#include "main/tolvex_builtins.h"
#include "xml/xml_hooks.h"

namespace {

// ---- one wiring function per library, lowest first ----

// The system layer: local time from the time zones (from the first log
// line on), the texts and locale of the character sets, the file server
// and connection descriptors of the connection library, the run time's
// reports, the built-ins' amount formats and the database's error texts.
void wire_al_1() {
  al_hooks_install({.tz = &tz_al_hooks,
                    .tss = &tss_al_hooks,
                    .nw = &ipc_al_hooks,
                    .vm = &mr_al_hooks,
                    .bi = &bi_al_hooks,
                    .db = &dbc_al_hooks});
}

// The connection library: the remote boot's logins.
void wire_nw_1() { ipc_hooks_install({.login = &ipc_remote_logins}); }

// The time zones: they call nothing above them; their clock is the
// system's.
void wire_tz() { tz_hooks_install({}); }

// The character sets: character-set files may hold expression rules, so the
// compiler must be in place before the first set is loaded; the language
// table of right-to-left languages is the forms' (through the database).
void wire_charsets() { tss_hooks_install({.expr = &expr_tss_hooks, .ui = &frm_tss_ui_hooks}); }

// The expression language: its variables are the current process's 4GL
// variables, its messages level-3 messages of the process.
void wire_expr() { expr_hooks_install({.host = &bi_expr_host_hooks}); }

// The built-in library: the company checks of a session and the double
// columns of its table bindings come from the database, its form fields
// from the forms, its display slot (RecvDLL) from the link.
void wire_builtins() {
  static const bi_ds_hooks ds = {.recv_dll = ds_recv_dll};
  bi_hooks h{};
  h.login = &dbfun_login_hooks;
  h.dict = &dbfun_bi_dict_hooks;
  h.frm = &frm_bi_hooks;
  h.ds = &ds;
  bi_hooks_install(h);
}

// The virtual machine: one table per subsystem above it, and its own
// seams where the run time serves one (objects through the shared
// segment's copies of object files).
void wire_mir() {
  static const mr_lib_hooks lib = {.register_builtins = tolvex_register_builtins};
  static const mr_sys_hooks sys = {.shared_find = object_shm_find, .shared_offer = object_shm_offer};
  mr_hooks hooks{};
  // The display link (connection, start-up, input, event queues and
  // groups, the start's windows) and the forms (session forms, form
  // descriptions, the form look, the current field).
  hooks.ds = &ds_link_proc_hooks;
  hooks.frm = &frm_proc_hooks;
  // The database client (with the monitor's resource commands) and the
  // dictionaries (with the session dictionary's rows).
  hooks.db = &dbfun_db_hooks;
  hooks.dict = &dbfun_dict_hooks;
  hooks.xml = &xml_proc_hooks;
  // The debugger (its own seam below).
  hooks.dbg = &dbg_proc_hooks;
  hooks.prof = &bi_prof_hooks;
  hooks.file = &bi_file_hooks;
  hooks.svc = &bi_svc_hooks;
  hooks.lib = &lib;
  hooks.sys = &sys;
  mr_hooks_install(hooks);
}

// The database client: the query engine's ordered reads, reference
// searches and views on a session, and the query trace, which logon reads
// from tt_sql_trace.
void wire_dbc() { dbc_hooks_install({.qp = &qp_dbc_hooks}); }

// The query engine: it calls nothing above it; its clock, trace and
// settings are the system's.
void wire_qp() { qp_hooks_install({}); }

// The database built-ins: check.domain's form side; the reference checks
// are the client's.
void wire_dbfun() { db_fun_hooks_install({.forms = &frm_db_form_hooks}); }

// The XML services: their queries go to the query engine.
void wire_xml() { xml_hooks_install({}); }

// The display link: select.event.input switches the socket built-ins' I/O
// events.
void wire_ds_link() {
  static const ds_sio_hooks sio = {.select_io_events = sio_select_io_events};
  ds_link_hooks_install({.sio = &sio});
}

// The debugger: its windows and command line on the display server.
void wire_debugger() { dbg_hooks_install({.front = &dbg_display_front}); }

}  // namespace

void tolvex_wire() {
  wire_al_1();
  wire_nw_1();
  wire_tz();
  wire_charsets();
  wire_expr();
  wire_mir();
  wire_builtins();
  wire_dbc();
  wire_qp();
  wire_dbfun();
  wire_ds_link();
  wire_xml();
  wire_debugger();
}
