// The database error number and the no-reference-check mode.
#include "logic/mir/mir/mr_logon.h"

int32_t kdm_errno;
int dbc_norefs;

void dbc_set_norefs() { dbc_norefs = 1; }
