// How the virtual machine is put together: the order of its files, the
// upward hooks, where a fatal error goes and how a process switch flows.
// Every file of the folder may include this header.
//
// ORDER (lowest first). A file calls down this order directly, by name, and
// never includes a header of a higher level; files of one level may call
// each other. scripts/check-mir-order.sh checks the includes, and the test
// suite runs it.
//   base     mr_int mr_hooks mr_text mr_options mr_resource mr_opcode mr_role
//            mr_logon mr_dbgrec mr_stack mr_symbol mr_proc mr_rtlog
//            (no behaviour of their own beyond their data: the symbol and
//            process records, the register block `cpu`, pools, the pid hash,
//            the run-time log)
//   object   mr_object mr_object_int (the loader and the object cache)
//   link     mr_link (object links, stacks, library calls, function entry)
//   proc     mr_extvar mr_assign mr_access mr_handle mr_builtin (predefined
//            externals, values, the built-in table)
//   sched    mr_sched mr_teardown mr_bucket (queues, the pick, budgets, the
//            two phases of a process's end, messages between processes)
//   fatal    mr_fatal (the process fatal error, retry points, dumps, message
//            logs) and process creation
//   cpu      mr_cpu mr_cpu_int (the interpreter)
//   start    mr_stop mr_start mr_hooks.cpp (the defaults of the upward hooks)
//
// UPWARD HOOKS. Everything that leaves the machine for a subsystem above it
// goes through the const tables of mr_hooks.h, one per subsystem, installed
// by mr_hooks_install (mr_main and every test fixture) and called through
// their inline wrappers. Their defaults, in mr_hooks.cpp, are the run time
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
// budget. The interpreter then reloads its locals from `cpu`. A switch
// outside the scheduler (process creation, built-ins acting for another
// process) uses switch_to_process.
#pragma once

// The process fatal error; see above. The text is cut at 1023 bytes.
void process_fatal_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
