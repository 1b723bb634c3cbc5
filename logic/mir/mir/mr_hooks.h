// The upward hooks of the virtual machine: every call that leaves it for a
// subsystem above (display link, forms and menus, database client, data
// dictionary, XML, debugger, profiler and time zones, file layer, the
// other services of the run time, the built-in library) goes through one
// const table of that subsystem, grouped here.
//
// Installation: mr_hooks_install takes one pointer per table; a null
// pointer keeps that subsystem's defaults, and so does every null slot of a
// given table. The program's entry calls it once at start-up, and every
// test fixture calls the same function with its fakes. The defaults are the behaviour of
// a run time without a display server, a database or a debugger; they all
// live in mr_hooks.cpp.
//
// Use: callers call the inline wrappers below (mr_ds_wait_message(...)),
// never a table. The live tables behind them are filled with defaults where
// a slot was null, so a wrapper is one indirect call and never a test.
//
// Adding a hook: a slot at the end of its table, its default in
// mr_hooks.cpp, a wrapper here. Nothing below changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct process_record;
struct symbol;
struct adres_frame;
struct object_link;
struct ds_process_group;
struct minsym_domain;
struct object_record;
struct dtopt_option;
struct stat;

// A form of a process as the forms describe it (mr_frm_form_info).
struct mr_form_info {
  const char* name;
  const char* descr;
  bool read;       // its file has been read
  bool current;    // it is the process's current form
  const dtopt_option* options;  // its own option table; null: none
  int option_count;
};

// ---- display link ----
struct mr_ds_hooks {
  // A message of a process to the display: level 1 message .. 4 fatal.
  // Default: a "DS MESSAGE:" (WARNING, ERROR, FATAL ERROR) line on stderr.
  void (*send_message)(int32_t pid, int level, const char* text);
  // DsWaitMessage: > 0 input is pending; timeout_ms -1 waits without a
  // time-out, 0 polls. Default: the I/O multiplexer and the timers only,
  // at most one second, then a noted stop signal is run.
  int (*wait_message)(int32_t timeout_ms);
  // DsReadInput: reads and dispatches all pending display input.
  void (*read_input)();
  // The display link has input for the process. Default 0.
  int (*process_has_input)(process_record* p);
  // Joins (join 1) or leaves (0) the blocking list of the process's display
  // group: the group's number, or -1 (default) when it does not exist.
  int32_t (*group_blocking)(process_record* p, int join);
  // Refreshes the status bar of a process when its texts are due (status
  // shown, not yet sent since it was made).
  void (*refresh_status)(process_record* p);
  // The display library's error report. Default: the log file.
  void (*error_report)(const char* text);
  // The message system's event for p: 1 (default) when accepted.
  int (*hmq_post_event)(process_record* p, const int32_t* event);
  // post_process_event: files a 12-word event on its target's queue and
  // wakes it; the target, or 0 (default) when the event was dropped.
  int32_t (*post_process_event)(const int32_t* words);
  // The display group record of (pid, group), created when pid equals
  // group; null (default) when there is none.
  ds_process_group* (*get_process_group)(int32_t pid, int32_t group);
  void (*destroy_process_group)(int32_t group);
  // Moves a main window of the process into a group.
  void (*mwindow_set_group)(int32_t pid, int32_t window, int32_t group);
  // A process event (type 19: 2 and the child's pid) to the parent.
  void (*post_child_event)(process_record* parent, int32_t child_pid);
  // The lowest and highest allowed character of form fields or database
  // strings, single-byte (0: none) and multibyte. Default: ' ' and '~' in
  // both kinds.
  void (*char_bounds)(bool form, uint32_t* sb_low, uint32_t* sb_high, uint32_t* mb_low, uint32_t* mb_high);
  // Start-up: opens the link (kind, link mode), non-zero on success
  // (default 0: the display modes that need a server fail).
  int (*open_link)(int argc, char** argv, char** envp, int kind, int mode);
  // The server type, -1 (default) without a link.
  int (*server_type)();
  void (*send_nack)(const char* text);
  int (*read_ack)();
  void (*send_ack)();
  void (*execute_session_file)();
  // Starts the liveness timer: 1 when started, 0 (default) without a link.
  int (*timeout_start)(int seconds, void (*callback)());
  // The first process takes over the initial process's user interface.
  void (*take_over_display)(process_record* first);
  // The stop: closes the display server.
  void (*close_server)();
  // First phase of a process's end: DestroyProcess to the server; second
  // phase: its display process group.
  void (*process_ended)(process_record* p);
  void (*process_freed)(process_record* p);
  // The screen for a dump.
  void (*dump_screen)();
  // The keyboard language of the process's display; nothing without a server.
  void (*set_keyboard_lang)(const char* language);
  // Removes from p's display-event queue every queued event of this type
  // whose word 2 equals word2 (a closed handle's I/O events).
  void (*drop_process_events)(process_record* p, int32_t type, int32_t word2);
  // Files a 12-word event on the queue of process pid and wakes it: pid, or
  // 0 (default) when the event was dropped.
  int32_t (*post_event_to)(int32_t pid, const int32_t* words);
  // The display protocol's texts in the user's language (the initial
  // process's set-up). Default: nothing.
  void (*load_texts)(char language);
  // Introduces the run time to the display server for the initial process:
  // 1 (default) when the link is ready, 0 when the server did not answer.
  int (*init_server)(process_record* initial);
  // A process's display records, once it is set up (the initial process's
  // too): its reply record and its own event queue. Default: none.
  void (*process_created)(process_record* p);
  // A main window of process pid in a display group: its object id, or 0
  // (default) when none was made. geometry: null or the nine-word record.
  int32_t (*create_mwindow)(int32_t pid, int32_t group, const char* title, int32_t mode, int32_t flags,
                            const int32_t* geometry);
  // Process pid hands a display object to a new owner process as well.
  void (*link_object)(int32_t pid, int32_t owner, int32_t object);
  // The display's part of a process's creation: phase 1 it is announced
  // (name: its work name), 2 it is set up (its main window learns whether
  // it has a status bar), 0 its creation failed (it is withdrawn). Default:
  // nothing.
  void (*announce_process)(process_record* p, const char* name, int phase);
  // Sends the display output that waits in the link's buffer (the
  // scheduler's, while processes run without waiting). Default: nothing.
  void (*flush)();
  // A process is being made, before it is announced: its display block,
  // with its display group, its display ids from 1 and the status bar of
  // its parent (null: the initial process, which has one). Default:
  // nothing.
  void (*process_begun)(process_record* p, process_record* parent);
  // Once announced, the process takes over the parent's main window (and
  // the first two display objects on displays without main windows of
  // their own; a child of a debugged process, parent_flags, the debugger's
  // window). Null parent: the initial process opens its own main window,
  // "init process", unless the run time is a server without user interface
  // (SPECIAL_SERVER). Default: nothing.
  void (*take_windows)(process_record* p, process_record* parent, uint32_t parent_flags);
  // The session says its main window has no status bar. Default: nothing.
  void (*no_status_bar)(process_record* p);
  // The process moves to display group `group`: its use of the old one
  // goes. Default: nothing.
  void (*change_group)(process_record* p, int32_t group);
  // The four display ids of pstat (the main window is [2]). Default: zeros.
  void (*display_ids)(const process_record* p, uint32_t* ids);
};

