// The scrambled form of a password as the scrambler writes it, with a
// fixed seed, for tests of remote logins that carry a password in a name.
#pragma once

#include <string>

#include "general/lib/al_1/al_crypt.h"

inline std::string scramble(const std::string& pw) {
  char out[33];
  if (al_scramble_passwd_seeded(pw.c_str(), out, 7) != 0) return std::string();
  return out;
}
