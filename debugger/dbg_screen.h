// The debugger on screen: the one table of window operations (dbg_screen_ops)
// through which the command loop, the windows and the source window draw,
// read their command line and learn of clicks, resizes and buttons, and the
// front (dbg_front) built over such a table.
//
// The table is the seam between the debugger and the display: the display
// link's requests fill it for a real server; tests fill it with a recording
// model. Everything above it (layouts, the command language, the source
// window's rows and scrolling) is the debugger's own and is the same for
// both. Windows are display object ids (0: none); rows and columns given to
// the operations are 0-based, those of events 1-based as the server sends
// them.
//
// Waits: read_command is one step of the field editor; a key it took that
// completes no line answers DBGE_EDITING (the pass reads on), and when no
// key is there it blocks the process (the re-run wait) and answers
// DBGE_NONE.
// read_field waits in place (paging, the delete questions and the dialogs
// are answered before the pass goes on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "debugger/dbg_int.h"

// Window flags of create_window.
enum : int {
  DBGW_BOX = 0x1,     // a box along the edges (the frames)
  DBGW_SCROLL = 0x2,  // output scrolls; the cursor starts on the last row and column
};

// The attribute of the cursor-line mark and of the dialog's title.
inline constexpr int32_t DBG_ATTR_MARK = 1024;
// Format bytes inside rows: character format 4 on, and back to 0. They take
// no column.
inline constexpr char DBG_FMT_ON = char(143);
inline constexpr char DBG_FMT_OFF = char(139);

// Event kinds of one command-line step.
enum : int {
  DBGE_NONE = 0,     // nothing complete: the process is blocked
  DBGE_LINE = 1,     // a command line (also 10)
  DBGE_CLICK = 4,    // a mouse click
  DBGE_RESIZE = 5,   // the debugger's main window was resized
  DBGE_BUTTON = 6,   // an event of the button bar
  DBGE_LINE_ALT = 10,
  DBGE_EDITING = 11,  // a key or a click went into the line, which goes on
};
inline constexpr int32_t DBG_EVENT_BUTTON = 17;  // event type of a button
inline constexpr int32_t DBG_KEY_QUIT = 1027;    // end key that quits

struct dbg_event {
  int kind = DBGE_NONE;
  // Lines: the text as the command language takes it, a key that ended an
  // empty line (^J ^K ^U ^D Escape '?') as that one character.
  std::string text;
  int32_t end_key = 0;
  // Clicks: the window and the 1-based row and column within it.
  int32_t window = 0, row = 0, column = 0;
  // Resizes: columns and rows.
  int32_t width = 0, height = 0;
  // Buttons: the event type and the button's number (the fourth word, 3).
  int32_t type = 0, button = 0;
};

// One field of the field editor.
struct dbg_field {
  int32_t window = 0, row = 0, column = 0, width = 0;
  const char* options = "";  // the editor's option text
  const char* text = "";     // what the field starts with
};

struct dbg_button {
  int32_t number;
  const char* label;
};

struct dbg_screen_ops {
  // The display server's type and screen rows, and the program's own main
  // window (the parent of everything without a main window of our own).
  int (*server_type)(dbg_record* d);
  int32_t (*server_rows)(dbg_record* d);
  int32_t (*program_window)(dbg_record* d);
  // A main window in the process's group: its id, 0 when it cannot be made.
  int32_t (*create_main)(dbg_record* d, const char* title);
  // Size limits: flags 24 the least size, 96 the largest.
  void (*set_size_limits)(dbg_record* d, int32_t main, int flags, int32_t columns, int32_t rows);
  void (*button_bar)(dbg_record* d, int32_t main, const dbg_button* buttons, int count);
  void (*set_status_field)(dbg_record* d, int32_t main, int field, const char* text);
  void (*set_title)(dbg_record* d, int32_t main, const char* text);
  // Maps and raises a main window.
  void (*raise)(dbg_record* d, int32_t main);
  // A character window of rows x columns at (row, column) of parent: its
  // id, 0 when it cannot be made.
  int32_t (*create_window)(dbg_record* d, int32_t parent, int32_t row, int32_t column, int32_t rows,
                           int32_t columns, int flags);
  void (*destroy_window)(dbg_record* d, int32_t window);
  // Writes bytes at (row, column) in attribute attr (0 plain); with
  // clear_rest the rest of the row is cleared after them.
  void (*put)(dbg_record* d, int32_t window, int32_t row, int32_t column, const char* text, size_t length,
              int32_t attr, bool clear_rest);
  // Clears the rows from from_row to the window's end (0: all).
  void (*clear)(dbg_record* d, int32_t window, int32_t from_row);
  // Scrolling by one row: a blank row inserted at the top (ESC 0x18), or
  // the top row deleted and a blank one added at the bottom (ESC 0x17 0x01).
  void (*insert_line)(dbg_record* d, int32_t window);
  void (*delete_line)(dbg_record* d, int32_t window);
  // The area mark (attribute DBG_ATTR_MARK) over a row, on or off.
  void (*mark_row)(dbg_record* d, int32_t window, int32_t row, int32_t columns, bool on);
  // Writes at the output cursor of a scrolling window.
  void (*output)(dbg_record* d, int32_t window, const char* text, size_t length);
  // Sends what is pending for the window (ds_update_window).
  void (*update)(dbg_record* d, int32_t window);
  void (*bell)(dbg_record* d);
  // One step of the field editor on the command line (field f, refilled
  // only when fresh). The kind, with *ev filled for kinds other than
  // DBGE_NONE and DBGE_EDITING.
  int (*read_command)(dbg_record* d, const dbg_field* f, bool fresh, dbg_event* ev);
  // Edits one field, waiting in place: 0 with the text and the end key,
  // -1 when no answer can come (the caller gives up).
  int (*read_field)(dbg_record* d, const dbg_field* f, std::string* text, int32_t* end_key);
  // Waits the whole run time for microseconds (slow-down); null: nanosleep.
  void (*wait)(dbg_record* d, int32_t microseconds);
};

