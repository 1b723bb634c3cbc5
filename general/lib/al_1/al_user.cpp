// User set-up and the settings table.
#include "general/lib/al_1/al_user.h"

uint32_t al_debug_word = 0;
