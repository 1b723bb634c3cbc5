// Performance counters in the shared block "VESK_PERFORMANCE_DATA" that the
// performance library (libkolpedll.so, along the shared-library path) makes.
// Object 0 has one set of counters (0-10), object 1 one set per instance, an
// instance per installation (counters 11-14). A counter is used through a
// reference: open, set any number of times, close.
//
// Trust: the block is shared with other programs, so every offset, count,
// length and chain link is checked against the mapped size before use; a
// block that does not hold what is looked for gives a null reference, never
// an access outside the mapping. Instances are taken and given back under an
// exclusive lock on the block's descriptor, and counters are added to
// atomically, so run times never lose each other's counts.
//
// The run time's only counters are 8 and 9 of object 0, counted once at
// every abnormal end by the exit handlers of the central log: perf_startup
// links the block at start-up, so that the count in a signal handler only
// writes mapped words.
#pragma once

#include <cstdint>

struct perf_counter_ref {
  uint32_t* value;  // the counter's word in the block
  uint32_t type;    // 1 set, 2 add, 4 time stamp
  int32_t object;
  int32_t counter;
  int32_t instance;  // slot number of the instance; 0 for an object without instances
};

// Links to the block (creating it when needed) and makes a reference; null
// with a log line when the block or the counter cannot be had.
perf_counter_ref* perf_counter_open(int32_t object, int32_t counter);
// By the type's bits, in this order: 2 adds the value; 4 stores the time
// (value 1), 0 (value 0) or nothing; 1 stores the value. Null is ignored.
void perf_counter_set(perf_counter_ref* ref, uint32_t value);
// Types 1 and 4 store 0; then the reference is released and freed.
void perf_counter_close(perf_counter_ref* ref);

// Maps the block; with create, has the library make it when it is absent.
// 1 or 0.
int perf_link(int create);
// Loads the library and calls CreateVeskPerformanceData, then links. 1 or 0.
int perf_create();

// Start-up: links an existing block, or has the library make one when the
// library is there, all without a log line; installs the counting of
// counters 8 and 9 as the log's exit counter hook.
void perf_startup();

// Unmaps the block and forgets every cached value and the once-only flags.
// For tests only.
void perf_reset_for_tests();
