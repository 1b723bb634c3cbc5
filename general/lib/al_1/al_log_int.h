// Internals of the central log shared with its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// The time a block waits for the file lock before it is written without it
// (default 5 attempts of 1000 ms: 5000 ms).
void log_set_lock_wait(int32_t total_ms);

// Back to the state of program start: mask 0, no file, no hooks, no exit
// handlers, suppression 0, tag "UNKNOWN". For tests only.
void log_reset_for_tests();

// Writes the line prefix for `now` into out (at least 96 bytes); returns its
// length.
int log_format_prefix(char* out, size_t size, time_t now);
