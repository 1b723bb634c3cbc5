// dsrv's answers from its screen, the events it sends for keys and clicks,
// and the script lines of the screen (README.md, "The screen").
#include <sys/wait.h>

#include <algorithm>
#include <cstring>

#include "charsets/tss.h"
#include "charsets/tss_unicode.h"
#include "peers/dsrv/dsrv.h"
#include "peers/dsrv/dsrv_objects.h"
#include "peers/dsrv/dsrv_screen.h"
#include "ui/lib/ds_1/ds_event.h"

namespace {

// Links the screen model to the session in both directions: queries from the run time are answered
// from the screen or the object store, and script lines become events and replies sent to it. A
// query is either answered at once or put on the model's held list, from which a release line or
// an expect takes it. dsrv_screen_parse_line checks a script line and keeps its words, and
// dsrv_screen_step reads those words again when it runs. A step returns 1 when the line is done, 0
// when it must be tried again later and -1 when the session has failed.
bool to_int(const std::string& t, int32_t* v) {
  if (t.empty()) return false;
  char* end = nullptr;
  // Base 0 takes decimal, 0x hexadecimal and leading-zero octal, so 010 is 8.
  long long n = std::strtoll(t.c_str(), &end, 0);
  // The range spans signed and unsigned 32-bit values, so a key code such as 0x9A0020AC passes and
  // is stored with the same bits as a negative number. On overflow strtoll returns its limit,
  // which lies outside the range too.
  if (*end || n < INT32_MIN || n > UINT32_MAX) return false;
  *v = int32_t(uint32_t(n));
  return true;
}

// NAME=N words into a map; false with the word that is not one.
bool named_numbers(const std::vector<std::string>& w, size_t first, std::map<std::string, int32_t>* out,
                   std::vector<std::string>* rest, std::string* why) {
  // A repeated name keeps its last value. Words taken before a failure stay in the outputs.
  for (size_t i = first; i < w.size(); i++) {
    size_t eq = w[i].find('=');
    int32_t n;
    // A word that starts with a quote is text even when it holds an equals sign, and a word with
    // nothing before the sign, such as =5, is no assignment either.
    if (eq != std::string::npos && eq > 0 && w[i][0] != '"') {
      if (!to_int(w[i].substr(eq + 1), &n)) {
        *why = "not a number: " + w[i];
        return false;
      }
      (*out)[w[i].substr(0, eq)] = n;
    } else if (rest) {
      rest->push_back(w[i]);
    } else {
      *why = "not NAME=N: " + w[i];
      return false;
    }
  }
  return true;
}

int32_t get(const std::map<std::string, int32_t>& m, const char* name, int32_t dflt) {
  auto it = m.find(name);
  return it == m.end() ? dflt : it->second;
}

// Parses the text as a value of the title attribute, so it follows the same quoting and escapes as
// the strings in other script lines.
bool quoted(const std::string& t, std::string* out, std::string* why) {
  dsrv_value v;
  if (!dsrv_parse_value(DsNtitle, t, &v, why)) return false;
  *out = v.bytes;
  return true;
}

// Applied to both sides of a row comparison, so a script need not pad its text to the window's
// width.
std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The cells of a grid line's subject: "grid W" a character window, "screen
// MW" a main window (0: the topmost).
bool subject_rows(dsrv_session& s, const std::string& kind, int32_t id, std::vector<std::string>* rows) {
  dsrv_screen& sc = s.model.screen;
  if (kind == "grid") {
    dsrv_cwindow* w = dsrv_find_cwindow(sc, id);
    if (!w) return false;
    *rows = dsrv_cells_text(dsrv_cw_cells(sc, *w), w->columns);
    return true;
  }
  if (!id) id = dsrv_topmost_mwindow(sc);
  auto m = sc.mwindows.find(id);
  if (m == sc.mwindows.end()) return false;
  *rows = dsrv_cells_text(dsrv_mw_compose(sc, m->second), std::max(1, m->second.columns));
  return true;
}

void note_line(dsrv_session& s, const std::string& line) {
  dsrv_note(s, line);
}

}  // namespace

// ---- events ----

