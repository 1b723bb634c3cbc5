// Process records: the register block, the current and initial process,
// the pid counter and the pid hash.
#include "logic/mir/mir/mr_proc.h"

cpu_registers cpu;
process_record* proces_header;
process_record* initial_process;

static uint32_t g_next_pid;

uint32_t next_pid() { return g_next_pid++; }
