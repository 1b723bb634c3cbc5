// Conversions between the internal form and the external encoding of a
// character set: each external character is 1-4 bytes read as a big-endian
// code and mapped through the set's ranges.
#pragma once

#include "charsets/tss.h"

#include <cstdint>

tss_wc TSSextwc2tsswc(uint32_t ext, int set);
tss_wc TSSextwc2tsswc_cur(uint32_t ext);
