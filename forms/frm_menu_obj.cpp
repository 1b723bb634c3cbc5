// Menus of display objects: the request wrappers, the menu built-ins and
// the reader of menu text files.
#include "forms/frm_menu.h"

#include <cctype>
#include <cstring>

#include "forms/frm_file.h"
#include "forms/frm_model.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_user.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_proc.h"
#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_text.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace {

// Builds menus by sending requests over the display link and keeps the bar and current menu ids in
// the process's form block. The built-ins read their arguments and call the request wrappers;
// menu_load calls the same wrappers for the lines of a text file, which menu_lines filters and
// frm_menu_parse_line splits. Order matters: a bar is created before its pulldowns, because
// create_menu takes a pulldown's parent from the block, and a pulldown before the cascade button
// that names it.
constexpr int32_t kLabelMax = 255;
constexpr int32_t kMnemonicMax = 9;
constexpr int32_t kNameMax = 127;

bool blank(char c) { return c == ' ' || c == '\t'; }

// atoi's reading (blanks, a sign, digits) with the value held to 32 bits.
int32_t clamped_atoi(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && (blank(t[i]) || t[i] == '\n')) i++;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  int64_t v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; i++) {
    v = v * 10 + (t[i] - '0');
    // The running value is held at 2147483648, one above INT32_MAX, so that a minus sign can still
    // reach INT32_MIN and the product stays within 64 bits. "-9999999999" gives -2147483648;
    // without the sign the last test brings it down to 2147483647.
    if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
  }
  if (neg) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return int32_t(v);
}

// One character of a text: four bytes for an internal wide one.
std::string first_char(std::string_view t) {
  if (t.empty()) return {};
  // A lead byte 0x9B with fewer than four bytes left is taken alone, so the character stays inside
  // the text.
  size_t n = static_cast<unsigned char>(t[0]) == 0x9B && t.size() >= 4 ? 4 : 1;
  return std::string(t.substr(0, n));
}

int32_t pid_of() { return proces_header ? static_cast<int32_t>(proces_header->pid) : 0; }
int32_t main_window() { return proces_header ? static_cast<int32_t>(ds_of(proces_header)->ids[2]) : 0; }

// A text argument cut to max bytes; trailing blanks dropped when `trim`.
std::string text_arg(int i, int32_t max, bool trim) {
  std::vector<char> buf(static_cast<size_t>(max) + 1, 0);
  if (acc_sval(arg(i), buf.data(), max + 1, trim ? 3 : 2, "menu") < 0) return {};
  return std::string(buf.data());
}

}  // namespace

// ---- menu text files ----

bool frm_menu_parse_line(std::string_view line, frm_menu_line* out) {
  // Works through the line once with i: "popup File,3 F" gives kind 2, label "File", number 3 and
  // mnemonic "F". Blanks inside a label stay, since a tab or a comma ends it. A refused line
  // leaves out untouched.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return false;
  *out = frm_menu_line{};
  size_t i = 0, n = line.size();
  std::string key;
  while (i < n && !blank(line[i]) && line[i] != '\n') key += static_cast<char>(std::tolower(static_cast<unsigned char>(line[i++])));
  out->kind = key == "menu" ? 1 : key == "popup" ? 2 : key == "menuitem" ? 3 : 0;
  while (i < n && blank(line[i])) i++;
  size_t from = i;
  while (i < n && line[i] != '\t' && line[i] != ',') i++;
  std::string raw(line.substr(from, i - from));
  // A tab, a comma or a tab followed by a comma is one separator. With two commas the number is
  // empty and reads as 0.
  if (i < n && line[i] == '\t') i++;
  if (i < n && line[i] == ',') i++;
  std::vector<char> decoded(raw.size() + 1, 0);
  al_unescape(raw.c_str(), decoded.data(), decoded.size());
  out->label = decoded.data();
  while (i < n && blank(line[i])) i++;
  from = i;
  while (i < n && !blank(line[i]) && line[i] != '\n' && line[i] != ',') i++;
  out->number = clamped_atoi(line.substr(from, i - from));
  while (i < n && (blank(line[i]) || line[i] == ',' || line[i] == '\n')) i++;
  // The label is the decoded one, so an escape at its start does not become the mnemonic.
  out->mnemonic = i < n ? first_char(line.substr(i)) : first_char(out->label);
  return true;
}

