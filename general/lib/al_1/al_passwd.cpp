// The sized scrambler and the wipe of the password built-ins.
#include "general/lib/al_1/al_passwd.h"

void al_wipe(void* p, size_t n) {
  if (!p) return;
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

int al_scramble_passwd(const char* password, char* out, size_t size) {
  if (!password || !out || size < 33) return -1;
  return al_scramble_passwd(password, out);
}
