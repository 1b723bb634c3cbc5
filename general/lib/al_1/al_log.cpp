// Placeholder central log writing to standard error, so that the layers above
// can build while the log is written. Replaced by the real log.
#include "general/lib/al_1/al_log.h"

#include <cstdio>

void Log_vmesg(const char*, int, const char* keyword, uint32_t, const char* fmt, va_list ap) {
  std::fprintf(stderr, "%s: ", keyword);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
}
void Log_mesg(const char* src, int line, const char* keyword, uint32_t flags, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Log_vmesg(src, line, keyword, flags, fmt, ap);
  va_end(ap);
}
void open_log_file(const char*, uint32_t) {}
void trace_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}
void log_block_start(const char*, int, const char*, uint32_t) {}
void log_block_end() {}
uint32_t log_set_mask(uint32_t) { return 1; }
void log_set_hook(void (*)(const char*)) {}
void log_suspend() {}
void log_resume() {}
const char* program_name() { return "UNKNOWN"; }
int add_exit_handler(void (*)(void*), void*) { return 0; }
void run_exit_handlers() {}
void set_crash_filter() {}
