// Helpers shared by the object reader's files.
#pragma once

#include <string>

// printf into a std::string.
std::string obj_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A message to the user's display at a level, through the installed service.
void obj_message_text(int level, const std::string& text);
// A run-time log line, through the installed service.
void obj_log_text(const std::string& text);
// Why the last create_process failed, for the start-up's message: the last
// error that the object loader sent (obj_message_text), or the fatal error
// of the process being made; "" when neither said anything. create_process
// clears it.
const char* create_failure_text();
void create_failure_note(const char* text);
void create_failure_clear();

// The status of the object file open on s (found at path): true, or false
// after the text (with the path) went to the log, under the current
// process's session name, and to the display at level 4.
struct al_stream;
struct stat;
bool object_file_status(al_stream* s, const char* path, struct stat* st, const char* text);
