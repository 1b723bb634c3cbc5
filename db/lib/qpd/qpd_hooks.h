// The dictionary's place in the run time: it fills the hooks that the
// virtual machine and the built-in library leave for it (domain lengths of
// loaded objects, a process's domain set, domain bounds of variables, and
// the key matching of table records between processes), and it starts
// with the run time once shared memory is linked.
#pragma once

#include "logic/mir/mir/mr_hooks.h"

// The slots of the machine's dictionary table that the dictionary serves,
// for mr_hooks_install; the others keep their defaults. Its start slot is
// dd_start, which only mr_main calls: tests call init_local_dd themselves.
extern const mr_dict_hooks dd_dict_hooks;

// The start-up's part: adopts the shared-memory store's index when shared
// memory is linked, then init_local_dd and dd_set_mode(4).
void dd_start();
