// Inside the debugger: the record of a debugged process, its sources and
// break records, the front table the windows and the command loop install,
// the numbered messages, and the operations the command loop calls.
//
// Ownership: a process's debugger record (dbg_record) hangs behind the
// virtual machine's dbg_state (mr_dbgrec.h), which comes from the process's
// pool; the record itself is a heap object owned through that pointer and
// freed by dbg_free_state at the process's teardown (process_freed).
// Sources, break records and pending breakpoints belong to the record.
//
// States of a process (cpu.flags): running (RE_ENTRY clear) -> stop decided
// (debug_should_stop, CPUF_DEBUGGED set while the command loop runs) ->
// held (RE_ENTRY set: the LINE runs again and the command loop takes one
// event per pass) -> resumed by a run command (RE_ENTRY cleared) or ended.
// After a fatal error the process is put back at its last LINE with
// CPUF_DEBUG_STOP, and run commands are refused.
//
// Everything runs on the run time's one thread, for the current process
// unless a function takes a process.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expr/expr.h"
#include "logic/mir/mir/mr_dbgrec.h"
#include "logic/mir/mir/mr_proc.h"

struct change_check;
struct function_symbol;
struct object_link;
struct ds_process_group;
struct dbg_record;
struct dbg_screen_ops;

// ---- sources ----

struct dbg_line {
  const char* text;  // in the source's text buffer, NUL-terminated
  uint8_t brk;       // 1: a line breakpoint
};

// One source file as the LINE instructions name it, read once per process.
struct dbg_source {
  std::string name;             // as the LINE instructions give it
  std::unique_ptr<char[]> text;  // the whole file, each line feed a NUL
  std::vector<dbg_line> lines;  // line n at [n - 1]: one per line feed
  int32_t breaks = 0;           // line breakpoints set
  bool scrambled = false;
  object_link* link = nullptr;  // the object link executing when it was read
  int32_t line_count() const { return int32_t(lines.size()); }
};

// ---- break records ----

enum : int32_t { DBG_DISABLED = 0, DBG_STOP_IN = 1, DBG_STOP_IF = 2, DBG_TRACE = 3 };

struct dbg_break {
  int32_t number = 0;
  int32_t kind = DBG_DISABLED;
  std::string name;                  // stop in: the function (lower case); trace: the variable
  const uint8_t* first_line = nullptr;  // stop in: the function's first LINE
  object_link* link = nullptr;       // stop in: null while unresolved
  expr_handle cond = EXPR_NONE;      // stop if
  std::string text;                  // stop if: the condition
  change_check* check = nullptr;     // trace: null while unresolved
  symbol* sym = nullptr;             // trace: null while unresolved
  std::string value;                 // trace: the value that halts a T
  bool has_value = false;
  int halt = 0;                      // trace: 1 for t
};

// The break table's order: its ten buckets by number, newest first in each.
struct dbg_bucket_order {
  bool operator()(int32_t a, int32_t b) const { return a % 10 != b % 10 ? a % 10 < b % 10 : a > b; }
};

struct dbg_pending {
  std::string name;
  int32_t line;
};

// ---- the record ----

// A character window of the display front (dbg_screen_ds.cpp) where the
// server has it: in a main window, at a place counted from its corner.
struct dbg_placed {
  int32_t id, main, row, column, rows, columns;
  int flags;  // DBGW_* (dbg_screen.h)
};

enum : uint32_t {
  DBGF_FIRST_STOP = 0x1,  // the first stop is not yet shown
  DBGF_HIGHLIGHT = 0x2,   // the cursor line is highlighted
  DBGF_HISTORY = 0x4,     // browsing the command history
  DBGF_SWAP = 0x8,        // raise the debugger at a stop, the program at continue
  DBGF_CREATED = 0x10,
  DBGF_INITIAL = 0x19,
};
inline constexpr int DBG_HISTORY = 20;

