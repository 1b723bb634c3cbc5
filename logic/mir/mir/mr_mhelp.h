// The monitor commands of a run time: an operator's record (from another
// run time through the message window, or built by toggle.cpu) lists the
// 4GL processes, dumps the allocator, sets the debug switches, kills one or
// all processes, has the user shown a message or changes a database
// resource; the record is answered in place.
//
// Who may kill: the record's user and remote word are the sender's claims
// and are only printed. A command issued inside the run time may; one that
// came through the message window only when the kernel's user id of its
// sender is the run time's own.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "logic/mir/mir/mr_rtlog.h"

// Runs req->code (1 .. 7) and prints through print(ctx, ...); then the
// record's reply: arg the run-time log's name (command 2: the dump file),
// result 0 (the reply flag) and last 1 done / 0 refused or failed.
void m_help_command(m_help_request* req, m_help_printer print, void* ctx);
// Command 7 goes to the database client's resources
// (mr_db_hooks.resource_command): an update command such as "kdm_debug=2";
// without a client every command 7 is refused.
// Starts the object as a new runnable 4GL process in a process group of
// its own, with the formatted text (at most 8 KB) as its only argument: 0,
// or -1 when it cannot be started.
int mul_start_process(const char* object, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
