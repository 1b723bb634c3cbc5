// dsrv's menus (dsrv_menu.cpp): what the object store keeps of bar,
// pulldown and popup menus and their buttons, and the script line
// `menu-pick MWINDOW LABEL...` (README.md, "Menus").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peers/dsrv/dsrv.h"

struct dsrv_menu_button {
  int32_t id = 0;       // the sub-object's id
  int32_t number = 0;   // what a pick reports: DsNreturnValue, else the id
  bool cascade = false;
  int32_t submenu = 0;  // a cascade button's menu
  std::string label, mnemonic;
  int32_t attribute = 0;
};

// The bar menu of a main window: its DsNbarMenu, else the bar menu created
// last with the window as parent; 0 for none.
int32_t dsrv_bar_menu(const dsrv_model& m, int32_t window);
// A menu's buttons in the order of their numbers.
std::vector<dsrv_menu_button> dsrv_menu_buttons(const dsrv_model& m, int32_t menu);
// Walks the labels from the window's bar: each but the last a cascade
// button, the last a menu button. False with the reason.
bool dsrv_menu_find(const dsrv_model& m, int32_t window, const std::vector<std::string>& labels, int32_t* menu,
                    int32_t* number, std::string* why);

// The script line: parse, and run as a session step (0 while the menu is
// not there yet, 1 when the menu-select event went to the window's group).
bool dsrv_menu_parse_line(const std::vector<std::string>& w, dsrv_line* l, std::string* why);
int dsrv_menu_step(dsrv_session& s, const dsrv_line& l);

// ---- on a terminal (dsrv --tty) ----
// Where the user is in a main window's menus.
struct dsrv_menu_nav {
  int32_t window = 0;  // the main window whose bar is open; 0: closed
  size_t bar = 0;      // the cascade button chosen in the bar
  bool down = false;   // its pulldown is open
  size_t item = 0;     // the button chosen in the pulldown
  int32_t popup = 0;   // the popup the user moves in (0: none yet)
  size_t popup_item = 0;
};
// The popup menu open over a main window: the one (of the highest id) whose
// DsNsetState is 1 and whose DsNwindow lies in the main window (for 0 or
// none its parent, else its owner's main window), placed at DsNx, DsNy of
// that window (from 1; a character window's place in the main window
// added). menu 0: none.
struct dsrv_popup_place {
  int32_t menu = 0;
  int32_t row = 0, column = 0;  // of its box's top left corner, from 0
};
dsrv_popup_place dsrv_open_popup(const dsrv_model& m, int32_t window);
// A key for the menus of the window. An open popup takes every key: Up and
// Down move, Return or a button's mnemonic picks (the menu-select event of
// the popup and the button to the window's group) and closes it, Escape
// closes it (DsNsetState 0). Otherwise F10 opens its bar (and closes it
// again); Left and Right move along the bar, Down or Return opens the
// pulldown, Up and Down move in it, Return or a button's mnemonic picks
// (the menu-select event to the window's group) and closes, Escape closes.
// True when the menus took the key; a window without a bar takes none.
bool dsrv_menu_key(dsrv_session& s, dsrv_menu_nav& nav, int32_t window, int32_t code);
// What to draw: the bar's labels on the window's first line (the chosen
// one's columns when the bar is open) and the open pulldown as boxed lines
// under its cascade button.
struct dsrv_menu_drawing {
  std::string bar;                  // "" when the window has no bar menu
  size_t chosen_from = 0, chosen_to = 0;  // columns of the chosen label (open bar)
  std::vector<std::string> box;     // the pulldown's lines with their frame
  int32_t box_column = 0;
  int32_t box_selected = -1;        // line of the chosen button in box
  // An open popup: its boxed lines at its place in the main window.
  std::vector<std::string> popup;
  int32_t popup_row = 0, popup_column = 0;
  int32_t popup_selected = -1;
};
dsrv_menu_drawing dsrv_menu_draw(const dsrv_model& m, const dsrv_menu_nav& nav, int32_t window);
// A click at row, column (from 0) of the main window on an open popup: a
// click on a button's line picks it, any other closes the popup. False
// when no popup is open (the click is the program's).
bool dsrv_menu_click(dsrv_session& s, dsrv_menu_nav& nav, int32_t window, int32_t row, int32_t column);
