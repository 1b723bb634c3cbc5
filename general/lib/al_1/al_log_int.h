// Internals of the central log shared with its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "general/lib/al_1/al_log.h"

// The time a block waits for the file lock before it is written without it
// (default 5 attempts of 1000 ms: 5000 ms).
void log_set_lock_wait(int32_t total_ms);


// The current user as the log shows it, for the event layer.
log_user_info log_current_user();

// Event mode (USE_LOGFILE set and not beginning with 1): the file
// destination goes to the system log through the event layer. A block is
// one event: its start adds the context parameter, every text of the block
// one parameter more, and its end reports it with the kind of the flags.
bool log_event_mode();
void log_event_start(const char* src, int line, const char* keyword, int saved_errno);
void log_event_add(const char* text);
void log_event_end(uint32_t flags);
void log_event_reset_for_tests();