// ---- the front's slots (dbg_layout.cpp, dbg_session.cpp, dbg_srcfile.cpp, dbg_window.cpp) ----

int dbg_ui_create_windows(dbg_record* d);
void dbg_ui_free_windows(dbg_record* d);
bool dbg_ui_read_source(dbg_record* d, const std::string& name, std::string* text, bool* scrambled);
void dbg_ui_source_made(dbg_record* d, dbg_source* s);
// One pass of the command loop at a stop (dbg_session.cpp).
void debug_session(dbg_record* d, dbg_source* s, int32_t line);
void dbg_ui_output(dbg_record* d, const char* text, size_t length);
int dbg_ui_more(dbg_record* d, int32_t* counter, size_t length);
void dbg_ui_show_line(dbg_record* d, dbg_source* s, int32_t line);
void dbg_ui_status(dbg_record* d, const char* text);
void dbg_ui_raise(dbg_record* d, int debugger);

// The front over a table of window operations. Keep the result in static
// storage and hand it to debugger_hooks:
//   static const dbg_front k_front = dbg_screen_front(&k_ops);
constexpr dbg_front dbg_screen_front(const dbg_screen_ops* ops) {
  return dbg_front{.create_windows = dbg_ui_create_windows,
                   .free_windows = dbg_ui_free_windows,
                   .read_source = dbg_ui_read_source,
                   .source_made = dbg_ui_source_made,
                   .session = debug_session,
                   .output = dbg_ui_output,
                   .more = dbg_ui_more,
                   .show_line = dbg_ui_show_line,
                   .status = dbg_ui_status,
                   .raise = dbg_ui_raise,
                   .screen = ops};
}

// The operations of the installed front, or null.
inline const dbg_screen_ops* dbg_ops() { return dbg_front_table ? dbg_front_table->screen : nullptr; }

// ---- layouts (dbg_layout.cpp): pure arithmetic ----

struct dbg_rect {
  int32_t row = 0, column = 0, rows = 0, columns = 0;
  bool operator==(const dbg_rect&) const = default;
};

enum : int {
  DBGL_PROGRAM = 1,  // inside the program's main window (no dbg_disp)
  DBGL_TYPE2 = 2,    // a main window of our own on a type-2 server
  DBGL_OWN = 3,      // a main window of our own with size limits and buttons
};

struct dbg_layout {
  int kind = DBGL_PROGRAM;
  int32_t screen_rows = 0, screen_columns = 0, command_rows = 0;
  dbg_rect command;  // the command part
};
dbg_layout dbg_plan_layout(int dbg_disp, int server_type, int32_t server_rows);

// The windows of a command part of rows x columns at (row, column): the
// 2-row line window, the frame below it, the output inside the frame.
struct dbg_command_geometry {
  dbg_rect line, frame, output;
  int32_t input_width, rows1, output_width, output_last;
};
dbg_command_geometry dbg_command_part(const dbg_rect& r);
// The source part (only for rows and columns above 0): frame, text inside.
struct dbg_source_geometry {
  dbg_rect frame, text;
  int32_t text_width, text_rows1, source_rows, margin, bottom;
};
dbg_source_geometry dbg_source_part(const dbg_rect& r);
// The first source window: under the command part of an own main window,
// else 12 x 52 at row 11, column 80.
dbg_rect dbg_first_source_rect(const dbg_record* d);
// split n: command rows between 5 and screen rows - 4 (0: unchanged).
int32_t dbg_clamp_split(int32_t n, int32_t command_rows, int32_t screen_rows);
// A resize or width: rows between 24 and 80, columns between 80 and 132.
void dbg_clamp_screen(int32_t* rows, int32_t* columns);

// The cs and cc dialogs: four values (start line, start column, lines,
// columns) with their bounds.
struct dbg_dialog {
  const char* title;
  int32_t value[4];
  int32_t low[4], high[4];
};
dbg_dialog dbg_source_dialog(const dbg_record* d);
dbg_dialog dbg_command_dialog(const dbg_record* d);
// Takes value v for field i: the nearest bound when outside (true: it was
// corrected); a start line or column moves the largest lines or columns.
bool dbg_dialog_take(dbg_dialog* g, int i, int32_t v);

// ---- the windows (dbg_layout.cpp) ----

