// dsrv --tty: the display server on a terminal. It starts the program on a
// handed-over socket pair, serves the link with the session and its screen,
// and draws the topmost main window with ncursesw: its character windows
// with cursor, attributes, colours and double-width characters, and the
// status bar on the last line, which also tells the program's messages.
// Keys and clicks become events; a pending FieldInput is edited in place,
// and keys for the run time's own field editor go one at a time, so that
// Backspace can become the editor's delete. It ends when the program ends,
// with the program's exit status, or at its chord (Ctrl-\ ), and puts the
// terminal back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>
#include <vector>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "charsets/tss.h"
#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_sock.h"
#include "general/lib/os/os_spawn.h"
#include "peers/dsrv/dsrv.h"
#include "peers/dsrv/dsrv_menu.h"
#include "peers/dsrv/dsrv_tty.h"

namespace {

// The chord dsrv keeps for itself: Ctrl-\ ends the program and dsrv.
constexpr wint_t k_chord = 28;
const char* const k_chord_notice = "dsrv: Ctrl-\\ ends the program";
// How long the program has to go after SIGTERM before it gets SIGKILL.
constexpr int64_t k_stop_grace_ms = 3000;
// How long a key for the field editor may stay unanswered before the next
// one goes anyway.
constexpr int64_t k_gate_ms = 5000;
constexpr size_t k_max_notices = 8;

struct key_press {
  int32_t code = 0, modifier = 0;
};

// Keys for the run time's field editor go one at a time: the next waits
// until the editor has drawn the field for the last (or rung the bell, or
// ended the edit). Backspace is the editor's Left (8), then, unless the
// editor rang the bell because the cursor stood at the text's start, its
// Delete (127), which then deletes the character the cursor came to.
struct edit_gate {
  enum { IDLE, KEY, BACK_LEFT, BACK_DELETE } state = IDLE;
  int32_t group = 0, window = 0;  // where the key went
  bool bell_only = false;  // a control key: the editor draws nothing when it refuses it
  bool bell = false;
  int64_t deadline = 0;
  std::deque<key_press> queue;  // keys typed meanwhile
};

struct tty {
  dsrv_session session;
  int fd = -1;       // our end of the link
  pid_t child = -1;
  int pidfd = -1;
  int signal_pipe[2] = {-1, -1};
  bool curses = false;
  bool done = false;
  int stop_signal = 0;
  bool chord = false;   // the chord ended the program
  bool default_colours = false;  // the terminal's own colours stand for 7 on 0
  int pairs = 0;
  short pair_of[17][17] = {};  // by foreground and background + 1 (0: the terminal's own)
  dsrv_menu_nav menus;  // the bar menu the user has open
  // What the status line says instead of the status fields until the next
  // key: the chord at the start, then the program's messages.
  std::vector<std::string> notices;
  edit_gate gate;
};
tty t;

void on_signal(int sig) {
  char c = char(sig);
  if (t.signal_pipe[1] >= 0) (void)!::write(t.signal_pipe[1], &c, 1);
}

[[noreturn]] void die(const std::string& text, int code = 2) {
  if (t.curses) endwin();
  std::fprintf(stderr, "dsrv: %s\n", text.c_str());
  std::exit(code);
}

int64_t now_ms() { return os_monotonic_ms(); }

// ---- drawing ----

// The colours of a cell as the terminal shows them (README.md, "On a
// terminal"): background 0 is the terminal's own background, and white on
// it its own foreground, so that windows read in a dark and in a light
// terminal alike; a foreground equal to its background gives way to one
// that can be read on it. -1 stands for the terminal's own colour.
void terminal_colours(int fg, int bg, int* out_fg, int* out_bg) {
  if (fg == bg) {
    // Dark backgrounds take white, the light ones (yellow, cyan, white and
    // the bright ones but grey) black.
    const bool light = bg == 3 || bg == 6 || bg == 7 || bg > 8;
    fg = bg == 0 ? 7 : light ? 0 : 7;
  }
  *out_fg = fg;
  *out_bg = bg;
  if (t.default_colours && bg == 0) {
    *out_bg = -1;
    if (fg == 7) *out_fg = -1;
  }
}

short pair_for(int fg, int bg) {
  if (!has_colors()) return 0;
  int f, b;
  terminal_colours(fg, bg, &f, &b);
  const int n = COLORS >= 16 ? 16 : 8;
  if (f >= n) f -= 8;
  if (b >= n) b -= 8;
  short& p = t.pair_of[f + 1][b + 1];
  if (!p && t.pairs + 1 < COLOR_PAIRS) {
    p = short(++t.pairs);
    init_pair(p, short(f), short(b));
  }
  return p;
}

// Our colours 0-7 in the terminal's order (black red green yellow blue
// magenta cyan white are the same numbers), 8-15 the bright ones. A cell of
// a character set other than 0 (the debugger's marks) is bold and
// underlined.
void draw_cell(int y, int x, const dsrv_cell& c) {
  if (c.ch == DSRV_WIDE_TAIL) return;
  attr_t a = 0;
  if (c.attr & DSRV_A_BOLD) a |= A_BOLD;
  if (c.attr & DSRV_A_BLINK) a |= A_BLINK;
  if (c.attr & DSRV_A_REVERSE) a |= A_REVERSE;
  if (c.attr & DSRV_A_UNDERLINE) a |= A_UNDERLINE;
  if (c.set) a |= A_BOLD | A_UNDERLINE;
  int fg = (c.attr & DSRV_A_FG_MASK) ? (c.attr & DSRV_A_FG_MASK) >> 12 : c.fg;
  if (fg >= 8 && (!has_colors() || COLORS < 16)) a |= A_BOLD;
  const short pair = pair_for(fg, c.bg);
  cchar_t cc;
  const cchar_t* line = nullptr;
  // A UTF-8 terminal takes the box characters themselves; others the
  // alternate character set.
  if (MB_CUR_MAX == 1) switch (c.ch) {
    case DSRV_LD_TOP_LEFT: line = WACS_ULCORNER; break;
    case DSRV_LD_TOP_RIGHT: line = WACS_URCORNER; break;
    case DSRV_LD_BOTTOM_LEFT: line = WACS_LLCORNER; break;
    case DSRV_LD_BOTTOM_RIGHT: line = WACS_LRCORNER; break;
    case DSRV_LD_TEE_DOWN: line = WACS_TTEE; break;
    case DSRV_LD_TEE_UP: line = WACS_BTEE; break;
    case DSRV_LD_TEE_RIGHT: line = WACS_LTEE; break;
    case DSRV_LD_TEE_LEFT: line = WACS_RTEE; break;
    case DSRV_LD_HORIZONTAL: line = WACS_HLINE; break;
    case DSRV_LD_VERTICAL: line = WACS_VLINE; break;
    case DSRV_LD_CROSS: line = WACS_PLUS; break;
    default: break;
  }
  wchar_t wc[2] = {L' ', 0};
  if (line) {
    wchar_t lc[CCHARW_MAX + 1] = {};
    attr_t la;
    short lp;
    getcchar(line, lc, &la, &lp, nullptr);
    setcchar(&cc, lc, (la & A_ALTCHARSET) | a, pair, nullptr);
  } else {
    std::string u = dsrv_wc_utf8(c.ch);
    std::mbstate_t st{};
    if (u.empty() || std::mbrtowc(&wc[0], u.data(), u.size(), &st) > u.size()) wc[0] = L'?';
    setcchar(&cc, wc, a, pair, nullptr);
  }
  mvadd_wch(y, x, &cc);
}

// A text of the internal form (bytes, four-byte characters) as UTF-8.
std::string text_utf8(const std::string& text) {
  std::vector<tss_wc> wcs(text.size() + 1);
  const int32_t n = TSSmbs2wcs_n(wcs.data(), text.c_str(), int32_t(text.size()), int32_t(wcs.size()));
  std::string out;
  for (int32_t i = 0; i < n; i++) out += wcs[size_t(i)] < 32 ? std::string(" ") : dsrv_wc_utf8(wcs[size_t(i)]);
  return out;
}

// A menu's box (dsrv_menu_draw's lines, framed in '+', '-' and '|') at a
// place, in the terminal's reverse video but for the chosen line, its
// frame in the same line drawing as the windows'.
void draw_box(const std::vector<std::string>& box, int row, int column, int selected, int bottom) {
  dsrv_cell frame;
  frame.attr = DSRV_A_REVERSE;
  for (size_t i = 0; i < box.size() && row + int(i) < bottom; i++) {
    const std::string& line = box[i];
    const bool edge = i == 0 || i + 1 == box.size();
    int x = column;
    for (size_t k = 0; k < line.size() && x < COLS; k++, x++) {
      dsrv_cell c = frame;
      c.ch = uint8_t(line[k]);
      const bool side = k == 0 || k + 1 == line.size();
      if (edge) {
        c.ch = side ? (i == 0 ? (k == 0 ? DSRV_LD_TOP_LEFT : DSRV_LD_TOP_RIGHT)
                              : (k == 0 ? DSRV_LD_BOTTOM_LEFT : DSRV_LD_BOTTOM_RIGHT))
                    : DSRV_LD_HORIZONTAL;
      } else if (side) {
        c.ch = DSRV_LD_VERTICAL;
      } else if (int(i) == selected) {
        c.attr = 0;  // the chosen button stands out of the reverse box
      }
      draw_cell(row + int(i), x, c);
    }
  }
}

// The last line: the notices while there are any, else the status fields
// of the topmost main window when its status-bar flag is on.
void draw_status(const dsrv_mwindow* m) {
  std::string bar;
  if (!t.notices.empty()) {
    // The latest that fit: older ones give way.
    auto columns = [](const std::string& u) {
      return int(std::count_if(u.begin(), u.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
    };
    for (size_t first = 0; first < t.notices.size(); first++) {
      bar.clear();
      for (size_t i = first; i < t.notices.size(); i++) bar += (i > first ? " | " : " ") + t.notices[i];
      if (columns(bar) <= COLS) break;
    }
  } else if (m && m->status_bar) {
    for (int i = 0; i < 5; i++) bar += (i ? " | " : " ") + text_utf8(m->status[i]);
  } else {
    return;
  }
  attron(A_REVERSE | (t.notices.empty() ? 0 : A_BOLD));
  mvhline(LINES - 1, 0, ' ', COLS);
  mvaddnstr(LINES - 1, 0, bar.c_str(), -1);
  attroff(A_REVERSE | A_BOLD);
}

void draw() {
  dsrv_screen& sc = t.session.model.screen;
  erase();
  const int32_t mw = dsrv_topmost_mwindow(sc);
  auto m = sc.mwindows.find(mw);
  if (m == sc.mwindows.end()) {
    draw_status(nullptr);
    refresh();
    return;
  }
  std::vector<dsrv_cell> cells = dsrv_mw_compose(sc, m->second);
  const int rows = m->second.rows, columns = m->second.columns;
  for (int r = 0; r < rows && r < LINES; r++)
    for (int c = 0; c < columns && c < COLS; c++) draw_cell(r, c, cells[size_t(r) * size_t(columns) + size_t(c)]);
  // The field being edited, over its window.
  int cy = -1, cx = -1, form = 1;
  if (sc.field.open && sc.field.pending) {
    if (dsrv_cwindow* w = dsrv_find_cwindow(sc, sc.field.window)) {
      int y = w->row + sc.field.row, x = w->column + sc.field.column;
      int width = std::max<int>(1, sc.field.maxl);
      for (int i = 0; i < width; i++) {
        dsrv_cell cell;
        cell.attr = DSRV_A_UNDERLINE;
        cell.fg = w->fg;
        cell.bg = w->bg;
        if (size_t(i) < sc.field.chars.size()) cell.ch = sc.field.chars[size_t(i)];
        if (y < LINES - 1 && x + i < COLS) draw_cell(y, x + i, cell);
      }
      cy = y;
      cx = x + int(sc.field.cursor);
    }
  }
  // The bar menu on the first line, an open pulldown under it.
  const dsrv_menu_drawing md = dsrv_menu_draw(t.session.model, t.menus, mw);
  if (!md.bar.empty()) {
    std::string bar;
    for (size_t i = 0; i < md.bar.size(); i++) bar += dsrv_wc_utf8(uint8_t(md.bar[i]));
    attron(A_REVERSE);
    mvhline(0, 0, ' ', COLS);
    mvaddnstr(0, 0, bar.c_str(), -1);
    attroff(A_REVERSE);
    if (md.chosen_to > md.chosen_from) {
      std::string chosen;
      for (size_t i = md.chosen_from; i < md.chosen_to && i < md.bar.size(); i++)
        chosen += dsrv_wc_utf8(uint8_t(md.bar[i]));
      mvaddnstr(0, int(md.chosen_from), chosen.c_str(), -1);
    }
    draw_box(md.box, 1, md.box_column, md.box_selected, LINES - 1);
  }
  // The speed bar as a row of labels just above the status bar.
  const dsrv_bar_drawing sb = dsrv_bar_draw(t.session.model, mw);
  if (!sb.buttons.empty() && LINES >= 2) {
    mvhline(LINES - 2, 0, ' ', COLS);
    attron(A_REVERSE);
    for (size_t i = 0; i < sb.spans.size(); i++) {
      std::string label;
      for (size_t k = sb.spans[i].first; k < sb.spans[i].second; k++) label += dsrv_wc_utf8(uint8_t(sb.text[k]));
      if (int(sb.spans[i].first) < COLS) mvaddnstr(LINES - 2, int(sb.spans[i].first), label.c_str(), -1);
    }
    attroff(A_REVERSE);
  }
  // An open popup menu over everything, at its place.
  draw_box(md.popup, md.popup_row, md.popup_column, md.popup_selected, LINES - 1);
  draw_status(&m->second);
  // The cursor: the field's, else the key window's when it is on.
  if (cy < 0) {
    int32_t group;
    if (dsrv_cwindow* w = dsrv_find_cwindow(sc, dsrv_key_window(sc, &group)))
      if (w->cursor_on) {
        cy = w->row + w->cursor_row;
        cx = w->column + w->cursor_column;
        form = w->cursor_form == 1 ? 2 : 1;  // insert mode: the block cursor
      }
  }
  if (cy >= 0 && cy < LINES && cx >= 0 && cx < COLS) {
    curs_set(form);
    move(cy, cx);
  } else {
    curs_set(0);
  }
  refresh();
}

// Main windows take the terminal's size, less the status bar's line and
// the line of their speed bar.
void fit_windows() {
  for (auto& [id, m] : t.session.model.screen.mwindows) {
    const int bar = dsrv_speed_bar(t.session.model, id) ? 1 : 0;
    m.rows = std::clamp(LINES - 1 - bar, 1, DSRV_MAX_ROWS);
    m.columns = std::clamp(COLS, 1, DSRV_MAX_COLUMNS);
  }
}

// ---- the program's messages ----

// A message's text as the status line tells it: its percents were doubled
// for use as a format, its line ends are dropped.
std::string message_text(const dsrv_message& msg) {
  std::string text;
  for (size_t i = 0; i < msg.text.size(); i++) {
    text += msg.text[i];
    if (msg.text[i] == '%' && i + 1 < msg.text.size() && msg.text[i + 1] == '%') i++;
  }
  while (!text.empty() && uint8_t(text.back()) < 32) text.pop_back();
  static const char* const levels[] = {"", "", "Warning: ", "Error: ", "Fatal error: "};
  return (msg.level >= 2 && msg.level <= 4 ? levels[msg.level] : "") + text_utf8(text);
}

void take_messages() {
  std::vector<dsrv_message>& all = t.session.model.screen.messages;
  for (const dsrv_message& msg : all) {
    // A notice of the start goes with the first word of the program.
    if (t.notices.size() == 1 && t.notices[0] == k_chord_notice) t.notices.clear();
    if (t.notices.size() >= k_max_notices) t.notices.erase(t.notices.begin());
    t.notices.push_back(message_text(msg));
  }
  all.clear();
}

// ---- input ----

// A key for the pending field: it edits, or ends the input and is answered.
void field_key(int32_t code) {
  dsrv_field& in = t.session.model.screen.field;
  int32_t end = in.open ? -1 : dsrv_field_open(in);
  if (end < 0) end = dsrv_field_key(in, code);
  if (end >= 0) dsrv_answer_field(t.session, dsrv_field_text(in), end);
}

// Whether the run time's field editor runs in the window: its field area
// (the sub-object 0 that an edit announces, server flag 0x10) is there.
bool editing(int32_t window) {
  return window && t.session.model.store.subobjects.count({window, 0}) != 0;
}

// Control keys that the editor can only ring at: it draws nothing for them.
bool bell_only(int32_t code) {
  return code >= 0 && code < 32 && code != 8 && code != 9 && code != 10 && code != 12 && code != 13 &&
         code != 24 && code != 25;
}

void gate_send(int32_t code, int32_t modifier, int state) {
  edit_gate& g = t.gate;
  dsrv_send_key(t.session, g.group, g.window, code, modifier);
  g.state = decltype(g.state)(state);
  g.bell = false;
  g.bell_only = state == edit_gate::KEY && modifier == 0 && bell_only(code);
  g.deadline = now_ms() + k_gate_ms;
}

void send_key(const key_press& k) {
  edit_gate& g = t.gate;
  int32_t group, window = dsrv_key_window(t.session.model.screen, &group);
  if (!editing(window)) {
    // Backspace to a program that reads keys itself stays 8.
    dsrv_send_key(t.session, group, window, k.code, k.modifier);
    return;
  }
  g.group = group;
  g.window = window;
  const bool backspace = k.code == 8 && k.modifier == 0;
  gate_send(k.code, k.modifier, backspace ? edit_gate::BACK_LEFT : edit_gate::KEY);
}

// The editor answered the key out (or the gate gave up waiting): Backspace
// goes on with its Delete unless the editor rang at the text's start, and
// the keys typed meanwhile follow.
void gate_answered(bool ended) {
  edit_gate& g = t.gate;
  if (g.state == edit_gate::BACK_LEFT && !g.bell && !ended && editing(g.window)) {
    gate_send(127, 0, edit_gate::BACK_DELETE);
    return;
  }
  g.state = edit_gate::IDLE;
  while (g.state == edit_gate::IDLE && !g.queue.empty()) {
    key_press k = g.queue.front();
    g.queue.pop_front();
    send_key(k);
  }
}

// What the run time sent since the last look: the editor's answer to the
// key out (a bell, the field drawn, the edit's end).
void gate_frames(size_t from) {
  const std::vector<dsrv_frame>& frames = t.session.model.frames;
  for (size_t i = from; i < frames.size() && t.gate.state != edit_gate::IDLE; i++) {
    const dsrv_frame& f = frames[i];
    if (f.way != '>' || f.cls != DS_CLASS_REQUEST) continue;
    const dsrv_value* type = f.find(DsNtype);
    const dsrv_value* parent = f.find(DsNparent);
    if (f.type == DS_DestroySubObject && f.object == 0 && parent && parent->number == t.gate.window) {
      gate_answered(true);
    } else if (f.object != t.gate.window) {
      continue;
    } else if (f.type == DS_ChangeCWindow && type && type->number == 10) {
      t.gate.bell = true;
      if (t.gate.bell_only) gate_answered(false);
    } else if (f.type == DS_PrintPrimitive) {
      gate_answered(false);
    }
  }
}

void key(int32_t code, int32_t modifier) {
  if (code < 0) return;
  t.notices.clear();
  dsrv_screen& sc = t.session.model.screen;
  if (modifier == 0 && dsrv_menu_key(t.session, t.menus, dsrv_topmost_mwindow(sc), code)) return;
  if (sc.field.pending && modifier == 0) {
    field_key(code);
    return;
  }
  if (t.gate.state != edit_gate::IDLE) {
    t.gate.queue.push_back({code, modifier});
    return;
  }
  send_key({code, modifier});
}

// The terminal's code of an extended key capability, -1 when it has none.
int ctrl_key(const char* capability) {
  char* seq = tigetstr(capability);
  if (!seq || seq == reinterpret_cast<char*>(-1)) return -1;
  int code = key_defined(seq);
  return code > 0 ? code : -1;
}

int32_t key_of_curses(int kind, wint_t ch) {
  if (kind == OK) {
    if (ch == L'\r' || ch == L'\n') return 13;
    if (ch == 127) return 8;  // the terminal's Backspace (^? or ^H): 8
    return dsrv_key_of_char(t.session, uint32_t(ch));
  }
  switch (ch) {
    case KEY_DOWN: return 512;
    case KEY_UP: return 513;
    case KEY_LEFT: return 514;
    case KEY_RIGHT: return 515;
    case KEY_HOME: return 516;
    case KEY_END: return 517;
    case KEY_IC: return 554;
    case KEY_PPAGE: return 556;
    case KEY_NPAGE: return 557;
    case KEY_DC: return 127;
    case KEY_BACKSPACE: return 8;
    case KEY_ENTER: return 13;
    default: break;
  }
  if (ch >= KEY_F(1) && ch <= KEY_F(20)) return 1023 + int32_t(ch - KEY_F0);
  if (ch >= KEY_F(21) && ch <= KEY_F(32)) return 1043 + int32_t(ch - KEY_F(12));  // shifted on most terminals
  return -1;
}

void click(const MEVENT& ev) {
  t.notices.clear();
  dsrv_screen& sc = t.session.model.screen;
  const int32_t mw = dsrv_topmost_mwindow(sc);
  auto m = sc.mwindows.find(mw);
  if (m == sc.mwindows.end()) return;
  // A click while a popup is open is the popup's.
  if (dsrv_menu_click(t.session, t.menus, mw, ev.y, ev.x)) return;
  // A click on a label of the speed bar is a press on its button.
  if (ev.y == LINES - 2) {
    const dsrv_bar_drawing sb = dsrv_bar_draw(t.session.model, mw);
    for (size_t i = 0; i < sb.spans.size(); i++)
      if (size_t(ev.x) >= sb.spans[i].first && size_t(ev.x) < sb.spans[i].second) {
        dsrv_bar_press(t.session, mw, dsrv_speed_bar(t.session.model, mw), sb.buttons[i]);
        return;
      }
    if (!sb.buttons.empty()) return;
  }
  // A click on the bar menu's line opens it (F10 as from the keyboard).
  if (ev.y == 0 && !t.menus.window && !dsrv_menu_draw(t.session.model, t.menus, mw).bar.empty()) {
    int32_t f10 = 0, modifier = 0;
    f10 = dsrv_key_code("F10", &modifier);
    dsrv_menu_key(t.session, t.menus, mw, f10);
    return;
  }
  int32_t window = mw, row = ev.y + 1, column = ev.x + 1;
  for (auto it = m->second.stack.rbegin(); it != m->second.stack.rend(); ++it) {
    const dsrv_cwindow* w = dsrv_find_cwindow(sc, *it);
    if (!w || !w->mapped) continue;
    if (ev.y >= w->row && ev.y < w->row + w->rows && ev.x >= w->column && ev.x < w->column + w->columns) {
      window = w->id;
      row = ev.y - w->row + 1;
      column = ev.x - w->column + 1;
      break;
    }
  }
  int32_t button = ev.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED) ? 1
                   : ev.bstate & (BUTTON2_PRESSED | BUTTON2_CLICKED) ? 2
                                                                      : 3;
  int32_t state = ev.bstate & BUTTON_ALT ? 0x800 : 0;
  dsrv_send_click(t.session, m->second.group, window, row, column, button, state);
}

// A terminal that has gone (its pane or window closed) reads as always
// ready with nothing to take: dsrv ends as on SIGHUP instead of serving it
// for ever, which also kept the signals' pipe from being served.
bool terminal_gone() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void on_keys(intptr_t, intptr_t) {
  for (;;) {
    wint_t ch;
    int kind = get_wch(&ch);
    if (kind == ERR) {
      if (terminal_gone()) {
        IpcRemoveObject(STDIN_FILENO);
        t.stop_signal = SIGHUP;
        t.done = true;
      }
      return;
    }
    if (kind == OK && ch == k_chord) {
      // dsrv's own: whatever the program is doing, it ends now.
      t.chord = true;
      t.done = true;
      return;
    }
    if (kind == KEY_CODE_YES && ch == KEY_MOUSE) {
      MEVENT ev;
      if (getmouse(&ev) == OK &&
          (ev.bstate & (BUTTON1_PRESSED | BUTTON2_PRESSED | BUTTON3_PRESSED | BUTTON1_CLICKED |
                        BUTTON2_CLICKED | BUTTON3_CLICKED)))
        click(ev);
      continue;
    }
    if (kind == KEY_CODE_YES && ch == KEY_RESIZE) continue;
    int32_t modifier = 0;
    if (kind == OK && ch == 27) {  // ESC and a key at once: Alt and that key
      wint_t next;
      int k2 = get_wch(&next);
      if (k2 != ERR) {
        modifier = 0x800;
        kind = k2;
        ch = next;
      }
    }
    // Ctrl-Home and Ctrl-Insert: Home and Insert with the modifier 0x1000.
    if (kind == KEY_CODE_YES && (int(ch) == ctrl_key("kHOM5") || int(ch) == ctrl_key("kIC5"))) {
      key(int(ch) == ctrl_key("kHOM5") ? 516 : 554, 0x1000);
      continue;
    }
    key(key_of_curses(kind, ch), modifier);
  }
}

void on_link(intptr_t fd, intptr_t) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(int(fd), buf, sizeof buf);
    if (n > 0) {
      dsrv_feed(t.session, buf, size_t(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    IpcRemoveObject(fd);
    dsrv_end(t.session);
    break;
  }
  gate_frames(0);
  take_messages();
  // Nothing reads the frames and the transcript on a terminal: they go, so
  // that a day's work does not grow them.
  t.session.model.frames.clear();
  t.session.transcript.clear();
  // A new input starts with its old text and takes its type-ahead.
  dsrv_field& in = t.session.model.screen.field;
  if (in.pending && !in.open)
    if (int32_t end = dsrv_field_open(in); end >= 0) dsrv_answer_field(t.session, dsrv_field_text(in), end);
}

void on_child(intptr_t fd, intptr_t) {
  IpcRemoveObject(fd);
  int st;
  if (os_waitpid(t.child, &st, 0) == t.child) dsrv_exit_status(t.session, st);
  t.done = true;
}

void on_signal_pipe(intptr_t fd, intptr_t) {
  char c;
  while (::read(int(fd), &c, 1) == 1) {
    if (c == SIGWINCH) {
      winsize ws{};
      if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row && ws.ws_col) resizeterm(ws.ws_row, ws.ws_col);
    } else {
      t.stop_signal = c;
      t.done = true;
    }
  }
}

// Ends the program: SIGTERM, and SIGKILL when it is still there after the
// grace (the run time ends within a second of SIGTERM whatever it does).
void stop_child() {
  ::kill(t.child, SIGTERM);
  const int64_t until = now_ms() + k_stop_grace_ms;
  for (;;) {
    int st;
    pid_t r = os_waitpid(t.child, &st, WNOHANG);
    if (r == t.child) {
      dsrv_exit_status(t.session, st);
      return;
    }
    if (r < 0) return;
    if (now_ms() >= until) {
      ::kill(t.child, SIGKILL);
      if (os_waitpid(t.child, &st, 0) == t.child) dsrv_exit_status(t.session, st);
      return;
    }
    ::usleep(10000);
  }
}

const char* usage =
    "Usage: dsrv [--unicode] [--locale NAME] [--aux FILE] [--stderr FILE] [--type N] --tty PROGRAM [ARG...]\n";

}  // namespace

bool dsrv_tty_wanted(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--tty")) return true;
    if (!std::strcmp(argv[i], "--exec")) return false;
  }
  return false;
}

