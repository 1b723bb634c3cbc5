// The built-in function library. Its functions reach the built-in table of
// the virtual machine (which lies below this library) through
// bi_register_all, which the start-up calls once before the first object
// is set up; until then their rows hold placeholders that fail by name.
#pragma once

#include "logic/mir/mir/mr_builtin.h"

// Installs every built-in of this library in the table. Idempotent.
void bi_register_all();

// The string built-ins, by name (ended by a null name).
extern const builtin_impl bi_string_builtins[];
