// The debugger's record of a 4GL process (process_record::debugger), as far
// as the virtual machine and the process built-ins use it.
//
// Ownership: the debugger makes the record when it takes a process, fills
// it and frees it at teardown (dbg_free_state); until the debugger exists a
// process simply has none (null), and nothing here allocates one. The
// fields below are the ones the run time outside the debugger reads or
// writes; the debugger may keep more behind its own pointer.
#pragma once

#include <cstdint>

struct symbol_stack_entry;
struct adres_frame;
struct object_link;

inline constexpr int DBG_PTRACE_TEXT1 = 31;   // characters, without the NUL
inline constexpr int DBG_PTRACE_TEXT2 = 127;

struct dbg_error_point {
  const uint8_t* ip;  // null: no point saved
  symbol_stack_entry* sym_top;
  adres_frame* adr_top;
  object_link* link;
};

struct dbg_state {
  int32_t group;  // the debugger's display process group
  dbg_error_point error_point;
  char ptrace_text1[DBG_PTRACE_TEXT1 + 1];  // written by ptrace
  char ptrace_text2[DBG_PTRACE_TEXT2 + 1];
  void* debugger;  // the debugger's own state
};
