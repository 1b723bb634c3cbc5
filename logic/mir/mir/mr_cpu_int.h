// Helpers shared by the interpreter and the assignment routines (the value
// helpers that built-ins use too are in mr_assign.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "general/lib/al_1/al_bytes.h"
#include "logic/mir/mir/mr_assign.h"
#include "logic/mir/mir/mr_proc.h"

// The debug interpreter's checks before an instruction at ip: the three
// stacks (a register out of its stack is clamped back into it and the
// process gets the fatal error; false then) and the -dbginstr line.
bool cpu_debug_check(const uint8_t* ip, symbol_stack_entry** spp);
// The millisecond clock stored as frame f's entry time; returned.
int32_t cpu_debug_frame_entered(const adres_frame* f);
// Milliseconds since f's entry time (from 0 when none was stored).
int32_t cpu_debug_frame_elapsed(const adres_frame* f);
