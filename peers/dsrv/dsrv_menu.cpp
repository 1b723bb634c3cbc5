// dsrv's menus: the bar of a main window, the pulldowns under its cascade
// buttons and popups, as the object store keeps them, and the script line
// `menu-pick MWINDOW LABEL...` that picks a button as a user would.
#include "peers/dsrv/dsrv_menu.h"
#include "peers/dsrv/dsrv_screen.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "ui/lib/ds_1/ds_event.h"
#include "ui/lib/ds_1/ds_vocab.h"

namespace {

// The number field is returned whatever type the value has. An attribute present with 0 gives 0;
// dflt stands in for an absent one.
int32_t number_attr(const std::map<int32_t, dsrv_value>& a, int32_t id, int32_t dflt) {
  auto it = a.find(id);
  return it == a.end() ? dflt : it->second.number;
}

}  // namespace

// A DsNbarMenu that is absent, 0 or names an object the model does not hold falls through to the
// scan below. The named object is checked for existence, not for its class.
int32_t dsrv_bar_menu(const dsrv_model& m, int32_t window) {
  auto w = m.objects.find(window);
  if (w != m.objects.end()) {
    int32_t bar = number_attr(w->second.attributes, DsNbarMenu, 0);
    if (bar && m.objects.count(bar)) return bar;
  }
  // The bar created last for the window.
  int32_t bar = 0;
  for (const auto& [id, o] : m.objects)
    if (o.cls == DsCbarMenu && o.parent == window) bar = id;
  return bar;
}

// Scans the whole sub-object store for keys whose first half is this menu. Separators and check
// boxes are left out, so an index into the result is not a position among the menu's sub-objects.
// The key and drawing code below index this same filtered list.
std::vector<dsrv_menu_button> dsrv_menu_buttons(const dsrv_model& m, int32_t menu) {
  std::vector<dsrv_menu_button> v;
  for (const auto& [key, s] : m.store.subobjects) {
    // The cls of a graphic part is a number from another table, so s.part has to rule parts out
    // before cls is compared with the button classes.
    if (key.first != menu || s.part || (s.cls != DsCmenuButton && s.cls != DsCcascadeButton)) continue;
    dsrv_menu_button b;
    b.id = s.id;
    b.cascade = s.cls == DsCcascadeButton;
    b.number = number_attr(s.attributes, DsNreturnValue, s.id);
    b.submenu = number_attr(s.attributes, DsNsubMenu, 0);
    auto name = s.attributes.find(DsNname);
    if (name != s.attributes.end()) b.label = name->second.bytes;
    auto mn = s.attributes.find(DsNmnemonic);
    if (mn != s.attributes.end()) b.mnemonic = mn->second.bytes;
    b.attribute = number_attr(s.attributes, DsNattribute, 0);
    v.push_back(b);
  }
  return v;
}

// *menu and *number are written on success alone, *why on every failing return. With labels File,
// Open the first round moves from the bar to File's submenu, and the second returns that submenu
// with Open's number.
bool dsrv_menu_find(const dsrv_model& m, int32_t window, const std::vector<std::string>& labels, int32_t* menu,
                    int32_t* number, std::string* why) {
  int32_t at = dsrv_bar_menu(m, window);
  if (!at) {
    *why = "main window " + std::to_string(window) + " has no bar menu";
    return false;
  }
  for (size_t i = 0; i < labels.size(); i++) {
    // hit points into buttons, which lives for one round of the loop, so its fields must be copied
    // out before the round ends. Of two buttons with the same label the first is taken.
    const dsrv_menu_button* hit = nullptr;
    std::vector<dsrv_menu_button> buttons = dsrv_menu_buttons(m, at);
    for (const dsrv_menu_button& b : buttons)
      if (b.label == labels[i]) {
        hit = &b;
        break;
      }
    if (!hit) {
      *why = "no button \"" + labels[i] + "\" in menu " + std::to_string(at);
      return false;
    }
    if (i + 1 == labels.size()) {
      if (hit->cascade) {
        *why = "\"" + labels[i] + "\" opens a menu";
        return false;
      }
      *menu = at;
      *number = hit->number;
      return true;
    }
    if (!hit->cascade || !hit->submenu) {
      *why = "\"" + labels[i] + "\" opens no menu";
      return false;
    }
    at = hit->submenu;
  }
  *why = "menu-pick needs labels";
  return false;
}