// ---- forms and menus ----
struct mr_frm_hooks {
  // The fields of p's current form active (1) or inactive (2); nothing
  // when it has none.
  void (*set_field_attributes)(process_record* p, int mode);
  // Re-sends the field attributes of the parent's current form, if any.
  void (*refresh_form)(process_record* parent);
  // The current form field (null: none).
  symbol* (*current_field)();
  // The session's form list (items of 18 characters, `length` bytes) of p,
  // the process being created: the forms make p's form records from it.
  // Default: nothing.
  void (*session_forms)(process_record* p, const char* list, size_t length);
  // Form number `number` of p (from 1), or p's current form for 0: 1 with
  // out filled, 0 (default) when there is none.
  int (*form_info)(const process_record* p, int number, mr_form_info* out);
  // Second phase of a process's end: its forms' and menus' block. Default:
  // nothing.
  void (*process_freed)(process_record* p);
};

// ---- database client ----
struct mr_db_hooks {
  // Logs the user on (0, or -1 with kdm_errno) and off. Default: nothing
  // to log on to (the database client installs its own, dbc_logon.h).
  int (*logon)(const char* user);
  void (*logoff)();
  // Record moves; default: a plain byte copy of the shorter size.
  void (*record_to_record)(symbol* dest, const symbol* src);
  void (*plain_to_record)(symbol* dest, const symbol* src);
  void (*record_to_plain)(symbol* dest, const symbol* src);
  // First phase of a process's end: its database work.
  void (*process_ended)(process_record* p);
  // The delay of a jump to retry point 1 (the database's retry): a
  // one-shot wake-up of ms for p that catches bit 0x10 (default: a timer),
  // and test mode TEST_RETRY, which has no delay (default: the environment).
  void (*retry_alarm)(process_record* p, uint32_t ms);
  int (*retry_test_mode)();
  // Monitor command 7: a resource command of the client ("name=value",
  // "+" sets bits, "-" clears them): 0, or -1 (default: no client).
  int (*resource_command)(const char* command);
  // A process has been set up (current: the new process): its database
  // block may take over the parent's transaction, unless its object starts
  // the run time's shared transaction. Default: nothing.
  void (*process_created)(process_record* p, process_record* parent, bool shared_transaction);
  // Second phase of a process's end: its database block. Default: nothing.
  void (*process_freed)(process_record* p);
};

