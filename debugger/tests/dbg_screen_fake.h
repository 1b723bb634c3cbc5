// The debugger's window operations over a recording model of the display:
// every request is logged, character windows keep a grid of cells (with the
// character format of each), and command-line steps, field answers, clicks,
// resizes and buttons come from a script. A step with nothing scripted
// blocks the process as the field editor does.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "debugger/dbg_screen.h"
#include "debugger/tests/dbg_fixture.h"
#include "general/lib/al_1/al_path.h"

namespace dbgtest {

// A default cell is a blank in format 0, so assigning {} erases one.
struct fake_cell {
  char c = ' ';
  int fmt = 0;
};

// Destroying a window only clears alive, so its last contents can still be examined. The marked
// flags are kept apart from the grid and do not move when lines are inserted or deleted.
struct fake_window {
  int32_t parent = 0, row = 0, column = 0, rows = 0, columns = 0;
  int flags = 0;
  bool alive = true;
  std::vector<std::vector<fake_cell>> grid;
  std::vector<bool> marked;
  std::string out;  // output written into a scrolling window
  // The text of a row, trailing blanks dropped.
  std::string text(int32_t r) const {
    std::string t;
    // The negative test comes first because the cast would turn -1 into a huge index.
    if (r < 0 || size_t(r) >= grid.size()) return t;
    for (const fake_cell& c : grid[size_t(r)]) t += c.c;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  // The columns of a row that are in character format 4 ('*'), others '.'.
  std::string formats(int32_t r) const {
    // Not trimmed like text(), so an index in the result is a window column: a lit marker in a
    // five-column row gives "*....".
    std::string t;
    if (r < 0 || size_t(r) >= grid.size()) return t;
    for (const fake_cell& c : grid[size_t(r)]) t += c.fmt ? '*' : '.';
    return t;
  }
};

struct field_answer {
  std::string text;
  int32_t key = 13;
};

// events and answers are the script and are used up from the front; most other containers record
// what the debugger asked for. ScreenTest::SetUp replaces the whole object, so nothing carries
// over between tests.
struct fake_screen {
  int server_type = 1;
  int32_t server_rows = 24;
  int32_t program_window = 1;
  // Main windows and character windows draw from the same counter, so their ids never collide.
  int32_t next_id = 100;
  std::map<int32_t, fake_window> windows;
  std::vector<std::string> log;  // the requests, one line each
  std::deque<dbg_event> events;  // command-line steps
  std::deque<field_answer> answers;
  std::vector<std::string> fields;  // "row,col,width,options,text" of each field read
  std::vector<std::string> prefills;  // what each fresh command line started with
  std::vector<int32_t> waits;
  std::vector<dbg_button> buttons;
  std::map<int32_t, std::string> titles;
  std::map<int, std::string> status_fields;
  std::vector<int32_t> raised;
  std::vector<std::string> limits;
  int bells = 0;
  int steps = 0;  // command-line steps taken
  std::string output;  // every output request, in order
};
// Being inline, this is one object shared by all the sources that include the header.
inline fake_screen g_screen;

// Returns null for an unknown id, and still finds destroyed windows. Map entries stay in place
// when others are added, so the pointer holds until the entry is removed or g_screen is replaced.
inline fake_window* fake_win(int32_t id) {
  auto it = g_screen.windows.find(id);
  return it == g_screen.windows.end() ? nullptr : &it->second;
}

inline int fk_server_type(dbg_record*) { return g_screen.server_type; }
inline int32_t fk_server_rows(dbg_record*) { return g_screen.server_rows; }
inline int32_t fk_program_window(dbg_record*) { return g_screen.program_window; }
// Only the title is kept; there is no entry in windows, so a put to this id is logged but changes
// no cells.
inline int32_t fk_create_main(dbg_record*, const char* title) {
  int32_t id = g_screen.next_id++;
  g_screen.log.push_back("main " + std::to_string(id) + " \"" + title + "\"");
  g_screen.titles[id] = title;
  return id;
}
inline void fk_size_limits(dbg_record*, int32_t main, int flags, int32_t cols, int32_t rows) {
  // Flags 1 with 80 columns and 24 rows is recorded as "1:80x24"; the log line below reuses that
  // text after the window id.
  g_screen.limits.push_back(std::to_string(flags) + ":" + std::to_string(cols) + "x" + std::to_string(rows));
  g_screen.log.push_back("limits " + std::to_string(main) + " " + g_screen.limits.back());
}
inline void fk_button_bar(dbg_record*, int32_t main, const dbg_button* b, int n) {
  // Replaces the earlier bar, so buttons holds the latest one while the log keeps each request.
  g_screen.buttons.assign(b, b + n);
  g_screen.log.push_back("buttons " + std::to_string(main) + " " + std::to_string(n));
}
inline void fk_status_field(dbg_record*, int32_t, int field, const char* text) {
  // Keyed by the field number alone; a later text replaces the earlier one.
  g_screen.status_fields[field] = text;
  g_screen.log.push_back("status field " + std::to_string(field) + " \"" + text + "\"");
}
inline void fk_set_title(dbg_record*, int32_t main, const char* text) {
  g_screen.titles[main] = text;
  g_screen.log.push_back("title " + std::to_string(main) + " \"" + text + "\"");
}
inline void fk_raise(dbg_record*, int32_t main) {
  g_screen.raised.push_back(main);
  g_screen.log.push_back("raise " + std::to_string(main));
}
inline int32_t fk_create_window(dbg_record*, int32_t parent, int32_t row, int32_t col, int32_t rows, int32_t cols,
                                int flags) {
  int32_t id = g_screen.next_id++;
  fake_window w;
  w.parent = parent;
  w.row = row;
  w.column = col;
  w.rows = rows;
  w.columns = cols;
  w.flags = flags;
  // The sizes must not be negative, since the casts would ask for a huge grid. Rows and columns
  // stay fixed afterwards, and the other functions rely on the grid having that shape.
  w.grid.assign(size_t(rows), std::vector<fake_cell>(size_t(cols)));
  w.marked.assign(size_t(rows), false);
  g_screen.windows[id] = w;
  // A boxed window 100 of 10 by 80 at the origin of window 1 is logged as "window 100 in 1
  // 10x80@0,0 box".
  g_screen.log.push_back("window " + std::to_string(id) + " in " + std::to_string(parent) + " " + std::to_string(rows) +
                         "x" + std::to_string(cols) + "@" + std::to_string(row) + "," + std::to_string(col) +
                         (flags & DBGW_BOX ? " box" : "") + (flags & DBGW_SCROLL ? " scroll" : ""));
  return id;
}
inline void fk_destroy_window(dbg_record*, int32_t id) {
  if (fake_window* w = fake_win(id)) w->alive = false;
  g_screen.log.push_back("destroy " + std::to_string(id));
}
// Logs the request, then plays it into the grid. Each byte that is not a format switch fills one
// cell, so a four-byte character takes four cells here, whatever its display width.
inline void fk_put(dbg_record*, int32_t id, int32_t row, int32_t col, const char* text, size_t n, int32_t attr,
                   bool clear_rest) {
  std::string t(text, n);
  std::string shown;
  // The format bytes appear as '{' and '}' in the log, so a lit stop marker reads "{>}".
  for (char c : t) shown += c == DBG_FMT_ON ? '{' : c == DBG_FMT_OFF ? '}' : c;
  g_screen.log.push_back("put " + std::to_string(id) + " " + std::to_string(row) + "," + std::to_string(col) + " \"" +
                         shown + "\"" + (attr ? " attr " + std::to_string(attr) : "") + (clear_rest ? " eol" : ""));
  fake_window* w = fake_win(id);
  // Checked after logging, so a request for a row outside the window still shows in the log.
  if (!w || row < 0 || row >= w->rows) return;
  auto& cells = w->grid[size_t(row)];
  // Each request starts in format 0; a format left on does not reach the next one.
  int fmt = 0;
  int32_t c = col;
  for (char b : t) {
    if (b == DBG_FMT_ON) {
      fmt = 4;
      continue;
    }
    if (b == DBG_FMT_OFF) {
      fmt = 0;
      continue;
    }
    // The column advances for clipped bytes too: text put at column -1 loses its first byte and
    // the second lands in cell 0.
    if (c >= 0 && c < w->columns) cells[size_t(c)] = {b, fmt};
    c++;
  }
  // c now stands just after the text, so "ab" at column 0 of a five-column row blanks columns 2 to
  // 4 along with their formats.
  if (clear_rest)
    for (int32_t k = c; k < w->columns; k++)
      if (k >= 0) cells[size_t(k)] = {};
}
// from must not be negative. Row marks are left alone.
inline void fk_clear(dbg_record*, int32_t id, int32_t from) {
  g_screen.log.push_back("clear " + std::to_string(id) + " from " + std::to_string(from));
  fake_window* w = fake_win(id);
  if (!w) return;
  for (int32_t r = from; r < w->rows; r++) w->grid[size_t(r)].assign(size_t(w->columns), {});
  // Only a clear of the whole window also drops the scrolled output.
  if (from == 0) w->out.clear();
}
inline void fk_insert_line(dbg_record*, int32_t id) {
  g_screen.log.push_back("insert " + std::to_string(id));
  fake_window* w = fake_win(id);
  // With no rows, pop_back below would be undefined.
  if (!w || w->rows == 0) return;
  // The bottom row is lost and a blank one comes in at the top, so the number of rows is
  // unchanged. dbg_goto_line then draws the new line into row 0.
  w->grid.pop_back();
  w->grid.insert(w->grid.begin(), std::vector<fake_cell>(size_t(w->columns)));
}
inline void fk_delete_line(dbg_record*, int32_t id) {
  g_screen.log.push_back("delete " + std::to_string(id));
  fake_window* w = fake_win(id);
  if (!w || w->rows == 0) return;
  // The reverse of an insert: the top row is lost and the last row becomes blank.
  w->grid.erase(w->grid.begin());
  w->grid.push_back(std::vector<fake_cell>(size_t(w->columns)));
}
// The column count is only logged; the model keeps one flag for the row.
inline void fk_mark_row(dbg_record*, int32_t id, int32_t row, int32_t cols, bool on) {
  g_screen.log.push_back(std::string(on ? "mark " : "unmark ") + std::to_string(id) + " " + std::to_string(row) + " " +
                         std::to_string(cols));
  fake_window* w = fake_win(id);
  if (w && row >= 0 && row < w->rows) w->marked[size_t(row)] = on;
}
inline void fk_output(dbg_record*, int32_t id, const char* text, size_t n) {
  // Kept even for an unknown window, so said() sees all output in order whichever window it went
  // to.
  g_screen.output.append(text, n);
  if (fake_window* w = fake_win(id)) w->out.append(text, n);
}
// The grid changes as soon as a request arrives, so there is nothing to bring up to date, and the
// call is not logged.
inline void fk_update(dbg_record*, int32_t) {}
inline void fk_bell(dbg_record*) { g_screen.bells++; }
inline int fk_read_command(dbg_record*, const dbg_field* f, bool fresh, dbg_event* ev) {
  // Recorded before looking for an event, so a fresh call that ends up blocking is counted as
  // well.
  if (fresh) g_screen.prefills.push_back(f->text);
  if (g_screen.events.empty()) {
    // Nothing typed yet: the editor blocks the process.
    cpu.flags |= DS_RETRY;
    cpu_give_up();
    make_blocking(proces_header);
    return DBGE_NONE;
  }
  cpu.flags &= ~uint32_t(DS_RETRY);
  *ev = g_screen.events.front();
  g_screen.events.pop_front();
  // Counts delivered events only; calls that blocked are left out.
  g_screen.steps++;
  return ev->kind;
}
inline int fk_read_field(dbg_record*, const dbg_field* f, std::string* text, int32_t* key) {
  // The request is recorded even if no answer is scripted.
  g_screen.fields.push_back(std::to_string(f->row) + "," + std::to_string(f->column) + "," + std::to_string(f->width) +
                            "," + f->options + "," + f->text);
  // Unlike fk_read_command this does not block: it returns -1 and leaves text and key as they
  // were.
  if (g_screen.answers.empty()) return -1;
  *text = g_screen.answers.front().text;
  *key = g_screen.answers.front().key;
  g_screen.answers.pop_front();
  return 0;
}
// Records the requested wait and returns at once, so tests do not slow down.
inline void fk_wait(dbg_record*, int32_t us) { g_screen.waits.push_back(us); }

// In C++ the designators must follow the declaration order of dbg_screen_ops. A member left out
// would get its default value.
inline const dbg_screen_ops k_fake_ops = {.server_type = fk_server_type,
                                          .server_rows = fk_server_rows,
                                          .program_window = fk_program_window,
                                          .create_main = fk_create_main,
                                          .set_size_limits = fk_size_limits,
                                          .button_bar = fk_button_bar,
                                          .set_status_field = fk_status_field,
                                          .set_title = fk_set_title,
                                          .raise = fk_raise,
                                          .create_window = fk_create_window,
                                          .destroy_window = fk_destroy_window,
                                          .put = fk_put,
                                          .clear = fk_clear,
                                          .insert_line = fk_insert_line,
                                          .delete_line = fk_delete_line,
                                          .mark_row = fk_mark_row,
                                          .output = fk_output,
                                          .update = fk_update,
                                          .bell = fk_bell,
                                          .read_command = fk_read_command,
                                          .read_field = fk_read_field,
                                          .wait = fk_wait};
inline const dbg_front k_screen_front = dbg_screen_front(&k_fake_ops);

// Display input is there for a process waiting in the command line while a
// step is scripted.
inline int fk_has_input(process_record*) { return g_screen.events.empty() ? 0 : 1; }
inline const mr_ds_hooks k_screen_ds = {.send_message = record_send, .process_has_input = fk_has_input};

// Scripted events.
inline dbg_event line_event(const std::string& text, int32_t key = 13) {
  dbg_event e;
  e.kind = DBGE_LINE;
  e.text = text;
  e.end_key = key;
  return e;
}
inline dbg_event click_event(int32_t window, int32_t row, int32_t column) {
  dbg_event e;
  e.kind = DBGE_CLICK;
  e.window = window;
  e.row = row;
  e.column = column;
  return e;
}
// Takes rows before columns like the window functions, while the event stores them as height and
// width.
inline dbg_event resize_event(int32_t rows, int32_t columns) {
  dbg_event e;
  e.kind = DBGE_RESIZE;
  e.height = rows;
  e.width = columns;
  return e;
}
// Sets both kind and type, unlike the other event makers, which leave type at its default.
inline dbg_event button_event(int32_t number) {
  dbg_event e;
  e.kind = DBGE_BUTTON;
  e.type = DBG_EVENT_BUTTON;
  e.button = number;
  return e;
}

// The debugger on the recording screen, sources read from files under F_SRC.
class ScreenTest : public DbgTest {
 protected:
  void SetUp() override {
    // The base class comes first because it wires its own text front; the wiring at the end of
    // this method then puts the screen front in its place.
    DbgTest::SetUp();
    g_screen = fake_screen{};
    // Saved before it is set to 0, since mr_res outlives the test; TearDown puts the value back.
    saved_disp = mr_res.dbg_disp;
    mr_res.dbg_disp = 0;
    mr_hooks h{};
    h.ds = &k_screen_ds;
    dbg_hooks_install({.front = &k_screen_front});
    h.dbg = &dbg_proc_hooks;
    vmwire::wire(h, nullptr, test_schedule);
  }
  void TearDown() override {
    mr_res.dbg_disp = saved_disp;
    DbgTest::TearDown();
  }
  // Where F_SRC finds a source first.
  static std::string source_path(const std::string& name) {
    explode_state st{};
    char buf[256];
    std::string key = "F_SRC:" + name;
    if (!_explode("test", key.c_str(), buf, 0, &st)) return {};
    return buf;
  }
  // Writes a source file; its time lies before every object's unless newer.
  static std::string write_source(const std::string& name, const std::string& text, bool newer = false) {
    std::string path = source_path(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement. The data is thus written before
    // the time is set below; a later flush would replace that time.
    std::ofstream(path, std::ios::binary) << text;
    // A year back by default, an hour ahead for newer, so the gap does not depend on how fast the
    // test runs.
    auto when = newer ? std::filesystem::file_time_type::clock::now() + std::chrono::hours(1)
                      : std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    std::filesystem::last_write_time(path, when);
    return path;
  }
  // Steps the scheduler until nothing runs (a held process blocks).
  static void go(int passes = 300) { run(passes); }
  // Lines of the command output since it was last cleared, without the
  // first stop's hint.
  static std::vector<std::string> said() {
    std::vector<std::string> v;
    const std::string& o = g_screen.output;
    size_t at = 0;
    while (at <= o.size()) {
      // Text is split at "\n\r" and empty pieces are dropped: "a\n\r\n\rb" gives "a" and "b". A
      // last piece without an ending still counts.
      size_t e = o.find("\n\r", at);
      std::string l = o.substr(at, e == std::string::npos ? std::string::npos : e - at);
      if (!l.empty() && l.find("for command reference") == std::string::npos) v.push_back(l);
      if (e == std::string::npos) break;
      at = e + 2;
    }
    return v;
  }
  static void forget_output() { g_screen.output.clear(); }
  // Feeds lines to a held process and runs until it waits again.
  static void type(process_record* p, std::initializer_list<std::string> lines, int passes = 300) {
    for (const std::string& l : lines) g_screen.events.push_back(line_event(l));
    // Only a blocked process is made running; in another state it is left as it is.
    if (p->state == P_BLOCK) make_running(p);
    go(passes);
  }
  // Does the same for one event of any kind, such as a click, resize or button.
  static void send(process_record* p, const dbg_event& e, int passes = 300) {
    g_screen.events.push_back(e);
    if (p->state == P_BLOCK) make_running(p);
    go(passes);
  }
  // The text rows of a window (trailing blanks dropped).
  static std::vector<std::string> rows_of(int32_t id) {
    std::vector<std::string> v;
    if (fake_window* w = fake_win(id))
      for (int32_t r = 0; r < w->rows; r++) v.push_back(w->text(r));
    return v;
  }
  int saved_disp = 0;
};

}  // namespace dbgtest