bool dsrv_menu_parse_line(const std::vector<std::string>& w, dsrv_line* l, std::string* why) {
  l->op = DSRV_MENU_PICK;
  char* end = nullptr;
  // The comma expression runs strtol and then tests *end, which rejects 12x. The size test stands
  // first because w[1] must exist; an empty w[1] converts to 0 and fails the last test.
  if (w.size() < 3 || (l->window = int32_t(std::strtol(w[1].c_str(), &end, 10)), *end) || l->window <= 0) {
    *why = "menu-pick needs a main window and labels";
    return false;
  }
  for (size_t i = 2; i < w.size(); i++) {
    if (w[i][0] != '"') {
      l->words.push_back(w[i]);
      continue;
    }
    dsrv_value v;
    if (!dsrv_parse_value(DsNname, w[i], &v, why)) return false;
    l->words.push_back(v.bytes);
  }
  return true;
}

int dsrv_menu_step(dsrv_session& s, const dsrv_line& l) {
  int32_t menu = 0, number = 0;
  std::string why;
  // Whatever the reason, a failed lookup means "try again" until s.ended is set, because later
  // requests may still add the button. After that the reason fails the session.
  if (!dsrv_menu_find(s.model, l.window, l.words, &menu, &number, &why)) {
    // The program may still be building the menu.
    if (!s.ended) return 0;
    dsrv_fail(s, "line " + std::to_string(l.number) + ": " + l.text + ": " + why);
    return -1;
  }
  auto mw = s.model.main_windows.find(l.window);
  const int32_t group = mw == s.model.main_windows.end() ? 0 : mw->second.group;
  const int32_t fields[2] = {menu, number};
  if (DsWriteEvent(s.ds, DsEmenuSelect, group, fields, 2) != 0) {
    dsrv_fail(s, "line " + std::to_string(l.number) + ": the event cannot be written");
    return -1;
  }
  dsrv_flush(s);
  dsrv_note(s, "< 4 DsNmenuSelect target=" + std::to_string(group) + " " + std::to_string(menu) + " " +
                   std::to_string(number));
  return s.failed ? -1 : 1;
}

// ---- on a terminal ----

namespace {

int32_t key(const char* name) {
  int32_t modifier = 0;
  return dsrv_key_code(name, &modifier);
}

// nav.bar is an index into this list of cascade buttons. A plain menu button in the bar can be
// picked by the script line but not reached by keys.
std::vector<dsrv_menu_button> cascades(const dsrv_model& m, int32_t window) {
  std::vector<dsrv_menu_button> v;
  for (const dsrv_menu_button& b : dsrv_menu_buttons(m, dsrv_bar_menu(m, window)))
    if (b.cascade) v.push_back(b);
  return v;
}

// A menu's buttons as boxed lines; *selected the line of button `chosen`.
std::vector<std::string> box_of(const std::vector<dsrv_menu_button>& items, size_t chosen, int32_t* selected) {
  // Widths count bytes. For the labels Open and Exit width is 4, so the frame has 6 dashes and
  // each line is 8 characters long.
  size_t width = 0;
  for (const dsrv_menu_button& b : items) width = std::max(width, b.label.size());
  std::vector<std::string> box;
  box.push_back("+" + std::string(width + 2, '-') + "+");
  for (size_t i = 0; i < items.size(); i++) {
    if (i == chosen) *selected = int32_t(box.size());
    box.push_back("| " + items[i].label + std::string(width - items[i].label.size(), ' ') + " |");
  }
  box.push_back("+" + std::string(width + 2, '-') + "+");
  return box;
}

// Whether F10 is the bar's: the keys go to a window of the process that
// made the bar (or to no window). While another process reads the keys in
// the main window (a program started from the menu), F10 is its key.
bool bar_has_keys(const dsrv_model& m, int32_t window) {
  auto bar = m.objects.find(dsrv_bar_menu(m, window));
  if (bar == m.objects.end() || !bar->second.owner) return true;
  int32_t group = 0;
  auto w = m.screen.cwindows.find(dsrv_key_window(m.screen, &group));
  return w == m.screen.cwindows.end() || !w->second.owner || w->second.owner == bar->second.owner;
}

// The popup's state back to 0: the server closed it.
void close_popup(dsrv_session& s, int32_t menu) {
  // This changes the model alone. dsrv_open_popup no longer finds the menu afterwards, because it
  // looks for state 1.
  auto o = s.model.objects.find(menu);
  if (o != s.model.objects.end()) o->second.attributes[DsNsetState].number = 0;
}

// Sends the same event and note as dsrv_menu_step, but for a button the caller has already found,
// so callers must rule out cascade buttons themselves.
void pick(dsrv_session& s, int32_t window, int32_t menu, int32_t number) {
  auto mw = s.model.main_windows.find(window);
  const int32_t group = mw == s.model.main_windows.end() ? 0 : mw->second.group;
  const int32_t fields[2] = {menu, number};
  DsWriteEvent(s.ds, DsEmenuSelect, group, fields, 2);
  dsrv_flush(s);
  dsrv_note(s, "< 4 DsNmenuSelect target=" + std::to_string(group) + " " + std::to_string(menu) + " " +
                   std::to_string(number));
}

}  // namespace

