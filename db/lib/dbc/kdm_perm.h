// Table and field permissions from the user's database roles: the check
// before a row or table action, and the permission queries of the 4GL.
//
// Permission values: 1 none, 2 read, 4 modify, 8 write, 16 delete; a
// higher value includes the lower ones. Answers only: 30 full permission
// (a user of type "S"), 32 a conditional permission with no row to decide
// it, 64 no field permission defined.
#pragma once

#include <cstdint>

#include "expr/expr.h"
#include "general/lib/al_1/al_role.h"

struct kdm_cursor;
struct kdm_ccursor;
struct dd_column;
struct db_perm;
struct role;

enum : int { PERM_FULL = 30, PERM_CONDITIONAL = 32, PERM_NO_FIELD = 64 };

// 0 allowed, -1 refused with kdm_errno 208.
int dbc_check_action(kdm_ccursor* c, int action, const uint8_t* row);
int kdm_action_allowed(const char* table, const uint8_t* row, int action, int logical, int physical);

// Permission value, or -1 with kdm_errno. company -1: the descriptor's.
int get_db_permission(kdm_cursor* d, int company, const dd_column* field, const uint8_t* row);
int get_table_permission(kdm_ccursor* c, const uint8_t* row);
int get_table_field_permission(kdm_ccursor* c, const dd_column* field, const uint8_t* row);
int full_permission();

// Whether a compiled condition of a permission on `table` parses: it is
// evaluated once on the table's default row, silently, with assignments
// dropped; only a syntax error answers false. The language finds those
// only while it evaluates.
bool perm_condition_parses(const char* table, expr_handle h);

// One role's value (exposed for tests).
int role_table_perm(role* r, const char* table, int company, int action);
int role_table_perm_row(role* r, const char* table, int company, const uint8_t* row);
int role_field_perm(role* r, const char* table, const char* field, int company, const uint8_t* row);
