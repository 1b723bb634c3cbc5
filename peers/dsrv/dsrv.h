// dsrv, our display server: a headless display model that reads what the
// run time writes on the display link, answers it as a script says and
// records every frame. The program (dsrv_main.cpp) and the in-process form
// for unit tests share this core; README.md describes both, the script
// language and the transcript.
//
// A session is one link. It decodes with the protocol library's own tables
// (its ds_state has side DS_SERVER) and is driven by three inputs: bytes
// from the run time (dsrv_feed), the end of that input (dsrv_end), and the
// clock (its timers in the timer list, so that a simulated clock of the
// timer seam moves it too). It sends "O.K." when it starts, takes the run
// time's acknowledgement before any frame, answers every synchronise at
// once, applies every request to the model and runs its script lines in
// order as their events come.
//
// Ownership: the session owns its model, its script and its output stream;
// the descriptors belong to whoever opened them (the program or the
// in-process form). One thread: everything runs from the I/O multiplexer's
// callbacks and the timer list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "peers/dsrv/dsrv_screen.h"
#include "ui/lib/ds_1/ds.h"

// ---- values ----
// A decoded attribute value: a number (types 1, 2), bytes (a string of the
// internal form, type 3, or a block, type 4) or a list (types 5, 6, 8).
struct dsrv_value {
  int32_t type = 0;
  int32_t number = 0;
  std::string bytes;
  std::vector<int32_t> list;
  bool operator==(const dsrv_value& o) const {
    return type == o.type && number == o.number && bytes == o.bytes && list == o.list;
  }
};
using dsrv_attribute = std::pair<int32_t, dsrv_value>;

// The transcript's form of a value: decimal, a C-quoted string ("\xe9" for
// bytes outside printable ASCII), a hex block <009AEA01>, a list [1,-2,3].
std::string dsrv_format_value(const dsrv_value& v);
// A value of the script for attribute `id`, in the same forms; a block
// may also be written as a quoted string. False with a reason when the text
// does not fit the attribute's type.
bool dsrv_parse_value(int32_t id, const std::string& text, dsrv_value* v, std::string* why);

// Uppercase hex of bytes; bytes of hex digits (blanks between them
// allowed): false for anything else or an odd count.
std::string dsrv_hex(const std::string& bytes);
bool dsrv_unhex(const std::string& text, std::string* bytes);

// ---- frames ----
struct dsrv_frame {
  char way = '>';    // '>' from the run time, '<' to it
  int32_t cls = 0;
  int32_t type = -1;
  int32_t pid = 0;
  int32_t object = 0;
  std::vector<dsrv_attribute> attributes;
  const dsrv_value* find(int32_t id) const;
};
// "1 CreateProcess pid=5 object=0 DsNname="abc"", "7 sync".
std::string dsrv_format_frame(const dsrv_frame& f);

