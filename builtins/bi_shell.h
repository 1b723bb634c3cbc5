// Program start through the shell server (bi_shell.cpp): the stop's hooks
// and the size of the background-start table.
#pragma once

#include "logic/mir/mir/mr_hooks.h"

// Event-pid pairs; pair 0 is never handed out, so 127 background starts
// can wait for their ends at once.
inline constexpr int SH_EVENT_PAIRS = 128;

// Ends every shell-server connection (QUIT); started programs keep running.
void sh_server_shutdown();
// Makes the local connection one over a connected descriptor, as if the
// server had been started and had greeted (tests speak for the server).
void sh_attach_for_tests(int fd);
// Reads what a server sends (answers, then exit statuses outside a
// request) from rd until its end, as the run time does: the fuzz target's
// entry.
struct al_stream;
void sh_decode_server_bytes(al_stream* rd);
// Shutdown, and the event pairs, waits and statuses forgotten.
void sh_reset_for_tests();

// The stop's pty hook (nothing to clean: no pty is made).
void pty_cleanup();
