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

// The debugger's hook table for mr_hooks::dbg; the program's entry installs
// it once. front: the windows and the command loop; with none (null) no
// debugger record can be made, so the line hook returns at once and no
// process is ever stopped, while the traces, stack traces and dumps work
// all the same. A later call replaces the front (tests do this).
const mr_dbg_hooks* debugger_hooks(const dbg_front* front);

// The front on the display server: the windows and the command line over
// the display link and the field editor.
const dbg_front* debugger_display_front();