int32_t dsrv_key_window(const dsrv_screen& sc, int32_t* group) {
  *group = 0;
  const int32_t mw = dsrv_topmost_mwindow(sc);
  auto m = sc.mwindows.find(mw);
  // With no main window both the group and the window are 0.
  if (m == sc.mwindows.end()) return 0;
  *group = m->second.group;
  // The stack is bottom first, so it is walked backwards to meet the topmost window first.
  for (auto it = m->second.stack.rbegin(); it != m->second.stack.rend(); ++it) {
    auto w = sc.cwindows.find(*it);
    if (w != sc.cwindows.end() && w->second.mapped && w->second.cursor_on) return *it;
  }
  return dsrv_topmost_cwindow(sc, mw);
}

int32_t dsrv_group_of(const dsrv_screen& sc, int32_t window) {
  auto w = sc.cwindows.find(window);
  // A character window is replaced by its main window; a main window's own id passes through
  // unchanged, and an unknown id ends as group 0.
  if (w != sc.cwindows.end()) window = w->second.mwindow;
  auto m = sc.mwindows.find(window);
  return m == sc.mwindows.end() ? 0 : m->second.group;
}

void dsrv_send_key(dsrv_session& s, int32_t group, int32_t window, int32_t code, int32_t modifier) {
  const int32_t fields[3] = {window, code, modifier};
  DsWriteEvent(s.ds, DsEkeyPress, group, fields, 3);
  dsrv_flush(s);
  note_line(s, "< 4 DsNkeyPress target=" + std::to_string(group) + " " + std::to_string(window) + " " +
                   std::to_string(code) + " " + std::to_string(modifier));
}

// Row and column change places between the parameters and the event: row 3, column 10 goes out as
// 10 3.
void dsrv_send_click(dsrv_session& s, int32_t group, int32_t window, int32_t row, int32_t column, int32_t button,
                     int32_t state) {
  // Words 2 to 8: the window, the column, the row, the button, the state.
  const int32_t fields[7] = {window, column, row, button, state, 0, 0};
  dsrv_send_event(s, DsEbuttonPress, group, fields, 7);
}

bool dsrv_send_event(dsrv_session& s, int32_t type, int32_t group, const int32_t* fields, int n) {
  // A refused event returns before the note, so the transcript shows only events that were
  // written.
  if (DsWriteEvent(s.ds, type, group, fields, n) != 0) return false;
  dsrv_flush(s);
  std::string text = "< 4 " + std::string(ds_event_name(type)) + " target=" + std::to_string(group);
  for (int i = 0; i < n; i++) text += " " + std::to_string(fields[i]);
  note_line(s, text);
  return true;
}

int32_t dsrv_key_of_char(const dsrv_session& s, uint32_t unicode) {
  if (unicode < 0x80) return int32_t(unicode);
  // A key code carries one UTF-16 unit, so characters beyond 0xFFFF have none.
  if (unicode > 0xFFFF) return -1;
  const char16_t unit = char16_t(unicode);
  // For example U+20AC becomes 0x9A0020AC.
  if (s.options.unicode) return int32_t(0x9A000000u | unit);
  unsigned char u16[2];
  // The converter takes bytes, so the unit is handed over in the machine's own byte order.
  std::memcpy(u16, &unit, 2);
  char mb[8];
  int32_t n = TSSunicode_n2tssmbs_n(mb, u16, int32_t(sizeof mb), 2, 0);
  // The unsigned cast keeps a high byte positive: 0xE9 gives 233.
  if (n == 1) return uint8_t(mb[0]);
  // The four-byte form is packed with its lead byte on top: 9B 01 02 03 becomes 0x9B010203. Any
  // other length has no key code.
  if (n == 4 && uint8_t(mb[0]) == 0x9B)
    return int32_t(0x9B000000u | uint32_t(uint8_t(mb[1])) << 16 | uint32_t(uint8_t(mb[2])) << 8 | uint8_t(mb[3]));
  return -1;
}

// ---- answers ----