// ---- data dictionary and session dictionary ----
struct mr_dict_hooks {
  // A domain's length and type (false: unknown, the default); a negative
  // length leaves the object's records as they are.
  bool (*find_domain)(const char* name, int32_t* length, int32_t* type);
  // Loads the domain set of a process's domain name.
  void (*load_domain_set)(const char* domain);
  // The domain of a symbol (its dictionary column) or of a domain name.
  bool (*domain_of)(const symbol* s, const char* name, minsym_domain* out);
  // The variable of a "table.field" name among p's table records; null.
  symbol* (*table_record)(process_record* p, const char* name);
  // The dictionary table of p's main table (or of the table bound to
  // other's main table); the empty text when there is none.
  std::string (*main_table)(process_record* p, process_record* other);
  // The columns of the table's first key: 0, or -1 (default) without one.
  int (*first_key_columns)(const std::string& table, std::vector<std::string>* columns);
  // Key matching between two tables for a field of the first.
  void (*match_columns)(const std::string& from_table, const std::string& field, const std::string& to_table,
                        std::vector<std::pair<std::string, std::string>>* pairs);
  // The parts of a compound column, or (default) the column itself.
  void (*column_parts)(const std::string& table, const std::string& column, std::vector<std::string>* parts);
  // Resolves a session code: fills p's object and session names and
  // answers 1 (the object is p->object), 0 (the code names the object: the
  // default, which fills both with the code) or -1 (no permission).
  int (*lookup_session)(process_record* p, const char* code);
  // Library permission. Default: every library is allowed.
  bool (*lib_permission)(const char* name);
  // The dictionary's start, once shared memory is linked. Default: nothing.
  void (*start)();
  // The session dictionary's rows (ttadv999) that lookup_session reads
  // (session_row_reader, mr_session.h). Default: none, 513.
  int (*session_rows)(int mode, const char* key, const char** data);
};

// ---- XML services ----
struct mr_xml_hooks {
  // A process has been set up (current: the new process), or its creation
  // failed.
  void (*process_created)(process_record* p, process_record* parent);
  void (*creation_failed)(int32_t pid);
  // First phase of a process's end: its XML store.
  void (*process_ended)(process_record* p);
  // The message-log trees in a process's store (default: no store, null).
  void* (*new_node)(process_record* p, const char* name, const char* value);
  void (*append_child)(process_record* p, void* root, void* node);
  int32_t (*copy_tree)(process_record* from, void* root, process_record* to);
  void (*free_tree)(process_record* p, void* root);
  // The stop: the XML SQL service.
  void (*sql_exit)();
};

// ---- debugger and dumps ----
struct mr_dbg_hooks {
  // The stop request for a process.
  void (*reset_state)(process_record* p);
  // After a function's symbols were loaded (processes with debugger state).
  void (*resolve_pending)();
  // The call-flow trace line (kind, trace level, label, value).
  void (*trace_flow)(int kind, int level, const char* label, const void* value);
  // The line hook (display server present only): 1 when the debugger took
  // the line (it may replace the registers in `cpu` or set CPU_ENTRY to
  // repeat the line), 0 (default) without a debugger.
  int (*debug_line)(int32_t line, const char* name, int32_t name_len);
  // The built-in call trace of -dbgfun (argc, level, 0, 0 before; 1, 1 after).
  void (*trace_function_call)(int argc, int level, int a, int b);
  // The 4GL stack trace of -dbgstack.
  void (*print_stack_trace)(int from, int flags);
  // A value as the flow trace shows it: false (default) when returned
  // values are not traced.
  bool (*format_value)(const symbol* s, char* buf, size_t size);
  // The saved error point of p: 1 when it took the process, 0 (default).
  int (*error_point)(process_record* p);
  // The name of the function whose code holds target; null (default).
  const char* (*function_name)(object_link* link, const uint8_t* target);
  // The process group of p's debugger record, -1 (default) without one.
  int32_t (*debugger_group)(process_record* p);
  // The main window of p's debugger record, 0 (default) without one.
  int32_t (*debugger_window)(process_record* p);
  // A symbol in the debugger's scope, null (default) outside it.
  symbol* (*lookup)(const char* name);
  // Second phase of a process's end: its debugger state.
  void (*process_freed)(process_record* p);
  // Dumps: a process's variables, stack trace and tables; the crash
  // report's stack trace and process dumps.
  void (*dump_variables)(process_record* p);
  void (*dump_stack_trace)(process_record* p, int level);
  void (*dump_tables)(process_record* p);
  void (*exit_stack_trace)();
  void (*dump_process_info)();
  void (*dump_processes_and_screen)();
  // The interpreter of -dbgcpu. Default: cpu_debug_run.
  void (*debug_run)();
};

