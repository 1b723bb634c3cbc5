// The Linux layer: system libraries that only some runs use (the XML parser,
// the cipher) are mapped when first needed instead of at every start. They
// stay the system's shared libraries, so that an update of them reaches this
// program without a rebuild.
#pragma once

#include <cstddef>

// Maps the library `soname` (the system loader's search) and finds each of
// the n names, of symbol version `version` when it is not null, into
// slots[i]. True when the library and every name were found; otherwise the
// slots are null, the library is released and `why` (size bytes) says what
// failed. Reports nothing itself; not thread-safe (callers bind once, under
// a static's initialisation).
bool os_late_bind(const char* soname, const char* version, const char* const* names, void** slots, size_t n,
                  char* why, size_t size);
