// Command-line option parser: one generic scan driven by a caller's table of
// option records, plus a fixed table holding "set" (VAR=VALUE into the
// environment), so that -set works with every caller's table.
//
// Options are single-dash names compared exactly. The scan stops at the first
// argument that is not an option, or at "--" (not consumed). A value never
// begins with '-'. Errors are reported once through Log_mesg (keyword "arg",
// standard error) and end the scan with -1; options already processed keep
// their effects.
#pragma once

#include <cstdint>

// Option kinds.
enum : int32_t {
  AL_OPT_CHAR = 1,    // first character of the value into a char
  AL_OPT_INT = 2,     // value as a decimal int (atoi rules) into an int
  AL_OPT_LONG = 3,    // value as a decimal long (atol rules) into an int32_t
  AL_OPT_STRING = 4,  // value copied into a char array of `value` bytes
  AL_OPT_PTR = 5,     // pointer to the argument text into a const char*
  AL_OPT_BITS = 6,    // no value: `value` or-ed into the uint32_t
  AL_OPT_FUNC = 7,    // no value: calls the function; exits 0 after it when `value` != 0
  AL_OPT_SETENV = 8,  // value VAR=VALUE put into the environment
};

// One option record. A record with a null name ends a table.
// For AL_OPT_STRING `value` is the size of the target array, terminator
// included; a longer argument is refused rather than overrunning it.
struct al_option {
  const char* name;  // without the leading '-'
  int32_t kind;
  void* address;     // target variable, or a void (*)() for AL_OPT_FUNC
  uint32_t value;
};

// Scans argv[1..argc-1] with `table` (then the "set" table). Returns the
// index of the first argument that is not an option (argc when all were
// options; 0 for an empty vector), or -1 after a reported error.
int al_parse_args(int argc, char** argv, const al_option* table);

// A program's answer to "--help" as its only argument: `usage` on standard
// output and true (the caller exits 0); false otherwise. Every program of
// ours asks this before it reads its arguments, so that a person who asks
// is never told of an unknown option.
bool al_usage_requested(int argc, char** argv, const char* usage);
