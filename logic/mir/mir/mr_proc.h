// 4GL processes: the process record, the interpreter's register block, the
// two process pointers of the run time (the initial process and the current
// process), the pid counter and process creation.
//
// Invariants:
// - `proces_header` is the current process: the one whose registers are in
//   `cpu`. It is null only while the scheduler has nothing to run.
// - A switch of processes copies `cpu` into the outgoing record's `regs`
//   and the incoming record's `regs` into `cpu`; while a process does not
//   run, regs.flags is its cpu flags.
// - Everything a process owns comes from its pool (mal group `pool`),
//   except the initial process, whose record comes from the default heap
//   and is never freed.
// - Pids count up from 0 (the initial process) and are never reused.
// - The record holds the scheduler's and the machine's state. Each upper
//   subsystem keeps its own per-process state in one block behind one slot,
//   declared in its own library, made and freed through its own hook table
//   (mr_hooks.h); nothing here reads inside a block:
//     db        the database built-ins (dbfun/db_proc.h): made on first use,
//               freed by mr_db_hooks.process_freed;
//     forms     the forms and menus (forms/frm_model.h): from the pool on
//               first use, the slot cleared by mr_frm_hooks.process_freed;
//     ds        the display link (ui/lib/ds_link/ds_proc.h): made by
//               mr_ds_hooks.process_begun, its group given back by
//               process_freed, its memory the pool's;
//     xml       the XML services (xml/xml_store.h): made by
//               mr_xml_hooks.process_created, freed by process_ended;
//     debugger  the debugger (mr_dbgrec.h, its own part behind it): made
//               when it takes the process, freed by mr_dbg_hooks.process_freed.
//
// States (Pstate): Init while create_process sets the process up (a fatal
// error then sets CPUF_INIT_FATAL and creation fails), then Run, Block or
// Sleep as the scheduler moves it, Term from teardown on.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_builtin_list.h"
#include "logic/mir/mir/mr_int.h"
#include "logic/mir/mir/mr_stack.h"
#include "logic/mir/mir/mr_symbol.h"

struct hash_table;
struct object_link;
struct object_attach_list;
struct object_attach_hash;
struct function_symbol;
struct builtin_entry;
struct db_proc_block;
struct frm_block;
struct ds_proc_block;
struct xml_store;
struct dbg_state;

// A built-in function: called with the argument count; the interpreter
// ignores its result and looks only at CPUF_ENTRY.
using builtin_fn = int (*)(int argc);
// A list of built-ins (builtin_install_list, mr_builtin.h), ended by a null
// name. Each entry carries the table row of its name, found by the compiler
// for the lists that are constant data, so that no start looks them up.
struct builtin_impl {
  const char* name;
  builtin_fn fn;
  int16_t row;  // mr_builtin_row_of(name): -1 when the table lacks the name
  constexpr builtin_impl(const char* n, builtin_fn f)
      : name(n), fn(f), row(static_cast<int16_t>(mr_builtin_row_of(n))) {}
};

// cpu.flags bits.
enum : uint32_t {
  CPU_ENTRY = 0x1,        // execute the same call instruction again when the process next runs
  CPU_EXIT = 0x2,         // the process has ended; leave it
  RE_ENTRY = 0x8,         // this call is a repeated execution
  DS_RETRY = 0x10,        // waits for display input
  AWAIT_EVENT = 0x20,     // waits for an event
  CPUF_WAIT_CHILD = 0x40,
  CPUF_DEBUG_STOP = 0x100,  // stopped at an error point of the debugger
  CPUF_DEBUGGED = 0x200,    // the process is being debugged
  CPUF_ZOOM_RETURN = 0x400, // a zoom's return is pending (act.zoom; cleared by field input, reset.zoom.info)
  CPUF_WAIT_BUCKET = 0x1000,
  CPUF_WAIT_MESSAGE = 0x2000,
  CPUF_FATAL_PENDING = 0x4000,
  CPUF_REGS_REPLACED = 0x8000,  // do not write the instruction and stack pointers back
  CPUF_LIBCALL_RETURN = 0x20000,
  CPUF_PROFILE = 0x40000,
  CPUF_INIT_FATAL = 0x80000,    // a fatal error hit a process in state Init
  CPUF_BONUS = 0x100000,
  CPUF_LEAVE = 0x200000,        // leave the interpreter after the next scheduling pass
  CPUF_LIBCALL_TRACE = 0x400000,
  DS_RESTART = 0x800000,
};

