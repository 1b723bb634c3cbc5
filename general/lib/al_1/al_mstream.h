// Memory streams: unbuffered streams (flag SF_MEM) over a caller's area
// (fixed) or over an area of their own that grows as it is written. The
// control block and a growing area belong to the stream and go with sclose;
// a fixed area stays the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

struct al_stream;

enum : uint32_t { SMEM_READ = 1, SMEM_WRITE = 2, SMEM_GROW = 4 };

struct smem_ctl {
  uint8_t* start;      // null until a growing stream first writes
  uint8_t* cur;
  uint8_t* end_data;   // behind the last byte written (or the caller's area)
  uint8_t* end_alloc;  // behind the area
  uint32_t flags;      // SMEM_*
  uint32_t first_size;
  uint32_t step;       // 0: doubling
};

// Fixed stream over data[0..length); null for an unknown mode.
al_stream* smemopen(void* data, size_t length, const char* mode);
// Growing stream; first size 0 means 4096, step 0 means doubling.
al_stream* smemopen_grow(const char* mode, uint32_t first_size, uint32_t step);
// 1 for a memory stream that is not growing, else 0.
int smem_fixed(al_stream* s);
// The area and the bytes written; -1 for other streams or without an area.
int smem_buffer(al_stream* s, uint8_t** data, size_t* length);
// Empties a growing stream for new data, keeping its area (a stream made
// once for many messages): 0, or -1 for other streams.
int smem_clear(al_stream* s);
// Sets the growth step of a growing stream; -1 otherwise.
int smem_set_step(al_stream* s, uint32_t step);
