// The display link: the run time's side of the display server. It opens
// the link and introduces the run time (the start request with the user's
// and the machine's values, whose reply gives the display type and the
// server's values), keeps the user's keymap, starts the sessions of the
// session file, reads all display input in one place (DsReadInput), files
// events per process and per display group, holds the two reply waits,
// notices a silent or lost server and closes the link at the end. The VM
// reaches it through its display hooks (ds_link_proc_hooks), the built-in
// library through the RecvDLL slot of its display table (ds_recv_dll); the
// link reaches the built-ins' socket events through its own hooks
// (ds_link_hooks.h).
//
// The run time's end of the link is the protocol library's global ds_rt.
//
// Link state (ds_link.state): 0 closed, 1 up (also without a display), -1
// lost. The lost-connection callback only sets -1; the next wait stops the
// run time (status 1), and the close then logs "Detected Display Server
// Termination" and sends nothing.
//
// Re-entry: the dispatcher runs again from inside waits (a synchronise of
// the synchronous mode or of the liveness check). Each message is read whole
// before anything acts on it, so a nested dispatch starts at a frame's mark.
//
// One thread: everything runs from the scheduler, the built-ins and the
// I/O multiplexer's callbacks.
#pragma once

#include <cstdint>
#include <string>

#include "logic/mir/mir/mr_hooks.h"

struct process_record;
struct ds_attr_block;
struct ds_reply_record;
struct ds_value;
struct DsLlist;
struct al_stream;

// ---- settings and state of the link ----
struct ds_link_settings {
  // 0 a handed-over connection, 1 qz, 2 qo, 5 no display; -1 before the link
  // is opened; the start request's reply sets the display type.
  int type = -1;
  int mode = 0;     // 0 named pipes, 2 handed over, 4 null device
  int unicode = 0;  // -dsunicode
  int state = 0;    // 0 closed, 1 up, -1 lost
  int64_t start_ms = 0;  // timer clock when the start request went out
  int32_t values[8] = {0, 0, 325, 260, 0, 0, 0, 0};  // the server's values 1 to 8
  int32_t flags = 0;     // DsNflags of the reply
  bool has_prog_id = false;
  std::string prog_id;   // DsNprogId of the reply
};
extern ds_link_settings ds_link;

