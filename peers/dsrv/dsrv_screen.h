// dsrv's screen: the main windows and character windows that the run time's
// requests build, the terminal-control ($-) strings written into them, the
// queries that dsrv answers from them, and the records of messages, bridge
// replies and auxiliary output. README.md ("The screen") defines what each
// sequence, attribute bit and colour means.
//
// Ownership: the screen belongs to a session's model (dsrv_model::screen)
// and owns its windows; a sub or frame window owns no cells: it is a view
// on the cells of its context window (followed to a window with cells).
// Main window 0 in a request means the requester's own main window: the
// last one it created or was linked to (a default mode-1 24 x 80 record
// when it has none).
//
// Stacking: each main window keeps its character windows bottom to top;
// the screen keeps its main windows bottom to top. New windows go on top.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct dsrv_frame;
struct dsrv_value;
using dsrv_attribute = std::pair<int32_t, dsrv_value>;

// Attribute bits of a cell and of the attribute words the run time sends.
enum : uint16_t {
  DSRV_A_BOLD = 0x100,
  DSRV_A_BLINK = 0x200,
  DSRV_A_REVERSE = 0x400,
  DSRV_A_UNDERLINE = 0x800,
  DSRV_A_FG_MASK = 0xF000,  // a foreground colour 1-15 over the cell's own
};
// Line-drawing cells: the byte codes the screen dump carries.
enum : uint8_t {
  DSRV_LD_TOP_LEFT = 128,
  DSRV_LD_TOP_RIGHT = 129,
  DSRV_LD_BOTTOM_LEFT = 130,
  DSRV_LD_BOTTOM_RIGHT = 131,
  DSRV_LD_TEE_DOWN = 132,
  DSRV_LD_TEE_UP = 133,
  DSRV_LD_TEE_RIGHT = 134,
  DSRV_LD_TEE_LEFT = 135,
  DSRV_LD_HORIZONTAL = 136,
  DSRV_LD_VERTICAL = 137,
  DSRV_LD_CROSS = 138,
  DSRV_SET_0 = 139,  // 139 + n selects set n (0-15)
};
// The largest grid: a window's or main window's rows and columns are
// clamped to these (positions in $-strings are single bytes anyway).
constexpr int32_t DSRV_MAX_ROWS = 255;
constexpr int32_t DSRV_MAX_COLUMNS = 512;
constexpr uint32_t DSRV_WIDE_TAIL = 0xFFFFFFFFu;  // the right half of a double-width cell

// One cell: the character in the run time's internal wide form (a byte, a
// line-drawing code 128-138, or 0x9B000000|b1<<16|b2<<8|b3), its attribute
// word, colours 0-15 and character set 0-15.
struct dsrv_cell {
  uint32_t ch = ' ';
  uint16_t attr = 0;
  uint8_t fg = 7;
  uint8_t bg = 0;
  uint8_t set = 0;
  bool operator==(const dsrv_cell& o) const {
    return ch == o.ch && attr == o.attr && fg == o.fg && bg == o.bg && set == o.set;
  }
};

struct dsrv_cwindow {
  int32_t id = 0;
  int32_t owner = 0;
  int32_t mwindow = 0;   // DsNparent (0 resolved to the owner's)
  int32_t type = 1;      // 1 a window, 2 a sub window, 3 a frame window
  int32_t context = 0;   // types 2, 3: the window whose cells it shows
  int32_t origin_row = 0, origin_column = 0;  // of the view inside the context
  int32_t row = 0, column = 0;                // in the main window
  int32_t rows = 1, columns = 1;
  std::vector<dsrv_cell> cells;  // type 1: rows x columns
  int32_t cursor_row = 0, cursor_column = 0;
  bool pending_wrap = false;  // the last column was written: the next character wraps first
  bool cursor_on = false;
  int32_t cursor_form = 0;  // DsNmode of ChangeCWindow 47
  bool scroll = true;
  bool mapped = true;
  bool insert = false;  // inside ESC ESC ... ESC 0x1C
  uint16_t attr = 0;
  uint8_t fg = 7, bg = 0, set = 0;
  int32_t event_mask = 0;
  int32_t bells = 0;
};

