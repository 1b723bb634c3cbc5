// The run time's links into the system layer's reports: the database error
// number that log blocks and event texts show, the locale names of event
// texts, and the performance counters that count abnormal ends.
#pragma once

// Installs the sources and links the performance block (see al_perf.h).
// Called once at start-up, before the crash filter can run.
void mr_link_system_sources();
