// Linked into each folder's test program in a sanitizer build. The test
// files check undefined behaviour with traps (see cmake/tolvex.cmake): a trap
// is reported by AddressSanitizer with its stack, file and line.
extern "C" const char* __asan_default_options() { return "handle_sigill=1"; }
