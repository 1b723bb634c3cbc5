// Helpers shared by the object reader's files.
#pragma once

#include <string>

// printf into a std::string.
std::string obj_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A message to the user's display at a level, through the installed service.
void obj_message_text(int level, const std::string& text);
// A run-time log line, through the installed service.
void obj_log_text(const std::string& text);

// The status of the object file open on s (found at path): true, or false
// after the text (with the path) went to the log, under the current
// process's session name, and to the display at level 4.
struct al_stream;
struct stat;
bool object_file_status(al_stream* s, const char* path, struct stat* st, const char* text);
