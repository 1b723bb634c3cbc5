// dsrv's values and frames as text, and the display model that requests
// change.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_crypt.h"
#include "peers/dsrv/dsrv.h"
#include "peers/dsrv/dsrv_objects.h"

namespace {

const char lower_hex[] = "0123456789abcdef";

// Writes text that unquote turns back into the same bytes. The loop variable is unsigned so that
// bytes from 128 up give valid indexes into lower_hex: byte 0x9f becomes \x9f from indexes 9 and
// 15. The escape has exactly two digits, so a digit that follows it in the text is not drawn in.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c >= 32 && c < 127) {
          out += static_cast<char>(c);
        } else {
          out += "\\x";
          out += lower_hex[c >> 4];
          out += lower_hex[c & 15];
        }
    }
  }
  return out + "\"";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A C-quoted string: the bytes, or false.
bool unquote(const std::string& t, std::string* out) {
  // A lone quote has size 1 and fails here, since it cannot be both the opening and the closing
  // one. On a later failure *out may hold the bytes decoded so far.
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
  out->clear();
  const size_t end = t.size() - 1;  // the closing quote
  for (size_t i = 1; i < end; i++) {
    char c = t[i];
    if (c == '"') return false;
    if (c != '\\') {
      *out += c;
      continue;
    }
    // A backslash right before the closing quote has nothing to escape. Without this test it would
    // take the closing quote as its character.
    if (++i >= end) return false;
    switch (t[i]) {
      case 'n': *out += '\n'; break;
      case 't': *out += '\t'; break;
      case 'r': *out += '\r'; break;
      case '0': *out += '\0'; break;
      case '\\': *out += '\\'; break;
      case '"': *out += '"'; break;
      case 'x':
        // Both digits must lie before the closing quote; the range test comes first so that t is
        // not read past it.
        if (i + 2 >= end || hex_value(t[i + 1]) < 0 || hex_value(t[i + 2]) < 0) return false;
        *out += static_cast<char>(hex_value(t[i + 1]) << 4 | hex_value(t[i + 2]));
        i += 2;
        break;
      default: return false;
    }
  }
  return true;
}

// Takes decimal or 0x numbers over the signed and the unsigned 32-bit range, so that flags can be
// written either way: 4294967295, 0xffffffff and -1 all store -1. Two characters "0x" are not long
// enough for the hex branch and fail as decimal, because strtoll stops at the x.
bool parse_number(const std::string& t, int32_t* v) {
  if (t.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  long long n = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') ? std::strtoll(t.c_str() + 2, &end, 16)
                                                                            : std::strtoll(t.c_str(), &end, 10);
  if (errno || !end || *end || n < INT32_MIN || n > UINT32_MAX) return false;
  *v = static_cast<int32_t>(static_cast<uint32_t>(n));
  return true;
}

}  // namespace

std::string dsrv_hex(const std::string& bytes) {
  // One character more than the digits need is allocated and dropped again after the encoding: 3
  // bytes take 7 characters, of which 6 are returned.
  std::string s(bytes.size() * 2 + 1, '\0');
  al_hex_encode(bytes.data(), bytes.size(), s.data());
  s.pop_back();
  return s;
}

// Blanks and tabs may stand anywhere between digits, so "0a 1b" gives two bytes. An odd number of
// digits fails before *bytes is touched; the spare byte added for the decoder is removed at the
// end.
bool dsrv_unhex(const std::string& text, std::string* bytes) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\t') digits += c;
  if (digits.size() % 2) return false;
  bytes->assign(digits.size() / 2 + 1, '\0');
  if (al_hex_decode(digits.c_str(), bytes->data(), digits.size() / 2) != 0) return false;
  bytes->pop_back();
  return true;
}

// The type picks which field of the value is read. Numbers print as signed, so a value parsed from
// 0xffffffff comes out as -1.
std::string dsrv_format_value(const dsrv_value& v) {
  switch (v.type) {
    case DS_T_INT:
    case DS_T_LONG: return std::to_string(v.number);
    case DS_T_STRING: return quoted(v.bytes);
    case DS_T_DATA: return "<" + dsrv_hex(v.bytes) + ">";
    case DS_T_SHORTS:
    case DS_T_LONGS:
    case DS_T_POINTS: {
      std::string s = "[";
      for (size_t i = 0; i < v.list.size(); i++) s += (i ? "," : "") + std::to_string(v.list[i]);
      return s + "]";
    }
    default: return "(void)";
  }
}

