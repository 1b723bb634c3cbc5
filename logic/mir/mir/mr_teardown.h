// Process teardown: a process ends at once (terminate_process: state Term,
// CPU_EXIT when it is current), but it is freed in two phases inside
// schedule, after its parent has been told, so that nothing is freed while
// it may still be in use.
//
// Phases (process_record::phase): 0 alive -> 1 first phase done (the
// process's resources are closed, its usage line is written) -> 2 zombie
// (the parent has not taken an earlier child's end yet) or 3 ready -> the
// second phase frees the record and its pool. A process without a parent
// goes from 1 to 3 at once.
//
// The subsystems that own per-process resources (database, files, pty and
// Java, XML, display, debugger) are told through the upward hooks
// (mr_hooks.h): their process_ended slots in the first phase, their
// process_freed slots in the second; the defaults do nothing.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_proc.h"

void terminate_process(process_record* p, int sig);
void make_terminating(process_record* p);
void update_process_state(process_record* child);
void process_unlink(process_record* p);
void process_destroy_fase_1(process_record* p);
void process_destroy_fase_2(process_record* p);
// Start of schedule: first phases and parents told.
void reap_terminated();
// End of schedule: also the second phase of everything but zombies.
void teardown_finish_pass();
// At run-time stop: process_unlink for every process.
void unlink_all_processes();
// terminate_process for every process of the sleeping, blocking and run
// queue in the group (or whose debugger record's group is group).
void kill_process_group(int32_t group, int sig);
void kill_process_pid(int32_t pid);

// Appends the usage line of p to $ZRE/lib/TIME.HIS (0660, one write on an
// O_APPEND descriptor). 0 written, -1 skipped (no start time, no file).
int write_time_history(process_record* p);
// The usage line itself, for the writer and tests: its length.
int format_time_history(char* out, size_t size, int32_t company, const char* user, const char* session,
                        const int32_t* start, const struct tm& end);
