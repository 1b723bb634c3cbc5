// Symbols: the record that describes one 4GL variable or value, its flag
// bits, the type codes of compiled objects, the symbol blocks of a process,
// the one-block storage layout of an object's symbols, array dimensions and
// the 128 predefined slots.
//
// Invariants:
// - A symbol lives in the pool of its process and dies with it; symbols are
//   handed out from zero-filled blocks of 32 (process_record::symbol_block).
// - Array dimensions lie as int32 pairs {stride, count} just below
//   dims.pairs, the first dimension lowest; the innermost pair has stride 1.
//   A string's length counts as its last dimension.
// - For a plain STRING, value.s and dims.data both point at the data.
// - name is never null: a nameless symbol has the empty text.
#pragma once

#include <cstddef>
#include <cstdint>

struct process_record;

// Symbol flag bits (the names are those printed by the symbol trace).
enum : uint32_t {
  SYMF_LONG = 0x1,
  SYMF_DOUBLE = 0x2,
  SYMF_STRING = 0x4,
  SYMF_POINTER = 0x8,  // the value word points to another symbol's value
  SYMF_ARRAY = 0x10,
  SYMF_FIXED = 0x20,   // string kept padded with blanks
  SYMF_DD_NAME = 0x40,
  SYMF_FUNCTION = 0x80,
  SYMF_EXTERN = 0x100,
  SYMF_BASED = 0x200,
  SYMF_COMMON = 0x400,
  SYMF_COMBINED = 0x800,
  SYMF_EXPR = 0x1000,       // in a file's type code: sizes are 4 bytes wide
  SYMF_NOT_FIXED = 0x2000,  // in a file's type code: sizes are 2 bytes wide
  SYMF_TSS_STRING = 0x4000,
  SYMF_TABLE = 0x8000,
  SYMF_STRIP = 0x40000,  // blank-strip mode of a string variable
};

union symbol_value {
  int32_t l;      // LONG scalar
  double d;       // DOUBLE scalar
  char* s;        // STRING data
  int32_t* lp;    // LONG array data
  double* dp;     // DOUBLE array data
  void* p;        // POINTER target, BASED storage, any data
  symbol_value* ref;
};

struct symbol {
  symbol_value value;
  union {
    int32_t* pairs;  // array: one past the last {stride, count} pair
    char* data;      // plain STRING: start of its data
  } dims;
  void* data_end;  // one past the last byte of the data given by alloc_symbols
  void* access;    // used by the value accessors
  int16_t ndims;
  uint32_t flags;
  int32_t size;    // STRING: declared bytes; LONG/DOUBLE array: elements; string array: string bytes
  symbol* hash_link;
  const char* name;
  void* extra;     // used by the value accessors
};

// ---- type codes of compiled objects ----
// 256 slots of flag words, the first 238 in use: a constant table, built
// at compile time. Several flag words occur under more than one code; a
// lookup by flags takes the lowest code.
inline constexpr int SYMBOL_CODE_SLOTS = 256;
extern const uint32_t* const symbol_codes;  // SYMBOL_CODE_SLOTS words
extern const int symbol_code_count;
// Flags of a type code; 0 for an empty slot.
uint32_t symbol_code_flags(uint8_t code);
// The lowest code with exactly these flags; none: fatal "Unknown flag %011o\n", -1.
int symbol_flags_to_code(uint32_t flags);
// The same without the fault: -1 when no code has these flags.
int symbol_flags_find_code(uint32_t flags);
// "LONG|ARRAY|..." of the set bits; one static buffer, overwritten by the next call.
const char* symbol_flag_names(uint32_t flags);

// ---- symbols of a process ----
inline constexpr uint32_t SYMBOL_BLOCK = 32;
inline constexpr int PREDEF_SLOTS = 128;

// A fresh zero symbol with the empty name from the process's symbol block
// (a new block of 32 from its pool when the block is used up).
symbol* new_symbol(process_record* p, const char* file, int line);
#define NEW_SYMBOL(p) new_symbol((p), __FILE__, __LINE__)

