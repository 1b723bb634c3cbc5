// The shell server's protocol: the request that the run time sends, the
// answers and the exit-status message, and the splitting of an argument
// text into words. Shared by the server and the fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct al_stream;

inline constexpr const char* SH_GREETING = "sh_server ready";
inline constexpr uint32_t SH_ACCEPTED = 0, SH_REFUSED = 1, SH_EXITSTATUS = 2;
// The longest program (254) and argument (4094) texts, with room for a NUL.
inline constexpr size_t SH_PROGRAM_MAX = 255, SH_ARGS_MAX = 4095, SH_TEXT_MAX = 4095;

struct sh_request {
  std::string program;  // "QUIT" ends the server
  std::string args;
  int32_t pid = 0;      // the caller's 4GL pid, or minus its event slot
  uint32_t mode = 0;    // 0: no exit status is sent
  std::string text[3];  // passed on and ignored
};

// Reads one request; false when the input ended or a text was too long
// (the rest of that text is dropped).
bool sh_read_request(al_stream* rd, sh_request* out);

// Words of an argument text: blanks separate, double quotes group, and \"
// is a quote. An unclosed quote runs to the end.
std::vector<std::string> sh_split_words(const std::string& text);
