// What the password built-ins take from the system layer: the scrambler and
// the string encryption of al_crypt.h, a scrambler that checks the size of
// its output, and a wipe the compiler keeps.
#pragma once

#include <cstddef>

#include "general/lib/al_1/al_crypt.h"

// al_scramble_passwd into an output of `size` bytes: 0, or -1 for an output
// under 33 bytes or a password whose scrambled form would not fit.
int al_scramble_passwd(const char* password, char* out, size_t size);

// Clears a buffer in a way the compiler keeps.
void al_wipe(void* p, size_t n);
