// The run time's start-up: log, command line, display mode, and (later) the
// user, shared memory, the first process and the main loop.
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

// main of the run time; returns the exit status.
int mr_main(int argc, char** argv, char** envp);
