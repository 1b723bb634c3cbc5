// Predefined external variables: the 44 variables that every process has
// whether or not its program declares them, their values, the copy of the
// marked ones into a child, and COMMON variables shared between related
// processes.
//
// Ownership: the predefined symbols are ordinary symbols of the process (its
// pool, its symbol hash). Common-variable records and their data come from
// the general heap and are never freed: processes that share a common list
// may end in any order, so no process's end can take the storage of another
// (a symbol whose record was made by an ended process still reads it).
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_proc.h"

struct predef_row {
  const char* name;
  uint32_t flags;   // EXTERN is added to every symbol made from a row
  uint8_t size;     // declared bytes of a STRING row
  uint8_t to_child; // copied into a child process
};

inline constexpr int PREDEF_COUNT = 44;
extern const predef_row predef_table[PREDEF_COUNT];

int predef_count();

// For each row not yet in the current process's symbol hash: makes the
// symbol, enters it in the hash and appends it to list (at most room
// entries) so that symbol allocation gives it storage; then sets the flags
// and string sizes of every row's symbol. The number appended.
uint32_t init_extern_ptr(symbol** list, uint32_t room);
// The same without a list (the symbols get no storage from the caller).
void init_extern();
// Fills the values once the storage exists: process data, the current
// date and the user's settings. Names the process does not have are skipped.
void init_extern_values();
// At start-up, for the initial process: the user's settings.
void init_user_externals();

// Copies the marked rows that both processes have from the parent's symbol
// hash into the child's. A row whose flags differ is the fatal error
// "Different types by inherit (%s)"; 0, or -1 after it.
int copy_externals_to_child(cpu_registers* child, const cpu_registers* parent);

// The common-variable hook of symbol allocation (symbol_set_common_hook):
// binds s to the common of its name in the current process's list, making
// the common when there is none. Other flags than the common's: fatal
// "Common %s different types:\n(%s expected: %s)\n".
void common_variable_bind(symbol* s);
// Installs common_variable_bind as the hook.
void extvar_install_hooks();
