// Shared libraries by name: in-process drivers, the response-time library and
// the Java bridge are loaded with dlopen along the installation's library
// path and looked up with dlsym.
//
// Search path, in order: the absolute entries of ZRE_LIB_PATH (':' or ';'
// separated), then "$ZRE/shlib". The current directory and PATH are never
// searched, so a library planted where the run time happens to be started
// is not loaded. A bare name found in none of them goes to the system
// loader's own search; a relative name with a '/' is refused.
//
// Names are mapped from the original form: a ".dll" suffix becomes ".so".
#pragma once

#include <cstdint>
#include <string>

// The search path as one text, entries separated by ':'.
std::string sli_search_path();
// The file of a bare library name along the search path (first readable
// entry), or the empty text; reports nothing.
std::string sli_find(const char* name);
// Loads a library found along the search path: its handle, or 0.
void* sli_open(const char* name);
// Loads the library named by environment variable `var` when it is set and
// not empty (a bare name gets ".so" and the search path), else the file
// `path` when it is absolute and exists, else `path` with ".so" (unless it
// ends so already) along the search path.
// A failure logs "Load of shared library failed '%s','%s'" and returns 0.
void* sli_load(const char* path, const char* var);
// The address of a symbol, or 0 with "Load of symbol failed '%s'" logged.
void* sli_symbol(void* module, const char* name);
// Unloads; a null module gives 0 without a call. 0 or -1.
int sli_close(void* module);
// The loader's traces follow the run time's debug switches (al_vm_sli_dbg,
// al_hooks.h; 0x400: trace every open with the path; 0x80000: trace
// successful opens).