// The interpreter's 27-word register block. Word numbers in the comments.
struct cpu_registers {
  symbol_stack_entry* sym_top;    // 0: first argument entry of a built-in
  symbol_stack_entry* sym_base;   // 1
  adres_frame* adr_top;           // 2
  adres_frame* adr_base;          // 3
  void** variables;               // 4: variable table of the current object (record or symbol*)
  function_symbol* functions;     // 5: function-symbol table of the current object
  object_attach_list* objects;    // 6: object links of the process, the main object first
  object_attach_hash* object_hash;  // 7: the links by sequence number
  void* libcall;                  // 8: calls into 4GL libraries (search-all mode when set)
  object_link* link;              // 9: current object link
  builtin_fn* externals;          // 10: external table of the current object
  const uint8_t* ip;              // 11
  hash_table* symbols;            // 12: symbol hash of the process
  char* str_base;                 // 13
  char* str_top;                  // 14
  const uint8_t* pool_start;      // 15: constant pool of the current object
  double* doubles;                // 16
  const uint8_t* pool_end;        // 17
  int32_t line;                   // 18: current source line
  uint32_t flags;                 // 19: cpu.flags
  int32_t ticks;                  // 20: ticks left in the budget
  const builtin_entry* builtin;   // 21: the built-in being called
  const builtin_entry* gave_up;   // 22: the built-in that last gave up the budget
  void* w23;                      // 23: cleared at creation and interpreter swap
  const uint8_t* call_ip;         // 24: the opcode of the built-in call being run
  symbol* saved_prev;             // 25: the argument entry's previous symbol
  void* w26;                      // 26: predefined-slot writer and debugger
};
static_assert(sizeof(cpu_registers) <= 27 * sizeof(void*));

// The register block of the running process. Hidden: it lives in the
// program that links it, so that every use is one instruction rather than
// an address load and the use (the code is position-independent).
extern cpu_registers cpu __attribute__((visibility("hidden")));

enum Pstate : uint8_t { P_INIT = 0, P_RUN = 1, P_BLOCK = 2, P_SLEEP = 3, P_TERM = 4 };

// A status text: 60 bytes and the NUL.
constexpr int STATUS_TEXT_SIZE = 61;

struct process_record {
  process_record* next;
  process_record* previous;
  process_record* hash_next;
  process_record* hash_previous;
  void* change_checks;
  void* debug_watches;
  int32_t pid;
  int32_t pgrp;
  int32_t ppid;  // 0 after the parent has gone
  uint32_t pool; // mal group of the process
  Pstate state;
  uint8_t phase;     // teardown: 0 alive, 1 first phase done, 2 zombie, 3 ready to be freed
  int16_t children;
  db_proc_block* db;  // the database built-ins' block
  frm_block* forms;   // the forms' and menus' block
  char** argv;        // null-terminated; entries {u16 number, text, NUL}
  int32_t* start_time;  // nine fields of al_getdate, when the setting history is on
  void* profiling;
  void* r60_mode;     // not null while a release-60 object runs
  symbol* next_free_symbol;
  const uint8_t* code_base;
  uint32_t code_size;
  uint32_t variable_count;
  char* exit_text;
  void* buckets;
  void* hmq_queue;
  void* hmq_masks;
  uint8_t hmq_waiting;
  int32_t hmq_wanted;
  void* retry_points;
  dbg_state* debugger;  // the debugger's block
  symbol* predef_slots[PREDEF_SLOTS];
  symbol* commons;     // common variables the process knows
  symbol* symbol_block;
  cpu_registers regs;  // saved registers; regs.flags is the process's cpu flags
  uint32_t free_symbols;
  uint16_t company;
  char object[17];
  char session[17];
  char main_table[9];
  char domain[6];
  char zoomed_field[18];
  char ret_zoomed_field[18];
  char printer[64];
  uint8_t zoom_mode;
  int32_t timeslice;
  int32_t bonus_slice;  // 0: no bonus
  uint32_t total_ticks;
  int16_t nice;
  int16_t priority;  // out of date while the process is in the run queue: use sched_priority / sched_set_priority
  // The scheduler's bookkeeping while the process is in the run queue
  // (mr_sched.cpp); zero outside it. Beside the budget fields, which a
  // switch touches too.
  process_record* run_next;  // its priority bucket's ring, or the flagged list
  process_record* run_prev;
  uint64_t run_seq;          // queue order: a later member has a larger one
  int16_t run_prio;          // a flagged member's priority
  uint16_t run_key;          // a bucket member's bucket
  uint8_t run_bits;          // the bits of its saved flags that the pick tests
  uint8_t run_list;          // 0 none, 1 a bucket, 2 the flagged list
  // The symbol stack is named as it grows (cpu_stack_reach): the entries
  // below this one have their inline symbol's name set. Null: all of them.
  symbol_stack_entry* sym_named;
  ds_proc_block* ds;   // the display link's block
  uint32_t caught_signals;
  uint32_t pending_signals;
  uint32_t last_ended_child;
  uint8_t session_kind;
  uint8_t session_b1, session_b2;
  uint32_t object_counter;  // numbers of the process's object links, from 1
  xml_store* xml;       // the XML services' block
  char time_zone[51];
  void** handle_tables;     // five table pointers
};

