// The three per-process stacks of the interpreter: the operand stack of
// symbol entries, the call-frame stack and the string stack. All three are
// allocated from the process pool when the process's main object is set up
// (process_stacks_init) and live as long as the process.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_symbol.h"

struct object_link;
struct function_symbol;

inline constexpr int SYMBOL_STACK_ENTRIES = 1034;
inline constexpr int ADRES_STACK_FRAMES = 100;
inline constexpr int ADRES_STACK_USABLE = 99;  // "adres_stack overflow entries > %d"
inline constexpr int32_t STRING_STACK_SIZE = 0x20000;

// One operand: the symbol it stands for (a variable's own symbol or the
// entry's inline one).
struct symbol_stack_entry {
  symbol* sym;
  void* word;
  symbol inline_sym;
};

// One call frame.
struct adres_frame {
  char* saved_string_top;
  const uint8_t* return_ip;
  const uint8_t* call_target;
  object_link* link;
  symbol_stack_entry* saved_symbol_top;
  uint8_t argc;
  uint8_t pop_result;
  // Calls into 4GL libraries: run by the return with the function's value
  // (null: none) while the calling built-in's arguments (lib_args) are still
  // on the stack; null for every other call. mode: the textual call's mode
  // word, -1 when absent.
  void (*ret_callback)(adres_frame* frame, symbol* result);
  symbol_stack_entry* lib_args;
  int32_t mode;
  // Set by the short call (an entry whose function_entry is fast, taken
  // with no trace and no profile): the function entered, for its return.
  // Null for every other frame.
  function_symbol* fsym;
};
