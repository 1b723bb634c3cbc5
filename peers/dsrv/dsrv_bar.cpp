// dsrv's speed bars (button bars): the buttons a main window's bar holds, a
// press on one as the button-select event, the bar drawn as a row of
// labels on a terminal, and the script lines `button` and `resize`.
#include <cstdlib>

#include "peers/dsrv/dsrv_menu.h"
#include "peers/dsrv/dsrv_screen.h"
#include "ui/lib/ds_1/ds_event.h"
#include "ui/lib/ds_1/ds_vocab.h"

#include <algorithm>

namespace {

int32_t number_attr(const std::map<int32_t, dsrv_value>& a, int32_t id, int32_t dflt) {
  auto it = a.find(id);
  return it == a.end() ? dflt : it->second.number;
}

// Yields 0 for a window the model doesn't hold; the press and resize events are still sent then,
// with group 0.
int32_t group_of_window(const dsrv_model& m, int32_t window) {
  auto mw = m.main_windows.find(window);
  return mw == m.main_windows.end() ? 0 : mw->second.group;
}

// The main window a line names: window=MW, else the topmost.
int32_t window_of(const dsrv_model& m, const dsrv_line& l) {
  return l.window > 0 ? l.window : dsrv_topmost_mwindow(m.screen);
}

// Accepts a whole decimal number only: "12" passes, while "", "12x" and values outside 32 bits are
// refused. On refusal *v keeps what it had.
bool to_int(const std::string& t, int32_t* v) {
  char* end = nullptr;
  long n = std::strtol(t.c_str(), &end, 10);
  if (t.empty() || *end || n < INT32_MIN || n > INT32_MAX) return false;
  *v = int32_t(n);
  return true;
}

}  // namespace

int32_t dsrv_speed_bar(const dsrv_model& m, int32_t window) {
  int32_t bar = 0;
  // The loop doesn't stop at a match, so when several bars belong to the window the last one
  // visited wins; 0 means no bar.
  for (const auto& [id, o] : m.objects) {
    if (o.cls != DsCspeedBar) continue;
    bool mine = o.parent == window;
    // A bar without a parent still counts when its owner's entry in screen.own is this window.
    if (!mine && o.parent == 0) {
      auto own = m.screen.own.find(o.owner);
      mine = own != m.screen.own.end() && own->second == window;
    }
    if (mine) bar = id;
  }
  return bar;
}

std::vector<dsrv_bar_button> dsrv_bar_buttons(const dsrv_model& m, int32_t bar) {
  std::vector<std::pair<uint64_t, dsrv_bar_button>> found;
  if (!bar) return {};
  // Keys are (parent, id) pairs, so starting from the lowest possible id visits the bar's entries
  // as one run, which ends at the first key with another parent.
  for (auto it = m.store.subobjects.lower_bound({bar, INT32_MIN}); it != m.store.subobjects.end() && it->first.first == bar;
       ++it) {
    const dsrv_subobject& s = it->second;
    if (s.part || s.cls != DsCspeedBarButton) continue;
    dsrv_bar_button b;
    b.id = s.id;
    // A button without a return value goes by its own id, in the event as well as in script lines
    // that name it by number.
    b.number = number_attr(s.attributes, DsNreturnValue, s.id);
    auto name = s.attributes.find(DsNname);
    if (name != s.attributes.end()) b.label = name->second.bytes;
    found.emplace_back(s.seq, b);
  }
  // The store yields the buttons by id; sorting by seq changes that, so ids 5 and 3 with seq 1 and
  // 2 come out as 5, then 3.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<dsrv_bar_button> v;
  for (auto& [seq, b] : found) v.push_back(b);
  return v;
}

void dsrv_bar_press(dsrv_session& s, int32_t window, int32_t bar, const dsrv_bar_button& b) {
  const int32_t group = group_of_window(s.model, window);
  const int32_t fields[4] = {bar, b.id, b.number, 0};
  dsrv_send_event(s, DsEbuttonSelect, group, fields, 4);
}

// Each span holds the start and end byte offsets of a label in the text, end excluded and padding
// left out. Labels OK and Quit give " OK  Quit " with spans 1 to 3 and 5 to 9.
dsrv_bar_drawing dsrv_bar_draw(const dsrv_model& m, int32_t window) {
  dsrv_bar_drawing d;
  d.buttons = dsrv_bar_buttons(m, dsrv_speed_bar(m, window));
  for (const dsrv_bar_button& b : d.buttons) {
    d.text += " ";
    const size_t from = d.text.size();
    d.text += b.label.empty() ? std::to_string(b.number) : b.label;
    d.spans.emplace_back(from, d.text.size());
    d.text += " ";
  }
  return d;
}