namespace {

void answer(dsrv_session& s, const dsrv_frame& f) {
  std::vector<dsrv_attribute> attrs;
  // A positive result means the screen has values to reply with, 0 that the request is not the
  // screen's, and a negative one an error.
  int r = dsrv_screen_answer(s.model.screen, f, &attrs);
  // With answer_all on, a request the screen does not know gets a reply error instead of going to
  // the object store.
  if (r == 0 && s.model.screen.answer_all) r = -1;
  if (r == 0) {
    // A held answer of the object store.
    dsrv_answer_kind k = dsrv_objects_answer(s.model, f, &attrs);
    // When the object store does not answer either, nothing is sent.
    if (k != DSRV_NOT_ANSWERED)
      dsrv_send(s, k == DSRV_ANSWER_REPLY ? DS_CLASS_REPLY : DS_CLASS_REPLY_ERROR, f, attrs);
    return;
  }
  if (f.type == DS_GetObject && r > 0 && !f.find(DsNdata)) {
    // In the order asked: the screen's values, else what was set on the
    // object; the display it is linked to is the object store's.
    std::vector<dsrv_attribute> ordered;
    auto object = s.model.objects.find(f.object);
    auto linked = s.model.store.object_display.find(f.object);
    // Walking the request's own attributes gives the reply their order. An attribute that neither
    // the screen nor the object stores know is left out.
    for (const auto& asked : f.attributes) {
      const int32_t id = asked.first;
      auto mine = std::find_if(attrs.begin(), attrs.end(), [&](const dsrv_attribute& a) { return a.first == id; });
      // This test comes first, so a linked display wins over a display value from the screen.
      if (id == DsNdisplay && linked != s.model.store.object_display.end()) {
        dsrv_value v;
        v.type = ds_attribute_type(id);
        v.number = linked->second;
        ordered.emplace_back(id, v);
      } else if (mine != attrs.end()) {
        ordered.push_back(*mine);
      } else if (object != s.model.objects.end() && object->second.attributes.count(id)) {
        ordered.emplace_back(id, object->second.attributes.at(id));
      }
    }
    attrs.swap(ordered);
  }
  // A reply error carries no attributes, even if some were collected.
  dsrv_send(s, r > 0 ? DS_CLASS_REPLY : DS_CLASS_REPLY_ERROR, f, r > 0 ? attrs : std::vector<dsrv_attribute>{});
}

bool is_query(const dsrv_frame& f) {
  switch (f.type) {
    case DS_GetMainWindow:
    case DS_GetWindow:
    case DS_GetCWindow:
    case DS_GetObject: return true;
    // DS_PrintAux counts as a query only when it carries DsNtype with the value 1.
    case DS_PrintAux: return f.find(DsNtype) && f.find(DsNtype)->number == 1;
    default: return false;
  }
}

}  // namespace

void dsrv_take_held(dsrv_session& s, const dsrv_frame& f) {
  auto& held = s.model.held;
  // Only the first match is removed, which is the oldest; a second identical query stays held.
  for (auto it = held.begin(); it != held.end(); ++it)
    if (it->type == f.type && it->pid == f.pid && it->object == f.object) {
      held.erase(it);
      return;
    }
}

void dsrv_answer_field(dsrv_session& s, const std::string& text, int32_t key) {
  dsrv_field& in = s.model.screen.field;
  // Guards against a second reply to the same input.
  if (!in.pending) return;
  // The reply's target is rebuilt from what the field recorded, as the request's frame is not at
  // hand here.
  dsrv_frame to;
  to.type = DS_FieldInput;
  to.pid = in.pid;
  to.object = in.window;
  std::vector<dsrv_attribute> attrs;
  dsrv_value t;
  t.type = ds_attribute_type(DsNoinp);
  t.bytes = text;
  attrs.emplace_back(DsNoinp, t);
  dsrv_value k;
  k.type = ds_attribute_type(DsNreturnValue);
  k.number = key;
  attrs.emplace_back(DsNreturnValue, k);
  // The copy is taken before the flags below are cleared; its text is then replaced by the one
  // actually sent.
  s.model.screen.last_field = in;
  s.model.screen.last_field.text = text;
  s.model.screen.has_last_field = true;
  // The input is closed before the reply goes out, so nothing that sending sets off can find it
  // still pending.
  in.pending = false;
  in.open = false;
  dsrv_send(s, DS_CLASS_REPLY, to, attrs);
}

