// The texts of the object reader (mr_object_int.h): at the bottom of the
// order, because the symbols below the reader report through them too.
#include "logic/mir/mir/mr_object_int.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"

std::string obj_format(const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return {};
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  std::string out(size_t(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  va_end(ap);
  out.resize(size_t(n));
  return out;
}
void obj_message_text(int level, const std::string& text) {
  if (level >= 3) create_failure_note(text.c_str());
  mr_send_text(proces_header ? proces_header->pid : 0, level, text.c_str());
}
void obj_log_text(const std::string& text) { log_printf("%s", text.c_str()); }

// Why the last process creation failed (create_failure_note, from the
// fatal-error path and the loader); the module's only state, so loose.
static char create_failure[512];
const char* create_failure_text() { return create_failure; }
void create_failure_note(const char* text) {
  std::snprintf(create_failure, sizeof create_failure, "%s", text ? text : "");
  size_t n = std::strlen(create_failure);
  while (n && create_failure[n - 1] == '\n') create_failure[--n] = '\0';
}
void create_failure_clear() { create_failure[0] = '\0'; }