// The one storage block of a set of symbols. The allocator is called once
// with the total size (possibly 0, when it may answer null) and the block
// is zeroed here. Order of the block: doubles, longs, dimension pairs,
// strings. COMMON symbols go to the common-variable hook; DD_NAME ones and
// BASED scalars get nothing. Array symbols must have their pairs laid out
// (symbol_dims_from_counts) before; they are moved into the block.
using symbol_allocator = void* (*)(int32_t size);
// 0, or -1 after a fatal error when the total does not fit 31 bits.
int alloc_symbols(symbol_allocator alloc, symbol** list, uint32_t count, const char* label);
// Allocator over the current process's pool.
void* symbol_pool_alloc(int32_t size);

// Bytes of data: string array first pair's count x stride; STRING its
// size; LONG 4 x size; DOUBLE 8 x size; else 0. Arrays and strings only.
int32_t symbol_data_size(const symbol* s);
// The above for a STRING or ARRAY; 4 for a LONG scalar; 8 otherwise.
int32_t symbol_any_data_size(const symbol* s);
// Bytes of storage behind the data pointer of a variable whose value word
// points at its data (STRING, POINTER or ARRAY): a plain string's declared
// size, the data span (end minus data) of a pointer or an array (its
// declared size when no end is known); 0 without storage, -1 for a number
// (its value word is no address).
int64_t symbol_storage_room(const symbol* s);

// Lays out ndims pairs for counts[0..ndims) (first dimension first; for a
// string array the last count is the string length) at *area, advancing
// it, and sets dims, ndims and size. A TSS_STRING's innermost count is
// multiplied by tss_factor. False (nothing changed) for more than
// OBJ_MAX_DIMS_SYMBOL dimensions or a data size beyond 31 bits.
inline constexpr int OBJ_MAX_DIMS_SYMBOL = 255;
bool symbol_dims_from_counts(symbol* s, const uint32_t* counts, int ndims, int32_t** area, int32_t tss_factor);
// Sets the innermost count to c and recomputes the strides and size; false
// as above.
bool symbol_recompute_strides(symbol* s, int32_t c);

// The symbol of that name in the current process's symbol hash, or null.
symbol* find_symbol(const char* name);

// Predefined slots: entry n names the symbol bound to slot n and the
// form-dictionary alias sharing its storage (empty: none).
struct predef_slot_name {
  const char* name;
  const char* alias;
};
extern const predef_slot_name predef_slot_names[PREDEF_SLOTS];
// Binds the 128 slots of the current process from its symbol hash.
void bind_predef_slots();
// Binds an alias to another symbol's storage: scalars become POINTERs to
// the target's value, strings and arrays share its data.
void symbol_bind_default(symbol* alias, symbol* target, int copy_mode);

// While mr_hook_given.commons is set (extvar_install_hooks), a COMMON
// symbol goes to the common-variable module (mr_sys_common_variable,
// mr_hooks.h), which fills it; before, it gets private storage like an
// ordinary one.

// One trace line through the log.
void dump_symbol(const symbol* s, const char* text, const char* file, int line);

// ---- domain bounds of a symbol ----
struct minsym_value {
  int type;  // 3 long, 5 double, 6 string
  int32_t l;
  double d;
  char* s;   // string values: in the buffer given by the caller
  int32_t length;
};
struct minsym_domain {
  int32_t type;    // domain type (1..14)
  int32_t length;  // string length
  int32_t enum_low, enum_high;
  int32_t set_bits;
  int conversion;  // 0 none, 1 to lower case, 2 to upper case
};
// The symbol and its domain come from the forms (the current field), the
// debugger's scope, the table records and the data dictionary, through the
// upward hooks (mr_hooks.h); without them there is no current form, no
// debugger scope, no table record, no domain, and the character bounds are
// ' ' and '~' in both kinds.
// The minimum (mode bit 0x4) or maximum of a symbol's domain; mode bit 0x2
// takes the character bounds of form fields. String values are written
// into buf (at most room bytes, cut to it) as single bytes. 0, or -1 with
// the long 0 when there is no current form or field.
int get_minsym(minsym_value* out, const char* name, int mode, char* buf, int32_t room);
