// User set-up and the settings table.
#include "general/lib/al_1/al_user.h"

uint32_t al_debug_word = 0;
char al_cur_user[9] = "root";

const char* user_pacc() { return ""; }
int32_t user_compnr() { return 0; }
char user_language() { return '2'; }
