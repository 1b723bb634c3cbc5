// The display link's readers of the user's keymap and session files: the
// input's lines as ds_read_line takes them from a stream (over-long lines
// dropped), each one bound into the keymap and read as a session line.
// The keymap's bindings and the session's words must stay well formed.
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_mstream.h"
#include "ui/lib/ds_link/ds_link.h"
#include "ui/lib/ds_link/ds_link_int.h"

namespace {

// The key a keymap line names, as the reader takes it: up to ':' or '('.
std::string key_word(const std::string& line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos) return {};
  size_t e = line.find_first_of(":()", i);
  std::string w = line.substr(i, e == std::string::npos ? std::string::npos : e - i);
  while (!w.empty() && (w.back() == ' ' || w.back() == '\t')) w.pop_back();
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  al_stream* s = smemopen(input.data(), input.size(), "r");
  if (!s) return 0;
  keymap_init_defaults();
  std::string line;
  bool too_long = false;
  while (ds_read_line(s, &line, 511, &too_long)) {
    if (too_long) {
      if (line.size() <= 511) std::abort();
      continue;
    }
    if (line.size() > 511 || line.find('\n') != std::string::npos) std::abort();
    ds_keymap_load_line(line);
    std::string key = key_word(line);
    int32_t kind = 0, action = 0;
    std::string text;
    if (!key.empty() && keymap_binding(al_key_code(key.c_str()), &kind, &text, &action)) {
      if (kind < 1 || kind > 5) std::abort();
      if (kind == 4 && (action < 1 || action > 4)) std::abort();
      if (kind != 4 && kind != 1 && text.empty()) std::abort();
    }
    ds_session_line sl;
    if (ds_parse_session_line(line, &sl)) {
      if (sl.object.empty() || sl.object.find_first_of(" \t#") != std::string::npos) std::abort();
      for (const std::string& a : sl.args)
        if (a.empty() || a.find_first_of(" \t#") != std::string::npos) std::abort();
      if (sl.geometry[2] != 0 && sl.geometry[2] != 1) std::abort();
      if (sl.geometry[5] != 0 && sl.geometry[5] != 1) std::abort();
    }
  }
  sclose(s);
  ds_keymap_clear();
  return 0;
}
