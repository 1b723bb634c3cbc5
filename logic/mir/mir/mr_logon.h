// Logon to the database client, kept small until the client exists: the
// database error number, the logged-on state and the user's database roles
// (lib/roles/db), whose permission records the permission checks and the
// drivers' PERMISSION request read.
//
// Not here yet (the database issues fill them): the driver protocol's
// codec table and the query interface's trace setting, which logon installs;
// both are registered empty.
#pragma once

#include <cstdint>

struct role;

extern int32_t kdm_errno;

// Permission values of a database role's line.
enum : int8_t { DB_PERM_NONE = 1, DB_PERM_READ = 2, DB_PERM_MODIFY = 4, DB_PERM_WRITE = 8, DB_PERM_DELETE = 16 };

struct db_perm {
  db_perm* next;     // chain of conditional records, newest first
  char* name;        // "object:company", with a condition "object:companyc"
  int8_t value;
  bool field;        // "table.column"
  char* condition;   // the condition's text, or null (compiled by the query engine)
};

// 0, or -1 with kdm_errno (502 already logged on, 217 a corrupt role).
int kdm_logon(const char* user);
// 0, or -1 with 508 when not logged on.
int kdm_logoff();
int dbc_logged_on();
void dbc_set_norefs();
extern int dbc_norefs;

int load_db_roles();
int load_db_role_list(const char* text);
int load_db_role_file(const char* name);
db_perm* db_role_perm(role* r, const char* name);

// Back to the state before logon (tests).
void kdm_reset();