struct dsrv_mwindow {
  int32_t id = 0;
  int32_t owner = 0;
  int32_t group = 0;
  std::string title;
  int32_t mode = 1, flags = 0;
  int32_t rows = 24, columns = 80;
  int32_t min_rows = 0, min_columns = 0, max_rows = 0, max_columns = 0;
  int32_t width = 640, height = 384;
  int32_t min_width = 0, min_height = 0, max_width = 0, max_height = 0;
  int32_t x = 0, y = 0, display = 0, background = 0;
  bool iconic = false, mapped = true, rebuild = true;
  bool status_bar = true;  // ChangeMainWindow 44 sets, 45 clears
  int32_t event_mask = 0;
  std::string status[5];
  std::vector<int32_t> stack;  // character windows, bottom to top
};

struct dsrv_message {
  int32_t pid = 0;
  int32_t level = 0;
  std::string text;
};
struct dsrv_xma_reply {
  int32_t pid = 0, object = 0;
  std::vector<dsrv_attribute> attributes;
};
// A FieldInput the server edits and still has to answer.
struct dsrv_field {
  bool pending = false;
  int32_t pid = 0, window = 0, row = 0, column = 0;
  int32_t minl = 0, maxl = 0, maxbytes = 0;
  std::string text;     // the old text it came with (internal form)
  std::string options;
  std::vector<int32_t> typeahead;  // the key codes that came with it
  // Editing on the server's side (dsrv_field_key): the characters in the
  // internal wide form and the cursor's index among them.
  bool open = false;
  std::vector<uint32_t> chars;
  size_t cursor = 0;
};
// Starts editing a pending field: its old text, the cursor behind it, then
// its type-ahead keys. The key that ended it among them, else -1.
int32_t dsrv_field_open(dsrv_field& in);
// One key while editing: characters are inserted (up to the maximum
// length, else dropped), 514 left, 515 right, 516 home, 517 end, 8 deletes
// before the cursor and 127 under it: -1. Return (13 or 10) accepts the
// text as it stands: 0, as the run time's own editor ends on it. Any other
// key ends the input: that key.
int32_t dsrv_field_key(dsrv_field& in, int32_t code);
// The edited text in the internal form.
std::string dsrv_field_text(const dsrv_field& in);

struct dsrv_screen {
  std::map<int32_t, dsrv_mwindow> mwindows;
  std::map<int32_t, dsrv_cwindow> cwindows;
  std::vector<int32_t> stack;           // main windows, bottom to top
  std::map<int32_t, int32_t> own;       // a process's own main window
  std::vector<dsrv_message> messages;   // SendMessage
  std::vector<dsrv_xma_reply> xma_replies;
  dsrv_field field;
  // The last field answered, with the text it was answered with: a cancel
  // with no input pending (the run time refused that value) reopens it.
  dsrv_field last_field;
  bool has_last_field = false;
  bool reopened = false;  // the cancel being applied reopened last_field
  std::string aux_path;                 // --aux; empty: PrintAux 1 fails
  FILE* aux = nullptr;                  // open between PrintAux 1 and 3
  std::string aux_text;                 // everything printed, for tests
  bool unicode = false;                 // the link's UTF-8 mode: codes 128-154 come back as characters
  bool answer_all = false;              // queries it cannot answer get a reply error (no script)
};

// ---- requests ----
// Applies a request to the screen (every type; those it does not know are
// left alone).
void dsrv_screen_apply(dsrv_screen& sc, const dsrv_frame& f);
// The answer of a query the screen answers: 1 a reply with *attrs, -1 a
// reply error, 0 not a query of the screen's (the script answers it).
int dsrv_screen_answer(dsrv_screen& sc, const dsrv_frame& f, std::vector<dsrv_attribute>* attrs);
// Closes the aux file.
void dsrv_screen_close(dsrv_screen& sc);

