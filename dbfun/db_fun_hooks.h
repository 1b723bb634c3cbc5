// The hooks of the database built-ins: the forms' side of check.domain
// (the layer above, which will serve it), and the database client's
// reference checks as a seam that tests replace; each one const table.
//
// Installation: db_fun_hooks_install takes one pointer per table; a null
// pointer keeps that table's defaults, and so does every null slot of a
// given table. The program's entry calls it once at start-up, and a test
// calls the same function with its fakes. Use: the inline wrappers below.
#pragma once

#include <cstdint>
#include <string>

struct symbol;
struct kdm_cursor;
struct dd_table;

// ---- the forms ----
struct db_form_hooks {
  // check.domain's form side: 1 no current form or field (the default), 0
  // the value passes, 2 it fails with the field's name and domain text in
  // the two arguments.
  int32_t (*form_check)(symbol* name_out, symbol* text_out);
};

// ---- the client's reference checks (tests replace them) ----
struct db_ref_services {
  // Whether the row of the record may be deleted (mode 1) or updated
  // (mode 2): 1 restricted with the table's restriction text, 0 free, -1
  // with kdm_errno (102 for bad arguments).
  int (*check_restricted)(kdm_cursor* d, int32_t mode, uint8_t* record, std::string* text, uint16_t company);
  // The handling-mode check of the table's references for action 21 or 23.
  int (*check_ref_handle_mode)(const dd_table* t, int action);
  // The message of the last reference error; "".
  const char* (*table_name_buffer)();
  void (*clear_table_name_buffer)();
};

struct db_fun_hooks {
  const db_form_hooks* forms;
  const db_ref_services* refs;
};

// Installs every table at once (null: the defaults); a second call replaces
// all of them. Cost: a copy of each table.
void db_fun_hooks_install(const db_fun_hooks& h);

struct db_fun_hook_tables {
  db_form_hooks forms;
  db_ref_services refs;
};
extern db_fun_hook_tables db_fun_hook_live;

inline int32_t db_form_check(symbol* name_out, symbol* text_out) {
  return db_fun_hook_live.forms.form_check(name_out, text_out);
}
inline int db_ref_check_restricted(kdm_cursor* d, int32_t mode, uint8_t* record, std::string* text, uint16_t company) {
  return db_fun_hook_live.refs.check_restricted(d, mode, record, text, company);
}
inline int db_ref_check_handle_mode(const dd_table* t, int action) {
  return db_fun_hook_live.refs.check_ref_handle_mode(t, action);
}
inline const char* db_ref_table_name_buffer() { return db_fun_hook_live.refs.table_name_buffer(); }
inline void db_ref_clear_table_name_buffer() { db_fun_hook_live.refs.clear_table_name_buffer(); }
