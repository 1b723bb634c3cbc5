// The source-level debugger of 4GL processes: the engine behind the
// virtual machine's debugger hooks (mr_dbg_hooks): the line hook and the
// decision to stop, breakpoints, conditions and variable traces, variable
// display, stack traces, call traces and dumps.
//
// What it draws goes through one front table (dbg_front, dbg_int.h): its
// windows, its source files, its command loop and its command output.
#pragma once

#include "logic/mir/mir/mr_hooks.h"

struct dbg_front;

// The VM's debugger table (mr_hooks::dbg); the program's entry installs it
// once.
extern const mr_dbg_hooks dbg_proc_hooks;

// The debugger's own seam: its front, the windows and the command loop.
// With none (null, the state before the first install) no debugger record
// can be made, so the line hook returns at once and no process is ever
// stopped, while the traces, stack traces and dumps work all the same. A
// second call replaces the front (tests do this).
struct dbg_hooks {
  const dbg_front* front;
};
void dbg_hooks_install(const dbg_hooks& h);

// The front on the display server: the windows and the command line over
// the display link and the field editor.
extern const dbg_front dbg_display_front;