bool dsrv_screen_request(dsrv_session& s, const dsrv_frame& f) {
  if (f.cls != DS_CLASS_REQUEST || !s.options.answer) return false;
  if (f.type == DS_FieldInput) {
    const dsrv_value* row = f.find(DsNrow);
    const dsrv_value* col = f.find(DsNcolumn);
    // A cancel gets no reply of its own; the pending input is answered once.
    if (row && col && row->number == 255 && col->number == 255) {
      dsrv_field& in = s.model.screen.field;
      // An open field is answered with its current text, otherwise with the stored one, and with
      // key 0. The reopened flag suppresses this answer for one cancel and is then cleared.
      if (in.pending && !s.model.screen.reopened) dsrv_answer_field(s, in.open ? dsrv_field_text(in) : in.text, 0);
      s.model.screen.reopened = false;
      return true;
    }
    // A real field input stays pending until a field line, the script's own reply or a cancel
    // deals with it.
    return false;
  }
  if (!is_query(f)) return false;
  std::vector<dsrv_attribute> attrs;
  // This call only asks whether the screen knows the request; its attributes are dropped. The
  // answer is computed afresh in answer(), so a held query reports the screen as it is at release,
  // not at arrival.
  if (dsrv_screen_answer(s.model.screen, f, &attrs) == 0 && !s.model.screen.answer_all) return false;
  if (s.model.hold_types.count(f.type)) {
    s.model.held.push_back(f);
    note_line(s, "= held " + std::string(ds_message_name(f.type)) + " pid=" + std::to_string(f.pid));
    return true;
  }
  answer(s, f);
  return true;
}

// ---- script lines ----

bool dsrv_screen_parse_line(const std::vector<std::string>& w, dsrv_line* l, std::string* why) {
  const std::string& op = w[0];
  l->op = DSRV_SCREEN;
  l->args = w;
  std::map<std::string, int32_t> nums;
  std::vector<std::string> rest;
  if (op == "dump") {
    int32_t id = 0;
    // dump screen without an id means the topmost main window.
    if (w.size() == 2 && (w[1] == "messages" || w[1] == "screen")) return true;
    if (w.size() == 3 && (w[1] == "grid" || w[1] == "screen") && to_int(w[2], &id)) return true;
    *why = "dump takes objects, windows, messages, grid W or screen [MW]";
    return false;
  }
  if (op == "grid" || op == "screen") {
    int32_t id, row;
    std::string text;
    // A reason from the quoted text is replaced by the general message below.
    if (w.size() == 4 && to_int(w[1], &id) && to_int(w[2], &row) && quoted(w[3], &text, why)) return true;
    *why = op + " needs an id, a row (from 1) and a quoted text";
    return false;
  }
  if (op == "await") {
    int32_t id, row;
    std::string text;
    // Row 0 is allowed here as the mark for any row; a negative row is refused, as the step
    // subtracts 1 and uses the result as an index.
    if (w.size() == 5 && (w[1] == "grid" || w[1] == "screen") && to_int(w[2], &id) && to_int(w[3], &row) &&
        row >= 0 && quoted(w[4], &text, why))
      return true;
    *why = "await needs grid or screen, an id, a row (from 1, or 0 for any) and a quoted text";
    return false;
  }
  if (op == "press") {
    if (!named_numbers(w, 1, &nums, &rest, why)) return false;
    int32_t m;
    // A key is a quoted text, a known key name or a number. Quoted text is not checked here,
    // because its key codes depend on the session's character mode; a bad one fails when the line
    // runs.
    for (const std::string& k : rest)
      if (k[0] != '"' && dsrv_key_code(k, &m) < 0 && !to_int(k, &m)) {
        *why = "no key " + k;
        return false;
      }
    if (rest.empty()) *why = "press needs keys";
    return !rest.empty();
  }
  if (op == "click") {
    // Without a list for other words, any word that is not NAME=N is an error.
    if (!named_numbers(w, 1, &nums, nullptr, why)) return false;
    // Only the position is required; window, group, button and state get defaults when the line
    // runs.
    if (nums.count("row") && nums.count("column")) return true;
    *why = "click needs row=R column=C";
    return false;
  }
  if (op == "field") {
    std::string text;
    if (w.size() >= 2 && quoted(w[1], &text, why) && named_numbers(w, 2, &nums, nullptr, why)) return true;
    // Keeps a more exact reason from the parsing above; it is empty only when the text is missing.
    if (why->empty()) *why = "field needs a quoted text";
    return false;
  }
  if (op == "bridge") {
    if (!named_numbers(w, 1, &nums, nullptr, why)) return false;
    // The step looks up only names it knows, so a misspelt one would be ignored if it were not
    // refused here.
    for (const auto& [k, v] : nums)
      if (k != "pid" && k != "object" && k != "mode" && k != "context") {
        *why = "bridge takes pid=, object=, mode= and context=";
        return false;
      }
    return true;
  }
  if (op == "hold" || op == "release") {
    // release alone frees every type, while hold must name one.
    if (op == "release" && w.size() == 1) return true;
    if (w.size() == 2 && (ds_message_by_name(w[1].c_str()) >= 0)) return true;
    *why = op + " needs a message type";
    return false;
  }
  return false;  // not a line of the screen's
}

