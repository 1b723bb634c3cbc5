// Internals of the event layer shared by its files and tests: the event
// context that the variables read, the text buffer's position and the
// bounded appends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "general/lib/al_1/al_event.h"

// The context of ${source}, ${line}, ${level} and the rest. It starts
// zeroed and nothing in the run time fills it.
struct ev_context {
  struct tm time;
  const char* (*session)();  // null: ${session} is empty
  const char* source;
  int32_t line;
  int32_t level;  // 0..4
  uint32_t code;
  const char* keyword;
  int32_t keyword_flag;  // the keyword shows only when this is -1
  int32_t error;
  const char* stack_trace_path;
};
ev_context* ev_get_context();

// The text buffer: the write position and appends cut at the end (one byte
// is kept for the NUL, which always follows the text).
size_t ev_buffer_pos();
char* ev_buffer_at(size_t pos);
// Empties the buffer: the position goes back to its start.
void ev_buffer_reset();
void ev_append(const char* text, size_t n);
void ev_append_str(const char* text);
void ev_appendf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Copies a format from a message text into `safe` (of `size` bytes) when it
// is one conversion that fits the kind: flags, width and precision of at
// most three digits each, a length modifier (dropped: values are 32-bit),
// and d i u o x X for the integer kinds, f F e E g G a A for doubles, p for
// pointers, s for texts. False otherwise.
bool ev_format_fits(const char* format, uint32_t kind, char* safe, size_t size);

// Back to the state of program start, and the message library forgotten
// (tests).
void ev_reset_for_tests();
void ev_report_reset_for_tests();
