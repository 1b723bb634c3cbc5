// Internals of the central log shared with its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "general/lib/al_1/al_log.h"

// The time a block waits for the file lock before it is written without it
// (default 5 attempts of 1000 ms: 5000 ms).
void log_set_lock_wait(int32_t total_ms);

// Back to the state of program start: mask 0, no file, every hook table
// of al_hooks.h at its defaults, no exit handlers, suppression 0, tag
// "UNKNOWN". For tests only.
void log_reset_for_tests();

// Writes the line prefix for `now` into out (at least 96 bytes); returns its
// length.
int log_format_prefix(char* out, size_t size, time_t now);

// The current user as the log shows it, and the database error number with
// its text (never null), for the event layer.
log_user_info log_current_user();
int32_t log_db_error(const char** text);

// Event mode (USE_LOGFILE set and not beginning with 1): the file
// destination goes to the system log through the event layer. A block is
// one event: its start adds the context parameter, every text of the block
// one parameter more, and its end reports it with the kind of the flags.
bool log_event_mode();
void log_event_start(const char* src, int line, const char* keyword, int saved_errno);
void log_event_add(const char* text);
void log_event_end(uint32_t flags);
void log_event_reset_for_tests();
