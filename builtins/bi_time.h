// The date, clock and time-zone built-ins, exit, the blank-strip modes and
// the per-function profiler.
//
// The profiler keeps one profile per profiled process (the record's
// `profiling` word), made from the process's pool at its first profiled
// function entry or its first times.on, and dying with the pool. A profile
// is open until times.close (or exit), then closed for good: the hooks do
// nothing for it any more. It holds:
// - per object link entered, one record per function of the object;
// - the call stack of records (99, the depth of 4GL calls) and the running
//   record, whose entry sample is the last entry or resumption;
// - 200 slots of times.on, each a record with an active flag;
// - after closing, the records sorted and the totals.
// Samples read the run time's process times and the wall clock through
// replaceable sources; a switch sample while a function runs keeps that
// function's entry wall clock, so switches never split its wall time.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_hooks.h"

struct process_record;

// Installs the built-ins of these files, the time-zone library, the
// scheduler's zone switch and profiler hooks, and the interpreter's
// function entry and end hooks. Idempotent.
extern const mr_prof_hooks bi_prof_hooks;


// ---- the profiler ----
// Function entry and end (the interpreter calls them while the process's
// profiling flag is set), and the process leaving and getting the
// processor (the scheduler calls them for a process with a profile).
void times_enter(uint32_t function);
void times_leave(uint32_t function);
void profile_switch_out(process_record* p);
void profile_switch_in(process_record* p);
// Closes p's profile (times.close and exit): 0, or -1 without one.
int profile_close(process_record* p);
// The profiler print object that a profiled exit starts.
const char* profile_print_object();

// The samples come from bi_sys_process_times and bi_sys_wall_ms (bi_hooks.h).
