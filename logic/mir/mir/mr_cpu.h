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
// Services: the scheduler, the process fatal error, the display messages
// and the debugger stop belong to layers that come later or above; they are
// reached through cpu_services, installed by the process layer. The
// defaults log and keep running one process, enough for tests.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_proc.h"

struct cpu_services {
  // 0: go on dispatching (the block may hold another process); else return
  // to the main loop. Default: a new budget of `cpu_default_timeslice`,
  // and 1 after tick value -3.
  int (*schedule)();
  // The process fatal error, with the formatted text. It returns; the tick
  // counter must be 0 (or below) afterwards. Default: logs the text and
  // ends the slice.
  void (*fatal_error)(const char* text);
  // A message of the current process to the display (level 2 warning).
  void (*message)(int level, const char* text);
  // The debugger's stop request for a process.
  void (*dbg_reset_state)(process_record* p);
  // Name of a built-in, "" when unknown.
  const char* (*builtin_name)(const builtin_entry* b);
  // After a function's symbols were loaded: the debugger resolves the
  // breakpoints that waited for them (process with debugger state only).
  void (*dbg_resolve_pending)();
  // The call-flow trace line (kind, trace level, label, value) of the
  // debugger's tracer; null: none.
  void (*trace_flow)(int kind, int level, const char* label, const void* value);
  // The profiler's function entry (CPU_PROFILE set); null: none.
  void (*times_enter)(uint32_t function);
  // The profiler's function end; null: none.
  void (*times_leave)(uint32_t function);
  // The debugger's line hook (called only when a display server is
  // present): the line and the function's name text. It may replace the
  // registers in `cpu` or set CPU_ENTRY to repeat the line. Null: none.
  void (*debug_line)(int32_t line, const char* name, int32_t name_len);
  // The built-in call trace of -dbgfun (argument count, trace level, and
  // 0, 0 before the call or 1, 1 after it); null: none.
  void (*trace_function_call)(int argc, int level, int a, int b);
  // The 4GL stack trace of -dbgstack (debug interpreter); null: none.
  void (*print_stack_trace)(int from, int flags);
  // A value as the flow trace shows it, into buf; null: returned values
  // are not traced.
  void (*format_value)(const symbol* s, char* buf, size_t size);
  // String comparison of two texts (bytes up to a zero byte or the length).
  // ordering 1 for the greater/less tests, 0 for the equality tests.
  int (*string_compare)(const char* a, int32_t alen, const char* b, int32_t blen, int tss, int ordering);
};

void cpu_set_services(const cpu_services& s);
const cpu_services& cpu_get_services();

// Budget given by the default scheduler.
extern int32_t cpu_default_timeslice;
// The resource bonus_timeout_warning (0 to 3).
extern int32_t bonus_timeout_warning;
// Set by the line instruction when the debugger left the budget at 0.
extern int skip_bonus_check;

// Runs until the scheduler answers non-zero; then the locals are stored into
// `cpu` and it returns. Entered from the main loop only.
void cpu_run();
// The debug interpreter: the same contract and registers as cpu_run, with
// stack checks before every instruction and the -dbginstr, -dbgflow,
// -dbgfun and -dbgstack traces. Either can follow the other at any return.
void cpu_debug_run();
// The debugger's trap switch: stop before every built-in call (debug
// interpreter only).
extern int dbg_trap;

// Formats and raises a fatal error of the current process (the process
// layer's process_fatal_error). Returns; the slice is over afterwards.
void cpu_fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Thrown by cpu_fatal_jump after the fatal error, caught at cpu_run's entry.
struct cpu_jump {};
[[noreturn]] void cpu_fatal_jump(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Ends the current slice from a handler or built-in: the ticks left come
// off the process's total, the counter becomes 0 and the current built-in
// is recorded as the one that gave up.
void cpu_give_up();