namespace {

// Feeds the menu lines to `take` from the first "menu" line on.
struct menu_lines {
  // Set by the first "menu" line. Until then popups and items are dropped, as there is no bar to
  // hang them on, and a second "menu" line is dropped too, so a text makes at most one bar.
  bool have_menu = false;
  template <typename Take>
  void line(std::string_view l, Take take) {
    frm_menu_line m;
    if (!frm_menu_parse_line(l, &m) || m.kind == 0) return;
    if (m.kind == 1) {
      if (have_menu) return;
      have_menu = true;
    } else if (!have_menu) {
      return;
    }
    take(m);
  }
};

}  // namespace

std::vector<frm_menu_line> frm_menu_parse_text(std::string_view text) {
  std::vector<frm_menu_line> out;
  menu_lines ml;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Without a newline nl is npos, which makes substr take the rest; the next line then empties
    // the text and the loop ends.
    std::string_view l = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (l.size() > FRM_MENU_LINE_MAX) l = l.substr(0, FRM_MENU_LINE_MAX);
    ml.line(l, [&](const frm_menu_line& m) { out.push_back(m); });
  }
  return out;
}

// ---- request wrappers ----

int32_t create_menu_object(int32_t pid, int32_t parent, int32_t cls) {
  int32_t id = ds_next_object_id();
  if (ds_link_up()) {
    DsStartRequest(ds_rt, DS_CreateObject, pid, id);
    DsSetAttribute(ds_rt, DsNobjectType, cls);
    DsSetAttribute(ds_rt, DsNparent, parent);
    DsSendMessage(ds_rt);
    DsFlush(ds_rt);
  }
  process_record* p = find_process(pid);
  // Remembered even when the link is down; pulldowns created later look here for their parent.
  if (cls == DsCbarMenu && p) frm_block_make(p)->bar_menu = id;
  return id;
}

// Kind 6 makes a bar and 7 a pulldown; other kinds make a popup. A pulldown ignores window: its
// parent is the block's bar menu, else the current menu, else 0. So after a bar with id 40, a
// pulldown is created under 40.
int32_t create_menu(int32_t pid, int32_t window, int32_t kind) {
  process_record* p = find_process(pid);
  if (kind == 6) return create_menu_object(pid, window, DsCbarMenu);
  if (kind == 7) {
    const frm_block* b = frm_block_make(p);
    return create_menu_object(pid, b ? (b->bar_menu ? b->bar_menu : b->current_menu) : 0, DsCpulldownMenu);
  }
  return create_menu_object(pid, window, DsCpopupMenu);
}

void set_bar_menu(int32_t pid, int32_t window, int32_t menu) {
  if (!ds_link_up()) return;
  DsStartRequest(ds_rt, DS_ChangeObject, pid, window);
  DsSetAttribute(ds_rt, DsNbarMenu, menu);
  DsSendMessage(ds_rt);
}

// Three requests on the same menu, in this order: its window, its position, and last the state, so
// that the state changes when the place is already set.
void popup_menu(int32_t pid, int32_t menu, int32_t window, int32_t x, int32_t y) {
  if (!ds_link_up()) return;
  DsStartRequest(ds_rt, DS_ChangeObject, pid, menu);
  DsSetAttribute(ds_rt, DsNwindow, window);
  DsSendMessage(ds_rt);
  DsStartRequest(ds_rt, DS_ChangeObject, pid, menu);
  DsSetAttribute(ds_rt, DsNx, x);
  DsSetAttribute(ds_rt, DsNy, y);
  DsSendMessage(ds_rt);
  DsStartRequest(ds_rt, DS_ChangeObject, pid, menu);
  DsSetAttribute(ds_rt, DsNsetState, 1);
  DsSendMessage(ds_rt);
  DsFlush(ds_rt);
}

