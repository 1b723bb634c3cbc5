// Hook tables: each library that calls upward keeps one live copy of each
// of its const tables of function pointers, filled by its one install call
// from the table given there. A null table, and every null slot of a given
// one, takes the library's default, so that a call through the live copy
// is one indirect call and never a test.
#pragma once

#include <cstddef>
#include <cstring>

// Copies *given (null: the defaults) into *live, then every null slot from
// the defaults. The tables are plain structs of function pointers only, so
// a slot is a pointer-sized field at a multiple of its size. Cost: a copy.
template <class T>
void al_hook_fill(T* live, const T* given, const T& defaults) {
  static_assert(sizeof(T) % sizeof(void (*)()) == 0, "a hook table holds function pointers only");
  *live = given ? *given : defaults;
  char* l = reinterpret_cast<char*>(live);
  const char* d = reinterpret_cast<const char*>(&defaults);
  static const char zero[sizeof(void (*)())] = {};
  for (size_t off = 0; off < sizeof(T); off += sizeof zero)
    if (std::memcmp(l + off, zero, sizeof zero) == 0) std::memcpy(l + off, d + off, sizeof zero);
}
