// The field editor: one field of a character window typed by the user. The
// text is kept as wide characters; the editor follows the cursor, scrolls a
// text wider than its field (with scroll marks at the cut edges), checks
// typed characters and the accepted text against the field's options, and
// draws the field through its screen table (di_screen).
//
// Two ways to run it:
// - data_input_step: one step for the current process; its state lives in
//   the process's forms block and the caller is run again while the edit
//   goes on (DS_RETRY marks an edit under way);
// - ds_data_input: a whole edit in one call, its state on the stack; it
//   waits for display input in place, so no other process runs.
//
// Ownership: a state's buffers come from the process's pool for
// data_input_step (kept and reused while large enough) and from the
// caller's storage for ds_data_input. Every length is bounded by
// `capacity`, which is maxbytes + 10 and at most 65535: maxbytes and maxl
// are clamped to the caller's buffer less one and to 65525.
//
// States of an edit: begin (data_input_begin) -> events (data_input_events,
// one event per call; 2 goes on, 3 waits, 8 moved by a click) -> end
// (data_input_end: the final drawing and the text handed out).
#pragma once

#include <cstddef>
#include <cstdint>

using di_wc = uint32_t;

// The editor's results (data_input_events, data_input_end and the steps):
// the name and the number the callers and the server's editor
// (data_input_remote) use.
// - ACCEPTED: the text is taken (the end key apart); GOES_ON: drawn, the
//   caller runs again; NO_EVENT: waits for input;
// - CLICK, RESIZE, SELECT, MESSAGE: ended by a click elsewhere, a resize, a
//   menu or button select, a bucket message or channel event (the start
//   text is handed back);
// - RESTART: the debug key, the field starts anew; CURSOR_MOVED: the
//   cursor moved by a click; SERVER_ACCEPTED: the server's editor took it.
#define DI_RESULTS(X) \
  X(ACCEPTED, 1) \
  X(GOES_ON, 2) \
  X(NO_EVENT, 3) \
  X(CLICK, 4) \
  X(RESIZE, 5) \
  X(SELECT, 6) \
  X(RESTART, 7) \
  X(CURSOR_MOVED, 8) \
  X(MESSAGE, 9) \
  X(SERVER_ACCEPTED, 10)

enum di_result : int {
#define DI_X(name, number) DI_R_##name = number,
  DI_RESULTS(DI_X)
#undef DI_X
};
static_assert(DI_R_ACCEPTED == 1 && DI_R_NO_EVENT == 3 && DI_R_RESTART == 7 && DI_R_SERVER_ACCEPTED == 10,
              "the numbers the server's editor and the callers use");

// The editor's way to the display and to the user. `pid` is the editing
// process. Every slot must be set.
struct di_screen {
  void (*cursor)(int32_t pid, int32_t window, int on);
  void (*go_to)(int32_t pid, int32_t window, int32_t line, int32_t column);
  void (*set_mode)(int32_t pid, int32_t window, int32_t mode);  // cursor form: 1 insert, 2 overwrite
  // Text in the internal form; attribute 0 none, 1024 reverse, 2048 underline.
  void (*write)(int32_t pid, int32_t window, const char* text, int32_t n, int32_t attribute);
  void (*update)(int32_t pid, int32_t window);
  void (*keyboard_lang)(int32_t pid, int32_t main_window, int32_t rtl);
  void (*bell)(int32_t pid, int32_t window);
  // A refusal or hint through the message program.
  void (*message)(int32_t pid, const char* text);
  // A warning to the process at a level (ds_send_message).
  void (*warning)(int32_t pid, int32_t level, const char* text);
  // The next display event of the process (twelve words): 1, or 0 for none.
  int (*next_event)(int32_t pid, int32_t* words);
  // Field areas (server flag 0x10): begin and end.
  void (*area_begin)(int32_t pid, int32_t window, int32_t line, int32_t column, int32_t width);
  void (*area_end)(int32_t pid, int32_t window);
  // The debug key: the process stops at its next line in the debugger.
  void (*debug_reset)(int32_t pid);
};

// Option and state bits of data_input_state::flags.
enum : uint32_t {
  DI_LEFT = 0x1,
  DI_RIGHT = 0x2,
  DI_MANDATORY = 0x4,  // B
  DI_KEEP = 0x8,       // C
  DI_EXPONENT = 0x20,  // E
  DI_NO_POINT = 0x40,  // F
  DI_NUMBER = 0x80,    // G
  DI_LOWER = 0x100,    // K
  DI_INTEGER = 0x200,  // N
  DI_PASSWORD = 0x400, // P
  DI_AUTO_END = 0x800, // R
  DI_UPPER = 0x1000,   // U
  DI_SHOW = 0x2000,    // X
  DI_YESNO = 0x4000,   // Y
  DI_ERROR = 0x8000,
  DI_CHANGED = 0x10000,
  DI_INSERT = 0x20000,
  DI_CURSOR_ON = 0x40000,
  DI_CENTRE = 0x80000,  // S
  DI_MB = 0x100000,
  DI_TEXT_RTL = 0x200000,
  DI_INPUT_RTL = 0x400000,
  DI_ABIDI = 0x800000,
};