struct dbg_record {
  process_record* proc = nullptr;
  dbg_state* state = nullptr;  // the virtual machine's part: group, error point, ptrace texts
  std::vector<std::unique_ptr<dbg_source>> sources;
  dbg_source* shown = nullptr;         // the source in the source window
  std::vector<std::string> missing;    // sources that could not be read
  int32_t next_break = 1;
  std::map<int32_t, dbg_break, dbg_bucket_order> breaks;
  std::vector<dbg_pending> pending;    // line breakpoints of sources not yet read
  // Windows (display object ids) and their geometry, the front's.
  int32_t main_window = 0, source_main_window = 0, line_window = 0, command_frame = 0, command_output = 0;
  int32_t source_frame = 0, source_text = 0;
  int32_t input_width = 0, command_rows1 = 0, command_col = 0, command_row = 0, output_width = 0, output_last = 0;
  int32_t text_width = 0, text_rows1 = 0, source_row = 0, source_col = 0;
  int32_t screen_rows = 0, screen_cols = 0, command_rows = 0;
  int layout = 0;              // DBGL_* (dbg_screen.h); DBGL_TYPE2 and DBGL_OWN have a main window of ours
  int32_t command_cols = 0;    // columns of the command part
  std::vector<dbg_placed> placed;  // the display front's character windows
  // The last source the hook met: its name pointer and object link.
  const char* last_name = nullptr;
  object_link* last_link = nullptr;
  int32_t history_index = 0;
  int32_t top_line = 0;
  int32_t current_line = 0;  // the line of the LINE executed last; the '>' line at a stop
  int32_t scroll_bottom = 0, scroll_margin = 0, source_rows = 0;
  int redraw = 0;
  int32_t run_count = 0;   // 0 stop at the next line; n > 0 after n lines; -n at the n-th breakpoint hit
  int32_t slow = 0;        // slow-down count while animating
  int missing_reported = 0;
  std::string history[DBG_HISTORY];  // newest first
  int32_t return_depth = 0;  // frames + 1 at which stepping counts again; 0 none
  std::string output;        // the dump file of this pass
  bool spooled = false;      // the spool program has it: removed at the next pass
  ds_process_group* group_record = nullptr;
  int32_t cursor_line = 0;
  dbg_source* stop_source = nullptr;
  uint32_t flags = DBGF_INITIAL;
};

// The record of a process, or null.
inline dbg_record* dbg_of(const process_record* p) {
  return p && p->debugger ? static_cast<dbg_record*>(p->debugger->debugger) : nullptr;
}

// ---- the front ----

// The windows, the source files and the command loop, installed with
// debugger_hooks. Every slot may be null: it then does nothing (more: print
// on; read_source: no file; create_windows: no record can be made).
struct dbg_front {
  // The windows of a new record: 0, or -1 when they cannot be made (the
  // process then runs undebugged and the next LINE tries again).
  int (*create_windows)(dbg_record* d);
  // The record goes: whatever the front keeps for it.
  void (*free_windows)(dbg_record* d);
  // The text of a source file: true with the whole file in *text (lines
  // end with a line feed) and *scrambled; false when it cannot be read.
  bool (*read_source)(dbg_record* d, const std::string& name, std::string* text, bool* scrambled);
  // A source record was made: the source window and its title.
  void (*source_made)(dbg_record* d, dbg_source* s);
  // One pass of the command loop at a stop. A pass that does not resume
  // the process leaves CPU_ENTRY and RE_ENTRY set (and blocks the process
  // until the next event); a run command clears RE_ENTRY.
  void (*session)(dbg_record* d, dbg_source* s, int32_t line);
  // Writes into the command output and updates the window.
  void (*output)(dbg_record* d, const char* text, size_t length);
  // Paging before a text of length bytes: -1 print and go on, 1 print (the
  // user answered 'x'), 0 stop the listing.
  int (*more)(dbg_record* d, int32_t* counter, size_t length);
  // While animating: shows and marks the line in the source window.
  void (*show_line)(dbg_record* d, dbg_source* s, int32_t line);
  // The status line ("Running..." when a run command resumes).
  void (*status)(dbg_record* d, const char* text);
  // Raises the debugger's main window (1) or the program's (0).
  void (*raise)(dbg_record* d, int debugger);
  // The window operations the slots above draw with (dbg_screen.h).
  const dbg_screen_ops* screen;
};

extern const dbg_front* dbg_front_table;

// ---- messages (debug_message) ----