// The command part at r, the old one destroyed.
void dbg_build_command(dbg_record* d, const dbg_rect& r);
// The source part at r, the old one destroyed (none when r is empty).
void dbg_build_source(dbg_record* d, const dbg_rect& r);
void dbg_destroy_source(dbg_record* d);
// An own main window rebuilt for rows x columns (clamped); the cursor
// line is shown again.
void dbg_rebuild(dbg_record* d, int32_t rows, int32_t columns);
// Runs a dialog: true with the values taken, false when given up.
bool dbg_run_dialog(dbg_record* d, dbg_dialog* g);
void debug_cs(dbg_record* d, const char* name);
void debug_cc(dbg_record* d);
// The status line: the stop (" Executing:...") or a text of its own.
void debug_history(dbg_record* d);
void dbg_status_text(dbg_record* d, const char* text);
int debug_more(dbg_record* d, int32_t* counter, size_t length);
// A key answer in row 1 of the command line after a prompt: the first
// character typed, or the default.
int dbg_ask(dbg_record* d, const char* prompt, const char* default_text, const char* options);
// The base name of a source name (after the last '/' or '\').
std::string dbg_base_name(std::string_view name);
// The run-time's idle wait of the slow-down.
void dbg_slow_wait(dbg_record* d);

// ---- the source window (dbg_window.cpp) ----

// A source line as the window shows it: tabs to the next multiple of 8,
// other controls as '^' and the character plus 64, four-byte characters
// kept; stops with fewer than 9 bytes of room left in room bytes.
std::string dbg_expand_line(const char* text, size_t room = 1024);
// The row of a line: marker, "%04d: " and the expanded text, cut to the
// text width + 1 columns.
std::string dbg_row_text(const dbg_record* d, const dbg_source* s, int32_t line);
bool dbg_line_visible(const dbg_record* d, int32_t line);
void dbg_draw_line(dbg_record* d, int32_t line);
// The line drawn again and the window sent, when the window shows s.
void dbg_redraw_line(dbg_record* d, const dbg_source* s, int32_t line);
void dbg_draw_page(dbg_record* d, int32_t top);
void dbg_show_line(dbg_record* d, dbg_source* s, int32_t line);
void dbg_goto_line(dbg_record* d, int32_t line);
// The '>' moves to line of s, which becomes the stop.
void dbg_mark_stop(dbg_record* d, dbg_source* s, int32_t line);
void dbg_unmark_stop(dbg_record* d);
void dbg_highlight(dbg_record* d, bool on);
// The identifier under a click at 1-based window column in a line's text
// (lower case), or empty.
std::string dbg_identifier_at(const char* text, int32_t column);
// The first line after from (wrapping once, from itself excluded) that
// contains text; 0 when none.
int32_t dbg_search(const dbg_source* s, int32_t from, const char* text);
// 0 when line n (relative: cursor + n) exists in the shown source, else -1.
int dbg_line_check(const dbg_record* d, int32_t n, bool relative);

// ---- source files (dbg_srcfile.cpp) ----

// Source files are at most this large and have at most this many lines.
inline constexpr int64_t DBG_SOURCE_MAX_BYTES = 8 << 20;
inline constexpr int32_t DBG_SOURCE_MAX_LINES = 65535;
// Reads a source file through F_SRC: false (with a log line of the reason)
// when it cannot be read or is refused.
bool dbg_read_source(dbg_record* d, const std::string& name, std::string* text, bool* scrambled);
// A name typed for cs that may go into a path.
bool dbg_typed_name_ok(const char* name);

// ---- the command loop (dbg_session.cpp, dbg_command.cpp) ----

inline constexpr size_t DBG_LINE_MAX = 1023;
int debug_read_command(dbg_record* d, dbg_event* ev);
// Interprets one line; true when the process was resumed or ended.
bool debug_command(dbg_record* d, dbg_source* s, int32_t line, const char* text);
void dbg_save_history(dbg_record* d, const std::string& line);
// The click of an event in the source text window.
void debug_click(dbg_record* d, const dbg_event& ev);
// The buttons of the debugger's bar, by the number each sends.
enum dbg_button_number : int32_t {
  DBG_B_CONTINUE = 1,
  DBG_B_STEP = 2,
  DBG_B_NEXT = 3,
  DBG_B_RETURN = 4,
  DBG_B_BACK = 5,
  DBG_B_QUIT = 6,
  DBG_B_HELP = 7,
  DBG_B_STATUS = 8,
  DBG_B_PGUP = 9,
  DBG_B_PGDN = 10,
  DBG_B_STACK = 11,
};
// A button: true when the process was resumed or ended.
bool debug_button(dbg_record* d, int32_t number);
// Starts a helper program (help, XML viewer) in the debugger's group;
// argument may be null.
process_record* dbg_start_helper(const char* name, const char* argument);
// The d command without a line: asks for each breakpoint of the shown source.
void debug_ask_clear_breaks(dbg_record* d);
// The words of a command line: at most three kept, all counted.
struct dbg_words {
  std::string w[3];
  int count = 0;
};
dbg_words dbg_split_words(std::string_view line);