void destroy_menu(int32_t pid, int32_t id) {
  if (!ds_link_up()) return;
  DsStartRequest(ds_rt, DS_DestroyObject, pid, id);
  DsSendMessage(ds_rt);
}

// The ignored argument is read by the callers and carried by no request.
int32_t create_menu_button(int32_t pid, int32_t menu, int32_t number, int32_t, const char* label,
                           const char* mnemonic, int32_t attribute) {
  if (!ds_link_up()) return number;
  // A button is a subobject: it is known by its number under the parent menu and takes no id from
  // the object counter. The change wrappers below find it by the same pair.
  DsStartRequest(ds_rt, DS_CreateSubObject, pid, number);
  DsSetAttribute(ds_rt, DsNparent, menu);
  DsSetAttribute(ds_rt, DsNobjectType, DsCmenuButton);
  DsSetAttribute(ds_rt, DsNreturnValue, number);
  DsSetAttribute(ds_rt, DsNname, label);
  DsSetAttribute(ds_rt, DsNattribute, attribute);
  DsSetAttribute(ds_rt, DsNmnemonic, mnemonic);
  DsSendMessage(ds_rt);
  DsFlush(ds_rt);
  return number;
}

int32_t create_cascade_button(int32_t pid, int32_t menu, int32_t number, int32_t, const char* label,
                              int32_t submenu, const char* mnemonic, int32_t attribute) {
  if (!ds_link_up()) return number;
  DsStartRequest(ds_rt, DS_CreateSubObject, pid, number);
  DsSetAttribute(ds_rt, DsNparent, menu);
  DsSetAttribute(ds_rt, DsNobjectType, DsCcascadeButton);
  DsSetAttribute(ds_rt, DsNname, label);
  DsSetAttribute(ds_rt, DsNattribute, attribute);
  DsSetAttribute(ds_rt, DsNsubMenu, submenu);
  DsSetAttribute(ds_rt, DsNmnemonic, mnemonic);
  DsSendMessage(ds_rt);
  DsFlush(ds_rt);
  return number;
}

void change_menu_item_name(int32_t pid, int32_t menu, int32_t number, const char* label) {
  if (!ds_link_up()) return;
  DsStartRequest(ds_rt, DS_ChangeSubObject, pid, number);
  DsSetAttribute(ds_rt, DsNparent, menu);
  DsSetAttribute(ds_rt, DsNname, label);
  DsSendMessage(ds_rt);
}

void change_cascade_menu(int32_t pid, int32_t menu, int32_t number, int32_t submenu) {
  if (!ds_link_up()) return;
  DsStartRequest(ds_rt, DS_ChangeSubObject, pid, number);
  DsSetAttribute(ds_rt, DsNparent, menu);
  DsSetAttribute(ds_rt, DsNsubMenu, submenu);
  DsSendMessage(ds_rt);
}

// ---- menu_load ----

