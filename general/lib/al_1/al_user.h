// The user: login and 4GL user names, the settings table read from
// lib/defaults and lib/user, the working-hours and terminal checks, the
// date and currency formats of lib/datecurr, and the word splitter.
#pragma once

#include <cstdint>

// The run time's debug word (DEBUG_LEVEL, octal; the debug_level setting).
extern uint32_t al_debug_word;

// The current user: at most 8 characters of the user name ("root" at start).
extern char al_cur_user[9];

// Settings that the system layer reads.
const char* user_pacc();     // package combination
int32_t user_compnr();       // company number
char user_language();        // language character
