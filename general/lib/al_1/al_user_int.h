// Helpers shared by the user-settings files.
#pragma once

// Forgets the lines of lib/datecurr and the remembered look-ups.
void datecurr_clear_lookups();
