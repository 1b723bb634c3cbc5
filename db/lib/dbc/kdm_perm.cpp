// Table and field permissions: each database role's records are looked up
// level by level (the name in this company, in all companies, the module,
// the package, every table), conditional records first.
#include "db/lib/dbc/kdm_perm.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/kdm_int.h"
#include "db/lib/dbc/perm_value.h"
#include "db/lib/qpd/qpd.h"
#include "expr/expr.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// Decides from the user's roles what may be done with a table, row or field. A user of type S
// passes the entry checks before a role is asked. For others each role's records are tried from
// the narrowest name level to the widest, and the best answer among the roles counts; a company
// mapped onto another needs the permission for both. Conditions are evaluated by the expression
// language, which fetches column values through a callback that reads the table and row from
// file-level variables, so these must be set around each evaluation.
bool super_user() { return al_settings.usertype == 'S'; }

// The trace of a lookup: its tag with the user's type, which decides
// whether the roles are asked at all ("S" passes everything).
void trace_lookup(const char* tag, const char* what) {
  if (!al_vm_roles_debug()) return;  // every row action asks: nothing to format
  char name[64];
  std::snprintf(name, sizeof name, "%s usertype %c%s", tag, al_settings.usertype ? al_settings.usertype : 'S',
                super_user() ? " (all allowed)" : "");
  role_print_perm(name, what);
}

// The value of a column of a row as the expression language takes it:
// false when the type has no value form.
using row_value = perm_row_value;

bool column_value(const dd_column* col, const uint8_t* row, row_value* out) {
  return perm_column_value(col->type, uint16_t(col->size), row + col->offset, out);
}

// The table and row the condition's variables name; a trial run (at load)
// takes what it gets in silence.
const char* g_cond_table;
const uint8_t* g_cond_row;
bool g_cond_trial;

void perm_condition_variable(expr_value* result, expr_value* name) {
  char full[64];
  // Conditions name a column without its table, while the dictionary wants the full name, so the
  // table of the current evaluation is put in front.
  std::snprintf(full, sizeof full, "%s.%s", g_cond_table, name->text ? name->text : "");
  const dd_column* col = dd_find_column(full);
  row_value v;
  if (!col || !g_cond_row || !column_value(col, g_cond_row, &v)) {
    // The trial only looks for syntax errors, so an unknown column or a missing row simply counts
    // as 0.
    if (g_cond_trial) {
      result->kind = EXPR_LONG;
      result->number = 0;
      return;
    }
    Log_mesg(LOG_HERE, "Check condition", 0, "Unknown column %s (table %s)", name->text ? name->text : "",
             g_cond_table);
    // An undefined value: the condition cannot hold.
    expr_errno = -1;
    result->kind = EXPR_LONG;
    result->number = 0;
    return;
  }
  perm_value_result(v, result);
}

bool g_syntax_error;
int trial_message(const char* text) {
  // Only messages that begin with these 12 characters count; others raised during the trial are
  // dropped.
  if (std::strncmp(text, "Syntax error", 12) == 0) g_syntax_error = true;
  return 0;
}
// Does nothing, so that an assignment inside a condition has no effect while it is tried.
void trial_assign(expr_value*, expr_value*) {}

}  // namespace

bool perm_condition_parses(const char* table, expr_handle h) {
  // A constant or absent condition has nothing to parse.
  if (h == EXPR_TRUE || h == EXPR_FALSE || !h) return true;
  // A module or package has no dictionary: that is no error here.
  int32_t saved_errno = kdm_errno;
  const dd_table* dd = dd_read_table(table);
  expr_vars_scope vars(trial_assign, perm_condition_variable);
  expr_error_scope messages(trial_message);
  g_cond_table = table;
  // Without a dictionary record there is no row, and the variables then yield 0.
  g_cond_row = dd ? dd->defrow : nullptr;
  g_cond_trial = true;
  g_syntax_error = false;
  // Restored after the evaluation, so that a runtime error of the trial does not reach the caller.
  int32_t saved = expr_errno;
  expr_eval_bool(h, EXPR_LONG, expr_dollar_long(0));
  expr_errno = saved;
  kdm_errno = saved_errno;
  g_cond_trial = false;
  g_cond_row = nullptr;
  return !g_syntax_error;
}

