// Helpers shared by the files of the date, clock and profiler built-ins.
#pragma once

#include <cstdint>

struct symbol;

// False, after the calling process's fatal error, when fewer than n
// arguments were given (a program error: the outputs would be missing).
bool bi_time_need(int argc, int n, const char* name);
// A long variable or value that an output can be written to: no double,
// string or array.
bool bi_plain_long(const symbol* s);