// ---- the model ----
struct dsrv_object {
  int32_t id = 0;
  int32_t cls = -1;     // DsNobjectType, or the class of its create request
  int32_t owner = 0;    // the process that created it
  int32_t parent = 0;
  std::set<int32_t> holders;  // processes holding it (creator, LinkObject)
  std::map<int32_t, dsrv_value> attributes;  // as last set, by id
};
struct dsrv_main_window {
  int32_t id = 0;
  int32_t group = 0;
  std::string title;
};
struct dsrv_process {
  int32_t pid = 0;
  std::string name;
  int32_t input_mask = 0;
};
// What the server tells the run time about itself: the reply to the start
// request (InitServer), which dsrv sends at once unless the script holds
// it (then the script answers).
struct dsrv_server_values {
  std::vector<int32_t> values = {0, 0, 325, 260, 0, 0, 0, 0};  // 16-bit each on the wire
  int32_t type = 2;
  int32_t flags = 0;
  std::string version = "dsrv 1";
  bool has_prog_id = false;
  std::string prog_id;
  bool hold = false;
};
// Sub-objects, graphic parts and displays (dsrv_objects.h): a sub-object
// is keyed by its parent and its id (part ids are unique per process only);
// a graphic window's parts are also in its stack, bottom first.
struct dsrv_subobject {
  int32_t id = 0;
  int32_t parent = 0;
  int32_t cls = 0;      // DsNobjectType: a part type in a graphic window, else an object class
  int32_t owner = 0;
  bool part = false;    // a graphic part (its parent is a DsCgwindow)
  uint64_t seq = 0;     // creation order (a speed bar shows its buttons in it)
  std::map<int32_t, dsrv_value> attributes;  // as last set, by id
};
struct dsrv_store {
  std::map<std::pair<int32_t, int32_t>, dsrv_subobject> subobjects;  // by (parent, id)
  uint64_t next_seq = 1;                           // of the next sub-object
  std::map<int32_t, std::vector<int32_t>> stacks;  // graphic window -> its parts, bottom first
  std::map<int32_t, std::string> displays;         // opened displays by id (from 2) -> name
  int32_t next_display = 2;
  std::map<int32_t, int32_t> object_display;       // LinkDisplay: object -> display
  std::map<int32_t, int32_t> keyboard_display;     // LinkKeyboard: object -> display
  std::map<int32_t, int32_t> keyboard_lang;        // display -> keyboard language
};
struct dsrv_model {
  std::map<int32_t, dsrv_object> objects;
  dsrv_store store;
  std::map<int32_t, dsrv_main_window> main_windows;
  std::map<int32_t, dsrv_process> processes;
  dsrv_server_values server;
  std::vector<dsrv_frame> frames;  // every frame each way, in order
  dsrv_screen screen;              // windows, grids, messages (dsrv_screen.h)
  std::set<int32_t> hold_types;    // queries whose answers wait for "release"
  std::vector<dsrv_frame> held;    // those queries, in order
};
// Applies a request of the run time to the model.
void dsrv_apply(dsrv_model& m, const dsrv_frame& f);
// One line per object, by id: "object 11 DsCmwindow owner=5 parent=0
// holders=[5] DsNtitle="x"".
std::vector<std::string> dsrv_dump_objects(const dsrv_model& m);
// One line per main window, by id: "window 11 group=5 title="x" holders=[5]".
std::vector<std::string> dsrv_dump_windows(const dsrv_model& m);
// The attributes of the start request's reply.
std::vector<dsrv_attribute> dsrv_server_reply(const dsrv_model& m);

// ---- the script ----
enum dsrv_op {
  DSRV_ACK,          // ack
  DSRV_NACK,         // nack "TEXT"
  DSRV_EXPECT,       // expect TYPE [pid=N] [object=N] [ATTR=VALUE..]
  DSRV_REPLY,        // reply [pid=N] [object=N] [ATTR=VALUE..]
  DSRV_REPLY_ERROR,  // reply-error
  DSRV_SYNC,         // sync
  DSRV_RAW,          // raw HEX..
  DSRV_WAIT,         // wait MS
  DSRV_QUIET,        // quiet MS
  DSRV_DUMP,         // dump objects | dump windows
  DSRV_EOF,          // eof
  DSRV_STATUS,       // status N
  DSRV_SERVER,       // server [hold] [type=N] [flags=N] [values=[..]] [version="..."] [progid="..."]
  DSRV_EVENT,        // event TYPE group=N FIELD..
  DSRV_KEY,          // key group=N [window=N] [modifier=N] KEY..
  DSRV_EXT_EVENT,    // ext-event TYPE group=N [object=N] [ATTR=VALUE..]
  DSRV_SIGNAL,       // signal TYPE [V1 [V2]]
  DSRV_FATAL,        // fatal PID [OBJECT]
  DSRV_DLL,          // dll [pid=N] [object=N] [ATTR=VALUE..]
  DSRV_REPLY_ERROR_TYPE,  // reply-error TYPE
  DSRV_SILENT,       // silent
  DSRV_SVG,          // svg WINDOW FILE
  DSRV_MENU_PICK,    // menu-pick MWINDOW LABEL.. (dsrv_menu.h)
  DSRV_BUTTON,       // button [window=MW] N|"LABEL" (dsrv_menu.h)
  DSRV_RESIZE,       // resize [window=MW] columns=C rows=R (dsrv_menu.h)
  DSRV_SCREEN,       // the screen's lines (dsrv_answer.cpp): dump grid|screen|messages, grid, screen, press, click, field, bridge, hold, release
};
struct dsrv_line {
  int number = 0;   // in the script file
  std::string text;
  dsrv_op op = DSRV_ACK;
  int32_t type = -1;     // expect
  int32_t pid = -1;      // expect, reply: -1 any or the request's
  int32_t object = -1;
  std::vector<dsrv_attribute> attributes;
  std::string bytes;     // nack text, raw bytes
  int32_t number_arg = 0;  // ms of wait and quiet, status; the dump's kind (0 objects, 1 windows)
  // event, key, ext-event, signal, fatal: the type, the header's target
  // (group or pid), the values in order; key: the window and modifier.
  int32_t target = 0;
  std::vector<int32_t> values;
  int32_t window = 0;
  int32_t modifier = 0;
  dsrv_server_values server;  // server: the values it sets
  std::vector<std::string> words;  // server: the names it sets; key: the keys
  std::vector<std::string> args;  // the screen's lines: the words
};
// The value of --type: a server type of 1 to 255, else -1.
int32_t dsrv_type_option(const std::string& text);
// Parses a script; false with "line N: reason" in *why.
bool dsrv_parse_script(const std::string& text, std::vector<dsrv_line>* lines, std::string* why);

