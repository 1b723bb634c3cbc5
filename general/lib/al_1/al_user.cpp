// User settings: the process-wide user state and its accessors.
#include "general/lib/al_1/al_user.h"

uint32_t al_debug_word = 0;
char al_cur_user[9] = "root";
char al_login_name[21];
char al_user_name[21];
user_settings al_settings = [] {
  user_settings s{};
  s.language = '2';
  s.usertype = 'S';
  return s;
}();

const char* user_pacc() { return al_settings.pacc; }
int32_t user_compnr() { return al_settings.compnr; }
char user_language() { return al_settings.language ? al_settings.language : '2'; }
