// The database's tables for the virtual machine, each put together here,
// above every layer that serves one of its slots: the client's table
// (log-on, the record moves of table bindings, a process's end with its
// queries and transaction, the monitor's resource commands) and the
// dictionaries' table (the data dictionary's slots, the table records of
// the bindings, the session dictionary with its rows and the library
// permissions). The program's entry installs
// them with mr_hooks_install.
#pragma once

#include "logic/mir/mir/mr_hooks.h"

extern const mr_db_hooks dbfun_db_hooks;
extern const mr_dict_hooks dbfun_dict_hooks;
