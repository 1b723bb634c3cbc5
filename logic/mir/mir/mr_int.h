// How the virtual machine is put together: the order of its files, the
// upward hooks, where a fatal error goes and how a process switch flows.
// Every file of the folder may include this header.
//
// ORDER (lowest first). A file calls down this order directly, by name, and
// never includes a header of a higher level or calls a function that a file
// of a higher level defines; files of one level may call each other.
// scripts/check-mir-order.sh holds the level of every file and checks the
// includes and, on the built library, the definitions (the test mir_order
// runs it).
//   1 base    mr_int mr_hooks.h mr_text mr_options mr_resource mr_opcode
//             mr_role mr_logon mr_dbgrec mr_handle mr_stack mr_symbol
//             mr_proc.h mr_proc_base mr_rtlog mr_object_int.h
//             mr_object_text mr_share mr_builtin_list.h: the symbol and
//             process records, the register block `cpu`, pools, the pid
//             hash, the run-time log, the message sender and the list of
//             built-in names (data only)
//   2 object  mr_object* mr_verify mr_fuse: the loader, the verifier of
//             code, the internal instructions made from verified code and
//             the object cache
//   3 values  mr_assign mr_access: assignment, the accessors of built-ins
//   4 extvar  mr_extvar*: the predefined externals and the option tables
//   5 link    mr_link mr_object_r60 mr_object_shm: object links, stacks,
//             library calls, function entry; the release-60 loader; the
//             shared-memory store of object files
//   6 builtin mr_builtin mr_builtin_log mr_builtin_args: the built-in table,
//             message logs, the argument counts (for the assembler)
//   7 sched   mr_sched mr_proc.cpp mr_teardown mr_bucket mr_builtin_dump:
//             processes made (create_process), queued, picked, switched and
//             ended, and the messages between them. Creation queues the new
//             process and the scheduler reaps ended ones, so the process
//             life and the queues are one level.
//   8 fatal   mr_fatal: the process fatal error and the retry points
//   9 cpu     mr_cpu mr_cpu_int mr_cpu_debug: the interpreter
//  10 start   mr_stop mr_start mr_hooks.cpp mr_syslink mr_mhelp mr_rtlog_ctl
//             mr_session: the stop, the start-up and main loop, the defaults
//             of the upward hooks, the monitor commands and the session
//             dictionary
// The fatal error is the one call every level makes: process_fatal_error is
// declared here, at the bottom, and defined at level 8 (a raise, as an
// exception would be). Two calls of a lower level are served by a higher
// one through the machine's own table (mr_sys_hooks, mr_hooks.h), behind
// the order: the linker's built-in look-up and the common-variable binding
// of symbol allocation.
//
// UPWARD HOOKS. Everything that leaves the machine for a subsystem above it
// goes through the const tables of mr_hooks.h, one per subsystem, installed
// by mr_hooks_install (the program's entry and every test fixture) and
// called through their inline wrappers. Their defaults, in mr_hooks.cpp, are the run time
// without display, database, dictionary, XML, debugger or profiler.
//
// FATAL ERRORS. process_fatal_error below is the one entry, from any level:
// it formats the text once (into a preallocated buffer), sends it to the
// display (level 4) and the process's message log, logs the process state
// and dump, and then hands the process to the debugger's error point or ends
// it (terminate_process); a process in creation gets CPUF_INIT_FATAL, and
// without a 4GL process the slice just ends. It returns: the interpreter
// leaves the process after the current instruction. A handler that cannot
// go on throws cpu_jump afterwards, which cpu_run catches at its entry.
//
// PROCESS SWITCH. The interpreter counts the budget down and calls
// schedule() in its tail with the registers stored in `cpu`. schedule
// finishes ended processes (teardown), polls display input, picks the next
// process by aged priority, copies `cpu` into the outgoing record's regs and
// the incoming one's regs into `cpu`, sets its time zone and grants the next
// budget; with no process left, or a stop signal noted, it answers 1 and
// the start-up's main loop runs the stop. The interpreter then reloads its
// locals from `cpu`. A switch
// outside the scheduler (process creation, built-ins acting for another
// process) uses switch_to_process.
#pragma once

// The process fatal error; see above. The text is cut at 1023 bytes.
void process_fatal_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