namespace {

bool perm_condition_true(const char* table, const db_perm* rec, const uint8_t* row) {
  // A condition that was not compiled counts as not fulfilled, so its record grants nothing.
  if (!rec->compiled) return false;
  expr_vars_scope vars(nullptr, perm_condition_variable);
  // Put back at the end, so that an evaluation started inside another one leaves the outer table
  // and row as they were.
  const char* save_table = g_cond_table;
  const uint8_t* save_row = g_cond_row;
  g_cond_table = table;
  g_cond_row = row;
  row_value v;
  bool ok = true;
  // A record tied to a column hands that column's value to the condition as its dollar value;
  // otherwise the condition gets a long 0. A column type without a value form makes the condition
  // fail.
  if (rec->column) {
    ok = column_value(rec->column, row, &v);
  } else {
    v.kind = EXPR_LONG;
    v.dollar = expr_dollar_long(0);
  }
  int32_t r = 0;
  if (ok) {
    // Cleared first because it is read afterwards: any error in the evaluation makes the condition
    // false, whatever it returned.
    expr_errno = 0;
    r = expr_eval_bool(expr_handle(rec->compiled), v.kind, v.dollar);
    if (expr_errno != 0) r = 0;
  }
  g_cond_table = save_table;
  g_cond_row = save_row;
  return r != 0;
}

int perm_chain_value(const db_perm* rec, const char* table, const uint8_t* row) {
  // Conditional records come first in a chain, so testing the first one is enough. Without a row
  // the answer must stay open.
  if (rec->condition && !row) return PERM_CONDITIONAL;
  int best = 0;
  bool held = false;
  for (; rec && rec->condition; rec = rec->next) {
    if (!perm_condition_true(table, rec, row)) continue;
    held = true;
    // Nothing ranks above delete, so the remaining conditions need not be evaluated.
    if (rec->value == DB_PERM_DELETE) return DB_PERM_DELETE;
    if (rec->value > best) best = rec->value;
  }
  // The unconditional record at the end applies only if no condition held. With a conditional read
  // (2) before an unconditional delete (16), a row that meets the condition gets 2 and another row
  // gets 16. With no such record and no condition met the result is 0, and the caller tries the
  // next level.
  if (rec && !held) return rec->value;
  return best;
}

// The first record of the levels' names that the role holds.
const db_perm* find_level(role* r, const char* name, int company, int level) {
  return db_role_perm(r, convert_name_for_level(name, company, level));
}

bool table_action(int action) { return action >= 4 && action <= 7; }

int required_value(int action) {
  switch (action) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 102: return DB_PERM_DELETE;
    case 101: return DB_PERM_WRITE;
    case 103: return DB_PERM_MODIFY;
    // An unknown action needs -1, which kdm_action_allowed logs and then refuses without asking a
    // role.
    default: return -1;
  }
}

int role_value(role* r, const char* table, int company, const uint8_t* row, int action) {
  return row ? role_table_perm_row(r, table, company, row) : role_table_perm(r, table, company, action);
}

}  // namespace

int role_table_perm(role* r, const char* table, int company, int action) {
  for (int level = 5; level <= 14; ++level) {
    const db_perm* rec = find_level(r, table, company, level);
    if (!rec) continue;
    // The first level with a record decides, even if its value is none, so a narrow refusal beats
    // a wider grant.
    if (!rec->condition) return rec->value;
    // A table action has no row that could ever decide the condition, so it gets none (1) and
    // fails the need of 16. Other actions get 32, which meets every need and so passes for now.
    return table_action(action) ? int(DB_PERM_NONE) : int(PERM_CONDITIONAL);
  }
  return DB_PERM_NONE;
}

int role_table_perm_row(role* r, const char* table, int company, const uint8_t* row) {
  for (int level = 5; level <= 14; ++level) {
    const db_perm* rec = find_level(r, table, company, level);
    if (!rec) continue;
    // Unlike role_table_perm, a level whose conditions all fail gives 0 here and leaves the
    // decision to a wider level.
    if (int v = perm_chain_value(rec, table, row)) return v;
  }
  return DB_PERM_NONE;
}

int role_field_perm(role* r, const char* table, const char* field, int company, const uint8_t* row) {
  for (int level = 1; level <= 4; ++level) {
    // Levels 1 to 4 are searched by the field's name, but the conditions still read the row of its
    // table.
    const db_perm* rec = find_level(r, field, company, level);
    if (!rec) continue;
    if (int v = perm_chain_value(rec, table, row)) return v;
  }
  return PERM_NO_FIELD;
}

int full_permission() { return PERM_FULL; }

