// The database error number and the no-reference-check mode, which the
// run time's start-up and the dictionary set below the database client.
// Logon, logoff and the database roles are the client's (db/lib/dbc),
// reached through the database hooks.
#pragma once

#include <cstdint>

// Loose, like errno: the global error number that the database client,
// the query engine and the dictionaries (db/) set and read by name.
extern int32_t kdm_errno;

void dbc_set_norefs();
// Loose: the database client (db/lib/dbc) reads it by name; set once by
// the start-up from -norefs.
extern int dbc_norefs;
