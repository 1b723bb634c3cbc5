// dsrv's script language: one line a step (README.md).
#include <cstdlib>

#include "peers/dsrv/dsrv.h"
#include "peers/dsrv/dsrv_menu.h"
#include "ui/lib/ds_1/ds_event.h"

namespace {

// Splits at blanks outside "..." (with backslash escapes), [...] and <...>.
bool words_of(const std::string& line, std::vector<std::string>* words) {
  // On failure the list keeps the words that were complete before the open one; the caller drops
  // them along with the line.
  words->clear();
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) i++;
    if (i >= n) break;
    std::string w;
    char close = 0;
    while (i < n && (close || (line[i] != ' ' && line[i] != '\t'))) {
      char c = line[i++];
      // The delimiters stay in the word, so later steps can tell a quoted "text" from a bare name
      // by its first character.
      w += c;
      // An escaped character is copied with its backslash and never tested as a closer, so \" does
      // not end the quote. This holds only inside quotes; in [...] and <...> a backslash is
      // ordinary.
      if (close == '"' && c == '\\' && i < n) {
        w += line[i++];
        continue;
      }
      // One closer is tracked at a time, so brackets do not nest: in [a[b]c] the first ] closes,
      // and c] continues the same word because no blank intervenes.
      if (close && c == close) close = 0;
      else if (!close && c == '"') close = '"';
      else if (!close && c == '[') close = ']';
      else if (!close && c == '<') close = '>';
    }
    if (close) return false;
    words->push_back(w);
  }
  return true;
}

// Accepts a whole decimal word only: 12 and -3 pass, 12x fails because the scan stops at x. *v is
// written only on success, so a caller's default survives a bad word.
bool to_int(const std::string& t, int32_t* v) {
  if (t.empty()) return false;
  char* end = nullptr;
  long n = std::strtol(t.c_str(), &end, 10);
  if (*end || n < INT32_MIN || n > INT32_MAX) return false;
  *v = static_cast<int32_t>(n);
  return true;
}

// pid=N, object=N and ATTR=VALUE words from `first` on.
bool attributes_of(const std::vector<std::string>& w, size_t first, dsrv_line* l, std::string* why) {
  for (size_t i = first; i < w.size(); i++) {
    // Splitting at the first = leaves any later one in the value: A=b=c gives the name A and the
    // value b=c. A word starting with = has no name and is refused.
    size_t eq = w[i].find('=');
    if (eq == std::string::npos || eq == 0) {
      *why = "not NAME=VALUE: " + w[i];
      return false;
    }
    std::string name = w[i].substr(0, eq), value = w[i].substr(eq + 1);
    // These two fill fields of the line instead of its attribute list. If one is repeated the last
    // wins, whereas repeated attributes are all kept, in order.
    if (name == "pid" || name == "object") {
      if (!to_int(value, name == "pid" ? &l->pid : &l->object)) {
        *why = "not a number: " + w[i];
        return false;
      }
      continue;
    }
    int32_t id = ds_attribute_by_name(name.c_str());
    if (id <= 0) {
      *why = "no attribute " + name;
      return false;
    }
    dsrv_value v;
    if (!dsrv_parse_value(id, value, &v, why)) {
      *why = name + ": " + *why;
      return false;
    }
    l->attributes.emplace_back(id, v);
  }
  return true;
}

int32_t event_by_name(const std::string& name) {
  // Names are tried before numbers, and either way the result lies in 0 to DS_NUM_EVENTS - 1, or
  // is -1.
  for (int32_t i = 0; i < DS_NUM_EVENTS; i++)
    if (name == ds_event_name(i)) return i;
  int32_t n;
  return to_int(name, &n) && n >= 0 && n < DS_NUM_EVENTS ? n : -1;
}

// A typed negative number comes back as it is, so callers must test for below zero rather than for
// -1.
int32_t message_by_name(const std::string& name) {
  int32_t t = ds_message_by_name(name.c_str());
  if (t < 0 && !to_int(name, &t)) return -1;
  return t;
}

// NAME=N words among w from first on: true with the number when present.
bool take_number(std::vector<std::string>& w, size_t first, const char* name, int32_t* v, bool* bad) {
  // With the = in the key, a longer name that merely starts the same way does not match.
  std::string key = std::string(name) + "=";
  for (size_t i = first; i < w.size(); i++)
    if (w[i].compare(0, key.size(), key) == 0) {
      // A bad number still counts as present: the result is true and *bad carries the error. *bad
      // is never reset here, so one flag can gather several calls.
      if (!to_int(w[i].substr(key.size()), v)) *bad = true;
      // Removing the word lets the caller read what is left by position. Only the first match
      // goes; a second one stays among the words.
      w.erase(w.begin() + long(i));
      return true;
    }
  return false;
}

