// The session dictionary's program record: the input's lines are the texts
// of one program row and its continuations (the first byte of the input,
// when it is '#', says that the second line is the group mark to use),
// resolved by lookup_session into a process record.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_session.h"

namespace {

std::vector<std::string> lines;
size_t next_line;
char row[81];

int rows(int mode, const char*, const char** data) {
  if (mode == 2) next_line = 0;
  if ((mode != 2 && mode != 3) || next_line >= lines.size()) return 111;
  const std::string& text = lines[next_line];
  bool more = next_line + 1 < lines.size();
  std::snprintf(row, sizeof row, "%c%-78.78s ", more ? '1' : '0', text.c_str());
  next_line++;
  *data = row;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  lines.clear();
  for (size_t from = 0; from <= all.size();) {
    size_t nl = all.find('\n', from);
    lines.push_back(all.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  if (!all.empty() && all[0] == '#' && lines.size() > 1) {
    setenv("VESK_SCM_GRP", lines[1].c_str(), 1);
    lines.erase(lines.begin(), lines.begin() + 2);
  } else {
    unsetenv("VESK_SCM_GRP");
  }
  al_settings.usertype = 'S';
  static const mr_dict_hooks dict = {.session_rows = rows};
  mr_hooks_install({.dict = &dict});
  process_record p{};
  lookup_session(&p, "abcde1000m000");
  // Every text of the record stays terminated within its field.
  volatile size_t n = strnlen(p.object, sizeof p.object) + strnlen(p.session, sizeof p.session) +
                      strnlen(p.main_table, sizeof p.main_table);
  (void)n;
  return 0;
}
