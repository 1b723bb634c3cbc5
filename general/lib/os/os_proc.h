// Running a helper command without a shell: the program and its arguments
// are passed as a vector, so no text in them is ever interpreted.
#pragma once

#include <cstddef>

// Finds the program to run for `name`: a name holding '/' is taken as it
// stands, any other is searched in the directories of PATH. Writes the path
// into `out` and returns 0, or returns -1 with errno (ENOENT, ENAMETOOLONG).
int os_find_program(const char* name, char* out, size_t size);

// Runs `argv[0]` (found by os_find_program) with the null-terminated argument
// vector `argv` and the current environment, and waits for it. The child
// reads /dev/null as standard input and keeps standard output and error.
// Returns the child's wait status (as waitpid gives it), or -1 with errno
// when it could not be started or waited for.
int os_run_wait(const char* const* argv);
