// The run time's command line: the table of its 55 options, the run-wide
// switches they set, and the texts the option handlers print (usage,
// version, resource dump).
//
// Every switch here is set once by the option parse at start-up; dbg_flags
// and mr_opt.trace_level are changed later by the control built-ins. Bit-set
// switches are 32-bit words because the parser or-s into them.
#pragma once

#include <cstdint>
#include <cstdio>

struct al_option;

// mr_opt.run_flags bits.
enum : uint32_t {
  RUN_QO = 0x1,
  RUN_QZ = 0x2,
  RUN_MDEBUG = 0x4,
  RUN_KEEPLOG = 0x8,
  RUN_APPENDLOG = 0x10,
  RUN_NOLOG = 0x20,
  RUN_LOGTIME = 0x80,
};

// dbg_flags bits, one per -dbg option; each subsystem tests its own.
#define MR_DEBUG_SWITCHES(X)     \
  X(dbgdata, 0x1)                \
  X(dbgobj, 0x2)                 \
  X(dbgref, 0x4)                 \
  X(dbgfun, 0x10)                \
  X(dbgsym, 0x200000)            \
  X(dbgsrv, 0x20)                \
  X(dbglck, 0x40)                \
  X(dbgmulact, 0x80)             \
  X(dbgrefer, 0x100)             \
  X(dbgkdmact, 0x200)            \
  X(dbgfdev, 0x400)              \
  X(dbgfile, 0x80000)            \
  X(dbgjvmi, 0x8000000)          \
  X(dbgres, 0x800)               \
  X(dbgenums, 0x1000)            \
  X(dbginstr, 0x2000)            \
  X(dbgcpu, 0x4000)              \
  X(dbgsrdduse, 0x8000)          \
  X(dbggpvar, 0x10000)           \
  X(dbgsched, 0x20000)           \
  X(dbgpty, 0x40000)             \
  X(dbgsock, 0x4000000)          \
  X(dbgtss, 0x100000)            \
  X(dbgstack, 0x800000)          \
  X(dbgmesg, 0x1000000)          \
  X(dbgflow, 0x2000000)          \
  X(dbgyy, 0x8)                  \
  X(dbgams, 0x20000000)

enum : uint32_t {
#define MR_DEBUG_ENUM(name, bit) DBG_##name = bit,
  MR_DEBUG_SWITCHES(MR_DEBUG_ENUM)
#undef MR_DEBUG_ENUM
};

// mr_opt.dbgmem_flags bits: memory statistics wanted at the stop.
enum : uint32_t {
  DBGMEM_TOTALS = 0x1,
  DBGMEM_FREE = 0x2,
  DBGMEM_USED = 0x4,
  DBGMEM_BLOCKS = 0x8,
};

constexpr int MR_OPTION_COUNT = 55;
constexpr int MR_NAME_SIZE = 256;

// The switches of the command line and the start-up's own settings:
// written by the option handlers and the start-up (mr_reset_switches puts
// them back), read for the rest of the run.
struct mr_settings {
  uint32_t run_flags;                // RUN_* bits: logging, quiet and memory-debug switches
  uint32_t dbgmem_flags;             // DBGMEM_* bits: memory statistics wanted at the stop
  char logfile_name[MR_NAME_SIZE];   // empty until -logfile or start-up sets it
  bool logfile_default;              // logfile_name is the start-up's own temporary name
  char log_tag[MR_NAME_SIZE];        // -logtag: the tag of the run-time log's lines
  uint32_t server_mode;              // -server: a run time without a terminal
  uint32_t norefs_requested;         // -norefs: no referential checks in the database client
  uint32_t nodebug;                  // -nodebug: the debugger never starts
  int trace_level;                   // -tracelevel: how much the traces write
  int delay_seconds;                 // -delay; stored, nothing reads it
  uint32_t window_names;             // -windownames: unique window names
  uint32_t nounicode_requested;      // -nounicode seen (skip the Unicode maps)
  uint32_t ds_unicode;               // -dsunicode: display strings in Unicode
  int ds_present;                    // 1 unless a server without user interface
  const char* special_server;        // $SPECIAL_SERVER, null when unset
  int special_server_mode;           // 1 when special_server is set
  int special_server_pid;            // the special server's process id (the start-up sets it)
};
extern mr_settings mr_opt;

// DBG_* bits: the -dbg... traces. Loose, and hidden as cpu (mr_proc.h):
// the interpreter tests it on every call and return, and the query engine's
// dictionary (db/) names it too.
extern uint32_t dbg_flags __attribute__((visibility("hidden")));

// The option table (55 records and the end record).
extern const al_option mr_option_table[MR_OPTION_COUNT + 1];

// Option handlers.
void show_version();       // -v, -V: the version block on standard output
void mr_resource_dump();   // -r: every registered setting with its default
void mr_print_deftext();   // -deftext: the run time's default texts
void mr_no_unicode();      // -nounicode

// The usage text on `out`, for the program `progname`.
void mr_usage(FILE* out, const char* progname);

// Puts every switch back to its value at program start (for tests).
void mr_reset_switches();
