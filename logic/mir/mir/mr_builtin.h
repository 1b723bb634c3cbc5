// The built-in table: every built-in function a compiled object may call,
// found by name through its name hash, and found back by function for the
// messages that name the running built-in.
//
// Invariants:
// - builtin_table is generated from MR_BUILTINS (mr_builtin_list.h), in its
//   order, and ends with a row whose name is null. Its names never change;
//   only its functions do, and only at start-up.
// - Every row starts with a placeholder of its own, which ends the calling
//   process with the fatal error "%s() is not available" naming the row. The libraries above mir
//   put their functions in with builtin_install from their registration
//   function (the builtins library: bi_register_all), which the start-up
//   calls before the first object is set up.
// - The name hash (the al_hash function and chain order over 797 buckets)
//   is constant data made by the compiler; builtin_hash_init makes
//   builtin_find use it.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_proc.h"


struct builtin_entry {
  const char* name;
  builtin_fn fn;
};

// The library that implements a row (the second column of the list).
enum builtin_library : uint8_t { BUILTIN_VM, BUILTIN_LIB, BUILTIN_DB, BUILTIN_UI, BUILTIN_XML };

inline constexpr int BUILTIN_COUNT = 834;
inline constexpr uint32_t BUILTIN_HASH_BUCKETS = 797;

// A table, not state: the list's rows, whose implementations the
// libraries' installs fill in at start-up.
extern builtin_entry builtin_table[BUILTIN_COUNT + 1];
extern const builtin_library builtin_libraries[BUILTIN_COUNT];
// Once guard, loose as such: builtin_hash_init ran.
extern bool builtin_hash_ready;

// Makes builtin_find use the name hash (every row, the repeated name
// included), installs the virtual machine's own built-ins and makes
// builtin_lookup the object linker's look-up of built-in names. Idempotent.
void builtin_hash_init();
// The function of a name for the linker, or null (an undefined function).
builtin_fn builtin_lookup(const char* name);
// builtin_lookup once the table is set up (builtin_hash_init), null before:
// the linker's look-up (mr_sys_hooks.builtin_lookup).
builtin_fn builtin_link_lookup(const char* name);
// The name of a row ("" for null): for messages about register 21 and 22.
const char* builtin_entry_name(const builtin_entry* e);
// The row of a name (compared byte for byte), or null. Works before
// builtin_hash_init too, by a scan of the table.
builtin_entry* builtin_find(const char* name);
// The name of the first row whose function is fn, or "".
const char* builtin_name(builtin_fn fn);
// Puts fn in every row named name: 0, or -1 for a name that is not in the
// table or a null function.
int builtin_install(const char* name, builtin_fn fn);

// Installs every row of the list; the number of names not in the table
// (each reported in the log).
int builtin_install_list(const builtin_impl* list);

// Registration. A file that implements built-ins defines one list of them
// (name and function, ended by a null name): the virtual machine's files
// below, the built-in library's in bi_builtins.h. builtin_hash_init
// installs the machine's lists; the library's one registration function
// (mr_lib_register_builtins, in mr_hooks.h) installs its own.
extern const builtin_impl extvar_builtins[];  // option tables (mr_extvar_opt.cpp)
extern const builtin_impl log_builtins[];     // message logs (mr_builtin_log.cpp)
extern const builtin_impl rtlog_builtins[];   // tlx.mesg$, toggle.cpu (mr_rtlog_ctl.cpp)
extern const builtin_impl fatal_builtins[];   // retry points (mr_fatal.cpp)
extern const builtin_impl session_builtins[];  // get.session.permission (mr_session.cpp)

// False while the row still has its placeholder.
bool builtin_is_available(const builtin_entry* e);

// ---- process dumps ----
// Every line goes to mr_sys_dump_writer (mr_hooks.h): the run-time log
// unless a test installs another writer.
// Writes a piece of a dump through the writer in force.
void dump_write(const char* text);
// The variables, stack trace and tables of a process come from the
// debugger, the screen from the display link (mr_hooks.h); without them
// nothing is printed. The process list is the scheduler's walk.
void dump_process_state(const process_record* p);
void dump_process_names(const process_record* p);  // null: the current process
void dump_process_tables(process_record* p);
void dump_process(process_record* p);
void dump_all_processes();

// ---- per-process message logs ----
// A listener record per watched pid (newest first) holds the log of that
// process as a tree of nodes in the watched process's XML store. The store
// belongs to the XML layer (mr_xml_new_node and the others); a log whose
// process has ended is treated as absent, never touched.
// Appends a "mesg(major.minor)" node with the text to p's log when p has a
// listener: the node, or null.
void* proc_log_message(process_record* p, const char* text);
// Removes the records whose listening pid is pid (process teardown).
void log_listeners_drop(int32_t pid);
// Forgets the log of a watched process that ends (its store goes with it).
void log_watched_ended(int32_t pid);
int bi_xmlinstallloglistener(int argc);
int bi_xmldeinstallloglistener(int argc);
int bi_xmlputstringtolog(int argc);
int bi_xmlgetlog(int argc);
int bi_xmlcleanuplog(int argc);