struct data_input_state {
  di_wc* text;        // the edited text, 0-terminated
  di_wc* start_text;  // the text the edit started with
  int32_t first_visible, cursor, end, last;  // indices into text
  di_wc* allowed;
  di_wc* forbidden;
  di_wc* leading_end;
  di_wc* shown;
  int32_t shown_first;
  uint16_t* widths;
  uint16_t* positions;
  uint32_t nchars, outlen, ghost;
  int32_t maxbytes, bytes;
  uint16_t minl, maxl, siz, end_key, line, col, capacity;
  uint16_t allowed_capacity, forbidden_capacity, leading_end_capacity;
  uint32_t flags;
  uint32_t cursor_column;
  uint32_t pid, gid, window;
  di_wc fill;
  uint8_t may_advance, rtl;
  uint32_t main_window;
  // Ours: the fill's video attribute, the scroll marks, the screen table,
  // whether the server wants field areas and one is announced now,
  // debugger mode.
  int32_t fill_attribute;
  di_wc ghoststart, ghostend;
  const di_screen* io;
  uint8_t areas, area_open, debugger, remote;
};

// Where a state's buffers live: `capacity` wide characters in each text
// buffer and in each list. data_input_begin asks for it when too small.
struct di_storage {
  // Makes room for `capacity` characters in every buffer of s: true when
  // the buffers hold it.
  bool (*reserve)(void* owner, data_input_state* s, uint16_t capacity);
  void* owner;
};

// The parameters of one edit.
struct di_request {
  int32_t window, line, column;
  const char* start;  // internal form
  int32_t minl, maxl, maxbytes;
  const char* options;
  size_t out_size;  // bytes of the caller's text buffer (with its NUL)
};

// Begins an edit: options parsed, text set up from the start text, the
// field laid out and drawn. False when the buffers could not be had.
bool data_input_begin(data_input_state* s, const di_screen* io, di_storage* storage, const di_request& r);
// One event at most: 1 ended, 2 goes on (draw), 3 no event, 4 ended by a
// click elsewhere, 5 resize, 6 menu or button select, 8 cursor moved by a
// click, 9 bucket message or channel event.
int data_input_events(data_input_state* s);
// The field drawn (not the final drawing).
void data_input_draw(data_input_state* s, bool final_drawing);
// Announces the field as an area of its window (server flag 0x10) unless
// it is announced already; data_input_end ends it. A refused text edited
// further is announced again, so that every area begun is ended once.
void data_input_area(data_input_state* s);
// Ends the edit with the result of data_input_events: the text (internal
// form, at most out_size - 1 bytes) into out; 1, the result for 4, 5, 6
// and 9, or 7 after the debug key.
int data_input_end(data_input_state* s, int result, char* out, size_t out_size);

// The edited text in the internal form (at most size - 1 bytes).
void data_input_text(const data_input_state* s, char* out, size_t size);

// Parses an option text into s (flags, lists, siz, maxbytes, fill); the
// lists must have room (capacity). Exposed for tests.
void data_input_options(data_input_state* s, const char* options);

// The display link's screen table for the run time.
const di_screen& di_display_screen();

// One step for the current process (see above): 1 accepted, 2 and 3 go on
// (the caller runs again), 4, 5, 6, 9 ended by an event (the start text is
// handed back), 7 start again. The end key into *end_key when given.
int data_input_step(int32_t window, int32_t line, int32_t column, char* out, size_t out_size, const char* start,
                    int32_t minl, int32_t maxl, int32_t maxbytes, const char* options, int32_t* end_key);
// The same over another screen table (the debugger's, tests).
int data_input_step_on(const di_screen* io, const di_request& r, char* out, int32_t* end_key);
// A whole edit in place: the end key; the text into out.
int32_t ds_data_input(char* out, size_t out_size, const char* start, int32_t minl, int32_t maxl, int32_t maxbytes,
                      const char* options, int32_t window, int32_t line, int32_t column);
int32_t ds_data_input_on(const di_screen* io, const di_request& r, char* out);
// Shows the current process's field again and keeps the edit going.
void data_input_redisplay();

// The mapping of a display key code with its modifier for the editor.
int32_t di_map_key(int32_t code, int32_t modifier, bool input_rtl);
