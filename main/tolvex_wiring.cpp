// The run time's start-up wiring (tolvex_wiring.h).
#include "main/tolvex_wiring.h"

#include "builtins/bi_builtins.h"
#include "builtins/bi_hooks.h"
#include "builtins/bi_sio.h"
#include "builtins/bi_time.h"
#include "charsets/tss_locale.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/qp/qp_handle.h"
#include "dbfun/db_hooks.h"
#include "dbfun/dom_fun.h"
#include "dbfun/kdm_fun.h"
#include "debugger/dbg.h"
#include "expr/expr_charset.h"
#include "forms/frm.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_hook.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_conn.h"
#include "general/lib/nw_1/ipc_rlogin.h"
#include "general/lib/tz/tz.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_mhelp.h"
#include "logic/mir/mir/mr_object_shm.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_session.h"
#include "main/tolvex_builtins.h"
#include "xml/xml_hooks.h"

namespace {

// ---- one wiring function per library, lowest first ----

// The system layer: local time from the time zones (from the first log
// line on), the locale of the character sets, the file server of the
// connection library, and the database's error texts.
void wire_al_1() {
  tz_install();
  al_set_locale_hook(TSSdefault_locale);
  ipc_install_file_layer();
  kdm_set_error_texts(dbc_error_texts);
}

// The connection library: its remote log-in, and the descriptors of its
// connection streams for the stream layer.
void wire_nw_1() {
  ipc_install_logins();
  stream_set_ipc_fileno(ipc_stream_fileno);
}

// The character sets: character-set files may hold expression rules, so the
// compiler must be in place before the first set is loaded.
void wire_charsets() { expr_install_charset_rules(); }

// The built-in library's display table: the link's RecvDLL, the forms'
// fields of a form.
const bi_ds_hooks& builtin_display_hooks() {
  static const bi_ds_hooks ds = [] {
    bi_ds_hooks h{};
    al_hook_fill(&h, &ds_link_bi_hooks(), frm_bi_ds_hooks());
    return h;
  }();
  return ds;
}

// The built-in library: the company checks of a session and the double
// columns of its table bindings come from the database, its display slots
// from the link and the forms.
void wire_builtins() {
  bi_hooks h{};
  h.login = &dbfun_login_hooks;
  h.dict = &dbfun_bi_dict_hooks;
  h.ds = &builtin_display_hooks();
  bi_hooks_install(h);
}

// The VM's one display table: the display link's slots, then the forms'
// for the slots the link leaves null. One table, so that one install sets
// both (an install resets every null slot to its default).
const mr_ds_hooks& display_hooks() {
  static const mr_ds_hooks ds = [] {
    mr_ds_hooks h{};
    al_hook_fill(&h, &ds_link_hooks(), frm_ds_hooks());
    return h;
  }();
  return ds;
}

// The virtual machine: one table per subsystem above it.
void wire_mir() {
  // The monitor commands, with command 7's way to the client's resources.
  mr_set_m_help_command(m_help_command);
  m_help_set_db_resource(dbc_resource_command);
  // Session codes through the session dictionary, whose rows the database
  // built-ins read.
  mr_set_session_rows(db_session_rows);
  // Objects through the shared segment's copies of object files.
  object_set_shared_store(&object_shm_store);
  static const mr_lib_hooks lib = {.register_builtins = tolvex_register_builtins};
  mr_hooks hooks{};
  hooks.db = &dbfun_db_hooks;
  hooks.dict = &dbfun_dict_hooks;
  hooks.xml = &xml_proc_hooks;
  hooks.prof = &bi_prof_hooks;
  hooks.file = &bi_file_hooks;
  hooks.svc = &bi_svc_hooks;
  hooks.lib = &lib;
  // The debugger: its traces and dumps; no windows yet.
  hooks.dbg = debugger_hooks(nullptr);
  // The display link (connection, start-up, input, event queues and
  // groups, the start's windows) and the forms (session forms, form
  // descriptions, the form look, the current field).
  hooks.ds = &display_hooks();
  mr_hooks_install(hooks);
}

// The database client: the query trace, which logon reads from
// tt_sql_trace, and the query engine's ordered reads.
void wire_dbc() { qp_trace_install(); }

// The database built-ins: check.domain's form side.
void wire_dbfun() { dom_set_form_check(frm_check_domain); }

}  // namespace

void tolvex_wire() {
  wire_al_1();
  wire_nw_1();
  wire_charsets();
  wire_mir();
  wire_builtins();
  wire_dbc();
  wire_dbfun();
}
