// Floating-point fields inside byte buffers (record images, keys, driver
// messages): IEEE 754 values stored least significant byte first at any
// address, moved byte by byte so that alignment never matters.
#pragma once

#include <cstdint>

// Rounds to single precision and stores 4 bytes.
void al_put_float(double value, void* dest);
// The 4 bytes read as a single-precision value.
float al_get_float(const void* src);
void al_put_double(double value, void* dest);
double al_get_double(const void* src);