int32_t menu_load(int32_t pid, int32_t window, const char* name) {
  if (!window) return 0;
  const char lang = al_settings.language;
  size_t n = std::strlen(name);
  al_stream* s = nullptr;
  char path[600];
  if (!frm_name_ok(name, n)) {
    // A name that could reach another directory or an sopen alternative is
    // not opened at all; the user sees the same text as for a missing file.
    std::snprintf(path, sizeof path, "lib/%s%c", name, lang);
  } else {
    s = al_open_search("lib/%s%c", name, lang);
    if (!s) sopen_path(path, sizeof path);
  }
  if (!s) {
    ds_send_message(pid, 3, DsTxt(DS_TX_open_failed), path);
    return 0;
  }
  int32_t bar = 0, pulldown = 0;
  menu_lines ml;
  // menu_lines delivers the bar line first, so bar is set before a popup needs it. Each popup
  // makes a new pulldown, and the items after it go there.
  auto take = [&](const frm_menu_line& m) {
    const char* mn = m.mnemonic.c_str();
    if (m.kind == 1) {
      bar = create_menu(pid, window, 6);
    } else if (m.kind == 2) {
      pulldown = create_menu(pid, window, 7);
      create_cascade_button(pid, bar, m.number, 0, m.label.c_str(), pulldown, mn, 0);
    } else {
      create_menu_button(pid, pulldown, m.number, 0, m.label.c_str(), mn, 0);
    }
  };
  std::string line;
  bool skipping = false;
  for (int c; (c = sgetc(s)) != -1;) {
    if (c == '\n') {
      ml.line(line, take);
      line.clear();
      skipping = false;
    } else if (!skipping) {
      line += static_cast<char>(c);
      // A full line is handled at once and the rest skipped up to the newline. The newline then
      // passes an empty line, which the parser refuses, so nothing is added twice.
      if (line.size() >= FRM_MENU_LINE_MAX) {
        ml.line(line, take);
        line.clear();
        skipping = true;
      }
    }
  }
  if (!line.empty()) ml.line(line, take);
  sclose(s);
  if (ds_link_up()) DsFlush(ds_rt);
  return bar;
}

// ---- built-ins ----