// ---- profiler and time zones ----
struct mr_prof_hooks {
  // A function's entry and end (objects with the profile flag).
  void (*times_enter)(uint32_t function);
  void (*times_leave)(uint32_t function);
  // A process enters or leaves the processor (processes with a profile).
  void (*profile_enter)(process_record* p);
  void (*profile_leave)(process_record* p);
  // Sets the run time's time zone (the process's on a switch).
  void (*set_time_zone)(const char* zone);
};

// ---- file layer ----
struct mr_file_hooks {
  // First phase of a process's end: its 4GL files.
  void (*process_ended)(process_record* p);
};

// ---- the other services of the run time ----
struct mr_svc_hooks {
  // The release-60 loader: 0, or -1 (default: none).
  int (*load_r60)(const char* name, uint32_t* flags);
  // The menu system's overrule of the role checks at start-up.
  void (*init_dms_overrules_ams)(int on);
  // Directory-service handles of a process (when it is terminated).
  void (*dir_free)(process_record* p);
  // First phase of a process's end: its pty and Java queues.
  void (*process_ended)(process_record* p);
  // The stop: pty, shell server, Java bridge, directory service.
  void (*pty_cleanup)();
  void (*sh_server_shutdown)();
  void (*java_shutdown)();
  void (*dir_exit)();
  // Start-up: the directory-service client's hooks and its start.
  void (*dir_start)();
};

// ---- the built-in library ----
struct mr_lib_hooks {
  // Puts the library's functions into the built-in table (builtin_install);
  // called once, after the switches are parsed and before the first object
  // is set up.
  void (*register_builtins)();
};

// ---- the machine's own seams ----
// Calls of lower files of the machine that higher files serve (behind the
// stated order of mr_int.h), and its services that tests and tools
// replace.
using mr_builtin_fn = int (*)(int argc);
struct mr_sys_hooks {
  // The linker's built-in of a name (mr_link -> mr_builtin): the built-in
  // table's, null until the table is set up (builtin_hash_init).
  mr_builtin_fn (*builtin_lookup)(const char* name);
  // The binding of a common variable at symbol allocation (mr_symbol ->
  // mr_extvar), used once extvar_install_hooks ran.
  void (*common_variable)(symbol* s);
  // The interpreter's tail. Default: schedule.
  int (*scheduler)();
  // The text of a fatal error instead of the process's fatal error (tools
  // and tests); without one the fatal error takes its course.
  void (*fatal_divert)(const char* text);
  // The stop's pause (default: sleep) and what runs before its exit
  // (default: nothing).
  void (*pause)(int seconds);
  void (*stop_exit)(int status);
  // The process dumps' lines. Default: the run-time log.
  void (*dump_writer)(const char* text);
  // The shared-memory store of object files (mr_object_shm's in the run
  // time). Both loaders (release 61 and 60) ask it with the status of the
  // file they opened:
  //   shared_find: a private copy of the store's bytes of that file (opened
  //     at path for the object name) into *image: true, or false when the
  //     store holds none, or only a stale or damaged one; the file is read
  //     then.
  //   shared_offer: the bytes just read from that file, once they loaded and
  //     passed every check.
  // The bytes of a copy go through the same decoders and verifier as the
  // file's. Default: no store (mr_hook_given.shared_store is false); every object
  // is read from disk and nothing is offered.
  bool (*shared_find)(const char* name, const char* path, const struct stat& st, uint32_t release,
                      std::vector<uint8_t>* image);
  void (*shared_offer)(const char* name, const char* path, const struct stat& st, uint32_t release,
                       const uint8_t* bytes, size_t size);
  // Whether instructions are measured by release 60's lengths. Default: no.
  bool (*release60)();
};