// The attribute id, not the look of the text, decides the type, so the same text can be valid for
// one attribute and fail for another. *v is cleared first, and *why is set on each failing return.
bool dsrv_parse_value(int32_t id, const std::string& text, dsrv_value* v, std::string* why) {
  *v = dsrv_value{};
  v->type = ds_attribute_type(id);
  switch (v->type) {
    case DS_T_INT:
    case DS_T_LONG:
      if (parse_number(text, &v->number)) return true;
      *why = "not a number: " + text;
      return false;
    case DS_T_STRING:
      if (unquote(text, &v->bytes)) return true;
      *why = "not a quoted string: " + text;
      return false;
    case DS_T_DATA:
      if (unquote(text, &v->bytes)) return true;
      if (text.size() >= 2 && text.front() == '<' && text.back() == '>' &&
          dsrv_unhex(text.substr(1, text.size() - 2), &v->bytes))
        return true;
      *why = "not a block (<hex> or a quoted string): " + text;
      return false;
    case DS_T_SHORTS:
    case DS_T_LONGS:
    case DS_T_POINTS: {
      if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
        *why = "not a list [n,..]: " + text;
        return false;
      }
      std::string inner = text.substr(1, text.size() - 2);
      size_t p = 0;
      // For "1,2" the first round takes "1" up to the comma at 1 and goes on at 2; the second
      // finds no comma, takes "2" and stops. An empty inner text skips the loop and gives an empty
      // list, while "1,,2" fails on the empty item.
      while (p < inner.size()) {
        size_t c = inner.find(',', p);
        std::string item = inner.substr(p, c == std::string::npos ? std::string::npos : c - p);
        int32_t n;
        if (!parse_number(item, &n)) {
          *why = "not a number in the list: " + item;
          return false;
        }
        v->list.push_back(n);
        if (c == std::string::npos) break;
        p = c + 1;
      }
      return true;
    }
    default: *why = "the attribute has no value on the wire"; return false;
  }
}

// Returns the first match or null. The pointer leads into the frame's own attributes, so it holds
// as long as these are not changed.
const dsrv_value* dsrv_frame::find(int32_t id) const {
  for (const auto& a : attributes)
    if (a.first == id) return &a.second;
  return nullptr;
}

std::string dsrv_format_frame(const dsrv_frame& f) {
  if (f.cls == DS_CLASS_SYNC) return "7 sync";
  // An extended event has an event type and a target (a group or a pid).
  bool ext = f.cls == DS_CLASS_EXT_EVENT;
  // Events and messages have separate name tables, so the same type number reads differently by
  // class. A type without a name is printed as its number.
  const char* name = ext ? ds_event_name(f.type) : ds_message_name(f.type);
  std::string s = std::to_string(f.cls) + " " + (name ? name : "type" + std::to_string(f.type)) +
                  (ext ? " target=" : " pid=") + std::to_string(f.pid) + " object=" + std::to_string(f.object);
  for (const auto& a : f.attributes) {
    const char* an = ds_attribute_name(a.first);
    s += " " + (an ? std::string(an) : "#" + std::to_string(a.first)) + "=" + dsrv_format_value(a.second);
  }
  return s;
}

// ---- the model ----

namespace {

int32_t number_of(const dsrv_frame& f, int32_t id, int32_t dflt) {
  const dsrv_value* v = f.find(id);
  return v ? v->number : dflt;
}

// An id that is in use again starts afresh: the old attributes and holders are dropped, and the
// sender becomes owner and sole holder.
void create(dsrv_model& m, const dsrv_frame& f, int32_t cls) {
  dsrv_object& o = m.objects[f.object];
  o = dsrv_object{};
  o.id = f.object;
  o.cls = cls;
  o.owner = f.pid;
  o.parent = number_of(f, DsNparent, 0);
  o.holders.insert(f.pid);
  for (const auto& a : f.attributes) o.attributes[a.first] = a.second;
}

// Named attributes are merged into the old ones, and parent, group and title keep their values
// unless the frame gives them. Group and title are also kept in main_windows, which has to be
// updated along with the object. A change to an unknown object is ignored.
void change(dsrv_model& m, const dsrv_frame& f) {
  auto it = m.objects.find(f.object);
  if (it == m.objects.end()) return;
  for (const auto& a : f.attributes) it->second.attributes[a.first] = a.second;
  it->second.parent = number_of(f, DsNparent, it->second.parent);
  auto w = m.main_windows.find(f.object);
  if (w == m.main_windows.end()) return;
  w->second.group = number_of(f, DsNprocessGroup, w->second.group);
  if (const dsrv_value* t = f.find(DsNtitle)) w->second.title = t->bytes;
}

}  // namespace

