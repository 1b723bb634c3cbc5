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
// At start-up, for the initial process: the user's settings, and the first
// day of the week from the settings' week character.
void init_user_externals();
// The week character to the calendar's first-weekday value.
int first_weekday_of(char c);

// Copies the marked rows that both processes have from the parent's symbol
// hash into the child's. A row whose flags differ is the fatal error
// "Different types by inherit (%s)"; 0, or -1 after it.
int copy_externals_to_child(cpu_registers* child, const cpu_registers* parent);

// The common-variable binding of symbol allocation (mr_sys_common_variable):
// binds s to the common of its name in the current process's list, making
// the common when there is none. Other flags than the common's: fatal
// "Common %s different types:\n(%s expected: %s)\n".
void common_variable_bind(symbol* s);
// Common variables go to common_variable_bind from now on.
void extvar_install_hooks();

// ---- option tables ----
// The option file lib/dtopt<language>: 27 tables chosen by a line's first
// letter (table n is the n-th letter of "CFOPQSTUVWXYZbcfmopqrstuvwx"; table
// 27 stays empty) and 50 status texts ('l' lines).
struct dtopt_option {
  const char* text;
  const char* short_text;
  const char* third_text;
  uint16_t key;
  uint16_t option;
  uint8_t small1, small2;
  uint8_t last;
};
inline constexpr int DTOPT_TABLES = 28;
inline constexpr int DTOPT_STATUS_TEXTS = 50;
inline constexpr int DTOPT_FORM_TABLE = 100;

struct al_stream;
// Reads the option file lib/dtopt<language> along the installation search
// path. 0, or -1 when it cannot be opened (the start-up then stops the run
// time with "can't open options file (%s)").
int read_option_file();
// The same from an open stream (tests, other sources). 0.
int read_option_stream(al_stream* s);
// Drops every table and status text.
void dtopt_clear();

int dtopt_count(int table);  // -1 for a bad table
const dtopt_option* dtopt_record(int table, int index);  // index 1..count, else null
int dtopt_key_to_option(int table, int key);             // option number or -1
int dtopt_option_to_key(int table, int option);          // key or 0
// 1 when the option exists and, with a bit set, its bit is set.
int dtopt_is_option_on(int table, int option, const uint8_t* bits);
// Sets bit b (byte b / 8, bit b % 8) of bits for every byte b of the list.
void option_bits_set(const uint8_t* list, int count, uint8_t* bits);
const char* status_text(int n);  // "" outside 1..50

// Built-ins over the tables (the list extvar_builtins, mr_builtin.h).
int bi_rdi_option_info(int argc);
int bi_rdi_option_short(int argc);
int bi_get_status_text(int argc);