// number, error (the bell first), text, placeholders: N none, S text, D
// number, SD and DS both in that order.
#define DBG_MESSAGES(X)                                                   \
  X(1, 1, "%s: Unknown file", S)                                          \
  X(2, 1, "%s: Unknown identifier", S)                                    \
  X(5, 0, "%s: All breakpoints deleted", S)                               \
  X(6, 1, "%s: Illegal command (format)", S)                              \
  X(7, 1, "%s: Pattern not found", S)                                     \
  X(8, 1, "%s: No statement found at %d", SD)                             \
  X(9, 1, "%s: Variable already traced", S)                               \
  X(10, 1, "No line %d in %s", DS)                                        \
  X(11, 0, "Breakpoint set at %d in %s", DS)                              \
  X(12, 0, "Breakpoint deleted at %d in %s", DS)                          \
  X(13, 1, "No breakpoint at %d in %s", DS)                               \
  X(14, 1, "Breakpoint already set at %d in %s", DS)                      \
  X(15, 0, "Breakpoint hit at %d in %s", DS)                              \
  X(16, 0, "No breakpoints in %s", S)                                     \
  X(21, 1, "%s: Source file not found", S)                                \
  X(24, 1, "%s: variable not traced", S)                                  \
  X(25, 1, "Value must be between 0 and 100", N)                          \
  X(26, 0, "Slowdown factor is %d now", D)                                \
  X(27, 0, "Error in starting trace %s", S)                               \
  X(28, 0, "Error in creating output file", N)                            \
  X(29, 0, "Starting help viewer...", N)                                  \
  X(30, 0, "Can not continue", N)                                         \
  X(31, 0, "[%d] stop if \"%s\"", DS)                                     \
  X(32, 0, "[%d] trace on %s", DS)                                        \
  X(33, 0, "[%d] deleted", D)                                             \
  X(34, 0, "[%d] stopped on \"%s\"", DS)                                  \
  X(35, 0, "[%d] stopped on %s", DS)                                      \
  X(36, 1, "Illegal expression : \"%s\"", S)                              \
  X(37, 1, "Cannot trace variable twice", N)                              \
  X(38, 1, "[%d] unknown", D)                                             \
  X(42, 0, "[%d] stop in \"%s\"", DS)                                     \
  X(43, 0, "[%d] stopped in %s", DS)                                      \
  X(46, 0, "[%d] stop in \"%s\" (unresolved)", DS)                        \
  X(47, 1, "%s: Breakpoint unresolved (pending)", S)                      \
  X(48, 0, "Unresolved breakpoint for %s line %d", SD)                    \
  X(49, 0, "All unresolved breakpoints cancelled", N)                     \
  X(50, 0, "Cancelled all unresolved breakpoints for %s", S)              \
  X(51, 1, "Object for source %s not loaded", S)

enum : int {
  DBGM_UNKNOWN_FILE = 1,
  DBGM_UNKNOWN_IDENT = 2,
  DBGM_ALL_DELETED = 5,
  DBGM_ILLEGAL = 6,
  DBGM_NOT_FOUND = 7,
  DBGM_NO_STATEMENT = 8,
  DBGM_TRACED = 9,
  DBGM_NO_LINE = 10,
  DBGM_BREAK_SET = 11,
  DBGM_BREAK_DELETED = 12,
  DBGM_NO_BREAK = 13,
  DBGM_BREAK_TWICE = 14,
  DBGM_BREAK_HIT = 15,
  DBGM_NO_BREAKS = 16,
  DBGM_NO_SOURCE = 21,
  DBGM_NOT_TRACED = 24,
  DBGM_SLOW_RANGE = 25,
  DBGM_SLOW = 26,
  DBGM_TRACE_FAILED = 27,
  DBGM_NO_OUTPUT = 28,
  DBGM_HELP = 29,
  DBGM_NO_CONTINUE = 30,
  DBGM_STOP_IF = 31,
  DBGM_TRACE_ON = 32,
  DBGM_DELETED = 33,
  DBGM_STOPPED_ON_IF = 34,
  DBGM_STOPPED_ON = 35,
  DBGM_BAD_EXPR = 36,
  DBGM_TRACE_TWICE = 37,
  DBGM_UNKNOWN_RECORD = 38,
  DBGM_STOP_IN = 42,
  DBGM_STOPPED_IN = 43,
  DBGM_STOP_IN_UNRESOLVED = 46,
  DBGM_PENDING = 47,
  DBGM_PENDING_ENTRY = 48,
  DBGM_PENDING_ALL_DROPPED = 49,
  DBGM_PENDING_DROPPED = 50,
  DBGM_NOT_LOADED = 51,
};

