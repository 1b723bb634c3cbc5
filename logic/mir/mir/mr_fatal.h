// Fatal errors of 4GL processes and retry points.
//
// process_fatal_error tells the user and the log why the current process
// cannot go on and then hands it to the debugger's saved error point or
// ends it (terminate_process); the run time and the other processes carry
// on. It returns: the interpreter leaves the process after the current
// instruction (CPU_EXIT, budget 0), or resumes it where the debugger's
// point put it (CPUF_REGS_REPLACED). Interpreter handlers that must not
// continue throw cpu_jump afterwards, which cpu_run
// catches at its entry: no C++ frame is skipped.
//
// Retry points: one record per key and process, in the process's pool,
// newest first. A point is valid while the call frame that set it is still
// on the frame stack, word for word.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_int.h"
#include "logic/mir/mir/mr_proc.h"

struct adres_frame;
struct object_link;

struct retry_point {
  retry_point* next;
  int32_t key;
  int32_t count;  // jumps since it was last set
  char* string_top;
  const uint8_t* ip;  // the call instruction of retry.point
  adres_frame* frame_top;
  symbol_stack_entry* sym_top;
  unsigned char frame_copy[96];  // the frame at frame_top, byte for byte
  // The operands of the point's activation up to the call's arguments (the
  // rest of the statement that takes the call's result, such as the
  // variable it is moved into) and the statement's strings, as they were
  // when the point was set: later statements reuse their places, and a
  // jump puts them back. One block of the pool, reused while it is big
  // enough.
  symbol_stack_entry* operands_at;
  char* strings_at;
  uint32_t operand_bytes;
  uint32_t string_bytes;
  uint32_t saved_room;
  unsigned char* saved;
};


// Tools and unit tests that use the layers below the processes without a
// run time (the assembler's listing, the interpreter's and the loader's
// tests) take the formatted text of process_fatal_error through
// mr_sys_hooks.fatal_divert instead of its report and the end of the
// process.

// True while process_fatal_error makes its report: a message it sends
// that no display shows is in its central-log block already.
bool process_fatal_reporting();

// The fatal-error path's state, written by process_fatal_error.
struct fatal_state {
  uint32_t guard;        // a report is being made: a fatal error inside it is dropped
  char text[1024];       // the report's text, formatted here: no allocation on the error path
  int32_t process_ends;  // 4GL processes ended by a fatal error so far; the stop fails a clean end when not 0 (mr_stop.h)
};
extern fatal_state fatal_st;

// retry.point: 0 set, 1 reached by a jump; -1 when re-executed (the call
// runs again at the next pick).
int32_t retry_point_set(int32_t key, int argc = 1);
// 0 jumped, -1 no valid point.
int32_t jump_retry_point(int argc, int32_t key);
// The retry count; -1 no point; -2 no longer valid.
int32_t get_retry_level(int32_t key);
void reset_retry_level(int32_t key);
// retry.point, jump.retry.point and retry.level are the list
// fatal_builtins (mr_builtin.h).
