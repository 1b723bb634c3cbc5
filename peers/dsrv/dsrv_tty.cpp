// dsrv --tty: the display server on a terminal. It starts the program on a
// handed-over socket pair, serves the link with the session and its screen,
// and draws the topmost main window with ncursesw: its character windows
// with cursor, attributes, colours and double-width characters, and the
// status bar on the last line. Keys and clicks become events; a pending
// FieldInput is edited in place. It ends when the program ends, with the
// program's exit status, and puts the terminal back.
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
#include <string>
#include <vector>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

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

struct tty {
  dsrv_session session;
  int fd = -1;       // our end of the link
  pid_t child = -1;
  int pidfd = -1;
  int signal_pipe[2] = {-1, -1};
  bool curses = false;
  bool done = false;
  int stop_signal = 0;
  int pairs = 0;
  short pair_of[16][16] = {};
  dsrv_menu_nav menus;  // the bar menu the user has open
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

// ---- drawing ----

short pair_for(int fg, int bg) {
  if (!has_colors()) return 0;
  const int n = COLORS >= 16 ? 16 : 8;
  fg %= n;
  bg %= n;
  short& p = t.pair_of[fg][bg];
  if (!p && t.pairs + 1 < COLOR_PAIRS) {
    p = short(++t.pairs);
    init_pair(p, short(fg), short(bg));
  }
  return p;
}

// Our colours 0-7 in the terminal's order (black red green yellow blue
// magenta cyan white are the same numbers), 8-15 the bright ones.
void draw_cell(int y, int x, const dsrv_cell& c) {
  if (c.ch == DSRV_WIDE_TAIL) return;
  attr_t a = 0;
  if (c.attr & DSRV_A_BOLD) a |= A_BOLD;
  if (c.attr & DSRV_A_BLINK) a |= A_BLINK;
  if (c.attr & DSRV_A_REVERSE) a |= A_REVERSE;
  if (c.attr & DSRV_A_UNDERLINE) a |= A_UNDERLINE;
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

void draw() {
  dsrv_screen& sc = t.session.model.screen;
  erase();
  const int32_t mw = dsrv_topmost_mwindow(sc);
  auto m = sc.mwindows.find(mw);
  if (m == sc.mwindows.end()) {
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
    for (size_t i = 0; i < md.box.size() && int(i) + 1 < LINES; i++) {
      std::string line;
      for (char ch : md.box[i]) line += dsrv_wc_utf8(uint8_t(ch));
      if (int(i) != md.box_selected) attron(A_REVERSE);
      mvaddnstr(int(i) + 1, md.box_column, line.c_str(), -1);
      if (int(i) != md.box_selected) attroff(A_REVERSE);
    }
  }
  // An open popup menu over everything, at its place.
  for (size_t i = 0; i < md.popup.size() && md.popup_row + int(i) < LINES - 1; i++) {
    std::string line;
    for (char ch : md.popup[i]) line += dsrv_wc_utf8(uint8_t(ch));
    if (int(i) != md.popup_selected) attron(A_REVERSE);
    mvaddnstr(md.popup_row + int(i), md.popup_column, line.c_str(), -1);
    if (int(i) != md.popup_selected) attroff(A_REVERSE);
  }
  // The status bar on the last line.
  if (m->second.status_bar) {
    std::string bar;
    for (int i = 0; i < 5; i++) {
      std::string f;
      for (char ch : m->second.status[i]) f += dsrv_wc_utf8(uint8_t(ch));
      bar += (i ? " | " : " ") + f;
    }
    attron(A_REVERSE);
    mvhline(LINES - 1, 0, ' ', COLS);
    mvaddnstr(LINES - 1, 0, bar.c_str(), -1);
    attroff(A_REVERSE);
  }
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

// Main windows take the terminal's size, less the status bar's line.
void fit_windows() {
  for (auto& [id, m] : t.session.model.screen.mwindows) {
    m.rows = std::clamp(LINES - 1, 1, DSRV_MAX_ROWS);
    m.columns = std::clamp(COLS, 1, DSRV_MAX_COLUMNS);
  }
}

// ---- input ----

// A key for the pending field: it edits, or ends the input and is answered.
void field_key(int32_t code) {
  dsrv_field& in = t.session.model.screen.field;
  int32_t end = in.open ? -1 : dsrv_field_open(in);
  if (end < 0) end = dsrv_field_key(in, code);
  if (end >= 0) dsrv_answer_field(t.session, dsrv_field_text(in), end);
}

void key(int32_t code, int32_t modifier) {
  if (code < 0) return;
  dsrv_screen& sc = t.session.model.screen;
  if (modifier == 0 && dsrv_menu_key(t.session, t.menus, dsrv_topmost_mwindow(sc), code)) return;
  if (sc.field.pending && modifier == 0) {
    field_key(code);
    return;
  }
  int32_t group, window = dsrv_key_window(sc, &group);
  dsrv_send_key(t.session, group, window, code, modifier);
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
    if (ch == 127) return 8;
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
  dsrv_screen& sc = t.session.model.screen;
  const int32_t mw = dsrv_topmost_mwindow(sc);
  auto m = sc.mwindows.find(mw);
  if (m == sc.mwindows.end()) return;
  // A click while a popup is open is the popup's.
  if (dsrv_menu_click(t.session, t.menus, mw, ev.y, ev.x)) return;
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

const char* usage =
    "Usage: dsrv [--unicode] [--locale NAME] [--aux FILE] [--stderr FILE] --tty PROGRAM [ARG...]\n";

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
  if (has_colors()) start_color();

  os_set_nonblock(t.fd, true);
  IpcAddObject(t.fd, nullptr, on_link, 0);
  IpcAddObject(STDIN_FILENO, nullptr, on_keys, 0);
  IpcAddObject(t.signal_pipe[0], nullptr, on_signal_pipe, 0);
  if (t.pidfd >= 0) IpcAddObject(t.pidfd, nullptr, on_child, 0);
  while (!t.done && !t.session.failed) {
    fit_windows();
    draw();
    ipc_wait_input(t.pidfd >= 0 ? -1 : 200000);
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
  if (!t.session.exited) {
    ::kill(t.child, SIGTERM);
    int st;
    if (os_waitpid(t.child, &st, 0) == t.child) dsrv_exit_status(t.session, st);
  }
  dsrv_stop(t.session);
  ::close(t.fd);
  if (t.session.failed) std::fprintf(stderr, "dsrv: %s\n", t.session.failure.c_str());
  if (t.session.failed || t.stop_signal) std::fprintf(stderr, "dsrv: the program's standard error is in %s\n", err_path.c_str());
  if (t.stop_signal) return 128 + t.stop_signal;
  const int st = t.session.exit_status;
  if (t.session.failed) return 1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
