// The interpreter: one loop that runs the bytecode of whichever 4GL process
// the scheduler makes current, under a tick budget, and ends every budget in
// a fixed tail that reports pending conditions and calls the scheduler.
//
// Registers: ip, the symbol-stack pointer, the variable table and the
// function-symbol table live in locals of cpu_run while it dispatches. They
// are loaded from `cpu` on entry and after anything that may change the
// block behind them, and written back before every call that reads them
// (the slow paths, the fatal-error path) and in the tail.
//
// Recovery: the fatal-error path of an instruction that cannot go on (a
// floating-point fault) throws cpu_jump; cpu_run catches it and resumes at
// its entry with whatever registers the fatal error left. No other exception
// crosses the loop.
//
// The tail calls schedule, a fatal error is process_fatal_error, and the
// debugger, the profiler and the tracer are reached through the upward
// hooks (mr_hooks.h).
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_proc.h"

// The interpreter's tail is mr_sys_scheduler (mr_hooks.h): schedule, or
// what a unit test that runs one process without queues installs.

// The interpreter's switches outside the register block; the loop reads
// none of them per instruction.
struct cpu_state {
  int32_t bonus_timeout_warning;  // the resource bonus_timeout_warning (0 to 3)
  int skip_bonus_check;           // set by the line instruction when the debugger left the budget at 0
  int dbg_trap;                   // the debugger's trap: stop before every built-in call (debug loop only)
};
extern cpu_state cpu_st;

// Runs until the scheduler answers non-zero; then the locals are stored into
// `cpu` and it returns. Entered from the main loop only.
void cpu_run();
// The debug interpreter: the same contract and registers as cpu_run, with
// stack checks before every instruction and the -dbginstr, -dbgflow,
// -dbgfun and -dbgstack traces. Either can follow the other at any return.
void cpu_debug_run();


// Thrown after the process fatal error by a handler that cannot go on,
// caught at cpu_run's entry.
struct cpu_jump {};

