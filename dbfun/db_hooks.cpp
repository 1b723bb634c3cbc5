// The database's tables for the virtual machine (db_hooks.h).
#include "dbfun/db_hooks.h"

#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/qpd/qpd_hooks.h"
#include "dbfun/kdm_fun.h"
#include "dbfun/sql_fun.h"
#include "logic/mir/mir/mr_session.h"

namespace {
int logon(const char* user) { return kdm_logon(user); }
void logoff() { kdm_logoff(); }
// The moves' sizes stay with the bindings; the machine wants none.
void record_to_record(symbol* d, const symbol* s) { move_record_to_record(d, const_cast<symbol*>(s)); }
void plain_to_record(symbol* d, const symbol* s) { move_plain_to_record(d, const_cast<symbol*>(s)); }
void record_to_plain(symbol* d, const symbol* s) { move_record_to_plain(d, const_cast<symbol*>(s)); }

symbol* table_record(process_record* p, const char* name) { return find_table_record(p, name, nullptr); }
bool library_allowed(const char* name) { return lib_permission(name) != 0; }
}  // namespace

const mr_db_hooks dbfun_db_hooks = {.logon = logon,
                                    .logoff = logoff,
                                    .record_to_record = record_to_record,
                                    .plain_to_record = plain_to_record,
                                    .record_to_plain = record_to_plain,
                                    .process_ended = db_process_ended,
                                    .resource_command = dbc_resource_command};

const mr_dict_hooks dbfun_dict_hooks = {.find_domain = dd_domain_length,
                                        .load_domain_set = dd_load_domain_set,
                                        .domain_of = dd_domain_of,
                                        .table_record = table_record,
                                        .first_key_columns = dd_first_key_columns,
                                        .match_columns = dd_match_columns,
                                        .column_parts = dd_column_parts,
                                        .lookup_session = session_lookup_hook,
                                        .lib_permission = library_allowed,
                                        .start = dd_start,
                                        .session_rows = db_session_rows};
