// Value access for built-ins: the calling convention, the accessors that
// read arguments and write results with the conversions between longs,
// doubles and strings, access by name and to the predefined slots, array
// elements, and the reports of a wrong argument.
//
// Calling convention: a built-in is called with its argument count while
// cpu.sym_top points at the entry of its first argument; argument i is
// entry i. An entry's `sym` is the caller's variable (by reference) or the
// entry's inline symbol. The result replaces argument 0: the entry's symbol
// pointer is saved in register 25 and the entry points at its own inline
// symbol, with flags 1 (long), 2 (double), 4 (string) or 0x4004 (multibyte).
//
// The string stack: texts that built-ins make lie on the process's string
// stack (cpu.str_base .. + STRING_STACK_SIZE) from cpu.str_top up. Every
// write there is bounded: a text that does not fit is the process's fatal
// error "string stack overflow" and the accessor gives its failure value.
//
// Errors: a zero pointer and an illegal type are fatal errors of the process
// (the accessor returns its failure value; the built-in goes on but its
// result no longer matters). A cut is a level-3 message, not an error.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_assign.h"
#include "logic/mir/mir/mr_int.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_symbol.h"

// ---- calling convention ----
inline symbol_stack_entry* arg_entry(int i) { return cpu.sym_top + i; }
inline symbol* arg(int i) { return cpu.sym_top[i].sym; }

// The result: a long, a double, or a text on the string stack (ret_sval).
void ret_lval(int32_t v);
void ret_dval(double v);
// Makes text[0..length) the string result; -1 means up to the NUL (null:
// the empty text). A text inside the string stack is used in place (the top
// is raised past it when it lies above); any other is copied to the top with
// a NUL. 3, or 0 after an overflow (the result is then the empty text).
int ret_sval(const char* text, int32_t length);
int ret_sval_ex(const char* text, int32_t length, int multibyte);
// The result as a string of exactly these bytes and flags, without a copy
// (the bytes must outlive the call: argument storage or the string stack).
void ret_sval_shared(char* data, int32_t length, uint32_t flags);

// Room for n bytes at the string-stack top, or null after the overflow
// error. The top is not raised: string_stack_raise does that.
char* string_stack_room(int32_t n);
void string_stack_raise(const char* end);

// ---- reports ----
// A fatal error of the current process: process_fatal_error (mr_int.h).
// A message of the interpreter, a value accessor or a built-in:
// cpu_message (mr_proc.h).
// "Zero pointer: name '%s' in %s", with the fatal-pending state.
void report_zero_pointer(const symbol* s, const char* accessor);
// "Illegal type (%o %s) name '%s' in %s".
void report_illegal_type(const symbol* s, const char* accessor);

// ---- accessors ----
// Checked cores behind the named accessors: `who` is the name the reports
// print. Long: double truncated toward zero, string through atol of its
// text (trailing blanks dropped); double: a string through al_atof.
int32_t acc_lval(const symbol* s, const char* who);
double acc_dval(const symbol* s, const char* who);
// _get_sval's full rule. flags: 1 drop trailing blanks (a cut only when a
// non-blank is left over), 2 no message on a cut, 4 doubles as "%.*e" with
// 15 digits. 0 copied, 1 cut, -1 zero pointer or wrong kind.
int acc_sval(const symbol* s, char* buf, int32_t size, int flags, const char* who);

int32_t get_ival(const symbol* s);
int32_t get_lval_arg(const symbol* s);  // get_lval with its reports
double get_dval_arg(const symbol* s);   // get_dval with its reports
int put_ival(symbol* s, int32_t v);
int put_lval(symbol* s, int32_t v);
int put_dval(symbol* s, double v);
// null text: empty; length -1: up to the NUL.
int put_sval(symbol* s, const char* text, int32_t length);
int put_sval_raw(symbol* s, const char* text, int32_t length);
// The value as text without copying where possible. mode 0: formatted
// numbers lie above the top, strings in place; 1: the text is on the string
// stack afterwards; 2: as 1, but constant-pool strings stay in place.
// Strings give their data and declared size. 0, or -1 (empty text).
int get_aval(const symbol* s, const char** text, int32_t* length, int mode);