namespace {

// The keys of an open popup: all of them are its.
void popup_key(dsrv_session& s, dsrv_menu_nav& nav, int32_t window, int32_t menu, int32_t code) {
  // A position left over from another popup would point into the wrong menu, so a newly met popup
  // starts at its first button.
  if (nav.popup != menu) {
    nav.popup = menu;
    nav.popup_item = 0;
  }
  std::vector<dsrv_menu_button> items = dsrv_menu_buttons(s.model, menu);
  bool done = false;
  if (code == key("Escape")) {
    done = true;
  } else if (!items.empty() && (code == key("Down") || code == key("Up"))) {
    // Adding size - 1 steps back without taking the unsigned index below zero: with 3 buttons, Up
    // from 0 gives (0 + 2) % 3 = 2. The test for an empty list keeps the modulus from being 0.
    nav.popup_item = (nav.popup_item + (code == key("Up") ? items.size() - 1 : 1)) % items.size();
  } else if (code == key("Return")) {
    // The menu may have lost buttons since the last key, hence the range test. Return on a cascade
    // button does nothing and leaves the popup open.
    if (nav.popup_item < items.size() && !items[nav.popup_item].cascade) {
      pick(s, window, menu, items[nav.popup_item].number);
      done = true;
    }
  } else if (code > 32 && code < 127) {
    const char c = char(std::tolower(code));
    for (const dsrv_menu_button& b : items)
      if (!b.cascade && !b.mnemonic.empty() && char(std::tolower(static_cast<unsigned char>(b.mnemonic[0]))) == c) {
        pick(s, window, menu, b.number);
        done = true;
        break;
      }
  }
  if (done) {
    close_popup(s, menu);
    nav.popup = 0;
    nav.popup_item = 0;
  }
}

}  // namespace

dsrv_popup_place dsrv_open_popup(const dsrv_model& m, int32_t window) {
  dsrv_popup_place p;
  for (const auto& [id, o] : m.objects) {
    if (o.cls != DsCpopupMenu || number_attr(o.attributes, DsNsetState, 0) != 1) continue;
    // DsNwindow 0 (a process's current main window is 0 when it uses the
    // one it was given): the main window the popup hangs from.
    int32_t over = number_attr(o.attributes, DsNwindow, 0);
    if (!over) over = o.parent;
    if (auto own = m.screen.own.find(o.owner); !over && own != m.screen.own.end()) over = own->second;
    // Positions from 1 become offsets from 0. A popup with DsNy 3 over a character window at row 5
    // lands on row 2 + 5 = 7.
    int32_t row = number_attr(o.attributes, DsNy, 1) - 1, column = number_attr(o.attributes, DsNx, 1) - 1;
    auto cw = m.screen.cwindows.find(over);
    if (cw != m.screen.cwindows.end()) {
      if (cw->second.mwindow != window) continue;
      row += cw->second.row;
      column += cw->second.column;
    } else if (over != window) {
      continue;
    }
    p = dsrv_popup_place{id, std::max(row, 0), std::max(column, 0)};
  }
  return p;
}

bool dsrv_menu_click(dsrv_session& s, dsrv_menu_nav& nav, int32_t window, int32_t row, int32_t column) {
  const dsrv_popup_place at = dsrv_open_popup(s.model, window);
  if (!at.menu) return false;
  std::vector<dsrv_menu_button> items = dsrv_menu_buttons(s.model, at.menu);
  int32_t unused = -1;
  const int32_t width = items.empty() ? 0 : int32_t(box_of(items, 0, &unused)[0].size());
  // Row at.row is the top frame line, so with at.row 5 a click on row 6 is button 0. The column
  // test below leaves out the two border characters.
  const int32_t line = row - at.row - 1;
  if (line >= 0 && size_t(line) < items.size() && column > at.column && column < at.column + width - 1 &&
      !items[size_t(line)].cascade)
    pick(s, window, at.menu, items[size_t(line)].number);
  close_popup(s, at.menu);
  nav.popup = 0;
  nav.popup_item = 0;
  return true;
}

