// The texts of the reference errors, shared by the client and our driver so
// that both sides word a refused action alike.
#pragma once

#include <cstddef>
#include <cstdint>

// The message of a reference error: the number's text with the caller's
// text in it (600-609), or the caller's text alone for another number.
void ref_error_text(int32_t err, const char* text, char* out, size_t size);
