// dsrv's menus: the bar of a main window, the pulldowns under its cascade
// buttons and popups, as the object store keeps them, and the script line
// `menu-pick MWINDOW LABEL...` that picks a button as a user would.
#include "peers/dsrv/dsrv_menu.h"

#include <cstdlib>

#include "ui/lib/ds_1/ds_event.h"
#include "ui/lib/ds_1/ds_vocab.h"

namespace {

int32_t number_attr(const std::map<int32_t, dsrv_value>& a, int32_t id, int32_t dflt) {
  auto it = a.find(id);
  return it == a.end() ? dflt : it->second.number;
}

}  // namespace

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

std::vector<dsrv_menu_button> dsrv_menu_buttons(const dsrv_model& m, int32_t menu) {
  std::vector<dsrv_menu_button> v;
  for (const auto& [key, s] : m.store.subobjects) {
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

bool dsrv_menu_find(const dsrv_model& m, int32_t window, const std::vector<std::string>& labels, int32_t* menu,
                    int32_t* number, std::string* why) {
  int32_t at = dsrv_bar_menu(m, window);
  if (!at) {
    *why = "main window " + std::to_string(window) + " has no bar menu";
    return false;
  }
  for (size_t i = 0; i < labels.size(); i++) {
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
