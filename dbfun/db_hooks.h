// The database's tables for the virtual machine and the built-in library,
// each put together here, above every layer that serves one of its slots:
// the client's table (log-on, the record moves of table bindings, a
// process's end with its queries and transaction, the monitor's resource
// commands) and the dictionaries' table (the data dictionary's slots, the
// table records and main tables of the bindings, the session dictionary
// with its rows and the library permissions) for the machine, which the
// program's entry installs with mr_hooks_install; the company checks of a
// process's session and the double columns of its bindings for the
// built-ins, installed with bi_hooks_install. The slots left out of the
// built-ins' tables keep the library's defaults.
#pragma once

#include "builtins/bi_hooks.h"
#include "logic/mir/mir/mr_hooks.h"

extern const mr_db_hooks dbfun_db_hooks;
extern const mr_dict_hooks dbfun_dict_hooks;
// The company switch: the session's permission rule (every 'S' user and
// object, else a role with the session in the company); after a switch
// the process's bindings follow.
extern const bi_login_hooks dbfun_login_hooks;
// table.round's double columns of a binding (found or created).
extern const bi_dict_hooks dbfun_bi_dict_hooks;
