// The database error number and the no-reference-check mode, which the
// run time's start-up and the dictionary set below the database client.
// Logon, logoff and the database roles are the client's (db/lib/dbc),
// reached through the database hooks.
#pragma once

#include <cstdint>

extern int32_t kdm_errno;

void dbc_set_norefs();
extern int dbc_norefs;
