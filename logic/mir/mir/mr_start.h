// The run time's start-up: log, command line, display mode, user and roles,
// shared memory, signals, the initial and the first 4GL process, then the
// main loop that runs the interpreter for ever.
//
// Exit status: 0 through the stop paths (mr_stop.h) or an option that ends
// the program, 1 for a refused or failed start, 2 when the display link
// cannot be opened.
//
// The subsystems above the virtual machine (display link, database client,
// debugger, built-in library, ...) come in as the upward hook tables that
// the program's entry installs (mr_hooks_install) before it calls mr_main;
// without a display link the display link cannot be opened (status 2), not
// even the null device of a server without user interface. -dbgcpu runs
// the debug interpreter.
#pragma once

#include <cstdint>

// Display kinds chosen at start-up.
enum : int {
  DS_KIND_CLIENT = 0,     // an inherited client connection
  DS_KIND_QZ = 1,
  DS_KIND_QO = 2,
  DS_KIND_NO_UI = 5,      // server without user interface
  DS_KIND_NONE = -1,      // no display and no -server: start refused
};


// The display kind for the parsed switches: -qo wins over -qz, then -server
// (client kind when connected), then a connection alone.
int mr_display_kind(uint32_t run_flags, uint32_t server_mode, int connected);

// The first process's object and arguments from a start command: the text
// up to the first blank is the object, the rest its words (split at blanks
// and tabs). Answers the object name; *words (may be null) is a
// split_words_alloc block or null.
const char* mr_split_start_command(const char* command, char* object, int size, char*** words);

// True when the start command is the installation's own: the value that the
// installation's default files give, and not one from the user's settings.
bool mr_start_command_from_installation(const char* setting, const char* command);

// main of the run time, once every library is wired: runs, and does not
// return.
int mr_main(int argc, char** argv, char** envp);