// ---- connection (the start-up's wrappers) ----
// Opens the link: true when it is open. A type below 1 is a handed-over
// connection (type 0, mode 2); other types and modes are kept as given. The
// streams' waits for the named pipes and the acknowledgement take
// ds_max_wait seconds (1 to 3000, else 30); the library's error callback is
// the one given.
bool ds_open_link(int argc, char** argv, char** envp, int type, int mode, void (*fatal_error)(const char* text));
// "O.K." to the other side.
void ds_link_send_ack();
// A negative acknowledgement: the text formatted into 544 bytes, with a
// newline added when it does not end in one; sent once.
void ds_link_send_nack(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The other side's acknowledgement: 0 for "O.K.", else -1.
int ds_link_read_ack();
// The lost-connection callback: the link state becomes -1.
void ds_link_lost();
int ds_server_type();
void ds_flush();
// The link can carry requests: it is up and has an output stream.
bool ds_link_up();

// ---- start-up, server values, keymaps, sessions, shutdown ----
// Reads the other side's acknowledgement, installs the keymap, then without
// a display (SPECIAL_SERVER, or the null device) makes the display type 5;
// else sends InitServer with the start block and waits for its reply: 100
// looks, one second apart. 1 when the link is ready, 0 (after "No response
// of display server\n") when none came or a reply error did.
int ds_init_server(process_record* initial);
// Ends the link at shutdown (see the link state above). Cost: up to 7
// seconds of sleep (2 more when the link is under 10 seconds old).
void ds_close_server();
// Up to n (at most 9) words: the display type, server values 1 to 7 and the
// server flags. Returns the display type.
int32_t ds_get_server_info(int32_t* out, int n);
// The keymap: the defaults (0x870 process "ottstpshell", 0x872 restart,
// 0x864 debug); a keymap file under lib/user/ (no name: the keymap
// setting), which replaces every binding when it can be opened.
void keymap_init_defaults();
void keymap_load(const char* name);
// The action code of "kill" 1, "abort" 2, "debug" 3, "restart" 4; any other
// word reports "Unknown action %s\n" and gives 0.
int32_t ds_action_value(const char* word);
// The binding of a key code: kind (1 string, 2 process, 3 subprocess, 4
// action, 5 keymap) and its text or action code; false when unbound.
bool keymap_binding(int32_t key, int32_t* kind, std::string* text, int32_t* action);
// Starts the sessions of the user's session file.
void ds_execute_session_file();
// The first process takes over the initial process's main window and gets
// a display group of its own.
void ds_take_over_display(process_record* first);
// Starts an object from a key or a signal in a display group of its own,
// when the user's exec_perms has bit 4: the process, or null.
process_record* keymap_start_process(const char* name);

// ---- dispatch, replies, signals, liveness ----
// Reads and handles every waiting message; the class it stopped at (7 for a
// synchronise answer), or of the last one read, 0 when nothing waited. With
// stop_at_fatal (the synchronise's upcall) a fatal error met in synchronous
// mode ends the loop with class 8 and its pid in *fatal_pid.
int DsReadInput(bool stop_at_fatal = false, int32_t* fatal_pid = nullptr);
// The reply record of a process (0: the initial process); an unknown one
// reports "Unknown process %d\n" and gives null.
ds_reply_record* DsGetReply(int32_t pid);
// The reply state of a process, taken: 1 reply, -1 reply error, 0 nothing
// yet (DsReadInput runs once first). Clears the process's AWAIT_EVENT. An
// unknown process reports and gives -1.
int DsNextReply(int32_t pid, int32_t object);
void DsSetReplyError(int32_t pid);
// An attribute of the process's reply: 1 with the value, else 0 (zeroed).
int DsGetReplyAttribute(int32_t pid, int32_t id, ds_value* value);
int32_t DsGetReplyLength(int32_t pid, int32_t id);
// The process's current event (twelve words) and its attribute block.
int32_t* DsGetProcEvent(int32_t pid);
ds_attr_block* DsGetProcEventAttributes(int32_t pid);
int DsGetProcEventAttribute(int32_t pid, int32_t id, ds_value* value);
int32_t DsGetProcEventLength(int32_t pid, int32_t id);
// The next display object id of a process; of the global counter for an
// unknown one (reported).
int32_t DsAllocPID(int32_t pid);
// The global object counter: 11, 12, ...
int32_t ds_next_object_id();
// For the scheduler: whether a process blocked on the display can go on
// (its reply state, or the number of events waiting for it).
int process_has_input(process_record* p);
// Carries out a signal of the display server (types 0 to 10).
void DsReadSignal(int32_t type, int32_t value1, int32_t value2);
// The liveness check: a periodic timer of the period (seconds); after a
// period without a message a synchronise with the ds_max_wait wait, and the
// handler when none is answered within it. 1 when armed, 0 without a link.
int ds_timeout_start(int32_t seconds, void (*handler)());
// ds_max_wait as the check uses it: 1 to 3000 and below the period, else 30.
int32_t ds_max_wait_seconds(int32_t period);

// ---- the two reply waits ----
// In place: sends the request being built, flushes and waits on the display
// input without a limit; no other 4GL process runs. The reply state (1 the
// answer is in the process's reply record).
int ds_wait_in_place(int32_t pid);
// By re-run, for a built-in of the running process: while its DS_RETRY (and
// RE_ENTRY, when flags has it) is clear, send(arg) sends the request; then
// the reply state is taken. Nothing yet: the flags are set, the slice is
// given up and 0 is returned (the interpreter runs the built-in again). A
// state: the flags are cleared and it is returned (1 or -1).
int ds_wait_rerun(void (*send)(void* arg), void* arg, uint32_t flags);

// ---- event queues and display groups ----
struct ds_event_item;
struct ds_process_group;
// A group (created when pid equals group, with one use; else an existing
// one gets a use), or null.
ds_process_group* get_process_group(int32_t pid, int32_t group);
// One use less; the last frees the group and its queue ("Unknown process
// group %d\n" for none).
void destroy_process_group(int32_t group);
DsLlist* get_group_blocked_list(int32_t group);
// The group's event queue; null when there is no such group.
DsLlist* ds_group_queue(int32_t group);
int group_uses_keymap(int32_t group);
void DsClearProcessEventQueue(int32_t group);
// Items: 100 static ones on a free list, then allocated one by one; with
// ext an attribute block besides.
ds_event_item* event_item_alloc(bool ext);
void event_item_free(ds_event_item* item);
// An extended event's attribute block, empty; freed with its item.
ds_attr_block* ext_event_alloc();
void ext_event_free(ds_attr_block* block);
int32_t* ds_event_words(ds_event_item* item);
ds_attr_block* ds_event_block(ds_event_item* item);
// Files an item by its type: the target, or 0 when it was dropped (and
// freed). Group 0 (the initial process's) answers 0 either way.
int32_t DsAppendToEventQueue(ds_event_item* item);
// Copies twelve words into an item, files it and wakes its process or
// group: the target, or 0 (also for group 0, which is woken all the same).
int32_t post_process_event(const int32_t* words);
// Taking (the process's own queue first, then its group's): 1 with the
// twelve words in area, else 0 (and AWAIT_EVENT set).
int next_event(process_record* p, int32_t* area);
// A process in debugger mode (being debugged, with a debugger record) takes
// its events from the debugger's display group only; the group whose
// events p takes: that one, or its own (with *debugger_mode, when given,
// telling which). ds_next_input_event takes as the field editor does:
// group_next_event in debugger mode, else next_event.
bool ds_takes_debugger_events(const process_record* p);
int32_t ds_event_group_id(const process_record* p, bool* debugger_mode = nullptr);
int ds_next_input_event(process_record* p, int32_t* area);
int group_next_event(process_record* p, int32_t* area);
int peek_event(process_record* p, int32_t* area);
int pending_events(process_record* p);
int group_pending_events(process_record* p);
// Free items of the pool (for tests).
int ds_event_pool_free();
// The bound of one event queue (a group's or a process's own): an event
// that finds its queue full is dropped. The first drop is logged ("Event
// queue overloading, size=%d\n"), the drops are counted, and when the
// queue has drained to half the bound their number is logged once.
extern int32_t ds_event_queue_limit;  // 10000
// Events dropped from full queues since the start.
uint64_t ds_events_dropped();
// A process's own queue; destroying frees its items.
DsLlist* event_queue_create();
void event_queue_destroy(DsLlist* q);
// Files twelve words on the own queue of process pid and wakes it: pid, or
// 0 when there is no such process (or it is ending).
int32_t post_event_to(int32_t pid, const int32_t* words);
// Drops the events of a type whose word 2 is word2 from p's own queue.
void drop_process_events(process_record* p, int32_t type, int32_t word2);

// ---- window requests ----
// Each takes the owning process and the window (object) first. A type-2
// display gets its main-window and window messages (a sub-command in
// DsNtype), every other one the object messages. Nothing is sent without a
// link. Requests without an answer are not flushed unless they say so.
//
// Geometry (nine words): 2 position given, 3 and 4 x and y, 5 iconic, 8
// the display. The new window's id comes from ds_next_object_id.
int32_t ds_create_mwindow(int32_t pid, int32_t group, const char* title, int32_t mode, int32_t flags,
                          const int32_t* geometry);
// Rebuild on or off (flushed).
void ds_mwindow_rebuild(int32_t pid, int32_t window, int32_t on);
void ds_mwindow_set_group(int32_t pid, int32_t window, int32_t group);
// Size by the flags: 128 and 0x100 the current size, 32 and 64 the
// maximum, 8 and 16 the minimum (the first of them wins for each
// dimension). Other displays ask the window's mode first (in place): 0, or
// -1 without a link or when the mode could not be had (nothing sent).
int ds_mwindow_set_size(int32_t pid, int32_t window, int32_t flags, int32_t width, int32_t height);
// The attribute of a size for a mode (1 counts in characters) and flags:
// the width's or (height) the height's, 0 when no flag selects one.
int32_t ds_size_attribute(int32_t mode, int32_t flags, bool height);
void ds_mwindow_set_mode(int32_t pid, int32_t window, int32_t mode, int32_t flags);  // flushed
void ds_mwindow_set_title(int32_t pid, int32_t window, const char* title);
// The status-bar flag of a main window (type 2 only; flushed).
void ds_mwindow_set_state(int32_t pid, int32_t window, int32_t on);
// In place: 1 with the mode, -1.
int ds_mwindow_get_mode(int32_t pid, int32_t window, int32_t* mode);
// By re-run (the built-in of the running process; ds_wait_rerun): 1 with
// the answer, 0 while it is out, -1 for a reply error or without a link.
int ds_mwindow_get_mode_flags(int32_t pid, int32_t window, int32_t* mode, int32_t* flags);
// The size of the kind *flags selects: in place 0 or -1; the re-run form
// 1, 0 or -1. *flags becomes the answer's.
int ds_mwindow_get_size(int32_t pid, int32_t window, int32_t* flags, int32_t* width, int32_t* height);
int ds_mwindow_get_size_rerun(int32_t pid, int32_t window, int32_t* flags, int32_t* width, int32_t* height);
// By re-run: the main window's window (0 while waiting, -1).
int32_t ds_mwindow_get_window(int32_t pid, int32_t window);
// By re-run: 1 with *count values in values (at most capacity; other
// displays 17: mode, flags, background, group, rows, columns, minimum and
// maximum rows and columns, width, height, minimum and maximum width and
// height, display), 0 while waiting, -1.
int ds_mwindow_get_info(int32_t pid, int32_t window, int32_t* count, int32_t* values, int32_t capacity);
// Status field number (0 to 4; mirrored as 4 - number in right-to-left
// mode) of a main window. Not flushed.
void ds_set_status_field(int32_t pid, int32_t object, int32_t number, const char* text);
// In place: true when data came; at most size bytes copied (NUL-ended
// when it is shorter). Else no data, 0 rows and columns.
bool ds_get_screen_dump(int32_t pid, int32_t object, int32_t window, char* data, int32_t size, int32_t* rows,
                        int32_t* columns);
void ds_map_window(int32_t pid, int32_t window);
void ds_unmap_window(int32_t pid, int32_t window);
void ds_raise_window(int32_t pid, int32_t window);
void ds_lower_window(int32_t pid, int32_t window);
void ds_update_window(int32_t pid, int32_t window);  // flushed
void ds_set_event_mask(int32_t pid, int32_t window, int32_t mask);
void ds_destroy_window(int32_t pid, int32_t object);
void ds_link_object(int32_t pid, int32_t owner, int32_t object);
// By re-run: 1 with the window's values (other displays 8: parent; x, y,
// width, height, border of a graphic window or column, row, columns, rows
// and 0 of a character window; background, event mask), 0 while waiting,
// -1 also for another object type. Other displays ask the type in place
// first.
int ds_window_get_info(int32_t pid, int32_t window, int32_t* count, int32_t* values, int32_t capacity);
// In place: the object type, 0 on failure; a type-2 display is not asked.
int32_t ds_window_get_type(int32_t pid, int32_t window);

// ---- keyboard language and the size of a resize event ----
// ChangeServer type 11: the keyboard language of a display. Not flushed.
void ds_set_keyboard_lang(int32_t pid, int32_t display, int32_t language);
// Word 3 (width) or word 4 (height) of the process's current display event
// when it is a resize event or concerns the window; else "wrong event type
// or window" (DsError) and 0.
int32_t ds_get_width(int32_t pid, int32_t window);
int32_t ds_get_height(int32_t pid, int32_t window);
// In place: waits for display input without a limit and reads it (no other
// process runs). 0 without a link or input stream.
int ds_wait_display_input();

// ---- character windows ----
// Text windows of rows and columns inside a main window (0: the
// requester's own). Positions and sizes are 0-based; attributes are the
// server's video-attribute words. Every display type gets these messages
// (ChangeCWindow, GetCWindow and DrawCPrim with a sub-command in DsNtype);
// nothing is sent without a link. Those marked flushed flush; the others
// go out with the next flush or wait.
//
// Creating: the new window's id (ds_next_object_id), 0 without a link. A
// sub window shows the context window's contents under its own place, a
// frame window from the origin y, x inside it.
int32_t ds_create_cwindow(int32_t pid, int32_t parent, int32_t rows, int32_t columns, int32_t row, int32_t column,
                          int32_t foreground, int32_t background);
int32_t ds_create_sub_cwindow(int32_t pid, int32_t parent, int32_t context, int32_t rows, int32_t columns,
                              int32_t row, int32_t column);
int32_t ds_create_frame_cwindow(int32_t pid, int32_t parent, int32_t context, int32_t rows, int32_t columns,
                                int32_t row, int32_t column, int32_t y, int32_t x);
// Output: PrintPrimitive of the bytes (the server interprets the
// terminal-control strings in them); a 0 byte stays inside.
void ds_cwindow_write(int32_t pid, int32_t window, const char* data, int32_t length);
void ds_cwindow_print(int32_t pid, int32_t window, const char* text);  // up to the NUL
void ds_cwindow_putc(int32_t pid, int32_t window, int c);
// count copies of c in one message; nothing for 0 or less. Counts of 512
// and more take a block of the allocator: without it nothing is sent.
void ds_cwindow_fill(int32_t pid, int32_t window, int c, int32_t count);
// Formatted into 5120 bytes (a longer text is cut).
void ds_cwindow_printf(int32_t pid, int32_t window, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// PrintString: the text plainly at x, y with the attribute.
void ds_cwindow_print_string(int32_t pid, int32_t window, int32_t x, int32_t y, const char* text,
                             int32_t attribute);
// The screen-text records of a form file (x, y, attribute high byte,
// length, text) up to one of length 0 (or the end), each a PrintString;
// flushed. ds_skip_screen_texts passes over those of a form dump (its
// records have one byte more after the text).
void ds_print_screen_texts(al_stream* s, int32_t pid, int32_t window);
void ds_skip_screen_texts(al_stream* s);
// ChangeCWindow sub-commands: 2, 5, 6, 7 and 8 (flushed), 9, 10, 13, 14,
// 15, 17, 19, 20 (mode 1 set, 2 remove), 24 and 25 (flushed), 26, 27, 47
// (flushed).
void ds_cwindow_clear_area(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t rows, int32_t columns);
void ds_cwindow_set_foreground(int32_t pid, int32_t window, int32_t colour);
void ds_cwindow_set_background(int32_t pid, int32_t window, int32_t colour);
void ds_cwindow_cursor_off(int32_t pid, int32_t window);
void ds_cwindow_cursor_on(int32_t pid, int32_t window);
void ds_cwindow_goto(int32_t pid, int32_t window, int32_t row, int32_t column);
void ds_cwindow_bell(int32_t pid, int32_t window);
// Clears from the cursor to the end of its line.
void ds_cwindow_command(int32_t pid, int32_t window);
void ds_cwindow_attr_on(int32_t pid, int32_t window, int32_t attribute);
void ds_cwindow_attr_off(int32_t pid, int32_t window, int32_t attribute);
void ds_cwindow_set_attribute(int32_t pid, int32_t window, int32_t attribute);
void ds_cwindow_clear_eos(int32_t pid, int32_t window);
void ds_cwindow_area_attribute(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t columns,
                               int32_t mode, int32_t attribute);
void ds_cwindow_mark_area(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t columns,
                          int32_t attribute);
void ds_cwindow_unmark_area(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t columns,
                            int32_t attribute);
void ds_cwindow_move(int32_t pid, int32_t window, int32_t row, int32_t column);
void ds_cwindow_resize(int32_t pid, int32_t window, int32_t rows, int32_t columns);
void ds_cwindow_scroll(int32_t pid, int32_t window);
void ds_cwindow_noscroll(int32_t pid, int32_t window);
void ds_cwindow_set_mode(int32_t pid, int32_t window, int32_t mode);
// Type 2: ChangeWindow with DsNtype mode; others ChangeObject with
// DsNsetState 3 (mode 37) or 11. Mode 1 with server flag 0x10 adds a
// ChangeObject with DsNsetState 6. Flushed.
void ds_window_refresh(int32_t pid, int32_t window, int32_t mode);
// DrawCPrim 5 (a box) and 20 (the code at the cursor).
void ds_cwindow_draw_box(int32_t pid, int32_t window, int32_t x, int32_t y, int32_t width, int32_t height,
                         int32_t attribute);
void ds_cwindow_draw_code(int32_t pid, int32_t window, int32_t code, int32_t attribute);
// The cursor by re-run (DS_RESTART, for the running process's built-in):
// 1 with row and column, 0 while the answer is out, -1 (outs left alone).
int ds_cwindow_get_cursor(int32_t pid, int32_t window, int32_t* row, int32_t* column);
// The cursor in place: the reply state; both outs 0 unless it is 1.
int ds_cwindow_get_cursor_sync(int32_t pid, int32_t window, int32_t* row, int32_t* column);
// The size by re-run (DS_RETRY): 1 with rows and columns, 0, -1.
int ds_cwindow_get_size(int32_t pid, int32_t window, int32_t* rows, int32_t* columns);

// ---- the auxiliary printer (PrintAux) ----
// In place: the reply's DsNtype, -1 on an error reply or without a link.
int32_t ds_aux_open(int32_t pid, int32_t window);
void ds_aux_print(int32_t pid, int32_t window, const char* text, int32_t length, int32_t mode);  // flushed
void ds_aux_close(int32_t pid, int32_t window);                                                 // flushed

// ---- keys and field input ----
// Down 10, Up 11, Left 8, Right 12, Insert 25; every other code as it is.
int32_t ds_map_key_code(int32_t code);
// Type-ahead: every queued event of p is taken; each key press gives its
// code as a big-endian u32, at most DS_TYPEAHEAD_KEYS of them; the key
// press that finds them full is lost, other events are dropped. The byte
// count.
constexpr int32_t DS_TYPEAHEAD_KEYS = 255;
constexpr int32_t DS_TYPEAHEAD_BYTES = 1024;
int32_t ds_collect_typeahead(process_record* p, uint8_t* buf, int32_t size);
// For keyin$ of the running process: 1 with the key (mapped) or, in mode
// 99 with none queued, 0 at once (nothing sent); 0 when it must wait
// (DS_RETRY set, the slice given up: the built-in sets CPU_ENTRY). Events
// other than key presses are dropped.
int ds_wait_key(int32_t pid, int32_t window, int32_t* code, int32_t mode);
// Whether the display server edits fields itself: type 2 with server value
// 8 set.
bool ds_remote_field_input();
// One step of field input by the server for the running process: 3 while
// the answer is out (DS_RESTART and DS_RETRY set; a re-run sends nothing
// again), 10 done: on a good answer the text (cut to size - 1 bytes,
// NUL-ended) and the key. The lengths sent never exceed size - 1.
int data_input_remote(int32_t window, int32_t row, int32_t column, char* result, int32_t size, const char* old_text,
                      int32_t minl, int32_t maxl, int32_t maxbytes, const char* options, int32_t* key);
// Cancels a pending server input (row and column 255, the type-ahead);
// flushed. The server answers the pending input once.
void ds_field_input_cancel(int32_t pid, int32_t window);
void ds_field_area_begin(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t rows, int32_t columns);
void ds_field_area_end(int32_t pid, int32_t window);

// ---- speed bars and sub-objects ----
int32_t ds_create_speedbar(int32_t pid, int32_t parent, int32_t attribute);  // the new id
void ds_change_speedbar_attr(int32_t pid, int32_t bar, int32_t attribute);
void ds_create_speedbar_button(int32_t pid, int32_t bar, int32_t id, const char* name, int32_t attribute);
void ds_change_subobject_attr(int32_t pid, int32_t parent, int32_t sub, int32_t attribute);
void ds_destroy_subobject(int32_t pid, int32_t parent, int32_t sub);

// ---- the character-screen and event built-ins ----
// The 4GL event array (up to 12 longs: the type, then the fields, without
// the target) and the display event, by one table of pairs per type. Types
// without a row convert nothing, not even the type; list, tree and grid
// events carry sign-extended 16-bit halves of a word in elements of their
// own (array_to_event writes only those halves).
void event_to_array(int32_t* array, const int32_t* event);
void array_to_event(const int32_t* array, int32_t* event);
// ds_proc_block::flags: select.event.input of window 0 with mask
// bit 0x10000.
constexpr uint32_t DS_PROC_SELECT_BIT16 = 0x10;
// The $-strings; the window, key and aux built-ins; the event
// built-ins. ds_link_register_builtins installs them.
void ds_cstring_register_builtins();
void ds_cwindow_register_builtins();
void ds_event_register_builtins();

// ---- messages, bridge requests, process announcements ----
// The send_message hook: a ready text (at most 4096 bytes) of a level (1
// message .. 4 fatal error). With a link and a user interface (no
// SPECIAL_SERVER) a SendMessage with every '%' doubled, flushed (and with
// -dbgmesg the debugger state of the process reset); else the text on
// standard error and in the central log ("ds_send_message").
void ds_send_text(int32_t pid, int level, const char* text);
// Formats (at most 4096 bytes) and sends through mr_send_text, which also
// writes the echo line while the echo switch is on.
void ds_send_message(int32_t pid, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Shows a formatted text through the message program (the setting
// 3gl_message_prog, else "ottstpmess"): a process with two tagged
// arguments, 1 the text and 2 "Press <RETURN>", while the caller sleeps.
// Without the program the text and "Press <RETURN>" go to standard error;
// null then.
process_record* start_message_process(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Answers a bridge request (extended event 36): modes 0 to 6 (4 when it
// has none) get an XmaReply "DS Bridge is not running", others nothing.
void ds_bridge_request(ds_event_item* item);
// CreateProcess (the name, every input) and DestroyProcess (flushed; the
// null device swallows it) of a process.
void ds_create_process(process_record* p, const char* name);
void ds_destroy_process(int32_t pid);
// The screen of the current process's main window for a dump, through the
// dump writer; and the translation of the dump's bytes into printable text.
void ds_dump_screen();
std::string ds_screen_text(const char* data, size_t n);

// ---- status bar ----
// Field n (1 to 5) of a process, only while its status is on: field 1 is
// the session code of a menu ('m'), else the process's name; the others the
// text, or status text `number` when it is null. The text is cut to 15
// columns (the ghostend mark) and sent to the main window (flushed) when it
// differs from the stored one. The first set after status.on sets 0x8.
void status_set(process_record* p, int32_t n, const char* text, int32_t number);
// Re-sends every field of a process and marks the others of its main
// window (0x4), so that theirs come back when they run.
void status_refresh(process_record* p);
// At creation: tells the server whether the main window has a status bar.
void status_set_window_type(process_record* p);
// status.on, status.off, status.mess, status.field.
void ds_status_register_builtins();

// ---- wiring ----
// The VM's display table (char_bounds and set_keyboard_lang keep their
// defaults); the program's entry installs it.
extern const mr_ds_hooks ds_link_proc_hooks;
// RecvDLL: the library-call server's result (args, ret, mode), flushed;
// nothing while the link is not up. The built-in library's display slot.
void ds_recv_dll(const char* args, const char* ret, int32_t mode);
// The built-ins of the link (get.display.data).
void ds_link_register_builtins();
// For tests: forgets every group, item, binding and counter and the
// liveness check; the settings go back to their defaults.
void ds_link_reset();