// Loose, as cpu: every layer names these two by name. The current process
// is switched by switch_to_process; the initial process is built once by
// the start-up (init_initial_process) and lives until the run time ends.
extern process_record* proces_header;    // the current process
extern process_record* initial_process;  // pid 0, never freed

// Ends the current slice from a handler or built-in: the ticks left come
// off the process's total, the counter becomes 0 and the current built-in
// is recorded as the one that gave up.
void cpu_give_up();

// The next process id.
uint32_t next_pid();

// Builds the initial process at start-up: pid 0, its display records and
// group, its symbol hash, object list and predefined externals; then
// introduces the run time to the display server and, unless the run time is
// a server without user interface (SPECIAL_SERVER), opens the initial
// process's main window "init process". False when the display server did
// not answer (the start-up then stops). Idempotent: true once it is built.
bool init_initial_process();

// Creates a process for an object or session name. mode bit 0x1: runnable,
// else it starts asleep. Null when the object cannot be loaded or set up;
// then nothing of the attempt remains (no pid hash entry, pool or child
// count). The caller's current process and registers are unchanged.
process_record* create_process(const char* name, int mode);

// A main window for the current process in its own display group (mode 1,
// flags 1): its object id, 0 without a display link. geometry: null or the
// nine-word record (word 2 position given, 3 and 4 x and y, 5 iconic, 8 the
// display).
int32_t open_mwindow(const char* title, const int32_t* geometry);

// Argument arrays (in the process's pool).
void set_process_argv(process_record* p, const char* const* list);
int make_argv_entry(uint32_t pool, char** slot, uint16_t number, const char* text);
// Number and text of an argument entry.
uint16_t argv_entry_number(const char* entry);
const char* argv_entry_text(const char* entry);

// Copies the current built-in's arguments first..last (1-based, on the
// symbol stack from cpu.sym_top) into a new argument array of p.
void copy_args_to_process(process_record* p, int first, int last);

// Makes p the current process: saves cpu into the outgoing record and
// loads p's registers.
void switch_to_process(process_record* p);

// Zero-filled memory of size bytes from the process's pool (the default
// heap for the initial process). Null for a size of 0 or less.
void* proc_alloc(process_record* p, int32_t size);
char* proc_strsave(process_record* p, const char* text);

// The number of predefined externals of every process.
inline constexpr uint32_t PREDEF_EXTERN_COUNT = 44;
// A message of the current process to the display (mr_send_text).
void proc_message(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A message of the interpreter, a value accessor or a built-in (a bonus
// warning at level 2, a cut at level 3): to the log file.
void cpu_message(int level, const char* text);

// A symbol hash (keyed by the symbol's name) in the current process's pool.
hash_table* proc_symbol_hash_create(uint32_t buckets);

// Pid hash lookup (the scheduler owns the queues; the hash lives here).
process_record* find_process(int32_t pid);
// Enters a process in the pid look-up (creation does; tests with records
// of their own too).
void pid_hash_insert(process_record* p);
// Takes an ended process out of the pid look-up (teardown's second phase).
void pid_hash_remove(process_record* p);
