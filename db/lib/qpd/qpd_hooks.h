// The dictionary's place in the run time: it fills the hooks that the
// virtual machine and the built-in library leave for it (domain lengths of
// loaded objects, a process's domain set, domain bounds of variables, and
// the key matching of table records between processes), and it starts
// with the run time once shared memory is linked.
#pragma once

struct mr_start_hooks;

// Fills every hook the dictionary serves, keeping the other entries of each
// table. With `start` the dictionary's start-up (init_local_dd, then
// dd_set_mode(4)) goes into its init_dd slot; tests pass null and call
// init_local_dd themselves.
void dd_install_hooks(mr_start_hooks* start);

// The start-up's part: adopts the shared-memory store's index when shared
// memory is linked, then init_local_dd and dd_set_mode(4).
void dd_start();
