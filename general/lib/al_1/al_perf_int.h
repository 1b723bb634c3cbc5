// Internals of the performance counters shared with their tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "general/lib/al_1/al_perf.h"

// The block's object name (ZRE_PERF_DATA, default "VESK_PERFORMANCE_DATA",
// with a leading '/'), read at the first link.
const char* perf_block_name();

// Opens a reference into caller storage (no allocation): 1, or 0 after the
// log line. perf_ref_release gives back what it holds (the instance's close
// count, the instance) without freeing the storage.
int perf_ref_init(perf_counter_ref* ref, int32_t object, int32_t counter);
void perf_ref_release(perf_counter_ref* ref);

// The exit counter hook: counters 8 and 9 of object 0 set with 1 and
// closed, when the block is linked.
void perf_exit_counters();

// Links to a block in caller memory instead of the shared one, with
// lock_fd (any file open for writing) for the instance lock. 1, or 0 when
// the block's header and lengths do not hold.
int perf_link_memory(uint8_t* base, size_t size, int lock_fd);


