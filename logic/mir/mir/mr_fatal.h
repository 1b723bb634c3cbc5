// Fatal errors of 4GL processes and retry points.
//
// process_fatal_error tells the user and the log why the current process
// cannot go on and then hands it to the debugger's saved error point or
// ends it (terminate_process); the run time and the other processes carry
// on. It returns: the interpreter leaves the process after the current
// instruction (CPU_EXIT, budget 0), or resumes it where the debugger's
// point put it (CPUF_REGS_REPLACED). Interpreter handlers that must not
// continue throw cpu_jump afterwards (cpu_fatal_jump), which cpu_run
// catches at its entry: no C++ frame is skipped.
//
// Retry points: one record per key and process, in the process's pool,
// newest first. A point is valid while the call frame that set it is still
// on the frame stack, word for word.
#pragma once

#include <cstdint>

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
  unsigned char frame_copy[64];  // the frame at frame_top, byte for byte
};

struct fatal_services {
  // ds_send_message: level 4 is fatal.
  void (*send_message)(int level, const char* text);
  // The name of the function whose code holds target within link, or null.
  const char* (*function_name)(object_link* link, const uint8_t* target);
  // The debugger's saved error point of p: 1 when it took the process
  // (registers set as the point says), 0 without one.
  int (*debugger_error_point)(process_record* p);
  // The retry delay alarm: a one-shot wake-up of ms for the current process
  // that catches bit 0x10. Default: an al_timer wake-up.
  void (*start_alarm)(process_record* p, uint32_t ms);
  // Test mode TEST_RETRY: no delay on key 1. Default: the environment.
  int (*test_retry)();
  // A frame is popped by a jump: its function gives back one activation.
  // Default: one activation less and, under the profiler, its end.
  void (*frame_popped)(adres_frame* f);
};
void fatal_set_services(const fatal_services& s);

void process_fatal_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// retry.point: 0 set, 1 reached by a jump; -1 when re-executed (the call
// runs again at the next pick).
int32_t retry_point_set(int32_t key);
// 0 jumped, -1 no valid point.
int32_t jump_retry_point(int argc, int32_t key);
// The retry count; -1 no point; -2 no longer valid.
int32_t get_retry_level(int32_t key);
void reset_retry_level(int32_t key);

// Installs retry.point, jump.retry.point and retry.level in the built-in table.
void fatal_register_builtins();
