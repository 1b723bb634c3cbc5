// The central log: every module reports through Log_mesg. Messages go to the
// log file (in START/END blocks under a file lock), standard error, standard
// output and an installed hook, chosen by flags and a process-wide mask.
// The same module keeps the table of 8 exit handlers.
#pragma once

#include <cstdarg>
#include <cstdint>

// Message flags.
enum : uint32_t {
  LOG_FILE = 0x1,
  LOG_STDERR = 0x2,
  LOG_STDOUT = 0x4,
  LOG_ERRNO = 0x20,  // append the text of the current error number
  LOG_HOOK = 0x40,   // the installed hook; never masked
  LOG_WARN = 0x80,
  LOG_INFO = 0x100,
};

// Reports one message. `src` is the reporting source file, `keyword` the
// module or function; the format is printf-style in the internal text form.
void Log_mesg(const char* src, int line, const char* keyword, uint32_t flags, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
void Log_vmesg(const char* src, int line, const char* keyword, uint32_t flags, const char* fmt, va_list ap);

void open_log_file(const char* program_path, uint32_t mask);
void trace_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_block_start(const char* src, int line, const char* keyword, uint32_t flags);
void log_block_end();
uint32_t log_set_mask(uint32_t mask);
void log_set_hook(void (*hook)(const char* text));
void log_suspend();
void log_resume();
const char* program_name();
int add_exit_handler(void (*fn)(void*), void* arg);
void run_exit_handlers();
void set_crash_filter();

// Shorthand for the reporting position.
#define LOG_HERE __FILE__, __LINE__