// Takes one request through the model in a fixed order: the screen, the sub-object store, the
// objects and windows here, then the store's cleanup. Frames going the other way or of another
// class change nothing.
void dsrv_apply(dsrv_model& m, const dsrv_frame& f) {
  if (f.way != '>' || f.cls != DS_CLASS_REQUEST) return;
  // A window another process still holds stays on the screen too (the
  // initial process gives its main window to the first program so).
  bool held = false;
  // The holders are looked at before the switch below changes them. With holders 10 and 20, a
  // destroy from 10 leaves 20, so held is true and the screen is not told; the later destroy from
  // 20 removes the window.
  if (f.type == DS_DestroyWindow || f.type == DS_DestroyObject) {
    auto it = m.objects.find(f.object);
    if (it != m.objects.end()) {
      std::set<int32_t> rest = it->second.holders;
      rest.erase(f.pid);
      held = !rest.empty();
    }
  }
  if (!held) dsrv_screen_apply(m.screen, f);
  // True means the store has dealt with the request, or that a create went beyond its bound, so
  // nothing may be entered in objects below.
  if (dsrv_objects_apply(m, f)) return;
  switch (f.type) {
    case DS_CreateProcess: {
      dsrv_process& p = m.processes[f.pid];
      p.pid = f.pid;
      const dsrv_value* name = f.find(DsNname);
      p.name = name ? name->bytes : "";
      p.input_mask = number_of(f, DsNinputMask, 0);
      break;
    }
    case DS_DestroyProcess:
      m.processes.erase(f.pid);
      // Holds are kept per object, so the process has to be taken out of each one.
      for (auto& o : m.objects) o.second.holders.erase(f.pid);
      break;
    case DS_CreateMainWindow: {
      create(m, f, DsCmwindow);
      dsrv_main_window& w = m.main_windows[f.object];
      w.id = f.object;
      w.group = number_of(f, DsNprocessGroup, 0);
      const dsrv_value* t = f.find(DsNtitle);
      w.title = t ? t->bytes : "";
      break;
    }
    case DS_CreateCWindow: create(m, f, DsCcwindow); break;
    // A create without DsNobjectType is stored with class -1.
    case DS_CreateObject: create(m, f, number_of(f, DsNobjectType, -1)); break;
    case DS_ChangeMainWindow:
    case DS_ChangeWindow:
    case DS_ChangeCWindow:
    case DS_ChangeObject: change(m, f); break;
    case DS_LinkObject: {
      // The new owner holds it too.
      auto it = m.objects.find(f.object);
      if (it != m.objects.end()) it->second.holders.insert(number_of(f, DsNprocess, f.pid));
      break;
    }
    case DS_DestroyWindow:
    case DS_DestroyObject: {
      // The sender's hold goes; the object with the last one.
      auto it = m.objects.find(f.object);
      if (it == m.objects.end()) break;
      it->second.holders.erase(f.pid);
      if (!it->second.holders.empty()) break;
      m.objects.erase(it);
      m.main_windows.erase(f.object);
      break;
    }
    default: break;
  }
  // Has to come after the switch, because it drops what belongs to objects that are gone from
  // m.objects by now.
  dsrv_objects_after(m, f);
}

std::vector<std::string> dsrv_dump_objects(const dsrv_model& m) {
  std::vector<std::string> lines;
  for (const auto& [id, o] : m.objects) {
    const char* cn = ds_object_class_name(o.cls);
    std::string s = "object " + std::to_string(id) + " " + (cn ? cn : "class=" + std::to_string(o.cls)) +
                    " owner=" + std::to_string(o.owner) + " parent=" + std::to_string(o.parent) + " holders=[";
    bool first = true;
    for (int32_t h : o.holders) {
      s += (first ? "" : ",") + std::to_string(h);
      first = false;
    }
    s += "]";
    for (const auto& [aid, v] : o.attributes) s += " " + std::string(ds_attribute_name(aid)) + "=" + dsrv_format_value(v);
    lines.push_back(s);
  }
  return lines;
}

// Holders are kept with the object of the same id, not with the window, so a window without such
// an object prints an empty list. The title is printed as a quoted string, which keeps a line
// break in it from splitting the line.
std::vector<std::string> dsrv_dump_windows(const dsrv_model& m) {
  std::vector<std::string> lines;
  for (const auto& [id, w] : m.main_windows) {
    std::string s = "window " + std::to_string(id) + " group=" + std::to_string(w.group) + " title=" +
                    dsrv_format_value({DS_T_STRING, 0, w.title, {}}) + " holders=[";
    auto o = m.objects.find(id);
    bool first = true;
    if (o != m.objects.end())
      for (int32_t h : o->second.holders) {
        s += (first ? "" : ",") + std::to_string(h);
        first = false;
      }
    lines.push_back(s + "]");
  }
  return lines;
}

std::vector<dsrv_attribute> dsrv_server_reply(const dsrv_model& m) {
  const dsrv_server_values& v = m.server;
  std::vector<dsrv_attribute> a;
  dsrv_value shorts;
  shorts.type = DS_T_SHORTS;
  shorts.list = v.values;
  a.emplace_back(DsNshortArray, shorts);
  a.emplace_back(DsNserverType, dsrv_value{DS_T_INT, v.type, {}, {}});
  a.emplace_back(DsNflags, dsrv_value{DS_T_LONG, v.flags, {}, {}});
  a.emplace_back(DsNserverVersion, dsrv_value{DS_T_STRING, 0, v.version, {}});
  // The program id is sent just when the server values have one, so the reply holds four or five
  // attributes.
  if (v.has_prog_id) a.emplace_back(DsNprogId, dsrv_value{DS_T_STRING, 0, v.prog_id, {}});
  return a;
}