struct mr_hooks {
  const mr_ds_hooks* ds;
  const mr_frm_hooks* frm;
  const mr_db_hooks* db;
  const mr_dict_hooks* dict;
  const mr_xml_hooks* xml;
  const mr_dbg_hooks* dbg;
  const mr_prof_hooks* prof;
  const mr_file_hooks* file;
  const mr_svc_hooks* svc;
  const mr_lib_hooks* lib;
  const mr_sys_hooks* sys;
};

// Installs every table at once (null: the defaults); a second call
// replaces all of them. Cost: a copy of each table.
void mr_hooks_install(const mr_hooks& h);

// The scheduler's wait as the default wait_message makes it, for a display
// link's own: wait(us, &ready) waits up to us microseconds through the I/O
// multiplexer, answers as ipc_wait_input does (> 0 something was served)
// and sets ready when display input is there. The wait is cut to one
// second, so that a noted stop signal is seen (the stop's poll runs at the
// end); one that came back at once without display input, and with
// nothing served or nothing to run, naps up to 10 ms instead of spinning.
// Answers ready.
int mr_wait_capped(int32_t timeout_ms, int (*wait)(int32_t us, int* ready));

// The live tables: read only through the wrappers below.
struct mr_hook_tables {
  mr_ds_hooks ds;
  mr_frm_hooks frm;
  mr_db_hooks db;
  mr_dict_hooks dict;
  mr_xml_hooks xml;
  mr_dbg_hooks dbg;
  mr_prof_hooks prof;
  mr_file_hooks file;
  mr_svc_hooks svc;
  mr_lib_hooks lib;
  mr_sys_hooks sys;
};
extern mr_hook_tables mr_hook_live;
// Which of the optional seams are in place: the first two written by
// mr_hooks_install with the tables, commons by extvar_install_hooks at
// start-up. Apart from mr_hook_live, which holds only hook slots.
struct mr_given_hooks {
  bool fatal_divert;  // mr_sys_hooks.fatal_divert: fatal errors go there, not to the process
  bool shared_store;  // mr_sys_hooks.shared_find: the loaders take the status of each file they open to ask it
  bool commons;       // mr_sys_common_variable fills COMMON symbols (mr_symbol.h)
};
extern mr_given_hooks mr_hook_given;

