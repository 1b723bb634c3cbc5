// Logon and logoff of the database client, its resources, and the
// database roles of the user (lib/roles/db): their permission records are
// what the permission checks and the drivers' PERMISSION request read.
//
// States: not logged on -> logged on (kdm_logon); logoff detaches every
// driver but keeps the flag, so that a second logon is refused (502).
#pragma once

#include <cstdint>

#include "general/lib/al_1/al_res.h"

struct role;
struct dd_column;

// Permission values of a database role's line.
enum : int8_t { DB_PERM_NONE = 1, DB_PERM_READ = 2, DB_PERM_MODIFY = 4, DB_PERM_WRITE = 8, DB_PERM_DELETE = 16 };

struct db_perm {
  db_perm* next;     // chain of conditional records, newest first
  char* name;        // "object:company", with a condition "object:companyc"
  int8_t value;
  bool field;        // "table.column"
  char* condition;   // the condition's text, or null
  dd_column* column; // the column of a field permission
  uintptr_t compiled; // the condition as a run-time expression, or 0
};

// 0, or -1 with kdm_errno (502 already logged on, 217 a corrupt role), or
// -1 (logged) when the development tools' release cannot be determined
// (determine_DT_version: the user's package combination "Install", or the
// tools' object ottiex1287 in a release directory TT...).
int kdm_logon(const char* user);
// 0, or -1 with 508 when not logged on.
int kdm_logoff();
int dbc_logged_on();
// The current value of a long resource of the client (0 when unknown).
int32_t dbc_resource(const char* name);
// Registers the change callback of one of the client's resources: 0, or
// -1 with kdm_errno 215 (an unknown name).
int dbc_resource_watch(const char* name, al_res_callback callback);
// Changes one of the client's watched long resources by its name:
// "kdm_debug=2" sets it, "name+v" sets bits, "name-v" clears bits (an
// octal resource reads its value in octal); its change callback runs.
// 0, or -1 (logged) for another name, kind or value.
int dbc_resource_command(const char* command);

int load_db_roles();
int load_db_role_list(const char* text);
int load_db_role_file(const char* name);
db_perm* db_role_perm(role* r, const char* name);

// Back to the state before logon (tests).
void kdm_reset();

// The query engine's trace: logon hands it the value of tt_sql_trace once,
// and again on every change of the resource (dbc_qp_hooks, dbc_hooks.h);
// without its slots the resource stays unused.
