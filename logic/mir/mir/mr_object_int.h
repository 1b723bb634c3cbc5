// Helpers shared by the object reader's files.
#pragma once

#include <string>

// printf into a std::string.
std::string obj_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A message to the user's display at a level, through the installed service.
void obj_message_text(int level, const std::string& text);
// A run-time log line, through the installed service.
void obj_log_text(const std::string& text);
