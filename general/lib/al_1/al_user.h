// The user: login and 4GL user names, the settings table read from
// lib/defaults and lib/user, the working-hours and terminal checks, the
// date and currency formats of lib/datecurr, and the word splitter.
#pragma once

#include <cstdint>

// The run time's debug word (DEBUG_LEVEL, octal; the debug_level setting).
extern uint32_t al_debug_word;
