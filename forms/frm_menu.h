// Menus built from display objects (frm_menu_obj.cpp): bar, pulldown and
// popup menus with their buttons, the request wrappers behind the menu
// built-ins, and the reader of menu text files ("lib/<name><language>"),
// which builds a whole bar menu.
//
// The process keeps its bar menu (the one created last), its current menu
// (change.menu) and the reply counter of get.cascade.menu; object ids come
// from the display link's counter. Names from outside go into a path only
// when frm_name_ok passes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct builtin_impl;

// One line of a menu text file that carries a keyword: kind 1 "menu",
// 2 "popup", 3 "menuitem" (keywords are compared lower-cased; any other
// word gives kind 0). The label is decoded (backslash escapes), the number
// read as atoi clamped to 32 bits, the mnemonic one character (the label's
// first when the line gives none; four bytes for an internal wide one).
struct frm_menu_line {
  int kind = 0;
  std::string label;
  int32_t number = 0;
  std::string mnemonic;
};
inline constexpr size_t FRM_MENU_LINE_MAX = 255;  // bytes of a line kept; the rest is skipped

// Parses one line (without its newline; a CR at the end is dropped): false
// for an empty line and a comment ("#").
bool frm_menu_parse_line(std::string_view line, frm_menu_line* out);
// The lines of a whole text that make a menu: from the first "menu" line
// on, kinds 1 (once), 2 and 3 in order; lines over FRM_MENU_LINE_MAX bytes
// are cut there. For tests and the fuzzer; menu_load reads a stream the
// same way.
std::vector<frm_menu_line> frm_menu_parse_text(std::string_view text);

// The request wrappers (pid the process the requests are for). With the
// link down nothing is sent; ids are still counted.
int32_t create_menu_object(int32_t pid, int32_t parent, int32_t cls);
int32_t create_menu(int32_t pid, int32_t window, int32_t kind);
void set_bar_menu(int32_t pid, int32_t window, int32_t menu);
void popup_menu(int32_t pid, int32_t menu, int32_t window, int32_t x, int32_t y);
void destroy_menu(int32_t pid, int32_t id);
int32_t create_menu_button(int32_t pid, int32_t menu, int32_t number, int32_t ignored, const char* label,
                           const char* mnemonic, int32_t attribute);
int32_t create_cascade_button(int32_t pid, int32_t menu, int32_t number, int32_t ignored, const char* label,
                              int32_t submenu, const char* mnemonic, int32_t attribute);
void change_menu_item_name(int32_t pid, int32_t menu, int32_t number, const char* label);
void change_cascade_menu(int32_t pid, int32_t menu, int32_t number, int32_t submenu);

// load.menu's work: the bar menu built from the file, or 0 (no main
// window, no "menu" line, a refused name or a file that does not open: the
// last two with the display message "Open on %s failed\n" at level 3).
int32_t menu_load(int32_t pid, int32_t window, const char* name);

extern const builtin_impl frm_menu_obj_builtins[];