int kdm_action_allowed(const char* table, const uint8_t* row, int action, int logical, int physical) {
  int need = required_value(action);
  if (need < 0) Log_mesg(LOG_HERE, "kdm_action_allowed", 0, "Wrong com_code (%d)", action);
  bool two = logical != physical;
  // Without a mapping there is only one company to check, so the logical side counts as passed
  // from the start.
  bool phys_ok = false, log_ok = !two;
  if (need > 0) {
    for (role* r = role_get(ROLE_TABLE, 1); r; r = role_get(ROLE_TABLE, 0)) {
      // The two companies are tracked apart: one role may grant the physical company and another
      // the logical one.
      if (!phys_ok && role_value(r, table, physical, row, action) >= need) phys_ok = true;
      if (!log_ok && role_value(r, table, logical, row, action) >= need) log_ok = true;
      if (phys_ok && log_ok) return 0;
    }
  }
  kdm_errno = 208;
  if (dbc_debug & DBC_DBG_PROTOCOL)
    std::fprintf(stderr, "<-> PERM_READ no permission for (%s%03d) action %s\n", table, logical,
                 row ? row_action_name(action) : table_action_name(action));
  return -1;
}

int dbc_check_action(kdm_ccursor* c, int action, const uint8_t* row) {
  trace_lookup("check_action_allowed", kdm_cursor_table(c)->name);
  if (super_user()) return 0;
  return kdm_action_allowed(kdm_cursor_table(c)->name, row, action, c->state->logical, c->state->physical);
}

int get_table_permission(kdm_ccursor* c, const uint8_t* row) {
  const char* table = kdm_cursor_table(c)->name;
  trace_lookup("get_table_permission", table);
  int logical = c->state->logical, physical = c->state->physical;
  bool two = logical != physical;
  int best_phys = 0, best_log = 0;
  for (role* r = role_get(ROLE_TABLE, 1); r; r = role_get(ROLE_TABLE, 0)) {
    // Code 102 is not a table action, so without a row a conditional record answers 32 here and
    // not none.
    if (best_phys < DB_PERM_DELETE) best_phys = std::max(best_phys, role_value(r, table, physical, row, 102));
    if (two && best_log < DB_PERM_DELETE) best_log = std::max(best_log, role_value(r, table, logical, row, 102));
    if (best_phys >= DB_PERM_DELETE && (!two || best_log >= DB_PERM_DELETE)) break;
  }
  // The weaker side limits a mapped company: 16 on the physical and 2 on the logical company give
  // 2.
  int result = two ? std::min(best_phys, best_log) : best_phys;
  // The result is still 0 when the user holds no role at all; callers then get the regular value
  // for none.
  if (result == 0) result = DB_PERM_NONE;
  if (dbc_debug & DBC_DBG_PERM) std::fprintf(stderr, "Permission for table '%s' : %d\n", table, result);
  return result;
}

int get_table_field_permission(kdm_ccursor* c, const dd_column* field, const uint8_t* row) {
  const char* table = kdm_cursor_table(c)->name;
  trace_lookup("get_table_field_permission", field->name);
  int current = PERM_NO_FIELD;
  for (role* r = role_get(ROLE_TABLE, 1); r; r = role_get(ROLE_TABLE, 0)) {
    int v = role_field_perm(r, table, field->name, c->state->logical, row);
    if (v == PERM_NO_FIELD) continue;
    // The starting value 64 is higher than any real permission, so it needs its own test or no
    // value could replace it.
    if (v > current || current == PERM_NO_FIELD) current = v;
    if (v == DB_PERM_WRITE) break;
  }
  if (dbc_debug & DBC_DBG_PERM) std::fprintf(stderr, "Permission for field '%s': %d\n", field->name, current);
  return current;
}

int get_db_permission(kdm_cursor* d, int company, const dd_column* field, const uint8_t* row) {
  // Answered before the descriptor is used, so a null descriptor is accepted for this type of user
  // only.
  if (super_user()) {
    trace_lookup(field ? "get_table_field_permission" : "get_table_permission",
                 field ? field->name : d ? d->dd->name : "");
    return PERM_FULL;
  }
  uint16_t comp = company < 0 ? cursor_compnr(d) : uint16_t(company);
  // This may have to open the company's cursor, so a mere query can fail with the errors of an
  // open.
  kdm_ccursor* c = get_company_cursor(d, comp);
  if (!c) return -1;
  return field ? get_table_field_permission(c, field, row) : get_table_permission(c, row);
}