int dsrv_tty_main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::setlocale(LC_ALL, "");
  dsrv_options options;
  std::string locale, aux, err_path;
  std::vector<std::string> program;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " needs a value\n" + usage);
      return argv[++i];
    };
    if (a == "--unicode") options.unicode = true;
    else if (a == "--locale") locale = value();
    else if (a == "--aux") aux = value();
    else if (a == "--stderr") err_path = value();
    else if (a == "--type") {
      if ((options.server_type = dsrv_type_option(value())) < 0) die("--type needs a server type from 1 to 255");
    }
    else if (a == "--tty") {
      program.assign(argv + i + 1, argv + argc);
      break;
    } else {
      die("unknown option " + a + "\n" + usage);
    }
  }
  if (program.empty()) die(std::string("--tty needs a program\n") + usage);
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) die("--tty needs a terminal");

  // The run time's sets when there is an installation, else the built-in
  // Latin-1 (without a word on the terminal).
  const char* zre = std::getenv("ZRE");
  if (locale.empty() && zre && *zre) locale = "ISO-8859-15";
  // The set's C-library locale would take the terminal's from ncurses (no
  // wide characters, no line drawing): the terminal keeps its own.
  const std::string terminal_locale = std::setlocale(LC_ALL, nullptr);
  if (locale.empty() || TSSsetlocale(locale.c_str(), nullptr) != 0) TSSset_iso_locale();
  std::setlocale(LC_ALL, terminal_locale.c_str());
  timer_init();

  // The program's standard error (and output) go to the file, its input
  // comes from nothing: the terminal is ours.
  int err = -1;
  if (err_path.empty()) {
    // A name of its own in the temporary directory (made 0600, never one
    // that is there already).
    const char* tmp = std::getenv("TMPDIR");
    err_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/dsrv-XXXXXX.stderr";
    err = ::mkostemps(err_path.data(), 7, O_CLOEXEC);
  } else {
    err = os_open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (err < 0) die("cannot write " + err_path + ": " + std::strerror(errno), 1);
  int null_in = os_open("/dev/null", O_RDONLY);
  int sp[2];
  if (null_in < 0 || os_socketpair(AF_UNIX, SOCK_STREAM, sp) != 0) die(std::string("socketpair: ") + std::strerror(errno), 1);
  std::vector<std::string> args = {program[0], "0", "32", "3", "3"};
  args.insert(args.end(), program.begin() + 1, program.end());
  std::vector<char*> cargv;
  for (auto& s : args) cargv.push_back(s.data());
  cargv.push_back(nullptr);
  os_fd_map maps[] = {{sp[1], 3}, {null_in, 0}, {err, 1}, {err, 2}};
  t.child = os_spawn(program[0].c_str(), cargv.data(), nullptr, maps, 4, OS_SPAWN_PIDFD, &t.pidfd);
  ::close(sp[1]);
  ::close(null_in);
  ::close(err);
  if (t.child < 0) die("cannot start " + program[0] + ": " + std::strerror(errno), 1);
  t.fd = sp[0];

  if (::pipe2(t.signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) die("pipe", 1);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGWINCH}) ::sigaction(sig, &sa, nullptr);

  options.exec = true;
  options.answer = true;
  t.session.model.screen.aux_path = aux;
  t.session.model.screen.answer_all = true;
  // The editor announces its fields (server flag 0x10): Backspace and the
  // keys behind it need to know where one is being edited.
  t.session.model.server.flags |= 0x10;
  std::string why;
  if (!dsrv_start(t.session, options, t.fd, &why)) die(why);

  ::setenv("ESCDELAY", "25", 0);
  initscr();
  t.curses = true;
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  mousemask(BUTTON1_PRESSED | BUTTON2_PRESSED | BUTTON3_PRESSED | BUTTON1_CLICKED | BUTTON2_CLICKED |
                BUTTON3_CLICKED | BUTTON_ALT,
            nullptr);
  mouseinterval(0);
  if (has_colors()) {
    start_color();
    t.default_colours = use_default_colors() == OK;
  }
  t.notices.push_back(k_chord_notice);

  os_set_nonblock(t.fd, true);
  IpcAddObject(t.fd, nullptr, on_link, 0);
  IpcAddObject(STDIN_FILENO, nullptr, on_keys, 0);
  IpcAddObject(t.signal_pipe[0], nullptr, on_signal_pipe, 0);
  if (t.pidfd >= 0) IpcAddObject(t.pidfd, nullptr, on_child, 0);
  while (!t.done && !t.session.failed) {
    fit_windows();
    draw();
    // A key out to the field editor waits at most until its deadline.
    int64_t wait_us = t.pidfd >= 0 ? -1 : 200000;
    if (t.gate.state != edit_gate::IDLE) {
      const int64_t left = std::max<int64_t>(0, t.gate.deadline - now_ms());
      wait_us = wait_us < 0 ? left * 1000 : std::min(wait_us, left * 1000);
    }
    ipc_wait_input(int32_t(wait_us));
    if (t.gate.state != edit_gate::IDLE && now_ms() >= t.gate.deadline) {
      // No answer: a Backspace deletes nothing, the next key goes.
      t.gate.bell = true;
      gate_answered(false);
    }
    if (t.pidfd < 0) {
      int st;
      if (os_waitpid(t.child, &st, WNOHANG) == t.child) {
        dsrv_exit_status(t.session, st);
        t.done = true;
      }
    }
  }
  endwin();
  t.curses = false;
  if (!t.session.exited) stop_child();
  dsrv_stop(t.session);
  ::close(t.fd);
  if (t.session.failed) std::fprintf(stderr, "dsrv: %s\n", t.session.failure.c_str());
  if (t.chord) std::fprintf(stderr, "dsrv: Ctrl-\\ ended the program\n");
  if (t.session.failed || t.stop_signal || t.chord)
    std::fprintf(stderr, "dsrv: the program's standard error is in %s\n", err_path.c_str());
  if (t.stop_signal) return 128 + t.stop_signal;
  if (t.chord) return 128 + SIGQUIT;
  const int st = t.session.exit_status;
  if (t.session.failed) return 1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