// dump is not in this list, since dump objects and dump windows are lines of another kind while
// its other forms are parsed here.
bool dsrv_is_screen_line(const std::string& op) {
  return op == "grid" || op == "screen" || op == "press" || op == "click" || op == "field" || op == "bridge" ||
         op == "hold" || op == "release" || op == "await";
}

int dsrv_screen_step(dsrv_session& s, dsrv_line& l) {
  const std::vector<std::string>& w = l.args;
  const std::string& op = w[0];
  dsrv_screen& sc = s.model.screen;
  // Fails the session with the line's number and text and gives the result for a failed step, so
  // callers can return it directly.
  auto fail = [&](const std::string& what) {
    dsrv_fail(s, "line " + std::to_string(l.number) + ": " + l.text + ": " + what);
    return -1;
  };
  std::map<std::string, int32_t> nums;
  std::vector<std::string> rest;
  std::string why;
  if (op == "dump") {
    if (w[1] == "messages") {
      for (const dsrv_message& m : sc.messages)
        note_line(s, "= message pid=" + std::to_string(m.pid) + " level=" + std::to_string(m.level) + " " +
                         dsrv_format_value({DS_T_STRING, 0, m.text, {}}));
      for (const dsrv_xma_reply& x : sc.xma_replies) {
        dsrv_frame f;
        f.type = DS_XmaReply;
        f.pid = x.pid;
        f.object = x.object;
        f.attributes = x.attributes;
        // The formatted frame starts with its class digit and a blank; both are cut off, since
        // this is a recorded reply and not traffic.
        note_line(s, "= " + dsrv_format_frame(f).substr(2));
      }
      return 1;
    }
    int32_t id = 0;
    if (w.size() == 3) to_int(w[2], &id);
    std::vector<std::string> rows;
    // A dump does not wait for its window: a missing one fails at once.
    if (!subject_rows(s, w[1], id, &rows)) return fail("no such window");
    note_line(s, "= " + w[1] + " " + std::to_string(id));
    for (const std::string& r : rows) note_line(s, "= |" + r + "|");
    return 1;
  }
  if (op == "grid" || op == "screen") {
    int32_t id = 0, row = 0;
    std::string text;
    to_int(w[1], &id);
    to_int(w[2], &row);
    quoted(w[3], &text, &why);
    std::vector<std::string> rows;
    // A missing window may still be created, so the line waits until the run time has closed its
    // side.
    if (!subject_rows(s, op, id, &rows)) return s.ended ? fail("no such window") : 0;
    // Once the window exists the row is judged immediately, and a wrong text fails the session;
    // await is the line that waits for the text.
    if (row < 1 || row > int32_t(rows.size())) return fail("no row " + std::to_string(row));
    if (trim_right(rows[size_t(row - 1)]) == trim_right(text)) return 1;
    return fail("got \"" + trim_right(rows[size_t(row - 1)]) + "\"");
  }
  if (op == "await") {
    // Waits until the row reads the text (row 0: until some row holds it).
    int32_t id = 0, row = 0;
    std::string text;
    to_int(w[2], &id);
    to_int(w[3], &row);
    quoted(w[4], &text, &why);
    std::vector<std::string> rows;
    const bool there = subject_rows(s, w[1], id, &rows);
    if (there) {
      // Row 0 looks for the text anywhere inside a row, so "Name" matches "  Name: x"; a numbered
      // row must equal the text apart from trailing blanks.
      if (row == 0) {
        for (const std::string& r : rows)
          if (r.find(text) != std::string::npos) return 1;
      } else if (row <= int32_t(rows.size()) && trim_right(rows[size_t(row - 1)]) == trim_right(text)) {
        return 1;
      }
    }
    // Until the run time closes its side a mismatch only means not yet; after that the screen can
    // no longer change and the line fails.
    if (!s.ended) return 0;
    if (!there) return fail("no such window");
    return fail(row > 0 && row <= int32_t(rows.size()) ? "got \"" + trim_right(rows[size_t(row - 1)]) + "\""
                                                       : "not there");
  }
  if (op == "press") {
    named_numbers(w, 1, &nums, &rest, &why);
    int32_t group = 0, window = dsrv_key_window(sc, &group);
    // Group and window are overridden separately: window=W alone keeps the group of the default
    // key window.
    group = get(nums, "group", group);
    window = get(nums, "window", window);
    for (const std::string& k : rest) {
      if (k[0] == '"') {
        // A quoted text: each of its characters.
        std::vector<int32_t> codes;
        if (!dsrv_text_key_codes(s, k, &codes, &why)) return fail(why);
        // Characters of a text have no modifier of their own, so they get the line's or 0.
        for (int32_t code : codes) dsrv_send_key(s, group, window, code, get(nums, "modifier", 0));
        continue;
      }
      int32_t modifier = 0, code = dsrv_key_code(k, &modifier);
      // Not a key name, so it is a number, as the parser has checked.
      if (code < 0) to_int(k, &code);
      // A modifier on the line replaces the one belonging to the key name; the two are not
      // combined.
      dsrv_send_key(s, group, window, code, get(nums, "modifier", modifier));
    }
    // Sending can fail the session, and then the line must not count as passed.
    return s.failed ? -1 : 1;
  }
  if (op == "click") {
    named_numbers(w, 1, &nums, nullptr, &why);
    int32_t group = 0, window = dsrv_key_window(sc, &group);
    window = get(nums, "window", window);
    // The default group is that of the window chosen just above, so window=W alone reaches the
    // right group.
    group = get(nums, "group", dsrv_group_of(sc, window));
    dsrv_send_click(s, group, window, get(nums, "row", 1), get(nums, "column", 1), get(nums, "button", 1),
                    get(nums, "state", 0));
    return s.failed ? -1 : 1;
  }
  if (op == "field") {
    // Waits for the run time to ask for input, and fails only when it has closed its side without
    // asking.
    if (!sc.field.pending) return s.ended ? fail("no field input") : 0;
    std::string text;
    quoted(w[1], &text, &why);
    named_numbers(w, 2, &nums, nullptr, &why);
    dsrv_answer_field(s, text, get(nums, "key", 0));
    return s.failed ? -1 : 1;
  }
  if (op == "bridge") {
    named_numbers(w, 1, &nums, nullptr, &why);
    dsrv_frame to;
    to.type = DsExmaRequestEvent;
    to.pid = get(nums, "pid", 0);
    to.object = get(nums, "object", 0);
    std::vector<dsrv_attribute> attrs;
    // The attributes go out as mode, then context, whatever their order in the line; one not given
    // is not sent.
    for (const char* name : {"mode", "context"})
      if (nums.count(name)) {
        const int32_t id = name[0] == 'm' ? DsNmode : DsNcontext;
        dsrv_value v;
        v.type = ds_attribute_type(id);
        v.number = nums[name];
        attrs.emplace_back(id, v);
      }
    dsrv_send(s, DS_CLASS_EXT_EVENT, to, attrs);
    return s.failed ? -1 : 1;
  }
  if (op == "hold") {
    // Affects queries that arrive from now on; those already answered are not touched.
    s.model.hold_types.insert(ds_message_by_name(w[1].c_str()));
    return 1;
  }
  if (op == "release") {
    const int32_t type = w.size() == 2 ? ds_message_by_name(w[1].c_str()) : -1;
    // Lifting the hold first lets later queries of the type be answered on arrival.
    if (type >= 0) s.model.hold_types.erase(type);
    else s.model.hold_types.clear();
    std::vector<dsrv_frame> held;
    // The list is emptied into a local one, so that queries of other types can be put back, in
    // their old order, without changing the list being walked.
    held.swap(s.model.held);
    for (const dsrv_frame& f : held) {
      if (type >= 0 && f.type != type) {
        s.model.held.push_back(f);
        continue;
      }
      answer(s, f);
    }
    return s.failed ? -1 : 1;
  }
  return fail("not a line of the screen");
}
