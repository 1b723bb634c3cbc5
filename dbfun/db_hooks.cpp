// The database's tables for the virtual machine and the built-in library
// (db_hooks.h).
#include "dbfun/db_hooks.h"

#include <cstring>
#include <string>

#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_hooks.h"
#include "dbfun/db_proc.h"
#include "dbfun/kdm_fun.h"
#include "dbfun/sql_fun.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_session.h"
#include "logic/mir/mir/mr_symbol.h"

namespace {
int logon(const char* user) { return kdm_logon(user); }
void logoff() { kdm_logoff(); }
// The moves' sizes stay with the bindings; the machine wants none.
void record_to_record(symbol* d, const symbol* s) { move_record_to_record(d, const_cast<symbol*>(s)); }
void plain_to_record(symbol* d, const symbol* s) { move_plain_to_record(d, const_cast<symbol*>(s)); }
void record_to_plain(symbol* d, const symbol* s) { move_record_to_plain(d, const_cast<symbol*>(s)); }

symbol* table_record(process_record* p, const char* name) { return find_table_record(p, name, nullptr); }
bool library_allowed(const char* name) { return lib_permission(name) != 0; }

std::string field_text(const char* text, size_t max) {
  std::string s(text, strnlen(text, max));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The dictionary table of p's main table; without one, the table of
// other's main table when p has a binding of it.
std::string main_table(process_record* p, process_record* other) {
  if (!p) return {};
  std::string mine = field_text(p->main_table, sizeof p->main_table);
  if (!mine.empty() || !other) return mine;
  std::string theirs = field_text(other->main_table, sizeof other->main_table);
  if (theirs.empty() || !find_pr_table_columns(p, theirs.c_str())) return {};
  return theirs;
}

// The company switch: the rule of the session permissions, with the
// process's session code without its blanks.
bool company_allowed(const process_record* p, int32_t company) {
  if (!p) return false;
  std::string session = field_text(p->session, sizeof p->session);
  return allowed_to_start_session_in_company(session.c_str(), company) != 0;
}

// After a switch: every binding whose cursor does not hold a company of
// its own gives its cursor the new default company and its company
// variable -1 (none given), so that its next action works there.
void company_changed(process_record* p, int32_t company) {
  const db_proc_block* d = db_find(p);
  for (pr_table_block* b = d ? d->tables : nullptr; b; b = b->next)
    for (pr_table& e : b->entries) {
      if (e.parked || (e.flags & PRT_CURSOR_CO)) continue;
      if (e.cursor) set_table_compnr(e.cursor, company);
      if (e.table && e.compnr_symbol) put_lval(e.compnr_symbol, -1);
    }
}

// The double columns of p's binding of the table, with their domains'
// decimals and rounding.
int double_columns(process_record* p, const char* table, bi_double_column* out, int max) {
  pr_table* e = find_or_create_pr_table(p, table, PRT_COLUMNS);
  if (!e || !e->table || !e->pr_columns) return 0;
  auto** vars = static_cast<symbol**>(e->pr_columns);
  int n = 0;
  for (int i = 0; i < e->table->ncols && n < max; i++) {
    const dd_column& c = e->table->columns[i];
    if (c.type != DD_DOUBLE || !vars[i] || !c.domain) continue;
    out[n++] = {vars[i], c.domain->diga, c.domain->rounding};
  }
  return n;
}
}  // namespace

const mr_db_hooks dbfun_db_hooks = {.logon = logon,
                                    .logoff = logoff,
                                    .record_to_record = record_to_record,
                                    .plain_to_record = plain_to_record,
                                    .record_to_plain = record_to_plain,
                                    .process_ended = db_process_ended,
                                    .resource_command = dbc_resource_command,
                                    .process_created = db_process_created,
                                    .process_freed = db_process_freed};

const mr_dict_hooks dbfun_dict_hooks = {.find_domain = dd_domain_length,
                                        .load_domain_set = dd_load_domain_set,
                                        .domain_of = dd_domain_of,
                                        .table_record = table_record,
                                        .main_table = main_table,
                                        .first_key_columns = dd_first_key_columns,
                                        .match_columns = dd_match_columns,
                                        .column_parts = dd_column_parts,
                                        .lookup_session = session_lookup_hook,
                                        .lib_permission = library_allowed,
                                        .start = dd_start,
                                        .session_rows = db_session_rows};

const bi_login_hooks dbfun_login_hooks = {.company_allowed = company_allowed, .company_changed = company_changed};
const bi_dict_hooks dbfun_bi_dict_hooks = {.double_columns = double_columns};
