// Menu text files: the parser of a whole text and of each line alone. A
// line's label never grows past the line, its mnemonic is one character,
// and only the first "menu" line counts.
#include <string_view>

#include "forms/frm_menu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int menus = 0;
  for (const frm_menu_line& l : frm_menu_parse_text(text)) {
    if (l.label.size() > FRM_MENU_LINE_MAX || l.mnemonic.size() > 4) __builtin_trap();
    if (l.kind < 1 || l.kind > 3) __builtin_trap();
    if (l.kind == 1 && ++menus > 1) __builtin_trap();
  }
  frm_menu_line one;
  if (frm_menu_parse_line(text.substr(0, 4096), &one) && one.mnemonic.size() > 4) __builtin_trap();
  return 0;
}