// ---- the session ----
struct dsrv_options {
  bool unicode = false;           // the run time runs with -dsunicode
  std::string script;             // the script's text (empty: record only)
  FILE* transcript = nullptr;     // a copy of every transcript line, or null
  bool exec = false;              // the run time is our child: status lines allowed
  bool answer = false;            // the model answers gets, queries and the catalogue (dsrv_objects.h)
  int32_t server_type = 0;        // --type: the start reply's server type (0: the model's, 2)
  // Called once, at the session's first failure, with its text. In process
  // the run time may be waiting for an answer that will not come now: a
  // test reports the failure here and throws, which ends that wait at once.
  void (*on_failure)(const std::string& text) = nullptr;
};

struct dsrv_session {
  ds_state ds;
  dsrv_options options;
  dsrv_model model;
  std::vector<dsrv_line> script;
  size_t at = 0;                      // the script line to run next
  std::vector<std::string> transcript;
  std::string input;                  // bytes not yet taken
  bool acknowledged = false;          // the run time's acknowledgement came
  bool ack_positive = false;
  std::string ack_text;
  bool started = false;               // the start request came
  std::vector<dsrv_frame> pending;    // frames not yet taken by the script
  bool last_request_set = false;
  dsrv_frame last_request;            // what "reply" answers
  bool ended = false;                 // the run time closed its side
  bool exited = false;                // the run time's exit status is known
  int exit_status = 0;                // as waitpid gives it
  bool failed = false;
  std::string failure;
  bool silent = false;                // synchronises are no longer answered
  std::set<int32_t> reply_errors;     // types the model answers with a reply error
  int64_t deadline = -1;              // of the running wait or quiet line
  uint32_t timer = 0;
  int out_fd = -1;
  bool output_closed = false;         // after the close request: nothing more is sent
};

// Starts a session writing to out_fd: sends "O.K.", parses the script
// (false with the reason in *why). The caller then feeds it.
bool dsrv_start(dsrv_session& s, const dsrv_options& options, int out_fd, std::string* why);
// Bytes from the run time.
void dsrv_feed(dsrv_session& s, const char* data, size_t n);
// The run time closed its side.
void dsrv_end(dsrv_session& s);
// The run time ended (waitpid's status).
void dsrv_exit_status(dsrv_session& s, int status);
// Fails the session (the first failure is kept): "= FAILED text".
void dsrv_fail(dsrv_session& s, const std::string& text);
// The link is over and nothing of the script can still happen.
bool dsrv_finished(const dsrv_session& s);
// 0 when every script line passed and nothing failed, else 1; lines still
// waiting at the end fail the session.
int dsrv_result(dsrv_session& s);
// Frees what the session holds (its output stream, its timer).
void dsrv_stop(dsrv_session& s);