// ---- wrappers ----
// display link
inline void mr_ds_send_message(int32_t pid, int level, const char* text) { mr_hook_live.ds.send_message(pid, level, text); }
inline int mr_ds_wait_message(int32_t timeout_ms) { return mr_hook_live.ds.wait_message(timeout_ms); }
inline void mr_ds_read_input() { mr_hook_live.ds.read_input(); }
inline int mr_ds_process_has_input(process_record* p) { return mr_hook_live.ds.process_has_input(p); }
inline int32_t mr_ds_group_blocking(process_record* p, int join) { return mr_hook_live.ds.group_blocking(p, join); }
inline void mr_ds_refresh_status(process_record* p) { mr_hook_live.ds.refresh_status(p); }
inline void mr_ds_error_report(const char* text) { mr_hook_live.ds.error_report(text); }
inline int mr_ds_hmq_post_event(process_record* p, const int32_t* event) { return mr_hook_live.ds.hmq_post_event(p, event); }
inline int32_t mr_ds_post_process_event(const int32_t* words) { return mr_hook_live.ds.post_process_event(words); }
inline ds_process_group* mr_ds_get_process_group(int32_t pid, int32_t group) {
  return mr_hook_live.ds.get_process_group(pid, group);
}
inline void mr_ds_destroy_process_group(int32_t group) { mr_hook_live.ds.destroy_process_group(group); }
inline void mr_ds_mwindow_set_group(int32_t pid, int32_t window, int32_t group) {
  mr_hook_live.ds.mwindow_set_group(pid, window, group);
}
inline void mr_ds_post_child_event(process_record* parent, int32_t child) { mr_hook_live.ds.post_child_event(parent, child); }
inline void mr_ds_char_bounds(bool form, uint32_t* sl, uint32_t* sh, uint32_t* ml, uint32_t* mh) {
  mr_hook_live.ds.char_bounds(form, sl, sh, ml, mh);
}
inline int mr_ds_open_link(int argc, char** argv, char** envp, int kind, int mode) {
  return mr_hook_live.ds.open_link(argc, argv, envp, kind, mode);
}
inline int mr_ds_server_type() { return mr_hook_live.ds.server_type(); }
inline void mr_ds_send_nack(const char* text) { mr_hook_live.ds.send_nack(text); }
inline int mr_ds_read_ack() { return mr_hook_live.ds.read_ack(); }
inline void mr_ds_send_ack() { mr_hook_live.ds.send_ack(); }
inline void mr_ds_execute_session_file() { mr_hook_live.ds.execute_session_file(); }
inline int mr_ds_timeout_start(int seconds, void (*callback)()) { return mr_hook_live.ds.timeout_start(seconds, callback); }
inline void mr_ds_take_over_display(process_record* first) { mr_hook_live.ds.take_over_display(first); }
inline void mr_ds_close_server() { mr_hook_live.ds.close_server(); }
inline void mr_ds_process_ended(process_record* p) { mr_hook_live.ds.process_ended(p); }
inline void mr_ds_process_freed(process_record* p) { mr_hook_live.ds.process_freed(p); }
inline void mr_ds_dump_screen() { mr_hook_live.ds.dump_screen(); }
inline void mr_ds_announce_process(process_record* p, const char* name, int phase) {
  mr_hook_live.ds.announce_process(p, name, phase);
}
inline void mr_ds_flush() { mr_hook_live.ds.flush(); }
inline void mr_ds_process_begun(process_record* p, process_record* parent) { mr_hook_live.ds.process_begun(p, parent); }
inline void mr_ds_take_windows(process_record* p, process_record* parent, uint32_t parent_flags) {
  mr_hook_live.ds.take_windows(p, parent, parent_flags);
}
inline void mr_ds_no_status_bar(process_record* p) { mr_hook_live.ds.no_status_bar(p); }
inline void mr_ds_change_group(process_record* p, int32_t group) { mr_hook_live.ds.change_group(p, group); }
inline void mr_ds_display_ids(const process_record* p, uint32_t* ids) { mr_hook_live.ds.display_ids(p, ids); }
inline void mr_ds_set_keyboard_lang(const char* language) { mr_hook_live.ds.set_keyboard_lang(language); }
inline int32_t mr_ds_post_event_to(int32_t pid, const int32_t* words) {
  return mr_hook_live.ds.post_event_to(pid, words);
}
inline void mr_ds_drop_process_events(process_record* p, int32_t type, int32_t word2) {
  mr_hook_live.ds.drop_process_events(p, type, word2);
}
inline void mr_ds_load_texts(char language) { mr_hook_live.ds.load_texts(language); }
inline int mr_ds_init_server(process_record* initial) { return mr_hook_live.ds.init_server(initial); }
inline void mr_ds_process_created(process_record* p) { mr_hook_live.ds.process_created(p); }
inline int32_t mr_ds_create_mwindow(int32_t pid, int32_t group, const char* title, int32_t mode, int32_t flags,
                                    const int32_t* geometry) {
  return mr_hook_live.ds.create_mwindow(pid, group, title, mode, flags, geometry);
}
inline void mr_ds_link_object(int32_t pid, int32_t owner, int32_t object) {
  mr_hook_live.ds.link_object(pid, owner, object);
}
// forms and menus
inline void mr_frm_set_field_attributes(process_record* p, int mode) { mr_hook_live.frm.set_field_attributes(p, mode); }
inline void mr_frm_refresh_form(process_record* parent) { mr_hook_live.frm.refresh_form(parent); }
inline symbol* mr_frm_current_field() { return mr_hook_live.frm.current_field(); }
inline void mr_frm_session_forms(process_record* p, const char* list, size_t length) {
  mr_hook_live.frm.session_forms(p, list, length);
}
inline int mr_frm_form_info(const process_record* p, int number, mr_form_info* out) {
  return mr_hook_live.frm.form_info(p, number, out);
}
inline void mr_frm_process_freed(process_record* p) { mr_hook_live.frm.process_freed(p); }
// database client
inline int mr_db_logon(const char* user) { return mr_hook_live.db.logon(user); }
inline void mr_db_logoff() { mr_hook_live.db.logoff(); }
inline void mr_db_record_to_record(symbol* d, const symbol* s) { mr_hook_live.db.record_to_record(d, s); }
inline void mr_db_plain_to_record(symbol* d, const symbol* s) { mr_hook_live.db.plain_to_record(d, s); }
inline void mr_db_record_to_plain(symbol* d, const symbol* s) { mr_hook_live.db.record_to_plain(d, s); }
inline void mr_db_process_ended(process_record* p) { mr_hook_live.db.process_ended(p); }
inline void mr_db_retry_alarm(process_record* p, uint32_t ms) { mr_hook_live.db.retry_alarm(p, ms); }
inline int mr_db_retry_test_mode() { return mr_hook_live.db.retry_test_mode(); }
inline int mr_db_resource_command(const char* command) { return mr_hook_live.db.resource_command(command); }
inline void mr_db_process_created(process_record* p, process_record* parent, bool shared_transaction) {
  mr_hook_live.db.process_created(p, parent, shared_transaction);
}
inline void mr_db_process_freed(process_record* p) { mr_hook_live.db.process_freed(p); }
// data dictionary
inline bool mr_dict_find_domain(const char* name, int32_t* length, int32_t* type) {
  return mr_hook_live.dict.find_domain(name, length, type);
}
inline void mr_dict_load_domain_set(const char* domain) { mr_hook_live.dict.load_domain_set(domain); }
inline bool mr_dict_domain_of(const symbol* s, const char* name, minsym_domain* out) {
  return mr_hook_live.dict.domain_of(s, name, out);
}
inline symbol* mr_dict_table_record(process_record* p, const char* name) { return mr_hook_live.dict.table_record(p, name); }
inline std::string mr_dict_main_table(process_record* p, process_record* other) {
  return mr_hook_live.dict.main_table(p, other);
}
inline int mr_dict_first_key_columns(const std::string& table, std::vector<std::string>* columns) {
  return mr_hook_live.dict.first_key_columns(table, columns);
}
inline void mr_dict_match_columns(const std::string& from, const std::string& field, const std::string& to,
                                  std::vector<std::pair<std::string, std::string>>* pairs) {
  mr_hook_live.dict.match_columns(from, field, to, pairs);
}
inline void mr_dict_column_parts(const std::string& table, const std::string& column, std::vector<std::string>* parts) {
  mr_hook_live.dict.column_parts(table, column, parts);
}
inline int mr_dict_lookup_session(process_record* p, const char* code) { return mr_hook_live.dict.lookup_session(p, code); }
inline bool mr_dict_lib_permission(const char* name) { return mr_hook_live.dict.lib_permission(name); }
inline void mr_dict_start() { mr_hook_live.dict.start(); }
inline int mr_dict_session_rows(int mode, const char* key, const char** data) {
  return mr_hook_live.dict.session_rows(mode, key, data);
}
// XML
inline void mr_xml_process_created(process_record* p, process_record* parent) {
  mr_hook_live.xml.process_created(p, parent);
}
inline void mr_xml_creation_failed(int32_t pid) { mr_hook_live.xml.creation_failed(pid); }
inline void mr_xml_process_ended(process_record* p) { mr_hook_live.xml.process_ended(p); }
inline void* mr_xml_new_node(process_record* p, const char* name, const char* value) {
  return mr_hook_live.xml.new_node(p, name, value);
}
inline void mr_xml_append_child(process_record* p, void* root, void* node) { mr_hook_live.xml.append_child(p, root, node); }
inline int32_t mr_xml_copy_tree(process_record* from, void* root, process_record* to) {
  return mr_hook_live.xml.copy_tree(from, root, to);
}
inline void mr_xml_free_tree(process_record* p, void* root) { mr_hook_live.xml.free_tree(p, root); }
inline void mr_xml_sql_exit() { mr_hook_live.xml.sql_exit(); }
// debugger
inline void mr_dbg_reset_state(process_record* p) { mr_hook_live.dbg.reset_state(p); }
inline void mr_dbg_resolve_pending() { mr_hook_live.dbg.resolve_pending(); }
inline void mr_dbg_trace_flow(int kind, int level, const char* label, const void* value) {
  mr_hook_live.dbg.trace_flow(kind, level, label, value);
}
inline int mr_dbg_debug_line(int32_t line, const char* name, int32_t len) {
  return mr_hook_live.dbg.debug_line(line, name, len);
}
inline void mr_dbg_trace_function_call(int argc, int level, int a, int b) {
  mr_hook_live.dbg.trace_function_call(argc, level, a, b);
}
inline void mr_dbg_print_stack_trace(int from, int flags) { mr_hook_live.dbg.print_stack_trace(from, flags); }
inline bool mr_dbg_format_value(const symbol* s, char* buf, size_t size) {
  return mr_hook_live.dbg.format_value(s, buf, size);
}
inline int mr_dbg_error_point(process_record* p) { return mr_hook_live.dbg.error_point(p); }
inline const char* mr_dbg_function_name(object_link* link, const uint8_t* target) {
  return mr_hook_live.dbg.function_name(link, target);
}
inline int32_t mr_dbg_debugger_group(process_record* p) { return mr_hook_live.dbg.debugger_group(p); }
inline int32_t mr_dbg_debugger_window(process_record* p) { return mr_hook_live.dbg.debugger_window(p); }
inline symbol* mr_dbg_lookup(const char* name) { return mr_hook_live.dbg.lookup(name); }
inline void mr_dbg_process_freed(process_record* p) { mr_hook_live.dbg.process_freed(p); }
inline void mr_dbg_dump_variables(process_record* p) { mr_hook_live.dbg.dump_variables(p); }
inline void mr_dbg_dump_stack_trace(process_record* p, int level) { mr_hook_live.dbg.dump_stack_trace(p, level); }
inline void mr_dbg_dump_tables(process_record* p) { mr_hook_live.dbg.dump_tables(p); }
inline void mr_dbg_exit_stack_trace() { mr_hook_live.dbg.exit_stack_trace(); }
inline void mr_dbg_dump_process_info() { mr_hook_live.dbg.dump_process_info(); }
inline void mr_dbg_dump_processes_and_screen() { mr_hook_live.dbg.dump_processes_and_screen(); }
inline void mr_dbg_debug_run() { mr_hook_live.dbg.debug_run(); }
// profiler and time zones
inline void mr_prof_times_enter(uint32_t function) { mr_hook_live.prof.times_enter(function); }
inline void mr_prof_times_leave(uint32_t function) { mr_hook_live.prof.times_leave(function); }
inline void mr_prof_profile_enter(process_record* p) { mr_hook_live.prof.profile_enter(p); }
inline void mr_prof_profile_leave(process_record* p) { mr_hook_live.prof.profile_leave(p); }
inline void mr_prof_set_time_zone(const char* zone) { mr_hook_live.prof.set_time_zone(zone); }
// file layer
inline void mr_file_process_ended(process_record* p) { mr_hook_live.file.process_ended(p); }
// other services
inline int mr_svc_load_r60(const char* name, uint32_t* flags) { return mr_hook_live.svc.load_r60(name, flags); }
inline void mr_svc_init_dms_overrules_ams(int on) { mr_hook_live.svc.init_dms_overrules_ams(on); }
inline void mr_svc_dir_free(process_record* p) { mr_hook_live.svc.dir_free(p); }
inline void mr_svc_process_ended(process_record* p) { mr_hook_live.svc.process_ended(p); }
inline void mr_svc_pty_cleanup() { mr_hook_live.svc.pty_cleanup(); }
inline void mr_svc_sh_server_shutdown() { mr_hook_live.svc.sh_server_shutdown(); }
inline void mr_svc_java_shutdown() { mr_hook_live.svc.java_shutdown(); }
inline void mr_svc_dir_exit() { mr_hook_live.svc.dir_exit(); }
inline void mr_svc_dir_start() { mr_hook_live.svc.dir_start(); }
// built-in library
inline void mr_lib_register_builtins() { mr_hook_live.lib.register_builtins(); }
// the machine's own seams
inline mr_builtin_fn mr_sys_builtin_lookup(const char* name) { return mr_hook_live.sys.builtin_lookup(name); }
inline void mr_sys_common_variable(symbol* s) { mr_hook_live.sys.common_variable(s); }
inline int mr_sys_scheduler() { return mr_hook_live.sys.scheduler(); }
inline void mr_sys_fatal_divert(const char* text) { mr_hook_live.sys.fatal_divert(text); }
inline void mr_sys_pause(int seconds) { mr_hook_live.sys.pause(seconds); }
inline void mr_sys_stop_exit(int status) { mr_hook_live.sys.stop_exit(status); }
inline void mr_sys_dump_writer(const char* text) { mr_hook_live.sys.dump_writer(text); }
inline bool mr_sys_shared_find(const char* name, const char* path, const struct stat& st, uint32_t release,
                               std::vector<uint8_t>* image) {
  return mr_hook_live.sys.shared_find(name, path, st, release, image);
}
inline void mr_sys_shared_offer(const char* name, const char* path, const struct stat& st, uint32_t release,
                                const uint8_t* bytes, size_t size) {
  mr_hook_live.sys.shared_offer(name, path, st, release, bytes, size);
}
inline bool mr_sys_release60() { return mr_hook_live.sys.release60(); }