void dsrv_resize(dsrv_session& s, int32_t window, int32_t columns, int32_t rows) {
  // Clamping comes first so that the stored size and the size in the event agree, and neither
  // falls below 1.
  columns = std::clamp(columns, 1, DSRV_MAX_COLUMNS);
  rows = std::clamp(rows, 1, DSRV_MAX_ROWS);
  if (dsrv_mwindow* mw = dsrv_find_mwindow(s.model.screen, 0, window)) {
    mw->rows = rows;
    mw->columns = columns;
  }
  const int32_t group = group_of_window(s.model, window);
  const int32_t fields[5] = {window, columns, rows, 0, 0};
  dsrv_send_event(s, DsEresizeWindow, group, fields, 5);
}

// Expects at least one word in w, and takes any first word other than "button" as resize. On
// false, *why holds the reason and *l may be partly filled.
bool dsrv_bar_parse_line(const std::vector<std::string>& w, dsrv_line* l, std::string* why) {
  const bool button = w[0] == "button";
  l->op = button ? DSRV_BUTTON : DSRV_RESIZE;
  int32_t columns = -1, rows = -1;
  bool have_button = false;
  for (size_t i = 1; i < w.size(); i++) {
    const std::string& a = w[i];
    int32_t* into = nullptr;
    size_t skip = 0;
    if (a.rfind("window=", 0) == 0) into = &l->window, skip = 7;
    else if (!button && a.rfind("columns=", 0) == 0) into = &columns, skip = 8;
    else if (!button && a.rfind("rows=", 0) == 0) into = &rows, skip = 5;
    if (into) {
      if (!to_int(a.substr(skip), into) || *into <= 0) {
        *why = "not a number above 0: " + a;
        return false;
      }
      continue;
    }
    // Only the first bare word can name the button; a second one falls through to the error below.
    if (button && !have_button) {
      have_button = true;
      if (a[0] == '"') {
        dsrv_value v;
        if (!dsrv_parse_value(DsNname, a, &v, why)) return false;
        l->bytes = v.bytes;
        // The -1 makes dsrv_bar_step compare labels instead of numbers.
        l->number_arg = -1;
      } else if (!to_int(a, &l->number_arg)) {
        *why = "button needs a number or a quoted label: " + a;
        return false;
      }
      continue;
    }
    *why = std::string(button ? "button takes window= and a number or a label" : "resize takes window=, columns= and rows=") +
           ": " + a;
    return false;
  }
  if (button && !have_button) {
    *why = "button needs a number or a quoted label";
    return false;
  }
  // Given sizes must be above 0, so a -1 still here means the word was absent.
  if (!button && (columns < 0 || rows < 0)) {
    *why = "resize needs columns=C rows=R";
    return false;
  }
  if (!button) l->values = {columns, rows};
  return true;
}

// Returns 1 when the line was carried out, 0 when its target isn't there yet but the session still
// runs, and -1 on failure.
int dsrv_bar_step(dsrv_session& s, const dsrv_line& l) {
  const int32_t window = window_of(s.model, l);
  auto fail = [&](const std::string& what) {
    dsrv_fail(s, "line " + std::to_string(l.number) + ": " + l.text + ": " + what);
    return -1;
  };
  if (l.op == DSRV_RESIZE) {
    if (!window || !dsrv_find_mwindow(s.model.screen, 0, window)) return s.ended ? fail("no such main window") : 0;
    dsrv_resize(s, window, l.values[0], l.values[1]);
    return s.failed ? -1 : 1;
  }
  // The program may still be building its bar.
  const int32_t bar = window ? dsrv_speed_bar(s.model, window) : 0;
  // Bar 0 gives an empty list, so the loop is skipped. When two buttons match, the one with the
  // lower seq is pressed.
  for (const dsrv_bar_button& b : dsrv_bar_buttons(s.model, bar))
    if (l.number_arg >= 0 ? b.number == l.number_arg : b.label == l.bytes) {
      dsrv_bar_press(s, window, bar, b);
      return s.failed ? -1 : 1;
    }
  if (!s.ended) return 0;
  return fail(bar ? "no such button" : "main window " + std::to_string(window) + " has no speed bar");
}