bool dsrv_menu_key(dsrv_session& s, dsrv_menu_nav& nav, int32_t window, int32_t code) {
  if (const dsrv_popup_place at = dsrv_open_popup(s.model, window); at.menu) {
    popup_key(s, nav, window, at.menu, code);
    return true;
  }
  std::vector<dsrv_menu_button> bar = cascades(s.model, window);
  if (bar.empty()) {
    nav = dsrv_menu_nav{};
    return false;
  }
  if (code == key("F10")) {
    // The test of who has the keys applies to opening alone; F10 closes an open bar in either
    // case.
    if (!nav.window && !bar_has_keys(s.model, window)) return false;
    nav = nav.window ? dsrv_menu_nav{} : dsrv_menu_nav{window, 0, false, 0};
    return true;
  }
  if (nav.window != window) return false;
  // The bar may have lost buttons since the last key, and nav.bar is used as an index from here
  // on.
  if (nav.bar >= bar.size()) nav.bar = 0;
  std::vector<dsrv_menu_button> items =
      bar[nav.bar].submenu ? dsrv_menu_buttons(s.model, bar[nav.bar].submenu) : std::vector<dsrv_menu_button>{};
  if (code == key("Escape")) {
    nav = dsrv_menu_nav{};
  } else if (code == key("Left") || code == key("Right")) {
    nav.bar = (nav.bar + (code == key("Left") ? bar.size() - 1 : 1)) % bar.size();
    nav.item = 0;
  } else if (!nav.down && (code == key("Down") || code == key("Return"))) {
    nav.down = !items.empty();
    nav.item = 0;
  } else if (nav.down && (code == key("Down") || code == key("Up"))) {
    nav.item = (nav.item + (code == key("Up") ? items.size() - 1 : 1)) % items.size();
  } else if (nav.down && code == key("Return")) {
    // pick needs nav.bar, so nav is reset after it. Return on a cascade button closes the menus
    // without an event.
    if (nav.item < items.size() && !items[nav.item].cascade) pick(s, window, bar[nav.bar].submenu, items[nav.item].number);
    nav = dsrv_menu_nav{};
  } else if (code > 32 && code < 127) {
    // A mnemonic: of the pulldown's buttons when it is open, else of the bar.
    const char c = char(std::tolower(code));
    const std::vector<dsrv_menu_button>& in = nav.down ? items : bar;
    for (size_t i = 0; i < in.size(); i++) {
      if (in[i].mnemonic.empty() || char(std::tolower(static_cast<unsigned char>(in[i].mnemonic[0]))) != c) continue;
      if (nav.down) {
        if (!in[i].cascade) pick(s, window, bar[nav.bar].submenu, in[i].number);
        nav = dsrv_menu_nav{};
      } else {
        nav.bar = i;
        nav.down = bar[i].submenu != 0;
        nav.item = 0;
      }
      // Stopping matters after a pick: nav.down is false by then, and a second match in the
      // pulldown would be taken as a choice in the bar.
      break;
    }
  }
  // An open bar also keeps the keys it has no use for, so the caller does not treat them as the
  // program's.
  return true;
}

dsrv_menu_drawing dsrv_menu_draw(const dsrv_model& m, const dsrv_menu_nav& nav, int32_t window) {
  dsrv_menu_drawing d;
  if (const dsrv_popup_place at = dsrv_open_popup(m, window); at.menu) {
    std::vector<dsrv_menu_button> items = dsrv_menu_buttons(m, at.menu);
    if (!items.empty()) {
      // Until popup_key has seen a key for this popup, nav.popup differs from it and the first
      // button is shown as chosen, which is where popup_key starts too.
      d.popup = box_of(items, nav.popup == at.menu ? nav.popup_item : 0, &d.popup_selected);
      d.popup_row = at.row;
      d.popup_column = at.column;
    }
  }
  std::vector<dsrv_menu_button> bar = cascades(m, window);
  if (bar.empty()) return d;
  size_t at = 0;
  for (size_t i = 0; i < bar.size(); i++) {
    // Each label gets a blank on both sides. With File and Edit the bar is " File  Edit ", so
    // choosing Edit gives columns 7 to 11, the end being one past the label, and its pulldown
    // starts at column 6.
    d.bar += " ";
    if (nav.window == window && i == nav.bar) {
      d.chosen_from = d.bar.size();
      d.chosen_to = d.chosen_from + bar[i].label.size();
      at = d.chosen_from;
    }
    d.bar += bar[i].label + " ";
  }
  // nav is const here, so a stale nav.bar is tested again instead of being reset as dsrv_menu_key
  // does.
  if (nav.window != window || !nav.down || nav.bar >= bar.size() || !bar[nav.bar].submenu) return d;
  std::vector<dsrv_menu_button> items = dsrv_menu_buttons(m, bar[nav.bar].submenu);
  d.box_column = int32_t(at > 0 ? at - 1 : 0);
  d.box = box_of(items, nav.item, &d.box_selected);
  return d;
}