// ---- windows ----
dsrv_mwindow* dsrv_find_mwindow(dsrv_screen& sc, int32_t pid, int32_t id);
dsrv_cwindow* dsrv_find_cwindow(dsrv_screen& sc, int32_t id);
// The topmost mapped character window of a main window, 0 for none.
int32_t dsrv_topmost_cwindow(const dsrv_screen& sc, int32_t mwindow);
// The topmost main window, 0 for none.
int32_t dsrv_topmost_mwindow(const dsrv_screen& sc);

// ---- the $-string interpreter ----
// Interprets PrintPrimitive data (internal text form with $-strings) in a
// window: cursor movement, clears, colours, attributes, line drawing,
// sets, scrolling, insert and delete; pp$ text goes to the aux printer.
// Never fails: unknown sequences are skipped, a sequence cut by the end of
// the data is dropped.
void dsrv_cw_write(dsrv_screen& sc, dsrv_cwindow& w, const std::string& data);
// In the UTF-8 mode the link carries PrintPrimitive's data as UTF-16, so
// the control and feature bytes 128-154 come back as four-byte characters
// of the set whose Unicode is U+0080-U+009A: this maps them back to the
// bytes.
std::string dsrv_unmap_codes(const std::string& data);
// Plain text at a place (PrintString): no sequences, controls skipped.
void dsrv_cw_print_at(dsrv_screen& sc, dsrv_cwindow& w, int32_t row, int32_t column, const std::string& text,
                      uint16_t attr);
void dsrv_cw_clear(dsrv_screen& sc, dsrv_cwindow& w, int32_t row, int32_t column, int32_t rows, int32_t columns);
void dsrv_cw_box(dsrv_screen& sc, dsrv_cwindow& w, int32_t row, int32_t column, int32_t rows, int32_t columns,
                 uint16_t attr);
// DrawCPrim 20, the window's frame by its code feature: 0 none, 1-31 line
// drawing on the outermost rows and columns, 32-255 that character there.
void dsrv_cw_draw_code(dsrv_screen& sc, dsrv_cwindow& w, int32_t code, uint16_t attr);
void dsrv_cw_resize(dsrv_screen& sc, dsrv_cwindow& w, int32_t rows, int32_t columns);
// The cell a window shows at (row, column), null outside its grid.
const dsrv_cell* dsrv_cw_cell(const dsrv_screen& sc, const dsrv_cwindow& w, int32_t row, int32_t column);

// ---- dumps ----
// A main window's cells: its mapped windows composed bottom to top over
// blanks, rows x columns.
std::vector<dsrv_cell> dsrv_mw_compose(const dsrv_screen& sc, const dsrv_mwindow& m);
// The screen dump of a main window (window 0) or of one of its windows: the
// rows joined by LF, each cell's character in the internal form, a byte
// 139+n before a cell whose set differs from the one before (set 0 at the
// start), line-drawing cells as their bytes 128-138.
std::string dsrv_screen_dump(const dsrv_screen& sc, int32_t pid, int32_t mwindow, int32_t window, int32_t* rows,
                             int32_t* columns);
// Readable rows (UTF-8; line drawing as box characters, the right half of a
// double-width character left out) of a grid of `columns` cells.
std::vector<std::string> dsrv_cells_text(const std::vector<dsrv_cell>& cells, int32_t columns);
// A character window's cells as it shows them.
std::vector<dsrv_cell> dsrv_cw_cells(const dsrv_screen& sc, const dsrv_cwindow& w);
// UTF-8 of one internal wide character (line drawing as box characters),
// and its display width (0 for none, 2 for double width).
std::string dsrv_wc_utf8(uint32_t ch);
int dsrv_wc_width(uint32_t ch);

// ---- keys ----
// The key code of a key name: Down Up Left Right Home End Insert Delete
// Return Tab Escape Backspace Space, F1-F20, Shift-F1-Shift-F20, Alt-X
// (modifier 0x800 in *modifier), ^X, or a single character; -1 for none.
int32_t dsrv_key_code(const std::string& name, int32_t* modifier);
