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
