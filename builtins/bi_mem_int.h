// Shared inside the memory and based-variable built-ins.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_symbol.h"

// Refills the n dimension pairs below s->dims.pairs from counts (first
// dimension first; strides as running products from the last). Returns
// the product of the counts.
int64_t bi_fill_dims(symbol* s, const int32_t* counts, int n);