// For the screen's code (dsrv_answer.cpp, dsrv_tty.cpp): a transcript
// line, a flush of what was written, a frame sent (a reply, a reply error,
// an extended event) with its transcript line.
void dsrv_note(dsrv_session& s, const std::string& line);
void dsrv_flush(dsrv_session& s);
void dsrv_send(dsrv_session& s, int32_t cls, const dsrv_frame& to, const std::vector<dsrv_attribute>& attrs);

// ---- the screen's side of a session (dsrv_answer.cpp) ----
// With answering on, a request the screen answers (or holds): true when
// the script must not answer it. Called after the model took it.
bool dsrv_screen_request(dsrv_session& s, const dsrv_frame& f);
// An expect took a request: when dsrv holds its answer, the script answers
// it now (reply, reply-error or nothing), and release leaves it out.
void dsrv_take_held(dsrv_session& s, const dsrv_frame& f);
// The pending FieldInput answered with a text and a key.
void dsrv_answer_field(dsrv_session& s, const std::string& text, int32_t key);
// Script lines of the screen: parse (false with *why, or false with *why
// empty when the line is none of them) and run (as the session's steps).
bool dsrv_is_screen_line(const std::string& op);
bool dsrv_screen_parse_line(const std::vector<std::string>& w, dsrv_line* l, std::string* why);
int dsrv_screen_step(dsrv_session& s, dsrv_line& l);
// Events: a key press or a button press (1-based row and column) for a
// group and window; the window keys go to (the topmost main window's
// topmost window with the cursor on, else its topmost) and its group; the
// group of a window; the key code of a typed Unicode character (-1 none).
void dsrv_send_key(dsrv_session& s, int32_t group, int32_t window, int32_t code, int32_t modifier);
void dsrv_send_click(dsrv_session& s, int32_t group, int32_t window, int32_t row, int32_t column, int32_t button,
                     int32_t state);
// An event of a type with an event-message form to a group, its fields in
// layout order, with its transcript line ("< 4 NAME target=G F.."); false
// when the type has no such form or the count is wrong.
bool dsrv_send_event(dsrv_session& s, int32_t type, int32_t group, const int32_t* fields, int n);
int32_t dsrv_key_window(const dsrv_screen& sc, int32_t* group);
int32_t dsrv_group_of(const dsrv_screen& sc, int32_t window);
int32_t dsrv_key_of_char(const dsrv_session& s, uint32_t unicode);
// The key codes of a quoted text's characters (in the UTF-8 mode a
// character beyond ASCII as its UTF-16 unit with 0x9A000000): false with
// the reason when the text does not parse or a character has no unit.
bool dsrv_text_key_codes(const dsrv_session& s, const std::string& quoted, std::vector<int32_t>* codes,
                         std::string* why);

// ---- the in-process form ----
// A session on one end of a socket pair that this process's I/O
// multiplexer serves: the run time's own waits run it, no thread. The other
// end goes to the run time as the connection arguments (argv: "tolvex 0 32
// FD FD", argc 5) for DsConnect or ds_open_link.
struct dsrv_inproc {
  dsrv_session session;
  int fd = -1;          // ours
  int runtime_fd = -1;  // the run time's
  std::vector<std::string> args;
  std::vector<char*> argv;
  int argc() const { return static_cast<int>(args.size()); }
};
bool dsrv_inproc_start(dsrv_inproc& p, const dsrv_options& options, std::string* why);
// Unregisters and closes our end (the run time's end is the run time's).
void dsrv_inproc_stop(dsrv_inproc& p);

// A simulated clock for the timer seam (al_sys_hooks): time passes only
// when something pauses or waits with nothing to read. start installs it at
// `now_ms`; stop puts the system's clock back (and every table of the
// system layer at its defaults).
void dsrv_fake_clock_start(int64_t now_ms);
void dsrv_fake_clock_stop();
int64_t dsrv_fake_clock_now();
