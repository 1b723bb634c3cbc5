// The scrambled form of a password as the scrambler writes it, for tests
// of remote logins that carry a password in a name.
#pragma once

#include <string>

#include "general/lib/al_1/al_rand.h"

// The scrambled form of a password, as the scrambler writes it (seed 7).
inline std::string scramble(const std::string& pw) {
  std::string padded;
  for (unsigned char c : pw) {
    if (c < 33 || c == 127 || c >= 128)
      padded += "><" + std::to_string(static_cast<int>(static_cast<signed char>(c))) + "}";
    else
      padded += static_cast<char>(c);
  }
  if (!padded.empty() && padded.back() == '\\') padded.replace(padded.size() - 1, 1, "><92}");
  padded.resize(31, '\\');
  std::string out(1, static_cast<char>(7 + 33));
  al_random_seed(7);
  for (char c : padded) {
    int v = static_cast<unsigned char>(c) + static_cast<int>(al_random_range(93));
    out += static_cast<char>(v < 127 ? v : v - 94);
  }
  return out;
}

