// Binding a system library on first use: dlopen and dlvsym.
#include "general/lib/os/os_late.h"

#include <dlfcn.h>

#include <cstdio>

// Resolves a table of symbols all or nothing: the slots are cleared first, and one missing name
// clears them again before the library is unloaded, so no pointer into unmapped code remains.
bool os_late_bind(const char* soname, const char* version, const char* const* names, void** slots, size_t n,
                  char* why, size_t size) {
  for (size_t i = 0; i < n; i++) slots[i] = nullptr;
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = ::dlerror();
    std::snprintf(why, size, "%s", e ? e : soname);
    return false;
  }
  for (size_t i = 0; i < n; i++) {
    slots[i] = version ? ::dlvsym(lib, names[i], version) : ::dlsym(lib, names[i]);
    if (!slots[i]) {
      std::snprintf(why, size, "%s: no %s%s%s", soname, names[i], version ? "@" : "", version ? version : "");
      for (size_t k = 0; k < n; k++) slots[k] = nullptr;
      ::dlclose(lib);
      return false;
    }
  }
  // The handle is not closed on success, because the slots point into the mapped library.
  return true;
}