// The event-like lines: event, key, ext-event.
bool parse_event_line(std::vector<std::string> w, dsrv_line* l, std::string* why) {
  const std::string op = w[0];
  // A key line has no type word, so its options start at word 1; the other two have the event type
  // there and start at word 2.
  size_t first = op == "key" ? 1 : 2;
  if (op != "key") {
    if (w.size() < 2 || (l->type = event_by_name(w[1])) < 0) {
      *why = op + " needs an event type";
      return false;
    }
  }
  bool bad = false;
  // pid= is looked for only when group= is absent. In "ext-event T group=5 pid=7" the target is 5,
  // and the pid=7 left over is read by attributes_of into the line's pid.
  if (!take_number(w, first, "group", &l->target, &bad) && !take_number(w, first, "pid", &l->target, &bad)) {
    *why = op + " needs group=N (or pid=N)";
    return false;
  }
  if (op == "ext-event") {
    l->op = DSRV_EXT_EVENT;
    if (bad) {
      *why = "not a number in " + op;
      return false;
    }
    return attributes_of(w, 2, l, why);
  }
  if (op == "key") {
    l->op = DSRV_KEY;
    // Both options may be missing, so the results are ignored; a malformed number still shows up
    // in bad.
    take_number(w, 1, "window", &l->window, &bad);
    take_number(w, 1, "modifier", &l->modifier, &bad);
    l->words.assign(w.begin() + 1, w.end());
    if (bad || l->words.empty()) {
      *why = "key needs group=N and keys (a \"text\", a number or a key name)";
      return false;
    }
    // Quoted keys are parsed only to find errors while the script loads; the value is dropped and
    // the word stays in its quoted form.
    for (const std::string& k : l->words) {
      dsrv_value v;
      if (k[0] == '"' && !dsrv_parse_value(DsNtitle, k, &v, why)) return false;
    }
    return true;
  }
  l->op = DSRV_EVENT;
  const ds_event_layout* layout = ds_event_layout_of(l->type);
  if (!layout) {
    *why = std::string("event type ") + w[1] + " has no event-message form (use ext-event)";
    return false;
  }
  for (size_t i = 2; i < w.size(); i++) {
    int32_t n = 0;  // kept only when the whole line reads
    if (!to_int(w[i], &n)) bad = true;
    l->values.push_back(n);
  }
  // The layout fixes how many numbers follow the type, so leftover words such as a second group=
  // fail here too.
  if (bad || int(l->values.size()) != layout->count) {
    *why = "event " + w[1] + " needs " + std::to_string(layout->count) + " numbers";
    return false;
  }
  return true;
}

bool parse_server_line(const std::vector<std::string>& w, dsrv_line* l, std::string* why) {
  l->op = DSRV_SERVER;
  for (size_t i = 1; i < w.size(); i++) {
    if (w[i] == "hold") {
      l->server.hold = true;
      l->words.push_back("hold");
      continue;
    }
    size_t eq = w[i].find('=');
    // A setting without = gets an empty value, and its value parser decides whether that is
    // acceptable.
    std::string name = eq == std::string::npos ? w[i] : w[i].substr(0, eq), value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
    dsrv_value v;
    bool ok = false;
    if (name == "type" || name == "flags") {
      // The attribute passed here only selects how the value is read, as a number; the result goes
      // to the server settings.
      ok = dsrv_parse_value(DsNx, value, &v, why);
      (name == "type" ? l->server.type : l->server.flags) = v.number;
    } else if (name == "values") {
      ok = dsrv_parse_value(DsNshortArray, value, &v, why);
      l->server.values = v.list;
    } else if (name == "version" || name == "progid") {
      ok = dsrv_parse_value(DsNtitle, value, &v, why);
      (name == "version" ? l->server.version : l->server.prog_id) = v.bytes;
    } else {
      *why = "server takes hold, type=, flags=, values=, version= and progid=";
      return false;
    }
    if (!ok) {
      *why = name + ": " + *why;
      return false;
    }
    // Records which settings the line named, since a field's value alone cannot show whether it
    // was given.
    l->words.push_back(name);
  }
  return true;
}