// ---- arrays ----
// Address and byte length of the value: 1 long, 2 double, 4/12 string,
// 9/10 long/double reference, 17/18/20 arrays; -1 for any other kind.
int symbol_value_span(const symbol* s, void** address, int32_t* length);
// Dimensions: count, sizes first dimension first (a non-array string: 1 and
// its size; a number: 0). mode 1 puts a string array's length first.
int get_array_dims_ex(const symbol* s, int32_t* sizes, int mode);
int get_array_dims(const symbol* s, int32_t* sizes);
int get_array_dims_base(const symbol* s, int32_t* sizes);
// Must be an ARRAY ("Not an array") of one of the mask's types with ndims
// dimensions and storage ("Type mismatch"): 0 with data and sizes, else -1.
int get_array_ref(const symbol* s, void** data, uint32_t type_mask, int ndims, int32_t* sizes);
// A temporary symbol for one element; indexes are 1-based, one per
// dimension. For a string array the last index is the character position
// and `length` the bytes wanted (-1 or more than remain: the rest). -1 for
// an index out of its dimension, a wrong count or no storage.
int array_element_addr(symbol* result, const symbol* array, const int32_t* indexes, int count, int32_t length);

// Makes target use source's storage: 0, -1 source without a value span,
// -2 flags differ, -3 size or shape differ. mode bit 1: take source's kind
// (less the bits of type_mask).
int symbol_bind(symbol* target, const symbol* source, int mode, uint32_t type_mask);

// ---- by name and predefined slots ----
int put_dval_by_name(const char* name, double v);
int put_ival_by_name(const char* name, int32_t v);
int put_sval_by_name(const char* name, const char* text);
int32_t get_ival_by_name(const char* name);
// The text into buf[0..size) (cut to fit); the empty text when none.
void get_sval_by_name(const char* name, char* buf, int32_t size);
int32_t get_predef_ival(int n);
void get_predef_sval(int n, char* buf, int32_t size);
int put_predef_lval(int n, int32_t v);
int put_predef_sval(int n, const char* text);
int predef_slot_of(const symbol* s);

// ---- per-process helpers ----
// Zero-filled memory of the current process's pool (freeable: given back
// with mal_free).
void* proc_malloc(int32_t size);
void* proc_malloc_freeable(int32_t size);
// The exit text of a process (a freeable block of its pool, or null).
const char* get_exit_text(const process_record* p);
void free_exit_text(process_record* p);
// A day number as "YY:MM:DD" (code 1), "YYYYMMDD" (2), "YYYY:MM:DD" (3),
// else "YYMMDD"; buf holds at least 11 bytes.
void date_format_text(int32_t day, char* buf, int code);
// Symbol flags of a dictionary domain type; 0 for unknown types.
uint32_t domain_type_flags(int type);

// Named lists: entries {data, name, number, second number, length} in one
// freeable block each, appended at the end.
struct named_entry {
  char* data;
  char* name;  // null: none
  int32_t number;
  int32_t number2;
  named_entry* next;
  int32_t length;
};
struct named_list {
  named_entry* first;
  named_entry* last;
};
// pool -1: the current process's; length -1: data is a text (up to its
// NUL). 0, or -1 when no memory can be had.
int named_list_append(named_list* list, const void* data, const char* name, int32_t number, int32_t pool,
                      int32_t number2, int32_t length);
// Takes the first entry (selector 0), the first whose second number equals
// the selector (> 0) or is at most -selector (< 0): copies at most size - 1
// data bytes and a NUL, the name (or the empty text), frees the entry. 0, or
// -1 when none matches.
int named_list_take(named_list* list, int32_t* number, char* data, int32_t size, char* name, int32_t name_size,
                    int32_t selector, int32_t* length);

// Change checks: index 0 the change-check list, 1 the debugger's watches.
struct change_check;
int change_check_add(process_record* p, int index, const symbol* s, change_check** record);
int change_check_remove(process_record* p, int index, const symbol* s);
// 0 unchanged, 1 changed (the saved copy becomes the previous one and the
// current value is saved), -2 not watched, -3 no value span.
int change_check_test(process_record* p, int index, const symbol* s, change_check* record);
// Exchanges the current value with the previous copy: 1, or -2 / -3.
int change_check_swap(process_record* p, int index, const symbol* s, change_check* record);