// "\n\r ", then message n (the text fills %s, the number %d) into the
// command output of d; an unknown number gives "Message not found".
void debug_message(dbg_record* d, const char* text, int32_t number, int n);
// The text of message n as debug_message writes it (after the "\n\r ").
std::string debug_message_text(const char* text, int32_t number, int n);
// A formatted text (at most 2 KB).
std::string dbg_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formatted text into the command output (nothing without a front).
void dbg_print(dbg_record* d, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void dbg_write(dbg_record* d, std::string_view text);
// Paging of the command output (debug_more): -1, 1 or 0 as dbg_front::more.
int dbg_more(dbg_record* d, int32_t* counter, size_t length);

// ---- the record and the hook (dbg_hook.cpp) ----

// Makes the record of the current process (dbg_create_state): null when no
// front can make its windows.
dbg_record* dbg_create_state(process_record* p);
void dbg_free_state(process_record* p);
void dbg_reset_state(process_record* p);
int debug_line(int32_t line, const char* name, int32_t length);
// 1 stop, 0 go on.
int debug_should_stop(dbg_record* d, dbg_source* s, int32_t line);
// The current process's frames above the base.
int32_t dbg_frame_depth();
// The dump file of this pass (dbg_open_output): open for writing, or null
// when one was made already in this pass or none can be made.
FILE* dbg_open_output(dbg_record* d);

// Run commands (1 resumed, 0 refused). word: the command word; arg: the
// second word (null when the line has one word); words: the word count.
int debug_continue(dbg_record* d, const char* word, const char* arg, int words);
int debug_step(dbg_record* d, const char* word, const char* arg, int words);
int debug_step_over(dbg_record* d, const char* word, const char* arg, int words);
int debug_return(dbg_record* d, const char* word, const char* arg, int words);
// f [noarg|noname|n] [n]: the stack trace in the command output.
void debug_where(dbg_record* d, const char* word, const char* arg1, const char* arg2, int words);

// ---- sources (dbg_source.cpp) ----

// The record of a source read already, or null: a look along the record's
// list, answered where it is asked.
inline dbg_source* dbg_find_source(dbg_record* d, std::string_view name) {
  for (auto& s : d->sources)
    if (s->name == name) return s.get();
  return nullptr;
}
// Reads and splits a source and keeps its record (dbg_make_source); null
// when it cannot be read (message 21 once per process).
dbg_source* dbg_make_source(dbg_record* d, std::string_view name);
// Splits a text into the record's lines (one per line feed; a CR before it
// goes too).
void dbg_split_source(dbg_source* s, const std::string& text);
// The extent of an object's code: the link's section, or the process's
// code for a release-60 object (link null).
const uint8_t* dbg_code_of(const object_link* link, uint32_t* size);
// The length of the instruction at code[off] (CAT_N measured too), 0 when
// it cannot be known or lies past the code.
uint32_t dbg_instruction_length(const uint8_t* code, uint32_t size, uint32_t off, bool r60);
// Visits the instructions of the link's code (a release-60 process's code
// for null) at offset from and after, in order, stepping over the
// functions' parameter blocks, until visit answers false.
using dbg_code_visitor = std::function<bool(const uint8_t* code, uint32_t off)>;
void dbg_walk_code(const object_link* link, uint32_t from, const dbg_code_visitor& visit);
// The LINE instruction of (name, line) in the link's code: its address,
// or null (code_offset_of_line).
const uint8_t* code_offset_of_line(std::string_view name, int32_t line, const object_link* link);
// -2 no source, -1 no statement at that line, 0 there is one.
int debug_line_to_code(dbg_record* d, dbg_source* s, int32_t line);

// ---- breakpoints (dbg_break.cpp) ----

void debug_set_break_line(dbg_record* d, int32_t line, dbg_source* s);
void debug_clear_break_line(dbg_record* d, int32_t line, dbg_source* s);
void debug_clear_source_breaks(dbg_record* d, dbg_source* s);
// 0 when the user stopped the paging.
int debug_list_source_breaks(dbg_record* d, dbg_source* s, int32_t* counter);
void debug_add_pending(dbg_record* d, std::string_view name, int32_t line);
// line -1: every entry of that name; the number dropped.
int debug_drop_pending(dbg_record* d, std::string_view name, int32_t line);
void debug_drop_all_pending(dbg_record* d);
// name null: every entry.
void debug_list_pending(dbg_record* d, const char* name);
// `b` src n: a line breakpoint, or a pending one for a source not read.
// The source when it has been read (whether the line took a breakpoint or
// not), else null.
dbg_source* debug_break_at(dbg_record* d, std::string_view name, int32_t line);
void debug_stop_in(dbg_record* d, const char* text);
void debug_stop_if(dbg_record* d, const char* text);
// A variable name the commands take (t, T, u): at most 255 bytes of
// letters, digits, Latin-1 letters, multibyte bytes, '_', '.' and '$'.
bool dbg_name_ok(const char* name);
// t (halt 1) and T with an optional value: message 2 for a name that is no
// name, 6 for a value of more than 1023 bytes.
void debug_trace_command(dbg_record* d, const char* name, int halt, const char* value);
void debug_trace(dbg_record* d, const char* name, int halt, symbol* s, const char* value);
void debug_trace_unknown(dbg_record* d, const char* name, int halt, const char* value);
void debug_report(dbg_record* d, const dbg_break& b);
// kind 0: all.
void debug_list_records(dbg_record* d, int32_t kind);
void debug_show_break(dbg_record* d, int32_t n);
void debug_delete_breaks(dbg_record* d, int32_t kind);
void debug_delete_break(dbg_record* d, int32_t n);
// 1 deleted, 0 no trace on that symbol.
int debug_untrace(dbg_record* d, const symbol* s);
void debug_check_breaks(dbg_record* d);
void dbg_resolve_source_breaks(dbg_record* d, dbg_source* s);
void dbg_resolve_pending();
// Frees every record (the record's teardown).
void dbg_free_breaks(dbg_record* d);
// The first function of that name with code among the current process's
// linked objects: its symbol, code and object link.
struct dbg_function {
  function_symbol* f;
  const uint8_t* code;
  object_link* link;
};
bool dbg_find_function(const char* name, dbg_function* out);

// ---- the debugger's scope (dbg_var.cpp) ----

// The expression language looks names up as the stopped function sees
// them, and its errors go into the command output of d, while one lives.
// raw: strings at their whole declared length.
struct dbg_scope {
  explicit dbg_scope(dbg_record* d, bool raw = false);
  ~dbg_scope();
  dbg_scope(const dbg_scope&) = delete;
  dbg_scope& operator=(const dbg_scope&) = delete;
  expr_error_scope messages;
  dbg_record* saved;
  bool saved_on, saved_raw;
};
// Name look-up in the debugger's scope (find_field_symbol): "fn.name" and
// then the plain name in the current object link's names, then the
// process's symbols.
symbol* dbg_find_field_symbol(const char* name);
// The lookup slot: an answer only inside a dbg_scope.
symbol* dbg_scope_lookup(const char* name);

// ---- variables (dbg_var.cpp) ----

enum : int { DBG_ESC_BASE = 0x1f, DBG_ESC_CONTROL = 0x20, DBG_ESC_BYTES = 0x40 };
// Escapes in[0..length) (length 0: up to the NUL) into out; the length
// written (out always ends with a NUL).
int32_t debug_escape_char(const char* in, char* out, int32_t size, int mode, int32_t length);
// A value for traces and stack traces into out (at least 300 bytes).
void format_symbol_value(const symbol* s, const char* name, char* out, size_t size);
// The flag names of a symbol for listings ("LONG", "FXD-BSD" ...).
const char* dbg_type_name(uint32_t flags);
void debug_print_var(dbg_record* d, const char* text, int format);
void debug_assign(dbg_record* d, const char* text);
// Destinations of listings.
enum : int { DBG_TO_OUTPUT = 0, DBG_TO_FILE = 1, DBG_TO_TRACE = 2, DBG_TO_LOG = 3 };
// All variables of p (l, L, lp, Lp; the process dump with DBG_TO_LOG).
// d may be null for the trace and the log. -1 when no dump file.
int debug_dump_variables(dbg_record* d, process_record* p, int destination, int full);
// The table bindings of the current process (fdebug, Fdebug).
int debug_list_bindings(dbg_record* d, int to_file);
// The local data dictionary into a dump file (dd).
int debug_dump_dictionary(dbg_record* d);

// ---- stacks and dumps (dbg_stack.cpp, dbg_dump.cpp) ----

enum : int { DBG_STYLE_NAMES = 0, DBG_STYLE_VALUES = 1, DBG_STYLE_PAIRS = 2 };
// The code of function i of link, in link's own code (the main function's
// entry at the code base included), or null.
const uint8_t* dbg_function_code(const object_link* link, uint32_t i);
// The function of link whose code address is the highest one below addr
// (the main function at the code base included), or null.
function_symbol* find_function_by_address(const uint8_t* addr, const object_link* link);
void debug_stack_trace(dbg_record* d, int32_t frames, int style);
void print_stack_trace(process_record* p, int32_t frames, int style);
void exit_stack_trace(int32_t frames, int style);
void trace_flow(int32_t frames, int style, const char* text, const function_symbol* f);
void trace_function_call(int argc, int level, int phase, int used);
// 0, or -1 (no dump file).
int dump_instructions(dbg_record* d);
int dump_symbols(dbg_record* d, int32_t pid);