namespace {

int bi_create_menu(int argc) {
  int32_t window = main_window();
  int32_t kind = argc >= 1 ? get_ival(arg(0)) : 0;
  if (argc >= 2) (void)get_ival(arg(1));
  ret_lval(window ? create_menu(pid_of(), window, kind) : 0);
  return 0;
}

int bi_load_menu(int argc) {
  std::string name = argc >= 1 ? text_arg(0, kNameMax, true) : std::string();
  ret_lval(menu_load(pid_of(), main_window(), name.c_str()));
  return 0;
}

int bi_current_menu(int) {
  ret_lval(proces_header ? frm_block_make(proces_header)->current_menu : 0);
  return 0;
}

// Sends no request: the id is kept for current.menu and as the parent of pulldowns when the
// process has no bar.
int bi_change_menu(int argc) {
  if (argc >= 1 && proces_header) frm_block_make(proces_header)->current_menu = get_ival(arg(0));
  ret_lval(0);
  return 0;
}

int bi_popup_menu(int argc) {
  if (argc < 4) {
    ret_lval(0);
    return 0;
  }
  int32_t menu = get_ival(arg(0));
  popup_menu(pid_of(), menu, get_ival(arg(1)), get_ival(arg(2)), get_ival(arg(3)));
  ret_lval(menu);
  return 0;
}

int bi_set_menu(int argc) {
  if (argc >= 1) set_bar_menu(pid_of(), main_window(), get_ival(arg(0)));
  ret_lval(0);
  return 0;
}

int bi_destroy_menu(int argc) {
  if (argc >= 1) destroy_menu(pid_of(), get_ival(arg(0)));
  ret_lval(0);
  return 0;
}

// The mnemonic of a button built-in: the argument (at most 9 characters,
// sent whole) or the label's first character.
std::string mnemonic_of(int argc, int with, int at, const std::string& label) {
  return argc >= with ? text_arg(at, kMnemonicMax, false) : first_char(label);
}

// The mnemonic is optional and sits before the attribute. Five arguments are menu, number, an
// ignored one, label and the attribute at index 4; with six, index 4 is the mnemonic and 5 the
// attribute.
int bi_create_menu_button(int argc) {
  if (argc < 5) {
    ret_lval(0);
    return 0;
  }
  int32_t menu = get_ival(arg(0)), number = get_ival(arg(1)), ignored = get_ival(arg(2));
  std::string label = text_arg(3, kLabelMax, false);
  std::string mn = mnemonic_of(argc, 6, 4, label);
  int32_t attribute = get_ival(arg(argc >= 6 ? 5 : 4));
  ret_lval(create_menu_button(pid_of(), menu, number, ignored, label.c_str(), mn.c_str(), attribute));
  return 0;
}

// As for a plain button, with the submenu at index 4 moving the rest up by one: six arguments put
// the attribute at 5, seven put the mnemonic at 5 and the attribute at 6.
int bi_create_cascade_button(int argc) {
  if (argc < 6) {
    ret_lval(0);
    return 0;
  }
  int32_t menu = get_ival(arg(0)), number = get_ival(arg(1)), ignored = get_ival(arg(2));
  std::string label = text_arg(3, kLabelMax, false);
  int32_t submenu = get_ival(arg(4));
  std::string mn = mnemonic_of(argc, 7, 5, label);
  int32_t attribute = get_ival(arg(argc >= 7 ? 6 : 5));
  ret_lval(create_cascade_button(pid_of(), menu, number, ignored, label.c_str(), submenu, mn.c_str(), attribute));
  return 0;
}

int bi_change_menu_item_name(int argc) {
  if (argc >= 3) {
    std::string label = text_arg(2, kLabelMax, false);
    change_menu_item_name(pid_of(), get_ival(arg(0)), get_ival(arg(1)), label.c_str());
  }
  ret_lval(0);
  return 0;
}

int bi_change_cascade_menu(int argc) {
  if (argc >= 3) change_cascade_menu(pid_of(), get_ival(arg(0)), get_ival(arg(1)), get_ival(arg(2)));
  ret_lval(0);
  return 0;
}

// A request that waits for its reply by re-running: twice at once, then
// giving up the rest of the slice each time until the reply is in.
int bi_get_cascade_menu(int argc) {
  process_record* p = proces_header;
  if (argc < 2 || !p) {
    ret_lval(0);
    return 0;
  }
  // RE_ENTRY marks a later run: the request is already out and must not be sent again.
  if (!(cpu.flags & RE_ENTRY)) {
    frm_block_make(p)->reply_counter = 0;
    // Without a link or its input no reply can come, so 0 is given at once instead of waiting.
    if (!ds_link_up() || !ds_rt.input_present) {
      ret_lval(0);
      return 0;
    }
    DsStartRequest(ds_rt, DS_GetSubObject, p->pid, get_ival(arg(1)));
    DsSetAttribute(ds_rt, DsNparent, get_ival(arg(0)));
    DsSetAttribute(ds_rt, DsNsubMenu, 0);
    DsSendMessage(ds_rt);
    DsFlush(ds_rt);
  }
  int r = DsNextReply(p->pid, 0);
  if (r != 0) {
    // The flags come down with the reply; a RE_ENTRY left behind would make the next call skip its
    // own request.
    cpu.flags &= ~(DS_RETRY | RE_ENTRY);
    ds_value v{};
    ret_lval(r == 1 && DsGetReplyAttribute(p->pid, DsNsubMenu, &v) ? v.number : 0);
    return 0;
  }
  cpu.flags |= DS_RETRY | RE_ENTRY | CPU_ENTRY;
  frm_block* b = frm_block_make(p);
  // The counter goes from 0 to 2 over the first two waits and stays there, so from the third wait
  // on the slice is given up. No result is set yet.
  if (b->reply_counter <= 1)
    b->reply_counter++;
  else
    cpu_give_up();
  return 0;
}

}  // namespace

// Two names are second entries for a function: refresh.bar.menu for set.menu and destroy.bar for
// destroy.menu. The null pair ends the list.
const builtin_impl frm_menu_obj_builtins[] = {
    {"create.menu", bi_create_menu},
    {"load.menu", bi_load_menu},
    {"current.menu", bi_current_menu},
    {"change.menu", bi_change_menu},
    {"popup.menu", bi_popup_menu},
    {"set.menu", bi_set_menu},
    {"refresh.bar.menu", bi_set_menu},
    {"destroy.menu", bi_destroy_menu},
    {"destroy.bar", bi_destroy_menu},
    {"create.menu.button", bi_create_menu_button},
    {"create.cascade.button", bi_create_cascade_button},
    {"change.menu.item.name", bi_change_menu_item_name},
    {"change.cascade.menu", bi_change_cascade_menu},
    {"get.cascade.menu", bi_get_cascade_menu},
    {nullptr, nullptr},
};
