// The run time's start-up: log, command line, display mode, user and roles,
// shared memory, signals, the initial and the first 4GL process, then the
// main loop that runs the interpreter for ever.
//
// Exit status: 0 through the stop paths (mr_stop.h) or an option that ends
// the program, 1 for a refused or failed start, 2 when the display link
// cannot be opened.
//
// The process layer, the scheduler and the message system are wired here.
// Modules above the start-up (display link, debug interpreter, built-in
// library) reach it through mr_start_hooks; a null hook means the module is
// not there: the display modes that need a display server fail with status
// 2. -dbgcpu runs the debug interpreter (cpu_debug_run).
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

struct mr_start_hooks {
  // Opens the display link (kind, link mode); non-zero on success.
  int (*ds_open_link)(int argc, char** argv, char** envp, int kind, int mode);
  int (*ds_server_type)();
  void (*ds_link_send_nack)(const char* text);
  int (*ds_link_read_ack)();
  void (*ds_link_send_ack)();
  void (*ds_execute_session_file)();
  void (*ds_timeout_start)(int seconds, void (*callback)());
  // The first process takes over the initial process's user interface.
  void (*take_over_display)(struct process_record* first);
  // Replaces the scheduler's own init_schedule (tests).
  void (*init_schedule)();
  void (*hmq_boot)();
  void (*init_dms_overrules_ams)(int on);
  // The built-in library's registration (fills the built-in table).
  void (*register_builtins)();
  // Replaces the debug interpreter of -dbgcpu (tests).
  void (*cpu_debug)();
  // The data dictionary's start, once shared memory is linked.
  void (*init_dd)();
};
void mr_set_start_hooks(const mr_start_hooks& h);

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

// main of the run time; returns only for the tests' sake.
int mr_main(int argc, char** argv, char** envp);
