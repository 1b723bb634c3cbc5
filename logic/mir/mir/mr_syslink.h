// The run time's links into the system layer's reports: the database error
// number that log blocks and event texts show, the locale names of event
// texts, the log's hook that takes messages to the display, the printer
// and debug switch of the roles, and the performance counters that count
// abnormal ends. The program's entry installs the table (al_hooks_install);
// each of its slots comes alive at its point of the start-up.
#pragma once

struct al_vm_hooks;
extern const al_vm_hooks mr_al_hooks;

// The sources, and the link of the performance block (see al_perf.h).
// Called once at start-up, before the crash filter can run.
void mr_link_system_sources();
// The log's hook goes to the display from here on.
void mr_log_hook_on();
// The roles print to the run-time log, and follow the debug switch; the
// shared-library loader follows the debug switches.
void mr_roles_on();
