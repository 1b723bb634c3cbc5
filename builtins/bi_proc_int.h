// Helpers shared by the files of the process built-ins.
#pragma once

#include <cstdint>
#include <string>

#include "logic/mir/mir/mr_builtin.h"

struct process_record;
struct symbol;

// A display event: 12 words; a timer's event has word 1 the process id and
// word 2 the timer id.
inline constexpr int DS_EVENT_WORDS = 12;
inline constexpr int32_t DsNtimerEvent = 16;

// Long argument i, dflt when it is not given.
int32_t bi_larg(int argc, int i, int32_t dflt = 0);
// Text of argument i, at most size - 1 bytes; trailing blanks dropped when
// trim is set. The empty text when it is not given.
std::string bi_sarg(int argc, int i, int32_t size, bool trim);
int32_t bi_current_pid();
// A -dbgmulact trace line with two numbers.
void bi_trace_mulact(const char* fmt, int a, int b);
// The variable of that name in process p: its symbol hash, then its table
// records. Null for an empty name or a missing process.
symbol* bi_symbol_of(process_record* p, const std::string& name);
// Sets a long variable of process p by name (nothing when it has none).
void bi_put_ival_of(process_record* p, const char* name, int32_t v);

// Puts the current process to sleep and gives up its budget; with again
// set the call instruction runs once more when it is woken (CPU_ENTRY,
// RE_ENTRY), and flags are added to the cpu flags.
void sleep_current(uint32_t flags, bool again);