bool parse_line(const std::vector<std::string>& w, dsrv_line* l, std::string* why) {
  const std::string& op = w[0];
  auto no_args = [&](dsrv_op o) {
    l->op = o;
    if (w.size() == 1) return true;
    *why = op + " takes nothing more";
    return false;
  };
  auto one_number = [&](dsrv_op o, bool non_negative) {
    l->op = o;
    if (w.size() == 2 && to_int(w[1], &l->number_arg) && (!non_negative || l->number_arg >= 0)) return true;
    *why = op + " needs a number";
    return false;
  };
  if (op == "ack") return no_args(DSRV_ACK);
  if (op == "sync") return no_args(DSRV_SYNC);
  if (op == "eof") return no_args(DSRV_EOF);
  // The form with a type must be tested first; with any other word count the line falls to the
  // plain form, which refuses extra words.
  if (op == "reply-error" && w.size() == 2) {
    l->op = DSRV_REPLY_ERROR_TYPE;
    if ((l->type = message_by_name(w[1])) >= 0) return true;
    *why = "no message type " + w[1];
    return false;
  }
  if (op == "reply-error") return no_args(DSRV_REPLY_ERROR);
  if (op == "silent") return no_args(DSRV_SILENT);
  if (op == "event" || op == "key" || op == "ext-event") return parse_event_line(w, l, why);
  if (op == "server") return parse_server_line(w, l, why);
  if (op == "signal" || op == "fatal") {
    l->op = op == "signal" ? DSRV_SIGNAL : DSRV_FATAL;
    // The counts include the keyword: signal takes one to three numbers, fatal one or two.
    bool ok = w.size() >= 2 && w.size() <= (op == "signal" ? 4u : 3u);
    for (size_t i = 1; ok && i < w.size(); i++) {
      int32_t n = 0;
      ok = to_int(w[i], &n);
      l->values.push_back(n);
    }
    if (ok) return true;
    *why = op == "signal" ? "signal needs a type and up to two values" : "fatal needs a pid and maybe an object";
    return false;
  }
  if (op == "dll") {
    l->op = DSRV_DLL;
    return attributes_of(w, 1, l, why);
  }
  if (op == "wait") return one_number(DSRV_WAIT, true);
  if (op == "quiet") return one_number(DSRV_QUIET, true);
  if (op == "status") return one_number(DSRV_STATUS, true);
  if (op == "dump") {
    l->op = DSRV_DUMP;
    // 1 stands for windows and 0 for objects; any other dump form goes on to the screen's parser.
    l->number_arg = w.size() == 2 && w[1] == "windows" ? 1 : 0;
    if (w.size() == 2 && (w[1] == "objects" || w[1] == "windows")) return true;
    return dsrv_screen_parse_line(w, l, why);
  }
  if (op == "svg") {
    // svg WINDOW FILE: the file as a word or a quoted text.
    l->op = DSRV_SVG;
    dsrv_value v;
    if (w.size() == 3 && to_int(w[1], &l->number_arg)) {
      if (w[2][0] != '"') {
        l->bytes = w[2];
        return true;
      }
      // A quoted file name may contain blanks but must not be empty.
      if (dsrv_parse_value(DsNtitle, w[2], &v, why) && !v.bytes.empty()) {
        l->bytes = v.bytes;
        return true;
      }
    }
    *why = "svg needs a window and a file";
    return false;
  }
  if (op == "nack") {
    l->op = DSRV_NACK;
    dsrv_value v;
    if (w.size() == 2 && dsrv_parse_value(DsNtitle, w[1], &v, why)) {
      l->bytes = v.bytes;
      return true;
    }
    *why = "nack needs one quoted text";
    return false;
  }
  if (op == "raw") {
    l->op = DSRV_RAW;
    std::string all;
    // Digits may be grouped freely: "raw 01 02ff" is joined to 0102ff before decoding.
    for (size_t i = 1; i < w.size(); i++) all += w[i];
    if (!all.empty() && dsrv_unhex(all, &l->bytes)) return true;
    *why = "raw needs pairs of hex digits";
    return false;
  }
  if (op == "expect") {
    l->op = DSRV_EXPECT;
    if (w.size() < 2) {
      *why = "expect needs a message type";
      return false;
    }
    l->type = ds_message_by_name(w[1].c_str());
    if (l->type < 0 && !to_int(w[1], &l->type)) {
      *why = "no message type " + w[1];
      return false;
    }
    return attributes_of(w, 2, l, why);
  }
  if (op == "reply") {
    l->op = DSRV_REPLY;
    return attributes_of(w, 1, l, why);
  }
  // Lines owned by the screen, menu and bar parsers are tried last, so a keyword handled above
  // takes precedence.
  if (dsrv_is_screen_line(op)) return dsrv_screen_parse_line(w, l, why);
  if (op == "menu-pick") return dsrv_menu_parse_line(w, l, why);
  if (op == "button" || op == "resize") return dsrv_bar_parse_line(w, l, why);
  *why = "unknown line " + op;
  return false;
}

}  // namespace

// Returns the number for 1 to 255; 0, 256 or text that is no number gives -1.
int32_t dsrv_type_option(const std::string& text) {
  int32_t v;
  return to_int(text, &v) && v >= 1 && v <= 255 ? v : -1;
}

bool dsrv_parse_script(const std::string& text, std::vector<dsrv_line>* lines, std::string* why) {
  lines->clear();
  size_t pos = 0;
  int number = 0;
  // The <= gives the text after the last newline its own pass, even when empty; a missing newline
  // moves pos past the end, which stops the loop.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    // Blank and comment lines count too, so the number in an error matches the line in the script.
    number++;
    // Scripts with CRLF line ends read the same; otherwise the CR would stick to the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> w;
    if (!words_of(line, &w)) {
      *why = "line " + std::to_string(number) + ": an open quote or bracket";
      return false;
    }
    if (w.empty() || w[0][0] == '#') continue;
    dsrv_line l;
    l.number = number;
    // At least one word was found, so a non-blank character exists and the search cannot fail.
    l.text = line.substr(line.find_first_not_of(" \t"));
    std::string reason;
    // The first bad line ends the parse; *lines then still holds the lines read before it, so
    // callers must check the result.
    if (!parse_line(w, &l, &reason)) {
      *why = "line " + std::to_string(number) + ": " + reason;
      return false;
    }
    lines->push_back(l);
  }
  return true;
}
